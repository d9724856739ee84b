#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// File names as a terminal or a log shows them. A name may hold control
// characters (an escape sequence that clears the screen or retitles the
// terminal, a newline that forges a line of output); such a name is quoted
// as ls quotes it, $'a\nb.wav', with \a \b \t \n \v \f \r by name, \\ and \'
// escaped, and every other control character, C1 control and byte that is
// not UTF-8 as \ooo. Any other name is shown as it is.
std::string ShownName(std::string_view Name);

// A line for a terminal or a log: each of Names (raw, as the file system
// has them) shown as ShownName shows it, and any control character left
// (one that a message from elsewhere carried) escaped as \ooo.
std::string ShownLine(std::string_view Line, std::initializer_list<std::string_view> Names = {});

// Text of several lines, as ShownLine shows a line: its own newlines stay,
// a newline inside one of Names is quoted with the name.
std::string ShownText(std::string_view Text, std::initializer_list<std::string_view> Names = {});

// An argument as a shell reads it back as one word, for a command to paste:
// as it is when no shell gives its characters a meaning, else in single
// quotes, or, where it holds a character ShownName quotes, as ShownName
// quotes it ($'...', as bash, zsh and ksh read it).
std::string ShellWord(std::string_view Argument);
