/*
 * Makes file names and messages harmless to print. PrintableLength decides, character by
 * character, what a terminal shows as text, and NeedsQuoting runs it over a whole name. ShownName,
 * ShownLine, ShownText and ShellWord escape whatever fails that test in $'...' or \ooo form.
 */
#include "ShownName.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// The length of the UTF-8 character at the start of S that a terminal prints
// as text, or 0 for a control character, a C1 control or a byte that is not
// UTF-8.
size_t PrintableLength(std::string_view S) {
    // S must hold at least one byte; the callers pass Name.substr(i) with i inside the string.
    const auto b = static_cast<unsigned char>(S[0]);
    if (b < 0x20 || b == 0x7F)
        return 0;
    if (b < 0x80)
        return 1;
    size_t n = 0;
    uint32_t cp = 0;
    // Lead-byte patterns: 110xxxxx starts 2 bytes, 1110xxxx 3 and 11110xxx 4; a continuation byte
    // or F8 to FF in first place is rejected.
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of S is not UTF-8.
    if (S.size() < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(S[i]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Least[n] is the smallest code point that needs n bytes; e.g. C0 80 decodes to 0, which is
    // below 0x80, so this overlong form of NUL is refused.
    static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < Least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0; // overlong, beyond Unicode, or a surrogate
    if (cp >= 0x80 && cp <= 0x9F)
        return 0; // C1 controls: some terminals obey them
    return n;
}

std::string Octal(unsigned char B) {
    char buf[8];
    // Always three octal digits: ESC (27) becomes \033. buf holds the four characters and the
    // terminator.
    std::snprintf(buf, sizeof buf, "\\%03o", B);
    return buf;
}

bool NeedsQuoting(std::string_view Name) {
    for (size_t i = 0; i < Name.size();) {
        const size_t n = PrintableLength(Name.substr(i));
        if (n == 0)
            return true;
        i += n;
    }
    return false;
}

} // namespace

std::string ShownName(std::string_view Name) {
    if (!NeedsQuoting(Name))
        return std::string(Name);
    std::string out = "$'";
    for (size_t i = 0; i < Name.size();) {
        const size_t n = PrintableLength(Name.substr(i));
        if (n > 0) {
            if (Name[i] == '\\' || Name[i] == '\'')
                out += '\\';
            out.append(Name.substr(i, n));
            i += n;
            continue;
        }
        // Unprintable input is escaped one byte at a time, so a stray lead byte C3 shows as \303
        // and the scan resumes at the next byte.
        const auto b = static_cast<unsigned char>(Name[i]);
        switch (b) {
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += Octal(b);
        }
        ++i;
    }
    return out + "'";
}

namespace {

std::string Shown(std::string_view Line, std::initializer_list<std::string_view> Names,
                  bool KeepNewlines) {
    std::string out;
    for (size_t i = 0; i < Line.size();) {
        bool named = false;
        for (const std::string_view name : Names) {
            // Names that need no quoting are skipped, since ShownName would return them unchanged.
            // At each position the first listed name that matches wins, and its newline or control
            // bytes are quoted as part of it.
            if (!name.empty() && NeedsQuoting(name) && Line.substr(i, name.size()) == name) {
                out += ShownName(name);
                i += name.size();
                named = true;
                break;
            }
        }
        if (named)
            continue;
        const size_t n = PrintableLength(Line.substr(i));
        // This test comes before n == 0 because PrintableLength gives 0 for '\n'; only ShownText
        // keeps the newline.
        if (KeepNewlines && Line[i] == '\n') {
            out += '\n';
            ++i;
        } else if (n == 0) {
            out += Octal(static_cast<unsigned char>(Line[i]));
            ++i;
        } else {
            out.append(Line.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace

std::string ShownLine(std::string_view Line, std::initializer_list<std::string_view> Names) {
    return Shown(Line, Names, false);
}

std::string ShownText(std::string_view Text, std::initializer_list<std::string_view> Names) {
    return Shown(Text, Names, true);
}

std::string ShellWord(std::string_view Argument) {
    // Single quotes cannot carry unprintable bytes, so such an argument takes the $'...' form.
    if (NeedsQuoting(Argument))
        return ShownName(Argument);
    const auto plain = [](char C) {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
               std::string_view("_-+:,./@%").find(C) != std::string_view::npos;
    };
    // An empty argument fails this test and becomes '' so that the shell still sees one word; e.g.
    // "a b" gives 'a b', while "x.wav" stays as it is.
    if (!Argument.empty() && std::all_of(Argument.begin(), Argument.end(), plain))
        return std::string(Argument);
    std::string out = "'";
    for (const char c : Argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
