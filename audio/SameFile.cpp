/*
 * Compares the device and inode numbers that stat reports for two paths to tell whether they name
 * one file.
 */
#include "SameFile.h"

#include <sys/stat.h>

bool SameFile(const std::string& A, const std::string& B) {
    struct stat Sa {};
    struct stat Sb {};
    if (A.empty() || B.empty() || ::stat(A.c_str(), &Sa) != 0 || ::stat(B.c_str(), &Sb) != 0)
        return false;
    // Inode numbers are unique only within one device, so both must match.
    return Sa.st_dev == Sb.st_dev && Sa.st_ino == Sb.st_ino;
}
