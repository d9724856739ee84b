/*
 * Decides, before any audio is written, which files a run reads and where each result goes.
 * CollectInputs expands folder arguments through AudioFilesIn and drops a second naming of one
 * file by comparing Identity keys. TBatchPlan then derives each output's name and container and
 * refuses any output or sidecar whose key matches an input, an earlier output or another sidecar.
 * Identity is the key all these checks share: device and inode for an existing file, else the
 * resolved folder plus the name, so two spellings of one file compare equal. After construction,
 * ClaimExtraOutput adds side files to the same set of taken keys.
 */
#include "BatchPlan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "FormatCheck.h"
#include "OutputName.h"
#include "SafeOutput.h"

namespace {

// Compares from the ends backwards, after tolower on each byte taken as unsigned char so that
// bytes above 127 are never passed as negative values; "Tape.WAV" ends in ".wav".
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), s.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Shared by IsAudioName and IsOwnResult, so a result is recognised under exactly the extensions
// that are read.
constexpr std::string_view AudioExtensions[] = {".wav", ".flac"};
// As the kernel's own limit on links followed in one path.
constexpr int MaxLinkHops = 40;

// A name ending in OwnSuffix followed by an audio extension, in any case, counts as a result of
// this tool; folder scans leave such files out.
bool IsOwnResult(std::string_view Name, std::string_view OwnSuffix) {
    for (std::string_view ext : AudioExtensions)
        if (EndsWithNoCase(Name, std::string(OwnSuffix) + std::string(ext)))
            return true;
    return false;
}

// The audio files of a folder, in name order; what is passed over, and why,
// goes to Messages.
std::vector<std::string> AudioFilesIn(const std::string& Dir, std::string_view OwnSuffix,
                                      std::vector<std::string>& Messages) {
    std::vector<std::string> files;
    // An unreadable folder yields an empty list and one message, and the caller goes on with its
    // other arguments.
    DIR* d = ::opendir(Dir.c_str());
    if (!d) {
        Messages.push_back("cannot read folder " + Dir + " (" + std::strerror(errno) + ")");
        return files;
    }
    // A folder given with a trailing slash gets no second one, so "tapes/" and "tapes" give the
    // same paths.
    const std::string prefix = Dir.back() == '/' ? Dir : Dir + "/";
    std::vector<std::string> fifos;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        // A leading dot skips ".", ".." and hidden files alike; the name tests run before any
        // stat, so most entries cost no system call.
        if (name[0] == '.' || !IsAudioName(name) || IsOwnResult(name, OwnSuffix))
            continue;
        std::string path = prefix + std::string(name);
        struct stat st {};
        // When d_type already says regular file, no stat is needed. Otherwise stat follows links,
        // so a link to a folder is skipped and a link to a FIFO is held aside. An entry that stat
        // cannot read is still kept as a file.
        if (e->d_type != DT_REG && ::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            // Opening a FIFO waits for a writer that may never come: only one
            // named on its own is read.
            if (S_ISFIFO(st.st_mode)) {
                fifos.push_back(std::move(path));
                continue;
            }
        }
        files.push_back(std::move(path));
    }
    ::closedir(d);
    // readdir returns entries in no set order; sorting gives byte order of the full paths, the
    // same on every run.
    std::sort(files.begin(), files.end());
    std::sort(fifos.begin(), fifos.end());
    // FIFOs are only reported, in sorted order, and never added to the list.
    for (const std::string& f : fifos)
        Messages.push_back(f + " is a FIFO: passed over (name it on its own to read from it)");
    if (files.empty())
        Messages.push_back("no WAV or FLAC files in folder " + Dir);
    return files;
}

// The same key for every name of one file: device and inode where it
// exists, else the resolved folder and the name. "-" is the file that
// descriptor StreamFd is open on.
std::string Identity(const std::string& Path, bool& Exists, int StreamFd) {
    struct stat st {};
    // For "-" the key comes from fstat on StreamFd, so standard input and standard output are
    // known by what they are open on rather than by their name. If fstat fails, Exists is false.
    Exists = Path == StandardStream ? ::fstat(StreamFd, &st) == 0 : ::stat(Path.c_str(), &st) == 0;
    if (Exists)
        return "i" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // A link to a missing file stands for the file that writing it creates.
    std::string target = Path;
    // Only a path that does not exist gets here; a dangling link is followed to the name it would
    // create.
    char link[PATH_MAX];
    for (int hops = 0; hops < MaxLinkHops && Path != StandardStream; ++hops) {
        // readlink does not terminate the text, so n is its length. A result that fills the buffer
        // may be truncated and ends the walk, as does n <= 0 (the path is not a link).
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
            break;
        const std::string next(link, static_cast<size_t>(n));
        // A relative target is resolved against the link's own folder: out/a.wav pointing to
        // ../b.wav becomes out/../b.wav, which realpath then tidies.
        target = next.front() == '/' ? next : DirectoryOf(target) + "/" + next;
    }
    std::string folder = DirectoryOf(target);
    // Only the folder is resolved, since the file is missing. If the folder is missing too, its
    // text is used as given.
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        folder = resolved;
        std::free(resolved);
    }
    // The "i" and "p" prefixes keep an inode key and a path key from ever matching each other.
    return "p" + folder + "/" + BaseName(target);
}

} // namespace

bool IsAudioName(std::string_view Name) {
    for (std::string_view ext : AudioExtensions)
        if (EndsWithNoCase(Name, ext))
            return true;
    return false;
}

TInputList CollectInputs(const std::vector<std::string>& Arguments, std::string_view OwnSuffix) {
    TInputList list;
    // A file named twice (the same path, another name for it, or a file of a
    // folder also given) is one input: its second output would only be refused.
    std::set<std::string> seen;
    auto add = [&](std::string Path) {
        bool exists = false;
        const std::string key = Identity(Path, exists, STDIN_FILENO);
        // A missing path is never entered in seen: each naming of it stays in the list and fails
        // on its own.
        if (exists && !seen.insert(key).second) {
            list.Messages.push_back(Path + " is given more than once; it is taken once");
            return;
        }
        list.Files.push_back(std::move(Path));
    };
    for (const std::string& arg : Arguments) {
        struct stat st {};
        // Only an argument that stats as a folder (following links) is expanded; "-", missing
        // paths and files are added as given. An empty argument skips stat.
        if (!arg.empty() && ::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto found = AudioFilesIn(arg, OwnSuffix, list.Messages);
            for (std::string& f : found)
                add(std::move(f));
        } else {
            add(arg);
        }
    }
    return list;
}

TBatchPlan::TBatchPlan(const std::vector<std::string>& Inputs, const std::string& Output,
                       const std::string& OutputDir, std::string_view OwnSuffix,
                       const TPlanOptions& Options) {
    FFiles.reserve(Inputs.size());
    // Kept parallel to Inputs: the second loop reaches its input's key through FFiles.size(),
    // which grows by exactly one per input.
    std::vector<std::string> inputKeys; // empty for an input that does not exist
    inputKeys.reserve(Inputs.size());
    for (const std::string& in : Inputs) {
        bool exists = false;
        const std::string key = Identity(in, exists, STDIN_FILENO);
        // Every input is entered before any output is checked, so the output of the first file
        // cannot land on the fifth file's input.
        if (exists)
            FInputs.insert(key);
        inputKeys.push_back(exists ? key : std::string());
    }
    std::unordered_map<std::string, size_t> claimed; // output identity -> file
    for (const std::string& in : Inputs) {
        const std::string& inputKey = inputKeys[FFiles.size()];
        TPlannedFile f;
        f.Input = in;
        const bool outputNamesContainer =
            !Output.empty() && (EndsWithNoCase(Output, ".wav") || EndsWithNoCase(Output, ".flac"));
        // Standard output carries a WAV stream unless --format says otherwise.
        f.Container = Options.Container          ? *Options.Container
                      : Output == StandardStream ? TContainer::Wav
                      : outputNamesContainer     ? ContainerOfName(Output)
                                                 : ContainerOfName(in);
        // OutputNameFor gets Options.Container so that the name's extension can follow --format.
        const std::string name = OutputNameFor(BaseName(in), OwnSuffix, Options.Container);
        if (!Output.empty())
            f.Output = Output;
        else if (!OutputDir.empty())
            f.Output = (OutputDir.back() == '/' ? OutputDir : OutputDir + "/") + name;
        else
            f.Output = in.substr(0, in.find_last_of('/') + 1) + name; // npos + 1: no folder
        bool exists = false;
        // STDOUT_FILENO here, because "-" as an output is standard output.
        const std::string key = Identity(f.Output, exists, STDOUT_FILENO);
        // Refusals are checked in order: the output is its own input, then some other input, then
        // an output already claimed. Only an output that passes all three is entered in claimed.
        if (exists && key == inputKey) {
            f.Refusal = std::string(OutputIsInputText) + f.Output;
        } else if (exists && FInputs.count(key)) {
            f.Refusal = "Output would overwrite an input file: " + f.Output;
        } else if (const auto [it, fresh] = claimed.emplace(key, FFiles.size()); !fresh) {
            f.Refusal = "Output already written by " + FFiles[it->second].Input + ": " + f.Output;
        }
        FFiles.push_back(std::move(f));
    }
    // Sidecars and extra outputs are checked against this set; refused outputs are not in it.
    for (const auto& [key, file] : claimed)
        FOutputs.insert(key);
    if (!Options.Sidecars)
        return;
    for (TPlannedFile& f : FFiles) {
        // A refused file and standard output get no sidecar, and their Sidecar field stays empty.
        if (!f.Refusal.empty() || f.Output == StandardStream)
            continue;
        // For example, out/a.wav gets out/a.wav.json.
        f.Sidecar = f.Output + ".json";
        bool exists = false;
        const std::string key = Identity(f.Sidecar, exists, STDOUT_FILENO);
        // A sidecar is refused when it is an input or when insert finds its key already taken,
        // whether by an output, by another sidecar, or by an extra output.
        if (exists && FInputs.count(key))
            f.Refusal = "Sidecar would overwrite an input file: " + f.Sidecar;
        else if (!FOutputs.insert(key).second)
            f.Refusal = "Sidecar would overwrite another output: " + f.Sidecar;
    }
}

// The same tests as for a sidecar. A refusal because the path is an input leaves FOutputs
// unchanged.
std::string TBatchPlan::ClaimExtraOutput(const std::string& Path, std::string_view What) {
    bool exists = false;
    const std::string key = Identity(Path, exists, STDOUT_FILENO);
    if (exists && FInputs.count(key))
        return std::string(What) + " would overwrite an input file: " + Path;
    if (!FOutputs.insert(key).second)
        return std::string(What) + " would overwrite another output: " + Path;
    return {};
}
