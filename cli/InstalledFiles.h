#pragma once

#include <string>

// The documents an installation puts beside the programs, by their paths on
// this machine: under the prefix the running program is installed in
// (PREFIX/bin/kalvo-decode), where they are there; else where the Debian
// package puts them, which is what a program in a build folder names (and so
// the man pages made from its --help).
std::string InstalledHelpPage();
std::string InstalledReadme();

// The "Files:" paragraph of every command's --help (help2man makes it the
// man page's FILES section): the help page and the README.
std::string FilesHelp();
