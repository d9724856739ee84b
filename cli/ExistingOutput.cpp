/*
 * Reads what sits at an output's path and judges whether a --continue run may pass it over, finish
 * it, or must refuse it. ReadOutputFacts opens the file with the WAV/FLAC reader, gathers its
 * header format, coding history and own record, and counts the frames really present. Where that
 * count falls short of the header or record, it writes a Damage text. JudgeExistingOutput starts
 * from those facts and reads the input's format. It then checks input identity, step, mode, sample
 * format, container and levels in turn, returning Foreign with a reason at the first mismatch.
 * AudioStartsWith compares the audio bytes of two files.
 */
#include "ExistingOutput.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "BatchPlan.h"
#include "FlacDecoder.h"
#include "Metadata.h"
#include "OutputMetadata.h"
#include "StopSignals.h"
#include "WavFileIn.h"

namespace {

// FLAC metadata block type of a Vorbis comment block.
constexpr uint8_t VorbisCommentType = 4;

// The standard stream's name never counts as a regular file, so an input read from it is never
// reopened.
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

// A bext chunk wins over any FLAC Vorbis comment block, and the first match of either is used;
// neither gives an empty history.
std::vector<std::string> HistoryOf(const TMetadata& M) {
    for (const TChunk& c : M.Chunks)
        if (c.Id == std::array<char, 4>{'b', 'e', 'x', 't'})
            return TagsOfChunks(M.Chunks).History;
    for (const TFlacBlock& b : M.FlacBlocks)
        if (b.Type == VorbisCommentType)
            return TagsOfVorbisComment(b.Data).History;
    return {};
}

std::string SampleFormatText(const TAudioFormat& F) {
    return std::to_string(F.ValidBits) + "-bit " + (F.IsFloat() ? "float" : "integer");
}

// Frames are not compared, so files of different lengths in one layout and rate match.
bool SameSampleFormat(const TAudioFormat& A, const TAudioFormat& B) {
    return A.Encoding == B.Encoding && A.BitsPerSample == B.BitsPerSample &&
           A.ValidBits == B.ValidBits && A.Channels == B.Channels && A.SampleRate == B.SampleRate;
}

bool IsFlac(TContainer C) {
    return C == TContainer::Flac;
}

} // namespace

// For example, 154350 frames at 44100 Hz give "3.5 s"; a zero rate gives "0.0 s" instead of
// dividing by zero.
std::string SecondsText(uint64_t Frames, uint32_t Rate) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f s", Rate > 0 ? static_cast<double>(Frames) / Rate : 0.0);
    return text;
}

TOutputFacts ReadOutputFacts(const std::string& Path) {
    TOutputFacts f;
    // lstat makes a dangling link count as existing; the stat that follows decides Regular,
    // following links.
    struct stat link {};
    if (Path == StandardStream || ::lstat(Path.c_str(), &link) != 0)
        return f;
    f.Exists = true;
    struct stat st {};
    f.Regular = ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    TWavFileIn in;
    if (!f.Regular || !OpenAudio(in, Path, true))
        return f;
    f.Audio = true;
    f.Format = in.Format();
    f.History = HistoryOf(in.Metadata());
    // Only the last history line is checked, for "T=", the program name and a space.
    f.OwnHistory =
        !f.History.empty() &&
        f.History.back().find("T=" + std::string(ProvenanceProgram) + " ") != std::string::npos;
    f.Record = OwnRecordOf(in.Metadata());
    const uint32_t align = f.Format.BlockAlign();
    const uint32_t rate = f.Format.SampleRate;
    const uint64_t stated = f.Format.Frames;
    // A FLAC's present frames are the stated count, or 0 when the count is unknown or
    // FlacEndProblem finds the end broken.
    if (IsFlac(in.Container())) {
        f.FramesPresent = stated == TAudioFormat::UnknownFrames ? 0 : stated;
        if (std::string problem = FlacEndProblem(Path); !problem.empty()) {
            f.FramesPresent = 0;
            f.Damage = "cut short or damaged: " + problem;
        }
    } else {
        // A WAV's present frames come from the bytes after the data start, divided by the block
        // align. For example, size 1000044, start 44 and align 4 give 250000 frames; with 441000
        // stated at 44100 Hz, the Damage is "cut short: 5.7 s of 10.0 s".
        const auto size = static_cast<uint64_t>(st.st_size);
        const auto start = static_cast<uint64_t>(std::max<int64_t>(in.DataStart(), 0));
        const uint64_t there = align && size > start ? (size - start) / align : 0;
        f.FramesPresent = stated == TAudioFormat::UnknownFrames ? there : std::min(stated, there);
        if (stated != TAudioFormat::UnknownFrames && there < stated)
            f.Damage =
                "cut short: " + SecondsText(there, rate) + " of " + SecondsText(stated, rate);
    }
    // What its record says was written must be what it holds.
    if (f.Damage.empty() && f.Record && f.Record->Frames != f.FramesPresent)
        f.Damage = f.FramesPresent < f.Record->Frames
                       ? "cut short: " + SecondsText(f.FramesPresent, rate) + " of " +
                             SecondsText(f.Record->Frames, rate)
                       : "changed since it was written: " + SecondsText(f.FramesPresent, rate) +
                             " where its record says " + SecondsText(f.Record->Frames, rate);
    return f;
}

TExistingJudgement JudgeExistingOutput(const std::string& Input, const std::string& Output,
                                       const TRunAsk& Ask) {
    TExistingJudgement j;
    j.Facts = ReadOutputFacts(Output);
    const TOutputFacts& f = j.Facts;
    if (!f.Exists)
        return j;
    // Sets Foreign with the reason and returns a copy of j, so each check can end the judgement at
    // once.
    const auto refuse = [&j](std::string Reason) {
        j.Verdict = TExistingOutput::Foreign;
        j.Reason = std::move(Reason);
        return j;
    };
    if (!f.Regular)
        return refuse("not a regular file");
    if (!f.Audio)
        return refuse("not written by this program");

    // The input as it is now.
    TWavFileIn in;
    // When the input is not a regular file or cannot be opened, j.In stays default and wouldWrite
    // is derived from that unknown format.
    const bool inputRead = IsRegularFile(Input) && OpenAudio(in, Input, false);
    if (inputRead) {
        j.In = in.Format();
        in.Close();
    }
    const TAudioFormat wouldWrite = OutputFormatOf(j.In, Ask.OutputFormat, Ask.Container);

    if (!f.Record) {
        // Audio that records nothing is ours only when a decode starts with it.
        if (!f.Damage.empty())
            return refuse(f.Damage);
        // Unknown needs at least one frame; the format is checked against what this run writes
        // only when the input could be read.
        if (f.FramesPresent == 0 || (inputRead && !SameSampleFormat(f.Format, wouldWrite)))
            return refuse("not written by this program");
        j.Verdict = TExistingOutput::Unknown;
        return j;
    }
    const TOwnRecord& r = *f.Record;
    // A record is checked against the input's fingerprint or head hash, so the input must be
    // reopened.
    if (!inputRead)
        return refuse("its input cannot be read twice to check it");
    if (r.Step != Ask.Step)
        return refuse("written by an " + r.Step + ", not a " + Ask.Step);
    const TAudioFormat& was = r.Input;
    // A whole decode names its input by the fingerprint of all of it; a part
    // by the start it read.
    const bool sameInput =
        SameSampleFormat(was, j.In) &&
        (r.Complete ? was.Frames == j.In.Frames && !r.Fingerprint.empty() &&
                          r.Fingerprint == AudioFingerprint(Input, &StopRequested())
                    : (was.Frames == j.In.Frames || was.Frames == TAudioFormat::UnknownFrames) &&
                          !r.HeadHash.empty() && r.HeadHash == AudioHeadHash(Input, r.HeadBytes));
    // The fingerprint reads the whole input and can be cut short by a stop request; a part whose
    // record holds an unknown frame count matches an input of any length.
    if (!sameInput)
        return refuse("made from another input");

    j.LeftTenths = Ask.LeftTenths;
    // For a mono input the right level is taken as the left, so the record's right level must
    // equal its left.
    j.RightTenths = j.In.Channels == 2 ? Ask.RightTenths : Ask.LeftTenths;
    const auto settingsDiffer = [&] {
        return r.Mode != Ask.Mode || r.LeftTenths != j.LeftTenths || r.RightTenths != j.RightTenths;
    };
    // With FromTone only the mode is checked here; the levels wait for the tone measurement, which
    // is asked only after all the cheaper checks pass.
    if (r.Mode != Ask.Mode || (!Ask.FromTone && settingsDiffer()))
        return refuse("made with " + SettingsText(r.Mode, r.LeftTenths, r.RightTenths) +
                      "; this run asks for " +
                      (Ask.FromTone ? ModeWords(Ask.Mode) + " at the level of the input's tone"
                                    : SettingsText(Ask.Mode, j.LeftTenths, j.RightTenths)));
    // Containers are compared only as FLAC or not FLAC.
    if (!SameSampleFormat(f.Format, wouldWrite) ||
        IsFlac(f.Format.Container) != IsFlac(Ask.Container))
        return refuse("made as " + SampleFormatText(f.Format) +
                      (IsFlac(f.Format.Container) ? " FLAC" : " WAV") + "; this run writes " +
                      SampleFormatText(wouldWrite) + (IsFlac(Ask.Container) ? " FLAC" : " WAV"));
    // Damage refuses only a record claiming completeness; an unfinished output is expected to be
    // short and is decoded again anyway.
    if (!f.Damage.empty() && r.Complete)
        return refuse(f.Damage);
    if (Ask.FromTone) {
        int32_t left = 0, right = 0;
        if (!Ask.ToneLevels || !Ask.ToneLevels(left, right))
            return refuse("made with " + SettingsText(r.Mode, r.LeftTenths, r.RightTenths) +
                          "; this input's tone gives no level to check it against");
        j.LeftTenths = left;
        j.RightTenths = j.In.Channels == 2 ? right : left;
        if (settingsDiffer())
            return refuse("made with " + SettingsText(r.Mode, r.LeftTenths, r.RightTenths) +
                          "; this run asks for " +
                          SettingsText(Ask.Mode, j.LeftTenths, j.RightTenths) + " from the tone");
    }
    // The reason compares the frames present with the input's frames now, each at its own rate.
    if (!r.Complete) {
        j.Verdict = TExistingOutput::Unfinished;
        j.Reason = "an unfinished " + Ask.Step + " of this input, " +
                   SecondsText(f.FramesPresent, f.Format.SampleRate) + " of " +
                   SecondsText(j.In.Frames, j.In.SampleRate);
        return j;
    }
    // A complete record whose frame count differs from the input's current count is refused.
    if (r.Frames != j.In.Frames)
        return refuse("holds " + SecondsText(r.Frames, f.Format.SampleRate) + " of " +
                      SecondsText(j.In.Frames, j.In.SampleRate));
    j.Verdict = TExistingOutput::Complete;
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
    // partRead makes an empty Part give false.
    bool partEnded = false, partRead = false;
    while (true) {
        if (pendingPart.empty() && !partEnded) {
            const uint32_t n = part.ReadBlock();
            partEnded = n == 0;
            partRead = partRead || n > 0;
            pendingPart.assign(reinterpret_cast<const char*>(part.Buffer()), n);
        }
        // Part is used up: true only if something was read, without a read error and without the
        // part ending early.
        if (pendingPart.empty())
            return partRead && part.ReadError().empty() && !part.EndedEarly();
        if (pendingWhole.empty()) {
            const uint32_t n = whole.ReadBlock();
            if (n == 0)
                return false; // the part is longer
            pendingWhole.assign(reinterpret_cast<const char*>(whole.Buffer()), n);
        }
        // The two files read in different block sizes, so only the overlap is compared and the
        // rest stays pending. For example, a 4096-byte block of Whole against 1000 bytes of Part
        // compares 1000 bytes and keeps 3096 bytes of Whole pending.
        const size_t n = std::min(pendingWhole.size(), pendingPart.size());
        if (pendingWhole.compare(0, n, pendingPart, 0, n) != 0)
            return false;
        pendingWhole.erase(0, n);
        pendingPart.erase(0, n);
    }
}
