#pragma once

#include <string>
#include <vector>

// --info: what each file says of the runs that made it (its coding history
// and this program's record), read as a later --continue reads it. Writes
// nothing. 0 when every file was read, else 1 (each problem named).
int PrintOutputInfo(const std::string& Program, const std::vector<std::string>& Files);
