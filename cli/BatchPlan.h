#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Metadata.h"
#include "OutputChoices.h"

// Which files a command-line run reads and where each result goes, decided
// before anything is written. Every path is looked up once, so planning
// thousands of files takes as long as listing them.

// "-" as an input is standard input, as an output standard output.
inline constexpr std::string_view StandardStream = "-";

// A name ending in .wav or .flac (any case).
bool IsAudioName(std::string_view Name);

// The input files of the arguments: files as given, folders as their audio
// files (.wav and .flac, any case) in name order. Files ending in OwnSuffix +
// extension (our own results) and hidden files (our temporary files among
// them) are left out of folders.
struct TInputList {
    std::vector<std::string> Files;
    std::vector<std::string> Messages; // folders without audio files, unreadable folders
};
TInputList CollectInputs(const std::vector<std::string>& Arguments, std::string_view OwnSuffix);

struct TPlanOptions {
    // --format: every output in this container, its name with its extension.
    // Otherwise an output keeps its input's container and extension, or takes
    // the container that -o's name ends in (.wav or .flac).
    std::optional<TContainer> Container;
    // A sidecar OUTPUT.json beside each output, planned like the outputs.
    bool Sidecars = false;
};

struct TPlannedFile {
    std::string Input;
    std::string Output;
    std::string Sidecar; // empty without sidecars
    TContainer Container = TContainer::Wav;
    std::string Refusal; // empty when the file may be decoded
};

// Where each input's result goes: Output for a single input, else a file in
// OutputDir, else beside the input; named by OutputNameFor with OwnSuffix. An output (or a
// sidecar) that is an input (under any name) or another file's output is
// refused. "-" is standard input among the inputs and standard output as
// Output; both are told apart by what the streams are open on.
class TBatchPlan {
public:
    TBatchPlan(const std::vector<std::string>& Inputs, const std::string& Output,
               const std::string& OutputDir, std::string_view OwnSuffix,
               const TPlanOptions& Options = {});

    const std::vector<TPlannedFile>& Files() const { return FFiles; }
    // Empty when Path may be written as one more output (a side file such as
    // the meter readings), else why not; it then counts as taken.
    std::string ClaimExtraOutput(const std::string& Path, std::string_view What);

private:
    std::vector<TPlannedFile> FFiles;
    std::unordered_set<std::string> FInputs;
    std::unordered_set<std::string> FOutputs;
};
