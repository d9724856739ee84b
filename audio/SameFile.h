#pragma once

#include <string>

// True when both names lead to one existing file: the same device and inode,
// whatever symbolic links, hard links or relative paths lie between. False
// when either cannot be looked up (a file that does not exist yet cannot be
// the other).
bool SameFile(const std::string& A, const std::string& B);
