#pragma once

// Numbers in parameterised test names and in the printed parameters: the
// shortest text that reads back as the same double, so names stay stable.

#include <charconv>
#include <string>

inline std::string NumberText(double V) {
    char Buf[32];
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
    return std::string(Buf, R.ptr);
}

// NumberText spelt with the letters a test name allows: -0.5 -> Minus0p5,
// 1e+300 -> 1e300, inf -> Inf, nan -> NaN.
inline std::string NameText(double V) {
    std::string Name;
    for (const char C : NumberText(V)) {
        if (C == '-')
            Name += "Minus";
        else if (C == '.')
            Name += 'p';
        else if (C != '+')
            Name += C;
    }
    if (Name.ends_with("inf"))
        Name.replace(Name.size() - 3, 3, "Inf");
    else if (Name == "nan")
        Name = "NaN";
    return Name;
}
