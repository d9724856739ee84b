/*
 * Finds the installed help page and README, preferring the prefix the running program sits under
 * and otherwise using the fixed package prefix, and builds the Files paragraph of --help from
 * those two paths.
 */
#include "InstalledFiles.h"

#include <filesystem>

#include "CommandLine.h"

namespace {

std::string Installed(const std::string& Relative) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // If /proc/self/exe cannot be read, ec is set and the fixed package prefix is used.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path bin = program.parent_path();
        const fs::path prefix = bin.parent_path();
        // Only a program whose own folder is exactly PREFIX/KALVO_BIN_DIR, with the document
        // present under PREFIX, gets that prefix.
        if (bin == prefix / KALVO_BIN_DIR && fs::exists(prefix / Relative, ec))
            return (prefix / Relative).string();
    }
    return (fs::path(KALVO_PACKAGE_PREFIX) / Relative).string();
}

} // namespace

std::string InstalledHelpPage() {
    return Installed(KALVO_HELP_PAGE);
}

std::string InstalledReadme() {
    return Installed(KALVO_README);
}

std::string FilesHelp() {
    return "\nFiles:\n" +
           OptionLine(InstalledHelpPage(),
                      "the help page: the desktop program and the command-line decoder") +
           OptionLine(InstalledReadme(),
                      "the README: every rule of the commands, their records and pictures");
}
