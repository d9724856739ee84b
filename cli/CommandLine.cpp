/*
 * Builds the --help text layout, the decimal checks for CLI11 option values, and the message for a
 * mistyped option or subcommand. UnknownWord walks the arguments as the parser would: it skips
 * each option's value and steps into a subcommand once one is named, so later options are looked
 * up there. The first word it does not know goes to Nearest, which picks candidates by prefix or
 * by TypingDistance, and Suggestion words them.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn A into B, ignoring case: the slips of a typing hand.
size_t TypingDistance(const std::string& A, const std::string& B) {
    const auto same = [](char X, char Y) {
        return std::tolower(static_cast<unsigned char>(X)) ==
               std::tolower(static_cast<unsigned char>(Y));
    };
    // d[i][j] is the distance from A's first i letters to B's first j; row and column 0 count
    // deleting or inserting everything.
    std::vector<std::vector<size_t>> d(A.size() + 1, std::vector<size_t>(B.size() + 1));
    for (size_t i = 0; i <= A.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= B.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= A.size(); ++i)
        for (size_t j = 1; j <= B.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (same(A[i - 1], B[j - 1]) ? 0 : 1)});
            // Two neighbours swapped cost one edit, not two: "hlep" is one from "help".
            if (i > 1 && j > 1 && same(A[i - 1], B[j - 2]) && same(A[i - 2], B[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[A.size()][B.size()];
}

// The names nearest to Word: those it begins (a name cut short), else those
// a few slips away (about one per four letters). At most three.
std::vector<std::string> Nearest(const std::string& Word, const std::vector<std::string>& Names) {
    std::vector<std::string> found;
    // A word of two or more letters that begins a longer name matches it, ignoring case: "samp"
    // finds "sample-format". More than three such names fall through to the distance search.
    if (Word.size() >= 2)
        for (const std::string& n : Names)
            if (n.size() > Word.size() && TypingDistance(Word, n.substr(0, Word.size())) == 0)
                found.push_back(n);
    if (!found.empty() && found.size() <= 3)
        return found;
    found.clear();
    // best starts one above the slips allowed: an 8-letter word allows 2 (best 3), a 3-letter word
    // 1. A closer name clears the earlier ties, and at most three ties are kept.
    size_t best = std::max<size_t>(1, Word.size() / 4) + 1;
    for (const std::string& n : Names) {
        const size_t d = TypingDistance(Word, n);
        if (d < best) {
            best = d;
            found.clear();
        }
        if (d == best && found.size() < 3)
            found.push_back(n);
    }
    return found;
}

// "did you mean --a?", "did you mean --a or --b?", or what lists them.
std::string Suggestion(const std::vector<std::string>& Names, const std::string& Prefix,
                       const std::string& Lister) {
    if (Names.empty())
        return " (" + Lister + " lists them)";
    std::string text = ": did you mean ";
    for (size_t i = 0; i < Names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == Names.size() ? " or " : ", ") + Prefix + Names[i];
    return text + "?";
}

bool TakesValue(const CLI::Option* Option) {
    // A nonzero maximum means the option consumes a value, which may then be the next argument.
    return Option && Option->get_expected_max() != 0;
}

} // namespace

namespace {

// Text's words after Out, lines up to 80 columns, each new one indented to Column.
std::string Wrapped(std::string Out, size_t Column, const std::string& Text) {
    constexpr size_t Width = 80;
    size_t used = Column, pos = 0;
    while (pos < Text.size()) {
        size_t end = Text.find(' ', pos);
        if (end == std::string::npos)
            end = Text.size();
        const std::string word = Text.substr(pos, end - pos);
        // A word that would pass column 80 starts an indented line, unless it is the line's first
        // word, so an overlong word still goes out alone.
        if (used > Column && used + 1 + word.size() > Width) {
            Out += "\n" + std::string(Column, ' ');
            used = Column;
        } else if (used > Column) {
            Out += ' ';
            ++used;
        }
        Out += word;
        used += word.size();
        pos = end + 1;
    }
    return Out + "\n";
}

} // namespace

std::string OptionLine(const std::string& Option, const std::string& Meaning) {
    constexpr size_t Column = 24;
    std::string out = "  " + Option;
    // "  --force" is 9 long, so 15 spaces bring its meaning to column 24. At 23 characters or more
    // there would be no gap, so the meaning moves to the next line.
    out += out.size() + 1 < Column ? std::string(Column - out.size(), ' ')
                                   : "\n" + std::string(Column, ' ');
    return Wrapped(out, Column, Meaning);
}

std::string Paragraph(const std::string& Text) {
    return Wrapped({}, 0, Text);
}

bool IsPlainDecimal(const std::string& Text) {
    const size_t digits =
        std::count_if(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
    // Any second point is an uncounted non-digit, so "1.2.3" (3 digits + 1 ≠ 5) fails while "5."
    // (1 + 1 = 2) passes.
    return digits > 0 && digits + (Text.find('.') != std::string::npos) == Text.size();
}

std::string NotDecimal(const std::string& Text) {
    char* end = nullptr;
    const double value = std::strtod(Text.c_str(), &end);
    // Text that strtod cannot read whole is left for the option's own type to refuse.
    if (Text.empty() || end == Text.c_str() || *end != '\0')
        return {}; // no number at all
    if (!std::isfinite(value))
        return Text + " is not a finite number";
    // Sign, mantissa of digits and a point, exponent.
    size_t i = Text[0] == '+' || Text[0] == '-';
    const size_t e = Text.find_first_of("eE", i);
    // With no exponent, the length npos takes the mantissa to the end. A leading space or the x of
    // "0x10" stays in it and fails IsPlainDecimal.
    const std::string mantissa = Text.substr(i, e == std::string::npos ? e : e - i);
    bool decimal = IsPlainDecimal(mantissa);
    if (decimal && e != std::string::npos) {
        // The exponent may carry one sign and then needs at least one digit: "1e+3" passes, "1e"
        // and "1e+" fail.
        i = e + 1 + (e + 1 < Text.size() && (Text[e + 1] == '+' || Text[e + 1] == '-'));
        decimal = i < Text.size() && Text.find_first_not_of("0123456789", i) == std::string::npos;
    }
    return decimal ? std::string() : Text + " is not a decimal number";
}

CLI::Validator DecimalNumber() {
    return CLI::Validator([](std::string& Text) { return NotDecimal(Text); }, "");
}

CLI::Validator DecimalInteger() {
    return CLI::Validator(
        [](std::string& Text) -> std::string {
            // No sign is taken, so "-1" and "+1" are refused.
            if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos)
                return Text + " is not a whole number in decimal digits";
            return {};
        },
        "");
}

std::string BareCommandText(const std::string& Name, const std::string& Usage) {
    return "Usage: " + Usage + "\nRun '" + Name + " --help' for the options and examples.\n";
}

std::string UnknownWord(const CLI::App& App, int argc, const char* const* argv) {
    const CLI::App* context = &App;
    const auto subcommands = App.get_subcommands([](const CLI::App*) { return true; });
    // Set when the previous option takes its value as the next argument, which is then skipped.
    bool value = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // After "--" every argument is positional, so nothing further is checked.
        if (a == "--")
            break;
        if (value || a.empty()) {
            value = false;
            continue;
        }
        if (a.size() > 2 && a.starts_with("--")) {
            const std::string name = a.substr(0, a.find('='));
            if (const CLI::Option* o = context->get_option_no_throw(name)) {
                // A value follows only when none was attached: "--output x" skips x, "--output=x"
                // does not.
                value = TakesValue(o) && name.size() == a.size();
                continue;
            }
            // -h and --help are answered before the parser where it has none.
            std::vector<std::string> names{"help"};
            for (const CLI::Option* o : context->get_options())
                if (o->get_group() != RetiredOptions)
                    for (const std::string& n : o->get_lnames())
                        if (n != "help")
                            names.push_back(n);
            const std::string where =
                context == &App ? std::string() : " of " + context->get_name();
            // Names are compared without "--". Retired options are left out, and "help" is added
            // because it is answered before the parser. For a subcommand the lister is "app sub
            // --help".
            return name + " is no option" + where +
                   Suggestion(Nearest(name.substr(2), names), "--",
                              App.get_name() + (context == &App ? "" : " " + context->get_name()) +
                                  " --help");
        }
        if (a.size() > 1 && a[0] == '-') {
            // Short options: the first that takes a value takes the rest, or the next argument.
            for (size_t k = 1; k < a.size(); ++k)
                if (TakesValue(context->get_option_no_throw(std::string("-") + a[k]))) {
                    value = k + 1 == a.size();
                    break;
                }
            continue;
        }
        // A positional word is judged only at the top level of an App with subcommands; elsewhere
        // it is an input.
        if (context != &App || subcommands.empty())
            continue;
        const auto sub = std::find_if(subcommands.begin(), subcommands.end(),
                                      [&a](const CLI::App* S) { return S->check_name(a); });
        if (sub != subcommands.end()) {
            context = *sub;
            continue;
        }
        std::vector<std::string> names;
        for (const CLI::App* s : subcommands)
            names.push_back(s->get_name());
        return a + " is no command" + Suggestion(Nearest(a, names), "", App.get_name() + " --help");
    }
    // Every word was known: the parse error lies elsewhere and the parser's own message is used.
    return {};
}
