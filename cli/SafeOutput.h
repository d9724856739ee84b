#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One output of a command-line run, written so that nothing the user has is
// lost: a regular file is written under a temporary name beside its final
// place and moved there only when the caller commits it; a device or a FIFO
// is written in place; a symbolic link is written through to its target.
//
// Without Force an existing file is never replaced, not even one that appears
// at the path while the output is being written. With Force a replaced file
// keeps its permission bits, and the new file is on stable storage before it
// takes the old one's place. As with mv -f, the folder's permission decides
// whether a file may be replaced, not the file's own: a read-only file is
// replaced by a file as read-only (the bits are set when it is moved into
// place, so that it can be written until then).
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
    // What names the file in the messages ("Output", "Sidecar").
    bool Prepare(const std::string& Path, bool Force, std::string& Error,
                 std::string_view What = "Output");
    // The file to write: the temporary file, or the device itself.
    const std::string& WritePath() const { return FWritePath; }
    TKind Kind() const { return FKind; }
    // An existing file would be replaced (it stays until Commit).
    bool ReplacesExisting() const { return FKind == TKind::Replace; }

    // Moves the written file into place. False with a message naming the
    // output when that is not possible; the temporary file is then removed.
    bool Commit(std::string& Error);
    // Removes the temporary file; the path is left as it was. False when the
    // temporary file could not be removed: Leftover() then names it.
    bool Discard();
    // The temporary file a failed Discard left behind, and why; empty when none.
    const std::string& Leftover() const { return FLeftover; }
    const std::string& LeftoverReason() const { return FLeftoverReason; }

    // The start of every temporary name, so that a file left by a killed run
    // can be recognised (and is never taken for an input: it is hidden and
    // does not end in an audio extension).
    static constexpr const char* TemporaryMark = ".kalvo-";
    static constexpr const char* TemporaryEnd = ".part";
    static constexpr const char* StandardOutput = "-";

private:
    std::string FPath; // as given
    std::string FWhat = "Output";
    std::string FTarget;    // the final place, links resolved
    std::string FWritePath; // where the bytes go now
    TKind FKind = TKind::None;
    std::string FLeftover, FLeftoverReason;
    mode_t FMode = 0;
    uid_t FUid = 0;
    gid_t FGid = 0;
};

// A whole file that a run makes on its own account beside its outputs (a
// picture, the batch page), written under a temporary name and moved into
// place. Its name was never typed by the user, so a symbolic link there is
// never written through, even with Force; an existing file is replaced only
// with Force or when Ours says it is one the program wrote. Checked before
// the run by CheckGeneratedFile; written by WriteGeneratedFile. Empty, or why
// not, naming Path.
// Up to Bytes of the start of the regular file at Path (links followed);
// empty for anything else, which is never opened (a FIFO would wait).
std::string RegularFileHead(const std::string& Path, size_t Bytes);

using TOwnFileTest = bool (*)(const std::string& Path);
std::string CheckGeneratedFile(const std::string& Path, bool Force, TOwnFileTest Ours,
                               std::string_view What);
std::string WriteGeneratedFile(const std::string& Path, std::string_view Bytes, bool Force,
                               TOwnFileTest Ours, std::string_view What);

// The refusal of an existing file that may not be replaced.
std::string NotReplacedText(const std::string& Path, std::string_view What = "Output");

// What became of an output that was not finished, for a message: "nothing
// written to NAME", or, when its temporary file could not be removed, that
// file's name, why, and how to remove it.
std::string UnwrittenText(const TSafeOutput& Out, const std::string& Name);

// The temporary files in Folder that runs which are no longer running left
// behind (killed, or unable to remove them), by their paths in name order.
std::vector<std::string> LeftoverTemporaryFiles(const std::string& Folder);
// A message naming such a file and how to remove it.
std::string LeftoverText(const std::string& Path);

// The folder part of a path ("." for a bare name, "/" for the root).
std::string DirectoryOf(const std::string& Path);
// The last element of a path.
std::string BaseName(const std::string& Path);
