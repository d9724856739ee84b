#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "ExitStatus.h"

// The group of options that are no longer taken: they are not offered as
// the nearest to a mistyped one.
inline constexpr const char* RetiredOptions = "Retired";

// One line of a --help options list: the option, then its meaning in the
// second column, wrapped to 80 columns (an option too long for the first
// column has its meaning on the next line).
std::string OptionLine(const std::string& Option, const std::string& Meaning);

// Text wrapped to 80 columns, as a paragraph of --help.
std::string Paragraph(const std::string& Text);

// What a command given no arguments at all prints: its usage line and where
// the rest is.
std::string BareCommandText(const std::string& Name, const std::string& Usage);

// The first long option (or, for a command of subcommands, subcommand) on
// the command line that App does not know, told with the nearest ones it
// does ("--sampel-format is no option: did you mean --sample-format?");
// empty when every one is known.
std::string UnknownWord(const CLI::App& App, int argc, const char* const* argv);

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
        // A mistyped option is the likeliest slip: told first, and how to mend it.
        if (const std::string word = UnknownWord(App, argc, argv); !word.empty())
            Errors << App.get_name() << ": " << word << "\n";
        else
            App.exit(e, std::cout, Errors);
        return ExitUsage;
    }
    return -1;
}

// Why Text, which strtod would read as a number, is not a decimal one: hex
// ("0x10" would be 16), "inf", "nan" (a NaN passes every range check) or a
// number beyond double's range, a leading space. Empty for a decimal number
// (digits with an optional sign, point and exponent: "-6.5", ".5", "1e3"),
// and for text that is no number at all, which each option refuses in its
// own words.
std::string NotDecimal(const std::string& Text);

// Text is digits and at most one point, with a digit: "12", "0.5", "5.".
bool IsPlainDecimal(const std::string& Text);

// Checks for CLI11 options: a decimal number (the value's type refuses the
// rest), and a whole number of decimal digits.
CLI::Validator DecimalNumber();
CLI::Validator DecimalInteger();
