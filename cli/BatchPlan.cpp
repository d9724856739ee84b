#include "BatchPlan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "SafeOutput.h"

namespace {

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), s.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

constexpr std::string_view AudioExtension = ".wav";

// The audio files of a folder, in name order.
std::vector<std::string> AudioFilesIn(const std::string& Dir, std::string_view OwnSuffix,
                                      std::string& Message) {
    std::vector<std::string> files;
    DIR* d = ::opendir(Dir.c_str());
    if (!d) {
        Message = "cannot read folder " + Dir + " (" + std::strerror(errno) + ")";
        return files;
    }
    const std::string own = std::string(OwnSuffix) + std::string(AudioExtension);
    const std::string prefix = Dir.back() == '/' ? Dir : Dir + "/";
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name[0] == '.' || !EndsWithNoCase(name, AudioExtension) || EndsWithNoCase(name, own))
            continue;
        std::string path = prefix + std::string(name);
        struct stat st {};
        if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)) {
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
        files.push_back(std::move(path));
    }
    ::closedir(d);
    std::sort(files.begin(), files.end());
    if (files.empty())
        Message = "no WAV files in folder " + Dir;
    return files;
}

} // namespace

TInputList CollectInputs(const std::vector<std::string>& Arguments, std::string_view OwnSuffix) {
    TInputList list;
    for (const std::string& arg : Arguments) {
        struct stat st {};
        if (!arg.empty() && ::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string message;
            auto found = AudioFilesIn(arg, OwnSuffix, message);
            if (!message.empty())
                list.Messages.push_back(std::move(message));
            std::move(found.begin(), found.end(), std::back_inserter(list.Files));
        } else {
            list.Files.push_back(arg);
        }
    }
    return list;
}

std::string WithSuffix(const std::string& Name, std::string_view Suffix) {
    const size_t slash = Name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = Name.find_last_of('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot <= start)
        return Name + std::string(Suffix);
    return Name.substr(0, dot) + std::string(Suffix) + Name.substr(dot);
}

std::string TBatchPlan::Identity(const std::string& Path, bool& Exists) {
    struct stat st {};
    Exists = ::stat(Path.c_str(), &st) == 0;
    if (Exists)
        return "i" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::string folder = DirectoryOf(Path);
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        folder = resolved;
        std::free(resolved);
    }
    return "p" + folder + "/" + BaseName(Path);
}

TBatchPlan::TBatchPlan(const std::vector<std::string>& Inputs, const std::string& Output,
                       const std::string& OutputDir, std::string_view OwnSuffix) {
    FFiles.reserve(Inputs.size());
    for (const std::string& in : Inputs) {
        bool exists = false;
        const std::string key = Identity(in, exists);
        if (exists)
            FInputs.insert(key);
    }
    std::unordered_map<std::string, size_t> claimed; // output identity -> file
    for (const std::string& in : Inputs) {
        TPlannedFile f;
        f.Input = in;
        if (!Output.empty())
            f.Output = Output;
        else if (!OutputDir.empty())
            f.Output = (OutputDir.back() == '/' ? OutputDir : OutputDir + "/") +
                       WithSuffix(BaseName(in), OwnSuffix);
        else
            f.Output = WithSuffix(in, OwnSuffix);
        bool exists = false;
        const std::string key = Identity(f.Output, exists);
        if (exists && FInputs.count(key)) {
            f.Refusal = "Output would overwrite an input file: " + f.Output;
        } else if (const auto [it, fresh] = claimed.emplace(key, FFiles.size()); !fresh) {
            f.Refusal = "Output already written by " + FFiles[it->second].Input + ": " + f.Output;
        }
        FFiles.push_back(std::move(f));
    }
    for (const auto& [key, file] : claimed)
        FOutputs.insert(key);
}

std::string TBatchPlan::ClaimExtraOutput(const std::string& Path, std::string_view What) {
    bool exists = false;
    const std::string key = Identity(Path, exists);
    if (exists && FInputs.count(key))
        return std::string(What) + " would overwrite an input file: " + Path;
    if (!FOutputs.insert(key).second)
        return std::string(What) + " would overwrite another output: " + Path;
    return {};
}
