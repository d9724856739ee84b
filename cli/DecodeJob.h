#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Calibration.h"
#include "DecodeRun.h"
#include "ExistingOutput.h"
#include "FormatNames.h"
#include "Loudness.h"
#include "ToneFile.h"

// One file of a command-line decode or encode: what to read, where to write, how.
struct TFileJob {
    std::string Input;
    std::string Output;
    int32_t Mode = 1;
    int32_t LevelTenths = -100;      // reference level in 0.1 dB steps, as the window's slider
    int32_t LevelRightTenths = -100; // the right channel's, the same unless set apart
    // Measure the level from the file's own line-up tone instead.
    bool LevelFromTone = false;
    TToneRequest Tone;
    TToneRule ToneRule;
    bool Force = false;
    // --continue: what was found in the output's place, and so whether it
    // may be replaced (Unfinished; Unknown only by a decode that its audio
    // starts).
    TExistingOutput Existing = TExistingOutput::None;
    bool RecordMeters = false;
    // A record is asked for (--report, --sidecar): the audio's checksums go into it.
    bool Checksums = false;
    // --loudness: the record also gets the input's and output's EBU R 128 loudness.
    bool Loudness = false;
    // The output's container (planned from the names, see TBatchPlan).
    TContainer Container = TContainer::Wav;
    // Copy the input's metadata (chunks, Vorbis comments) into the output.
    bool KeepMetadata = true;
    // The output's sample format (see SampleFormatOnly); unknown keeps the input's.
    TAudioFormat OutputFormat;
    // Read and write on a second thread beside the engine: only where a core
    // is spare, as two jobs on two cores only get in each other's way.
    bool Overlap = false;
    // Pictures of the decode (--plot, --batch-report): the whole picture
    // into each of Pictures, the gain history's thumbnail into Thumbnail.
    std::vector<std::string> Pictures;
    std::string Thumbnail;
};

// Done: the whole input was decoded (or encoded) into the output. EndedEarly:
// the input ended before the length its header states; what it held was
// decoded (or encoded) and the output holds that. PassedOver: --continue found
// its output complete and left it as it was.
enum class TJobOutcome { Done, Refused, Failed, Aborted, EndedEarly, PassedOver };

// One row of meter readings: the readings of bars 1 to 4 after a block, to a
// tenth of a dB (empty where the mode shows no bar).
struct TMeterRow {
    double Time = 0.0; // seconds of audio decoded when the block ended
    std::string Bars[4];
};

// One side of a run as its record tells it: the layout, and the audio bytes
// (WAV layout, no header, pad or chunks) that passed, with their MD5.
struct TAudioSide {
    TAudioFormat Format;
    uint64_t Bytes = 0;
    // Input: the data was read to its end. Output: a file holds these bytes.
    bool Complete = false;
    std::string Md5;
    TLoudness Loudness; // EBU R 128, measured for records
};

// How a level came from the file's line-up tone.
struct TToneSummary {
    bool Measured = false;
    bool Searched = false; // found by the search, not a given stretch
    double StartSeconds = 0.0, LengthSeconds = 0.0;
    double FrequencyHz = 0.0;
    TToneRule Rule;
    uint32_t Channels = 0;
    double ExactDb[2] = {}; // each channel's level before the 0.1 dB grid
};

struct TJobReport {
    TJobOutcome Outcome = TJobOutcome::Failed;
    std::string Message; // refusal or run message, naming the file
    double AudioSeconds = 0.0;
    double WallSeconds = 0.0;
    uint64_t NonFinite = 0;
    uint64_t Clipped = 0;  // decoded samples the integer packing clipped
    double ClipPeak = 0.0; // the largest decoded magnitude where they clipped (full scale 1.0)
    // The MD5 an input stores of its audio (a FLAC stream's, a WAV "md5 "
    // chunk) is not that of the audio it gave.
    bool StoredMd5Mismatch = false;
    // An output not written whose temporary file stayed: what to tell.
    std::string Unwritten;
    bool KeptOldOutput = false;                    // an existing output was left as it was
    bool OutputKept = false;                       // the output file (finished or not) is in place
    bool InPlace = false;                          // written straight into a device or FIFO
    bool Mono = false;                             // the right channel's meters are idle
    int32_t LevelTenths = 0, LevelRightTenths = 0; // the levels the file was decoded at
    uint64_t JumpSamples = 0; // encoded samples whose value the decoder cannot reach exactly
    double LargestJumpError = 0.0;
    std::vector<TMeterRow> Meters;
    bool LevelFromTone = false;
    // The levels are known without a tone measurement of this run (an
    // output passed over says them in its record).
    bool LevelKnown = false;
    TToneSummary Tone;
    TAudioSide In, Out;
    // The frames the input's header states, when it states them.
    std::optional<uint64_t> InStatedFrames;
    std::chrono::system_clock::time_point Started{};
    double ElapsedSeconds = 0.0;  // the whole job, a tone measurement included
    std::string PictureError;     // a picture asked for that could not be written
    bool PicturesWritten = false; // this job drew the pictures asked for
};

// Called after each block with the fraction of the input done and the
// seconds of audio decoded so far.
using TJobProgress = std::function<void(double Fraction, double AudioSeconds)>;

using TJobRunner =
    std::function<TJobReport(const TFileJob&, const std::atomic<bool>&, const TJobProgress&)>;

// Decodes one file into a temporary file beside the output and moves it into
// place when the run ends (devices and FIFOs are written in place). An
// existing output is never touched unless the job may replace it, and then
// only by a finished decode; an unfinished decode is kept only where nothing
// was, and only when it holds audio under a valid header. Interrupt is polled
// between blocks and ends the run as Abort does.
TJobReport RunDecodeJob(const TFileJob& Job, const std::atomic<bool>& Interrupt,
                        const TJobProgress& Progress);

// The same for the encoder: the file that the decoder, with the same mode and
// level, turns back into the input.
TJobReport RunEncodeJob(const TFileJob& Job, const std::atomic<bool>& Interrupt,
                        const TJobProgress& Progress);
