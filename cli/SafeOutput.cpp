/*
 * Writes each output so that an existing file survives until its replacement is complete. Prepare
 * sorts the path into standard output, a device or FIFO, an existing regular file (perhaps behind
 * a link) or a new name. It records the old file's mode and owner and creates an empty hidden
 * temporary beside the final target. The caller writes to WritePath, then Commit moves the
 * temporary into place or Discard unlinks it. FKind is the state all of these share: only NewFile
 * and Replace own a temporary, and FKind is None again after either call. Generated files take the
 * same path after a stricter check, and temporaries left by dead processes are found by their name
 * pattern.
 */
#include "SafeOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int Err) {
    return std::strerror(Err);
}

// Flushes a file or a folder to stable storage.
bool Sync(const std::string& Path, bool Folder) {
    // The file is opened read-only because fsync needs only a descriptor; O_DIRECTORY makes the
    // folder case fail on anything that is not a folder.
    const int fd = ::open(Path.c_str(), (Folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int r;
    // Retries fsync for as long as a signal interrupts it.
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    // errno is saved across close and restored, so a caller that builds a message from errno after
    // a false return gets fsync's reason, not close's.
    const int err = errno;
    ::close(fd);
    errno = err;
    // Some file systems cannot flush a folder; the file's own flush still holds.
    return r == 0 || (Folder && (errno == EINVAL || errno == EROFS));
}

// At most Max bytes of Name, cut at a character boundary.
std::string Shortened(const std::string& Name, size_t Max) {
    if (Name.size() <= Max)
        return Name;
    // Steps back over continuation bytes (10xxxxxx) so the cut falls before a character's first
    // byte; e.g. "aé" (61 C3 A9) with Max 2 looks at A9, moves to C3 at index 1 and keeps "a".
    size_t n = Max;
    while (n > 0 && (static_cast<unsigned char>(Name[n]) & 0xC0) == 0x80)
        --n;
    return Name.substr(0, n);
}

long NameMax(const std::string& Folder) {
    errno = 0;
    // pathconf gives -1 on failure or when no limit is set, so any answer that is not positive
    // falls back to the compile-time NAME_MAX.
    const long max = ::pathconf(Folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? max : NAME_MAX;
}

// Moves From to To unless To exists: atomically where the file system can,
// else by a hard link that fails on an existing name.
bool RenameNoReplace(const std::string& From, const std::string& To) {
    // With RENAME_NOREPLACE, renameat2 fails with EEXIST when To exists, so the existence check
    // and the move are one step.
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these errors mean the kernel or file system lacks the flag; any other failure, EEXIST
    // included, is returned with errno as set.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // link also refuses an existing To with EEXIST; once it succeeds both names point at the file,
    // and unlinking From leaves only To, whose result is not checked.
    if (::link(From.c_str(), To.c_str()) != 0)
        return false;
    ::unlink(From.c_str());
    return true;
}

// Path in single quotes as a POSIX shell reads it back.
std::string ShellQuoted(const std::string& Path) {
    // Each ' becomes '\'' (close the quotes, an escaped quote, reopen): a'b gives 'a'\''b'.
    std::string quoted = "'";
    for (const char c : Path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The process id in a temporary name (".kalvo-PID-N-name.part"), or 0.
pid_t MakerOf(const std::string& Name) {
    const size_t mark = std::strlen(TSafeOutput::TemporaryMark);
    char* end = nullptr;
    // Parses the digits right after the mark; e.g. ".kalvo-1234-7-x.wav.part" gives 1234. With no
    // digits there, end stays at the mark and pid is 0, so the result is 0; a pid not followed by
    // '-' also gives 0.
    const long pid = std::strtol(Name.c_str() + mark, &end, 10);
    return *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// "Picture" as the middle of a sentence says it.
std::string Lowered(std::string_view What) {
    std::string Text(What);
    // Only an ASCII capital first letter is lowered: "Picture" becomes "picture", and any other
    // text is unchanged.
    if (!Text.empty() && Text[0] >= 'A' && Text[0] <= 'Z')
        Text[0] = static_cast<char>(Text[0] - 'A' + 'a');
    return Text;
}

bool Running(pid_t Pid) {
    // kill with signal 0 only probes the process: success, or EPERM (it exists but belongs to
    // another user), counts as running. A pid of 0 or below is never running, so names MakerOf
    // cannot parse count as left behind.
    return Pid > 0 && (::kill(Pid, 0) == 0 || errno == EPERM);
}

} // namespace

std::string NotReplacedText(const std::string& Path, std::string_view What) {
    return std::string(What) + " exists, not replaced (use --force): " + Path;
}

std::string UnwrittenText(const TSafeOutput& Out, const std::string& Name) {
    // Leftover is set only by a Discard that failed to unlink, and Prepare clears it.
    if (Out.Leftover().empty())
        return "nothing written to " + Name;
    // The shell-quoted path lets the user paste the rm command even when the name holds spaces or
    // quotes.
    return Name + " not written; its temporary file " + Out.Leftover() + " could not be removed (" +
           Out.LeftoverReason() + "): remove it with rm " + ShellQuoted(Out.Leftover());
}

std::vector<std::string> LeftoverTemporaryFiles(const std::string& Folder) {
    std::vector<std::string> found;
    DIR* d = ::opendir(Folder.c_str());
    if (!d)
        return found;
    // Joins Folder and the name with one slash, whether or not Folder already ends in one.
    const std::string prefix = Folder.back() == '/' ? Folder : Folder + "/";
    const std::string_view mark = TSafeOutput::TemporaryMark, end = TSafeOutput::TemporaryEnd;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The size test requires at least one byte between mark and end. Files whose maker is
        // still alive, this process included, are not reported, so a concurrent run's work in
        // progress is left alone.
        if (name.size() > mark.size() + end.size() && name.starts_with(mark) &&
            name.ends_with(end) && !Running(MakerOf(name)))
            found.push_back(prefix + name);
    }
    ::closedir(d);
    // readdir order is unspecified, so sorting puts the list in name order.
    std::sort(found.begin(), found.end());
    return found;
}

std::string LeftoverText(const std::string& Path) {
    return Path + " is an unfinished output left by a run that was stopped; remove it with rm " +
           ShellQuoted(Path);
}

std::string DirectoryOf(const std::string& Path) {
    // Traces: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string BaseName(const std::string& Path) {
    // Everything after the last slash: "a/b.wav" gives "b.wav", and "dir/" gives an empty name.
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

bool TSafeOutput::Prepare(const std::string& Path, bool Force, std::string& Error,
                          std::string_view What) {
    // Drops any temporary from an earlier Prepare on this object before the fields are reset, so
    // one object can be reused for successive outputs.
    Discard();
    FLeftover.clear();
    FLeftoverReason.clear();
    FPath = Path;
    FWhat = What;
    FTarget = Path;
    // "-" is written in place with no checks, whatever Force says: the bytes go wherever
    // descriptor 1 points.
    if (Path == StandardOutput) {
        // Asked for by name: what the shell opened there is the user's choice.
        FKind = TKind::InPlace;
        FWritePath = "/dev/stdout";
        return true;
    }
    if (Path.empty() || Path.back() == '/') {
        Error = FWhat + " is not a file name: " + Path;
        return false;
    }
    const std::string name = BaseName(Path);
    // The limit is asked of the folder the given path names; it is asked again below for the
    // folder of the link target.
    const auto max = static_cast<size_t>(NameMax(DirectoryOf(Path)));
    if (name.size() > max) {
        Error = FWhat + " name too long for its folder (" + std::to_string(name.size()) +
                " bytes, at most " + std::to_string(max) + "): " + Path;
        return false;
    }
    struct stat link {};
    struct stat st {};
    // lstat looks at the name itself and stat then follows links, so an lstat success followed by
    // a stat failure is taken as a link whose target is missing.
    if (::lstat(Path.c_str(), &link) == 0) {
        if (::stat(Path.c_str(), &st) != 0) {
            Error = FWhat + " is a symbolic link to a missing file: " + Path;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            Error = FWhat + " is a folder: " + Path;
            return false;
        }
        // Without Force every existing file that is not a folder is refused, devices and FIFOs
        // included.
        if (!Force) {
            Error = NotReplacedText(Path, FWhat);
            return false;
        }
        // A device or FIFO cannot be swapped in by rename, so it is written directly, and Commit
        // and Discard leave it alone.
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            FKind = TKind::InPlace;
            FWritePath = Path;
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            Error = FWhat + " is not a regular file, a device or a FIFO: " + Path;
            return false;
        }
        // Resolving the link with realpath puts the temporary and the rename beside the file the
        // link points at, so the link itself stays and the output is written through it.
        if (S_ISLNK(link.st_mode)) {
            char* resolved = ::realpath(Path.c_str(), nullptr);
            if (!resolved) {
                Error =
                    "Cannot follow the link at the output: " + Path + " (" + Reason(errno) + ")";
                return false;
            }
            FTarget = resolved;
            std::free(resolved);
        }
        // The mode (permission bits plus setuid, setgid and sticky) and the owner are kept for the
        // temporary and for Commit.
        FKind = TKind::Replace;
        FMode = st.st_mode & 07777;
        FUid = st.st_uid;
        FGid = st.st_gid;
    } else if (errno == ENOENT || errno == ENOTDIR) {
        FKind = TKind::NewFile;
    } else {
        Error = "Cannot access output: " + Path + " (" + Reason(errno) + ")";
        return false;
    }

    // A link's target may live in a folder of its own with other limits.
    const std::string folder = DirectoryOf(FTarget);
    const std::string targetName = BaseName(FTarget);
    const auto room = static_cast<size_t>(NameMax(folder));

    // The counter is shared by every object and thread of the process, and the pid separates
    // processes, so candidate names differ; O_EXCL still guards against a name already taken, with
    // up to 100 attempts.
    static std::atomic<unsigned> counter{0};
    const std::string mark = std::string(TemporaryMark) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string head = mark + std::to_string(counter.fetch_add(1)) + "-";
        // std::min keeps the subtraction from going below zero. E.g. room 255, head
        // ".kalvo-4321-0-" (14 bytes) and ".part" (5) leave 236 bytes for the target's name; if
        // head and end alone exceed room, left is 0 and the name part is empty.
        const size_t left = room - std::min(room, head.size() + std::strlen(TemporaryEnd));
        const std::string candidate =
            folder + "/" + head + Shortened(targetName, left) + std::string(TemporaryEnd);
        // The 0666 mode is reduced by the umask, as for any new file; a NewFile temporary keeps
        // that mode when it is moved into place.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (FKind == TKind::Replace) {
                // The replacement is the same file to everyone who used the old one.
                if (::fchown(fd, FUid, FGid) != 0) {
                    // Not permitted for another user's file; the mode still carries over.
                }
                // Writable by its owner until Commit gives it the old file's bits.
                ::fchmod(fd, FMode | S_IWUSR);
            }
            ::close(fd);
            // The descriptor is already closed; the caller reopens WritePath to write the bytes.
            FWritePath = candidate;
            return true;
        }
        // Any error other than a taken name ends the attempts; FKind goes back to None so that
        // Discard will not unlink a path this object never created.
        if (errno != EEXIST) {
            const int err = errno;
            FKind = TKind::None;
            Error = "Cannot create output file: " + Path + " (" + Reason(err) + ")";
            return false;
        }
    }
    // After 100 taken names the failure is reported with EEXIST's text.
    FKind = TKind::None;
    Error = "Cannot create output file: " + Path + " (" + Reason(EEXIST) + ")";
    return false;
}

bool TSafeOutput::Commit(std::string& Error) {
    bool ok = true;
    switch (FKind) {
    case TKind::None:
    // InPlace bytes are already at their destination, and None has nothing to move.
    case TKind::InPlace:
        break;
    case TKind::NewFile:
        // The move never replaces a file: one created at the target since Prepare makes it fail
        // with EEXIST, and the output is refused rather than written over it.
        if (!RenameNoReplace(FWritePath, FTarget)) {
            const int err = errno;
            Error =
                err == EEXIST
                    ? FWhat + " appeared while it was written, not replaced (use --force): " + FPath
                    : "Cannot move output into place: " + FPath + " (" + Reason(err) + ")";
            ok = false;
        }
        break;
    case TKind::Replace: {
        // The old file goes only once the new one would survive a crash.
        const std::string folder = DirectoryOf(FTarget);
        // First the final bits are set, dropping any owner write bit Prepare added. Then the
        // file's data and the folder holding the temporary are flushed, and only then does rename
        // replace the old file. errno names whichever step failed, since Sync restores fsync's
        // errno.
        if (::chmod(FWritePath.c_str(), FMode) != 0 || !Sync(FWritePath, false) ||
            !Sync(folder, true) || ::rename(FWritePath.c_str(), FTarget.c_str()) != 0) {
            Error = "Cannot replace output: " + FPath + " (" + Reason(errno) + ")";
            ok = false;
        } else {
            // This second folder flush makes the rename itself durable; its failure is not
            // reported, because the new file is already in place.
            Sync(folder, true);
        }
        break;
    }
    }
    // On failure Discard removes the temporary, and records it in Leftover when unlink fails.
    if (ok)
        FKind = TKind::None; // nothing left to remove
    else
        Discard();
    return ok;
}

bool TSafeOutput::Discard() {
    bool removed = true;
    // Only the kinds that own a temporary unlink it; a temporary already gone (ENOENT) counts as
    // removed.
    if ((FKind == TKind::NewFile || FKind == TKind::Replace) && !FWritePath.empty() &&
        ::unlink(FWritePath.c_str()) != 0 && errno != ENOENT) {
        FLeftover = FWritePath;
        FLeftoverReason = Reason(errno);
        removed = false;
    }
    // FKind and FWritePath are reset in every case, so a second Discard or the destructor does
    // nothing more.
    FKind = TKind::None;
    FWritePath.clear();
    return removed;
}

std::string RegularFileHead(const std::string& Path, size_t Bytes) {
    // Non-blocking, so that a FIFO put there meanwhile is not waited on.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string head;
    struct stat st {};
    // fstat tests the file that was actually opened; anything but a regular file gives an empty
    // result without a read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(Bytes);
        size_t done = 0;
        // Reads until Bytes have arrived or the file ends, retrying on EINTR; an error stops the
        // loop with what was read so far, and the string is cut to that length.
        while (done < Bytes) {
            const ssize_t n = ::read(fd, head.data() + done, Bytes - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        head.resize(done);
    }
    ::close(fd);
    return head;
}

std::string CheckGeneratedFile(const std::string& Path, bool Force, TOwnFileTest Ours,
                               std::string_view What) {
    struct stat st {};
    // lstat reports a link as a link, never following it; a missing file is no obstacle and gives
    // the empty answer.
    if (::lstat(Path.c_str(), &st) != 0)
        return errno == ENOENT
                   ? std::string()
                   : "Cannot access " + Lowered(What) + ": " + Path + " (" + Reason(errno) + ")";
    if (S_ISLNK(st.st_mode))
        return std::string(What) + " is a symbolic link, not written through: " + Path;
    if (S_ISDIR(st.st_mode))
        return std::string(What) + " is a folder: " + Path;
    if (!S_ISREG(st.st_mode))
        return std::string(What) + " is not a regular file: " + Path;
    // Ours may be null and is asked only without Force: an existing file that Ours recognises is
    // replaced, and one it does not is refused.
    if (!Force && !(Ours && Ours(Path)))
        return NotReplacedText(Path, What);
    return {};
}

std::string WriteGeneratedFile(const std::string& Path, std::string_view Bytes, bool Force,
                               TOwnFileTest Ours, std::string_view What) {
    // The check refuses links, so Prepare below never takes its link branch for these files.
    if (std::string refusal = CheckGeneratedFile(Path, Force, Ours, What); !refusal.empty())
        return refusal;
    TSafeOutput out;
    std::string error;
    // Checked above: what is there may be replaced.
    if (!out.Prepare(Path, true, error, What))
        return error;
    // Writes into the empty temporary that Prepare created; without O_CREAT, this open reaches
    // only that existing file.
    const int fd = ::open(out.WritePath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return "Cannot write " + Lowered(What) + " " + Path + " (" + Reason(errno) + ")";
    size_t done = 0;
    int err = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is taken as a full disk (ENOSPC), so the loop cannot spin.
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // close can report a delayed write error; that error is kept only when no earlier one was.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        // On failure the temporary is removed and the final path stays as it was.
        out.Discard();
        return "Cannot write " + Lowered(What) + " " + Path + " (" + Reason(err) + ")";
    }
    // Commit moves the file into place, and its error already names Path.
    if (!out.Commit(error))
        return error;
    return {};
}
