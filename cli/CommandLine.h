#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ExitStatus.h"

// Parses the command line: -1 to go on, or the status to exit with after
// --help or --version (0, printed to standard output) or a usage error the
// parser found (2, its message printed to Errors).
inline int ParseCommandLine(CLI::App& App, int argc, const char* const* argv,
                            std::ostream& Errors = std::cerr) {
    try {
        App.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return App.exit(e, std::cout, Errors);
    } catch (const CLI::CallForAllHelp& e) {
        return App.exit(e, std::cout, Errors);
    } catch (const CLI::CallForVersion& e) {
        return App.exit(e, std::cout, Errors);
    } catch (const CLI::ParseError& e) {
        App.exit(e, std::cout, Errors);
        return ExitUsage;
    }
    return -1;
}

// Refuses "nan", "inf" and their kin where a number is asked for: a NaN
// passes every range check (it compares false) and would reach the work.
inline CLI::Validator FiniteNumber() {
    return CLI::Validator(
        [](std::string& Text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(Text.c_str(), &end);
            if (end != Text.c_str() && *end == '\0' && !std::isfinite(value))
                return Text + " is not a finite number";
            return {};
        },
        "");
}
