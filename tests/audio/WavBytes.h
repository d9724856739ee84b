/*
 * Gives each test a temporary folder that is created under the test framework's temp directory and
 * removed with all its contents on destruction. It also writes byte vectors to files in that
 * folder and reads any file back whole.
 */
#pragma once

// WAV files built byte by byte for the tests, and a per-test temporary folder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WavBuilder.h"

class TTempDir {
public:
    TTempDir() {
        std::string Templ =
            (std::filesystem::path(testing::TempDir()) / "kalvoaudioXXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable
        // string. On failure the test is marked failed, but construction continues.
        if (mkdtemp(Templ.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        FPath = Templ;
    }
    ~TTempDir() {
        std::error_code Ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(FPath, Ec);
    }
    // Copying is deleted so that two objects never remove the same folder.
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::string File(const std::string& Name) const { return (FPath / Name).string(); }
    std::string Write(const std::string& Name, const TBytes& Bytes) const {
        const std::string P = File(Name);
        std::ofstream Out(P, std::ios::binary);
        Out.write(reinterpret_cast<const char*>(Bytes.data()),
                  static_cast<std::streamsize>(Bytes.size()));
        return P;
    }
    // Reads raw bytes until end of file, and a file that cannot be opened yields no bytes.
    static TBytes Read(const std::string& Path) {
        std::ifstream In(Path, std::ios::binary);
        return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path FPath;
};
