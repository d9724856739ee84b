/*
 * Prints, for each named file, its container, format, length, any damage, its coding history and
 * this program's record, as ReadOutputFacts finds them. A file with a problem gets one line on
 * standard error, the status becomes 1 and the loop goes on with the next file. A failed write to
 * standard output also gives 1.
 */
#include "OutputInfo.h"

#include <cctype>
#include <cstdio>

#include "ExistingOutput.h"
#include "FormatNames.h"
#include "ShownName.h"

namespace {

// Bits, encoding kind, rate and channel layout: 24, integer, 48000 and 2 give "24-bit integer,
// 48000 Hz, stereo".
std::string FormatWords(const TAudioFormat& F) {
    std::string text = std::to_string(F.ValidBits) + "-bit " + (F.IsFloat() ? "float" : "integer") +
                       ", " + std::to_string(F.SampleRate) + " Hz, " +
                       (F.Channels == 1   ? std::string("mono")
                        : F.Channels == 2 ? std::string("stereo")
                                          : std::to_string(F.Channels) + " channels");
    return text;
}

// The record in a line of words, then as it is stored.
void PrintRecord(std::FILE* Out, const TOwnRecord& R) {
    // The step and settings open the line, then the tone note, the frames written, whether the
    // whole input was done, and the clip count.
    std::string words = R.Step + ", " + SettingsText(R.Mode, R.LeftTenths, R.RightTenths);
    if (R.LevelSource == "tone")
        words += ", the level from the tape's tone";
    words += "; " + std::to_string(R.Frames) + " frames written (" +
             SecondsText(R.Frames, R.Output.SampleRate) + "), " +
             (R.Complete ? "the whole input" : "a part of the input") + "; " +
             std::to_string(R.Clipped) + " samples clipped";
    std::fprintf(Out, "  record: %s\n", words.c_str());
    // An input of unknown length, or an empty fingerprint, is put in words instead of a value.
    std::fprintf(Out, "  input: %s, %s, fingerprint %s\n", FormatWords(R.Input).c_str(),
                 R.Input.Frames == TAudioFormat::UnknownFrames
                     ? "length unknown"
                     : SecondsText(R.Input.Frames, R.Input.SampleRate).c_str(),
                 R.Fingerprint.empty() ? "none (not read to its end)" : R.Fingerprint.c_str());
    std::string text = OwnRecordText(R);
    // The stored text is printed with its trailing spaces cut.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    std::fprintf(Out, "  %s\n", text.c_str());
}

} // namespace

int PrintOutputInfo(const std::string& Program, const std::vector<std::string>& Files) {
    int status = 0;
    for (const std::string& file : Files) {
        const TOutputFacts f = ReadOutputFacts(file);
        // The first matching problem is the one named, in this order; "-" is refused whatever its
        // facts say.
        const char* problem = file == "-"  ? "standard input is no file here"
                              : !f.Exists  ? "no such file"
                              : !f.Regular ? "not a regular file"
                              : !f.Audio   ? "not a WAV or FLAC file"
                                           : nullptr;
        if (problem) {
            // Standard output is flushed first, so the problem shows after the lines already
            // printed for earlier files when both streams go to one terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s\n", Program.c_str(), ShownName(file).c_str(), problem);
            status = 1;
            continue;
        }
        std::string container(ContainerName(f.Format.Container));
        // Upper-cased for display, "flac" becoming "FLAC"; the unsigned char cast keeps toupper
        // defined for bytes above 127.
        for (char& c : container)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The length is that of the frames the file holds.
        std::printf("%s: %s %s, %s\n", ShownName(file).c_str(), container.c_str(),
                    FormatWords(f.Format).c_str(),
                    SecondsText(f.FramesPresent, f.Format.SampleRate).c_str());
        if (!f.Damage.empty())
            std::printf("  %s\n", f.Damage.c_str());
        if (f.History.empty())
            std::printf("  coding history: none\n");
        else {
            std::printf("  coding history:\n");
            for (const std::string& line : f.History)
                std::printf("    %s\n", ShownLine(line).c_str());
        }
        if (f.Record)
            PrintRecord(stdout, *f.Record);
        else
            std::printf("  record: none (not written by this program, or by a version before "
                        "records)\n");
    }
    // Checked once at the end: an earlier write error on standard output stays flagged by ferror.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", Program.c_str());
        status = 1;
    }
    return status;
}
