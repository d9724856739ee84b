#include "ExistingOutput.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "BatchPlan.h"
#include "Metadata.h"
#include "WavFileIn.h"

namespace {

constexpr std::array<char, 4> BextId = {'b', 'e', 'x', 't'};
constexpr uint8_t VorbisCommentType = 4;

uint32_t Le32(const std::vector<uint8_t>& B, size_t At) {
    return static_cast<uint32_t>(B[At]) | static_cast<uint32_t>(B[At + 1]) << 8 |
           static_cast<uint32_t>(B[At + 2]) << 16 | static_cast<uint32_t>(B[At + 3]) << 24;
}

// The last line of a bext chunk's CodingHistory (CR LF between lines, NUL
// bytes at its end), or empty.
std::string LastBextLine(const std::vector<uint8_t>& Bext) {
    if (Bext.size() <= BextFixedSize)
        return {};
    std::string history(Bext.begin() + BextFixedSize, Bext.end());
    history.erase(history.find_last_not_of(std::string("\r\n\0", 3)) + 1);
    const size_t start = history.find_last_of("\r\n");
    return start == std::string::npos ? history : history.substr(start + 1);
}

// The last CODING_HISTORY field of a Vorbis comment body, or empty.
std::string LastHistoryComment(const std::vector<uint8_t>& Body) {
    const std::string field = std::string(CodingHistoryField) + "=";
    std::string last;
    size_t at = 0;
    const auto fits = [&](uint64_t N) { return at + N <= Body.size(); };
    if (!fits(4))
        return {};
    at += 4 + uint64_t{Le32(Body, at)}; // the vendor string
    if (!fits(4))
        return {};
    uint32_t count = Le32(Body, at);
    at += 4;
    for (; count > 0 && fits(4); --count) {
        const uint32_t n = Le32(Body, at);
        at += 4;
        if (!fits(n))
            break;
        const std::string comment(Body.begin() + static_cast<std::ptrdiff_t>(at),
                                  Body.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (comment.size() >= field.size() &&
            strncasecmp(comment.c_str(), field.c_str(), field.size()) == 0)
            last = comment.substr(field.size());
        at += n;
    }
    return last;
}

bool IsRegularFile(const std::string& Path) {
    struct stat st {};
    return Path != StandardStream && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An audio file's reader with its header read, or false.
bool OpenAudio(TWavFileIn& In, const std::string& Path, bool KeepMetadata) {
    In.SetKeepMetadata(KeepMetadata);
    In.SetFilename(Path);
    return In.Open() && In.ReadHeader() == HeaderResult::Ok;
}

std::string OwnLine(std::string Line) {
    const std::string mark = "T=" + std::string(ProvenanceProgram) + " ";
    return Line.find(mark) == std::string::npos ? std::string() : Line;
}

// The last coding history line of an output (bext CodingHistory of a WAV,
// CODING_HISTORY comment of a FLAC) when it is ours; else empty.
std::string OwnHistoryLineOf(const TMetadata& M) {
    for (const TChunk& c : M.Chunks)
        if (c.Id == BextId)
            return OwnLine(LastBextLine(c.Data)); // the writer adds its line to the first
    for (const TFlacBlock& b : M.FlacBlocks)
        if (b.Type == VorbisCommentType)
            return OwnLine(LastHistoryComment(b.Data));
    return {};
}

} // namespace

TExistingJudgement JudgeExistingOutput(const std::string& Input, const std::string& Output) {
    TExistingJudgement j;
    struct stat link {};
    if (Output == StandardStream || ::lstat(Output.c_str(), &link) != 0)
        return j;
    j.Verdict = TExistingOutput::Foreign;
    TWavFileIn out;
    if (!IsRegularFile(Output) || !OpenAudio(out, Output, true))
        return j;
    j.Frames = out.Format().Frames;
    j.Out = out.Format();
    const std::string history = OwnHistoryLineOf(out.Metadata());
    if (!history.empty() && EndsAsPartialHistory(history)) {
        j.Verdict = TExistingOutput::Unfinished;
        return j;
    }
    // The input as it is now; one that is not a regular file is not read here.
    TWavFileIn in;
    if (!IsRegularFile(Input) || !OpenAudio(in, Input, false)) {
        j.Verdict = history.empty() ? TExistingOutput::Unknown : TExistingOutput::Unfinished;
        return j;
    }
    j.In = in.Format();
    if (in.SampleRate() != out.SampleRate() || in.Channels() != out.Channels()) {
        // Ours, of an input that has changed since; anything else is not ours.
        if (!history.empty())
            j.Verdict = TExistingOutput::Unfinished;
        return j;
    }
    const uint64_t inFrames = in.Format().Frames;
    if (inFrames != TAudioFormat::UnknownFrames && j.Frames == inFrames)
        j.Verdict = TExistingOutput::Complete;
    else
        j.Verdict = history.empty() ? TExistingOutput::Unknown : TExistingOutput::Unfinished;
    return j;
}

bool AudioStartsWith(const std::string& Whole, const std::string& Part) {
    TWavFileIn whole, part;
    if (!OpenAudio(whole, Whole, false) || !OpenAudio(part, Part, false))
        return false;
    if (whole.FormatTag() != part.FormatTag() || whole.BitsPerSample() != part.BitsPerSample() ||
        whole.Channels() != part.Channels() || whole.SampleRate() != part.SampleRate())
        return false;
    // The two read in blocks of their own: compared through what is pending of each.
    std::string pendingWhole, pendingPart;
    bool partEnded = false;
    while (true) {
        if (pendingPart.empty() && !partEnded) {
            const uint32_t n = part.ReadBlock();
            partEnded = n == 0;
            pendingPart.assign(reinterpret_cast<const char*>(part.Buffer()), n);
        }
        if (pendingPart.empty())
            return part.ReadError().empty() && !part.EndedEarly();
        if (pendingWhole.empty()) {
            const uint32_t n = whole.ReadBlock();
            if (n == 0)
                return false; // the part is longer
            pendingWhole.assign(reinterpret_cast<const char*>(whole.Buffer()), n);
        }
        const size_t n = std::min(pendingWhole.size(), pendingPart.size());
        if (pendingWhole.compare(0, n, pendingPart, 0, n) != 0)
            return false;
        pendingWhole.erase(0, n);
        pendingPart.erase(0, n);
    }
}
