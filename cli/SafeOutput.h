#pragma once

#include <string>
#include <sys/types.h>

// One output of a command-line run, written so that nothing the user has is
// lost: a regular file is written under a temporary name beside its final
// place and moved there only when the caller commits it; a device or a FIFO
// is written in place; a symbolic link is written through to its target.
//
// Without Force an existing file is never replaced, not even one that appears
// at the path while the output is being written. With Force a replaced file
// keeps its permission bits, and the new file is on stable storage before it
// takes the old one's place.
class TSafeOutput {
public:
    enum class TKind { None, NewFile, Replace, InPlace };

    TSafeOutput() = default;
    ~TSafeOutput() { Discard(); }
    TSafeOutput(const TSafeOutput&) = delete;
    TSafeOutput& operator=(const TSafeOutput&) = delete;

    // Decides where the bytes go and creates the temporary file. False with a
    // message naming Path when the output may not or cannot be written. "-"
    // is standard output, written in place without -f.
    bool Prepare(const std::string& Path, bool Force, std::string& Error);
    // The file to write: the temporary file, or the device itself.
    const std::string& WritePath() const { return FWritePath; }
    TKind Kind() const { return FKind; }
    // An existing file would be replaced (it stays until Commit).
    bool ReplacesExisting() const { return FKind == TKind::Replace; }

    // Moves the written file into place. False with a message naming the
    // output when that is not possible; the temporary file is then removed.
    bool Commit(std::string& Error);
    // Removes the temporary file; the path is left as it was.
    void Discard();

    // The start of every temporary name, so that a file left by a killed run
    // can be recognised (and is never taken for an input: it is hidden and
    // does not end in an audio extension).
    static constexpr const char* TemporaryMark = ".kalvo-";
    static constexpr const char* TemporaryEnd = ".part";
    static constexpr const char* StandardOutput = "-";

private:
    std::string FPath;      // as given
    std::string FTarget;    // the final place, links resolved
    std::string FWritePath; // where the bytes go now
    TKind FKind = TKind::None;
    mode_t FMode = 0;
    uid_t FUid = 0;
    gid_t FGid = 0;
};

// The folder part of a path ("." for a bare name, "/" for the root).
std::string DirectoryOf(const std::string& Path);
// The last element of a path.
std::string BaseName(const std::string& Path);
