/*
 * Tests the provenance report of kalvo-decode, from its parts up to whole runs of the program. MD5
 * digests and the checksum tap are checked first, then the JSON line that ProvenanceRecord builds
 * from a TJobReport, then TReportLog's ordering and its rules for appending. The later tests spawn
 * the decoder through Decode and read the report back through JsonLines. They check the sums
 * against md5sum and sox, the loudness figures, sidecars, the refusals of a bad report path,
 * tone-derived levels and the list of failed files printed when a batch ends.
 */
#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ChecksumTap.h"
#include "Loudness.h"
#include "Md5.h"
#include "Process.h"
#include "Report.h"
#include "RunFixtures.h"
#include "SafeOutput.h"
#include "TestSignal.h"

namespace {

using TJson = nlohmann::json;

// Spawns the decoder with the given arguments; Setup carries spawn limits such as the file-size
// limit used by the batch test.
TProcess Decode(const std::vector<std::string>& Args, TSpawnSetup Setup = {}) {
    return RunProgram(KALVO_DECODE_EXE, Args, Setup);
}

// Reads a report file as one JSON value per line, as written by TReportLog.
std::vector<TJson> JsonLines(const std::string& Path) {
    std::vector<TJson> records;
    std::istringstream lines(Slurp(Path));
    for (std::string line; std::getline(lines, line);) {
        // The false argument turns off exceptions, so a bad line parses to a discarded value; the
        // EXPECT below then fails for that line and the loop keeps going. A newline ending the
        // last line yields no extra empty record.
        records.push_back(TJson::parse(line, nullptr, false));
        EXPECT_TRUE(records.back().is_object()) << line;
    }
    return records;
}

TEST(Md5, KnownDigestsWholeAndInPieces) {
    // RFC 1321's test suite.
    const struct {
        std::string Text, Digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.Text.data());
        TMd5 whole, pieces;
        whole.Update(bytes, c.Text.size());
        // Feeds the same text in 7-byte pieces, with the last piece cut to what remains: the
        // 80-character case gives eleven pieces of 7 and one of 3. The empty case feeds nothing at
        // all, so both hashes must still give the digest of no bytes.
        for (size_t i = 0; i < c.Text.size(); i += 7)
            pieces.Update(bytes + i, std::min<size_t>(7, c.Text.size() - i));
        EXPECT_EQ(whole.Hex(), c.Digest) << c.Text;
        EXPECT_EQ(pieces.Hex(), c.Digest) << c.Text;
        // Bytes counts every byte fed across all the Update calls, 80 for the longest case.
        EXPECT_EQ(pieces.Bytes(), c.Text.size());
    }
}

// The tap sums on a thread of its own through a ring of eight blocks: many
// more blocks than that, of changing sizes, give the sums of the whole
// streams, and the counts take every block, summed or not.
TEST(ChecksumTap, SumsManyBlocksInOrder) {
    std::vector<uint8_t> in, out;
    // The two flags choose which side is summed. The test shows the second flag selects the output
    // sum, and that with the first flag false the input sum is empty.
    TChecksumTap both(true, true), outputOnly(false, true), none(false, false);
    for (uint32_t b = 0; b < 100; ++b) {
        // Sizes run from 1 to 500 and change from block to block: b = 2 gives 1 + 74 = 75 bytes
        // and b = 14 gives 1 + 518 % 500 = 19. The output block adds 0 to 2 bytes, so the in and
        // out sizes differ.
        const uint32_t size = 1 + (b * 37) % 500;
        std::vector<uint8_t> inBlock(size), outBlock(size + b % 3);
        for (uint32_t i = 0; i < inBlock.size(); ++i)
            inBlock[i] = static_cast<uint8_t>(b * 131 + i);
        for (uint32_t i = 0; i < outBlock.size(); ++i)
            outBlock[i] = static_cast<uint8_t>(b * 71 + i * 3);
        // The concatenated streams are the reference: a tap that drops or reorders blocks on its
        // ring gives a different digest.
        in.insert(in.end(), inBlock.begin(), inBlock.end());
        out.insert(out.end(), outBlock.begin(), outBlock.end());
        TRunBlock block;
        block.InBytes = inBlock.data();
        block.InCount = size;
        block.OutBytes = outBlock.data();
        block.OutCount = static_cast<uint32_t>(outBlock.size());
        // Each block goes to all three taps, so the byte counts below can be compared across
        // summing modes.
        for (TChecksumTap* tap : {&both, &outputOnly, &none})
            tap->Block(block);
    }
    TMd5 inSum, outSum;
    inSum.Update(in.data(), in.size());
    outSum.Update(out.data(), out.size());
    EXPECT_EQ(both.InputHex(), inSum.Hex());
    EXPECT_EQ(both.OutputHex(), outSum.Hex());
    EXPECT_EQ(outputOnly.InputHex(), "");
    EXPECT_EQ(outputOnly.OutputHex(), outSum.Hex());
    EXPECT_EQ(none.OutputHex(), "");
    // The counts include the blocks that were not summed, even on the tap that sums nothing.
    for (TChecksumTap* tap : {&both, &outputOnly, &none}) {
        EXPECT_EQ(tap->InputBytes(), in.size());
        EXPECT_EQ(tap->OutputBytes(), out.size());
    }
}

TEST(ProvenanceRecord, TimesInUtcToTheMillisecond) {
    // 123 ms past a whole second must appear as three fractional digits.
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    EXPECT_EQ(IsoUtc(t), "2023-11-14T22:13:20.123Z");
    // The zero time point prints with ".000Z", so whole seconds are still padded to milliseconds.
    EXPECT_EQ(IsoUtc(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

// Each kind of file gives the fields it has, and null where a value is not
// known; the sums only cover what was read to the end or written.
TEST(ProvenanceRecord, TellsWhatIsKnownOfEachFile) {
    TJobReport done;
    done.Outcome = TJobOutcome::Done;
    done.Message = "Done";
    // Levels are held in tenths of a dB: -65 shows in the record as left_db -6.5.
    done.LevelTenths = -65;
    done.LevelRightTenths = -58;
    // The record shows 96000 frames and a duration of 1.0 s. The count given here is therefore
    // divided by channels times bytes per sample: 576000 / (2 × 3) for the s24 input, and 768000 /
    // (2 × 4) for the f32 output.
    done.In = {PcmFormat(96000, 2, 24, TSampleEncoding::Integer, TContainer::Flac), 6 * 96000, true,
               std::string(32, 'a'), TLoudness{true, -23.04, 7.96, -1.26, -20.0, -21.05}};
    // Silence: every block gated out.
    done.Out = {PcmFormat(96000, 2, 32, TSampleEncoding::Float), 8 * 96000, true,
                std::string(32, 'b'),
                TLoudness{true, -std::numeric_limits<double>::infinity(), 0.0,
                          -std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}};
    done.Clipped = 0;
    done.StoredMd5Mismatch = true;
    done.Started = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    // The record rounds this to milliseconds, so elapsed_s becomes 1.235.
    done.ElapsedSeconds = 1.23456;

    TJobReport tone = done;
    tone.LevelFromTone = true;
    tone.LevelTenths = tone.LevelRightTenths = -64;
    // With LevelFromTone set, the tone's details go under level.tone. The frequency 1000.04 is
    // rounded to 1000.0, while exact_db keeps its hundredths.
    tone.Tone = {true, true, 2.5, 20.0, 1000.04, {TToneRecording::Flat, -6.0}, 2, {-6.43, -6.41}};

    TJobReport aborted = done;
    aborted.Outcome = TJobOutcome::Aborted;
    aborted.In.Complete = false;
    // An unfinished read with no sum: the record must leave its frames, MD5 and loudness as null
    // rather than report partial figures.
    aborted.In.Md5.clear();

    // A default report with only an outcome and a message stands for an input rejected before
    // decoding; every file field stays unknown.
    TJobReport refused;
    refused.Outcome = TJobOutcome::Refused;
    refused.Message = "No RIFF File: x.wav";

    const TRecordContext context{"kalvo-decode", "0.9.2", 2, false};
    const auto record = [&](const TJobReport& R, std::string_view Outcome,
                            const std::string& In = "in.flac") {
        // The line must hold no newline, since each record takes exactly one line in the report.
        const std::string line = ProvenanceRecord(context, In, "out.wav", R, Outcome);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        return TJson::parse(line);
    };

    const TJson d = record(done, "done");
    EXPECT_EQ(d["program"], "kalvo-decode");
    EXPECT_EQ(d["version"], "0.9.2");
    EXPECT_EQ(d["mode"], "ii");
    EXPECT_EQ(d["mode_label"], "HighCom II (Nakamichi)");
    EXPECT_EQ(d["metadata"], "stripped");
    // Tenths become dB with one decimal, and source "set" marks a level that did not come from a
    // tone.
    EXPECT_EQ(d["level"], TJson::parse(R"({"left_db":-6.5,"right_db":-5.8,"source":"set"})"));
    // Loudness figures are rounded to one decimal, for example -23.04 to -23.0, 7.96 to 8.0 and
    // -1.26 to -1.3.
    EXPECT_EQ(d["input"], TJson::parse(R"({"path":"in.flac","container":"flac",
        "sample_format":"s24","sample_rate":96000,"channels":2,"frames":96000,"duration_s":1.0,
        "audio_md5":")" + std::string(32, 'a') +
                                       R"(","loudness":{"integrated_lufs":-23.0,"range_lu":8.0,
        "true_peak_dbtp":-1.3,"max_momentary_lufs":-20.0,"max_short_term_lufs":-21.1},
        "read_to_end":true,"stored_md5_mismatch":true})"));
    // Negative infinity from the fully gated silent output becomes null, while the finite range of
    // 0.0 is kept.
    EXPECT_EQ(d["output"]["loudness"], TJson::parse(R"({"integrated_lufs":null,"range_lu":0.0,
        "true_peak_dbtp":null,"max_momentary_lufs":null,"max_short_term_lufs":null})"));
    EXPECT_EQ(d["output"]["sample_format"], "f32");
    EXPECT_EQ(d["output"]["frames"], 96000);
    EXPECT_EQ(d["output"]["written"], true);
    EXPECT_EQ(d["outcome"], "done");
    EXPECT_EQ(d["started"], "2023-11-14T22:13:20.000Z");
    // 1.23456 s rounded to three decimals.
    EXPECT_EQ(d["elapsed_s"], 1.235);

    const TJson t = record(tone, "done");
    EXPECT_EQ(t["level"]["source"], "tone");
    EXPECT_EQ(t["level"]["left_db"], -6.4);
    EXPECT_EQ(t["level"]["tone"], TJson::parse(R"({"found_by":"search","start_s":2.5,
        "length_s":20.0,"frequency_hz":1000.0,"recorded":"flat","tone_level_db":-6.0,
        "exact_db":[-6.43,-6.41]})"));

    const TJson a = record(aborted, "aborted");
    EXPECT_TRUE(a["input"]["audio_md5"].is_null());
    EXPECT_TRUE(a["input"]["loudness"].is_null());
    EXPECT_TRUE(a["input"]["frames"].is_null());
    EXPECT_EQ(a["input"]["read_to_end"], false);
    // The output sum stays, since it describes the bytes of the file that was kept.
    EXPECT_EQ(a["output"]["audio_md5"], std::string(32, 'b')) << "what the kept output holds";

    const TJson r = record(refused, "refused", "caf\xE9.wav");
    // The byte 0xE9 on its own is not valid UTF-8, so the record swaps in the three-byte
    // replacement character to keep the JSON valid.
    EXPECT_EQ(r["input"]["path"], "caf\xEF\xBF\xBD.wav") << "a stray byte becomes U+FFFD";
    for (const char* key : {"container", "sample_rate", "frames", "audio_md5"})
        EXPECT_TRUE(r["output"][key].is_null()) << key;
    // With no start time known, the field is null rather than the epoch.
    EXPECT_TRUE(r["started"].is_null());
    EXPECT_EQ(r["message"], "No RIFF File: x.wav");
}

// Records arrive as jobs end; the file has them in input order, and every
// line is whole.
TEST(ReportLog, WritesRecordsInInputOrder) {
    TTempDir dir;
    const std::string path = dir.File("r.jsonl");
    TReportLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, error)) << error;
    // Add takes the input index with the line. A line is written only once every lower index has
    // arrived, so here nothing is written yet.
    log.Add(2, R"({"program":"c"})");
    EXPECT_EQ(Slurp(path), "") << "held back until 0 and 1 are in";
    log.Add(0, R"({"program":"a"})");
    // Once index 0 arrives it goes to the file straight away, before Close, while 2 still waits
    // for 1.
    EXPECT_EQ(Slurp(path), "{\"program\":\"a\"}\n");
    log.Add(1, R"({"program":"b"})");
    // Close writes whatever is still held back and reports any failure through error.
    ASSERT_TRUE(log.Close(error)) << error;
    EXPECT_EQ(Slurp(path), "{\"program\":\"a\"}\n{\"program\":\"b\"}\n{\"program\":\"c\"}\n");
}

// A report is appended to; any other file is left alone.
TEST(ReportLog, AppendsOnlyToAReport) {
    const std::string rec = R"({"program":"kalvo-decode"})";
    const struct {
        std::string Before;
        bool Opens;
        std::string After;
    } cases[] = {
        {"", true, rec + "\n"},
        {rec + "\n", true, rec + "\n" + rec + "\n"},
        {rec + "\n{\"progr", true, rec + "\n{\"progr\n" + rec + "\n"}, // a killed run's last line
        {"RIFF....WAVE", false, "RIFF....WAVE"},
        {"[1,2]\n", false, "[1,2]\n"},
        {"{\"name\":1}\n", false, "{\"name\":1}\n"},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        const std::string path = dir.File("r.jsonl");
        std::ofstream(path, std::ios::binary) << c.Before;
        TReportLog log;
        std::string error;
        EXPECT_EQ(log.Open(path, error), c.Opens) << c.Before;
        if (c.Opens) {
            log.Add(0, rec);
            EXPECT_TRUE(log.Close(error)) << error;
        } else {
            EXPECT_EQ(error, "Report file exists and holds no records, not appended to: " + path);
        }
        EXPECT_EQ(Slurp(path), c.After) << c.Before;
    }
    TTempDir dir;
    TReportLog log;
    std::string error;
    // File("") names the temporary folder itself. The error text is checked only by its start,
    // through rfind at position 0.
    EXPECT_FALSE(log.Open(dir.File(""), error));
    EXPECT_EQ(error.rfind("Report file is a folder: ", 0), 0u) << error;
}

// Every input gets a record in input order, refused ones too; the sums are
// those md5sum gives for the audio data of each file (and sox's raw samples
// for integer files), so an archive can check them with its own tools.
TEST(KalvoDecodeReport, RecordsVerifyAgainstTheAudioData) {
    TTempDir dir;
    const struct {
        const char* Name;
        uint32_t Rate;
        uint16_t Channels, Bits;
        bool Float;
        const char* Format;
    } files[] = {
        {"s16.wav", 44100, 2, 16, false, "s16"}, {"s24.wav", 48000, 1, 24, false, "s24"},
        {"f32.wav", 96000, 2, 32, true, "f32"},  {"s32.wav", 44100, 1, 32, false, "s32"},
        {"odd.wav", 44100, 1, 24, false, "s24"},
    };
    // Two jobs run at once, so the records can finish out of order; the log must still write them
    // in input order.
    std::vector<std::string> args = {"-j", "2", "--report", dir.File("r.jsonl")};
    for (const auto& f : files) {
        // 24-bit mono of an odd frame count has a pad byte after its data.
        const double seconds = std::string(f.Name) == "odd.wav" ? 0.300025 : 0.3;
        args.push_back(dir.Write(
            f.Name, ProgrammeWav(f.Rate, f.Channels, f.Bits, f.Float, seconds, f.Rate + f.Bits)));
    }
    args.push_back(dir.Write("bad.wav", TBytes(64, 'x')));
    const TProcess p = Decode(args);
    // Exit status 1 comes from the refused bad.wav, while the five good files still decode.
    EXPECT_EQ(p.Exit, 1) << p.Err;

    const std::vector<TJson> records = JsonLines(dir.File("r.jsonl"));
    // One record per input, the refused one included, in the order the inputs were given.
    ASSERT_EQ(records.size(), std::size(files) + 1);
    const bool sox = HaveTool("sox");
    for (size_t i = 0; i < std::size(files); ++i) {
        const TJson& r = records[i];
        const std::string in = dir.File(files[i].Name);
        const std::string name = files[i].Name;
        // The output is named after the input's stem: ".wav" is cut and "_dec.wav" added beside
        // the input.
        const std::string out = dir.File(name.substr(0, name.size() - 4) + "_dec.wav");
        EXPECT_EQ(r["input"]["path"], in);
        EXPECT_EQ(r["output"]["path"], out);
        EXPECT_EQ(r["outcome"], "done");
        const TBytes inData = DataOf(TTempDir::Read(in));
        const TBytes outData = DataOf(TTempDir::Read(out));
        EXPECT_EQ(r["input"]["audio_md5"], Md5sum(dir, inData)) << files[i].Name;
        EXPECT_EQ(r["output"]["audio_md5"], Md5sum(dir, outData)) << files[i].Name;
        // sox writes the samples as raw bytes, and md5sum's first 32 characters are its hex
        // digest.
        if (sox && !files[i].Float) {
            // sox carries float through integers, so only integer files compare.
            const TProcess raw =
                RunProgram("/bin/sh", {"-c", "sox '" + out + "' -t raw - | md5sum"});
            EXPECT_EQ(r["output"]["audio_md5"], raw.Out.substr(0, 32)) << files[i].Name;
        }
        // Bytes per frame, for example 1 × 24 / 8 = 3 for s24 mono. The output must keep the
        // input's frame count and format.
        const size_t align = files[i].Channels * files[i].Bits / 8;
        for (const char* side : {"input", "output"}) {
            EXPECT_EQ(r[side]["frames"], inData.size() / align) << side;
            EXPECT_EQ(r[side]["sample_format"], files[i].Format);
            EXPECT_EQ(r[side]["sample_rate"], files[i].Rate);
            EXPECT_EQ(r[side]["channels"], files[i].Channels);
            EXPECT_EQ(r[side]["container"], "wav");
        }
        EXPECT_EQ(r["level"]["source"], "set");
        // No level option is given, so -10.0 dB is the default level the decoder sets.
        EXPECT_EQ(r["level"]["left_db"], -10.0);
        EXPECT_GE(r["clipped_samples"].get<int>(), 0);
        // 24 characters is the length of IsoUtc's form, with milliseconds and the Z.
        EXPECT_EQ(r["started"].get<std::string>().size(), 24u);
    }
    EXPECT_EQ(records.back()["outcome"], "refused");
    // The message shows the first four bytes of the 'x' fill in hex, so the file's start can be
    // checked by eye.
    EXPECT_EQ(records.back()["message"], "No RIFF File: " + dir.File("bad.wav") +
                                             " (it starts with the bytes 78 78 78 78; WAV (RIFF, "
                                             "RF64, BW64) and FLAC files are accepted)");
}

// The records carry the EBU R 128 loudness of the input and of the output
// as written: a 1 kHz tone at -20 dBFS in both channels is -20 LUFS, and
// the output's figures are those of the file's own samples.
TEST(KalvoDecodeReport, LoudnessOfInputAndOutput) {
    TTempDir dir;
    const std::string in = dir.File("tone.wav");
    ASSERT_EQ(
        RunProgram(KALVO_TESTSIGNAL_EXE, {"tone", "-r", "48000", "-c", "2", "-b", "24", "--freq",
                                          "1000", "--level", "-20", "-s", "3", "-o", in})
            .Exit,
        0);
    // --loudness is what makes the records carry the loudness objects.
    ASSERT_EQ(Decode({"-m", "ii", "--loudness", "--report", dir.File("r.jsonl"), in}).Exit, 0);
    const std::vector<TJson> records = JsonLines(dir.File("r.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    const TJson& input = records[0]["input"]["loudness"];
    const TJson& output = records[0]["output"]["loudness"];
    ASSERT_TRUE(input.is_object() && output.is_object()) << records[0].dump();
    EXPECT_NEAR(input["integrated_lufs"].get<double>(), -20.0, 0.1);
    // A sine's true peak matches its -20 dBFS level, within a wider margin than the integrated
    // loudness.
    EXPECT_NEAR(input["true_peak_dbtp"].get<double>(), -20.0, 0.2);

    const TBytes data = DataOf(TTempDir::Read(dir.File("tone_dec.wav")));
    std::vector<double> left, right;
    // Each frame is 6 bytes, two channels of 3 bytes. The loop assumes the output kept the input's
    // 24-bit stereo format.
    for (size_t i = 0; i + 6 <= data.size(); i += 6) {
        for (auto [at, to] : {std::pair{i, &left}, std::pair{i + 3, &right}}) {
            // The three little-endian bytes are shifted into the top of 32 bits, and the
            // arithmetic shift right by 8 sign-extends them. Bytes 00 00 80 become -8388608, which
            // scales to -1.0 after dividing by 2^23.
            const int32_t v =
                static_cast<int32_t>(uint32_t{data[at]} << 8 | uint32_t{data[at + 1]} << 16 |
                                     uint32_t{data[at + 2]} << 24) >>
                8;
            to->push_back(v / 8388608.0);
        }
    }
    TLoudnessMeter meter;
    ASSERT_TRUE(meter.Begin(48000, 2));
    // Blocks of 4800 frames, a tenth of a second at 48000 Hz; the last block takes what remains.
    for (size_t at = 0; at < left.size(); at += 4800) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(4800, left.size() - at));
        meter.Add(left.data() + at, right.data() + at, n, false);
    }
    const TLoudness file = meter.Result();
    // The record's one-decimal rounding allows 0.05, plus a little slack.
    EXPECT_NEAR(output["integrated_lufs"].get<double>(), file.IntegratedLufs, 0.051);
    EXPECT_NEAR(output["true_peak_dbtp"].get<double>(), file.TruePeakDbtp, 0.051);
    EXPECT_NEAR(output["max_short_term_lufs"].get<double>(), file.MaxShortTermLufs, 0.051);
}

// A sidecar is one more output beside each output: the same record, never
// over an existing file without -f, and written only with its output.
TEST(KalvoDecodeReport, SidecarBesideEachOutput) {
    TTempDir dir;
    const std::string a = dir.Write("a.wav", ProgrammeWav(44100, 2, 16, false, 0.2));
    const std::string b = dir.Write("b.wav", ProgrammeWav(48000, 1, 24, false, 0.2));
    const std::string report = dir.File("r.jsonl");
    // -d puts all outputs in one folder; --sidecar writes each output's record to the output path
    // plus ".json".
    const TProcess p = Decode({"-d", dir.File("out"), "--sidecar", "--report", report, a, b});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    std::istringstream lines(Slurp(report));
    for (const char* name : {"out/a_dec.wav", "out/b_dec.wav"}) {
        std::string line;
        std::getline(lines, line);
        // Each sidecar holds exactly the report's line for its output, with a newline.
        EXPECT_EQ(Slurp(dir.File(std::string(name) + ".json")), line + "\n") << name;
        EXPECT_EQ(TJson::parse(line)["output"]["path"], dir.File(name));
    }

    // The sidecar's place is taken: that file is refused before it is
    // decoded, the other goes on.
    std::filesystem::remove(dir.File("out/a_dec.wav"));
    // Only a's sidecar is left in place, to block a; b has neither its output nor its sidecar, so
    // it can be decoded.
    std::filesystem::remove(dir.File("out/b_dec.wav"));
    std::filesystem::remove(dir.File("out/b_dec.wav.json"));
    const std::string kept = Slurp(dir.File("out/a_dec.wav.json"));
    // Without -f, a is refused before decoding, so the run exits 1 even though b succeeds.
    const TProcess again = Decode({"-d", dir.File("out"), "--sidecar", a, b});
    EXPECT_EQ(again.Exit, 1);
    EXPECT_TRUE(Contains(again.Err, "Sidecar exists, not replaced (use --force): " +
                                        dir.File("out/a_dec.wav.json")))
        << again.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/a_dec.wav")));
    // The refused sidecar is byte for byte what it was.
    EXPECT_EQ(Slurp(dir.File("out/a_dec.wav.json")), kept);
    EXPECT_TRUE(std::filesystem::exists(dir.File("out/b_dec.wav.json")));

    // A refused input leaves no sidecar; -f replaces one.
    const std::string bad = dir.Write("bad.wav", TBytes(64, 'x'));
    // With -f, a's sidecar is replaced by a new record. bad.wav is refused, so no sidecar is
    // written for it.
    const TProcess forced = Decode({"-f", "-d", dir.File("out"), "--sidecar", a, bad});
    EXPECT_EQ(forced.Exit, 1);
    EXPECT_NE(Slurp(dir.File("out/a_dec.wav.json")), kept);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/bad_dec.wav.json")));
    // No temporary output may be left behind; a name is checked by whether it starts with the
    // mark.
    for (const std::string& name : Listing(dir.File("out")))
        EXPECT_EQ(name.rfind(TSafeOutput::TemporaryMark, 0), std::string::npos) << name;
}

// The report file is appended to run after run; it is never an input or an
// output, and a file that holds no records is not touched.
TEST(KalvoDecodeReport, ReportFileRules) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 1, 16, false, 0.2);
    const std::string in = dir.Write("in.wav", wav);
    const std::string report = dir.File("r.jsonl");
    ASSERT_EQ(Decode({"--report", report, in}).Exit, 0);
    // -f is needed because the first run's output exists, while the report is appended to either
    // way.
    ASSERT_EQ(Decode({"-f", "--report", report, in}).Exit, 0);
    EXPECT_EQ(JsonLines(report).size(), 2u);

    const std::string notes = dir.Write("notes.txt", Pattern(20));
    const struct {
        std::vector<std::string> Args;
        std::string Says;
    } refused[] = {
        {{"-f", "--report", in, in}, "Report file would overwrite an input file: " + in},
        {{"-f", "-o", dir.File("o.wav"), "--report", dir.File("o.wav"), in},
         "Report file would overwrite another output: " + dir.File("o.wav")},
        {{"-f", "--meters", report, "--report", report, in},
         "Report file would overwrite another output: " + report},
        {{"-f", "--report", notes, in},
         "Report file exists and holds no records, not appended to: " + notes},
    };
    for (const auto& c : refused) {
        const TProcess p = Decode(c.Args);
        EXPECT_EQ(p.Exit, 1) << c.Says;
        EXPECT_TRUE(Contains(p.Err, c.Says + "; nothing decoded")) << p.Err;
    }
    EXPECT_EQ(TTempDir::Read(in), wav);
    EXPECT_EQ(TTempDir::Read(notes), Pattern(20));
    EXPECT_EQ(JsonLines(report).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.wav")));
}

// A level from the line-up tone says so, with the tone it came from.
TEST(KalvoDecodeReport, ToneLevelIsRecordedWithItsTone) {
    TTempDir dir;
    std::vector<double> tone = SineTone(48000, 1000.0, -12.0, 4.0);
    // A 4-second, 1 kHz tone at -12 dB, written as 24-bit mono.
    const std::string in = dir.Write("t.wav", SignalWavBytes(PcmFormat(48000, 1, 24), tone));
    const std::string report = dir.File("r.jsonl");
    // "0:01+2" gives the tone's stretch, which the record shows as start 1.0 s and length 2.0 s,
    // found_by "given stretch".
    const TProcess p = Decode({"--level", "tone", "--tone", "0:01+2", "--report", report, in});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    const std::vector<TJson> records = JsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    const TJson& level = records[0]["level"];
    EXPECT_EQ(level["source"], "tone");
    char says[64];
    // The printed level must match the record's left_db to one decimal.
    std::snprintf(says, sizeof says, "level %.1f dB from the tone", level["left_db"].get<double>());
    EXPECT_TRUE(Contains(p.Out, says)) << p.Out << level;
    EXPECT_EQ(level["tone"]["found_by"], "given stretch");
    EXPECT_EQ(level["tone"]["start_s"], 1.0);
    EXPECT_EQ(level["tone"]["length_s"], 2.0);
    EXPECT_NEAR(level["tone"]["frequency_hz"].get<double>(), 1000.0, 1.0);
    // Half the grid's step, and the record's rounding to hundredths.
    EXPECT_NEAR(level["tone"]["exact_db"][0].get<double>(), level["left_db"].get<double>(),
                0.05 + 0.005);
    EXPECT_EQ(level["tone"]["recorded"], "encoded");
    EXPECT_EQ(level["tone"]["tone_level_db"], 0.0);
}

// A batch goes on past files that fail and ends with the list of them, in
// input order, each with its reason.
TEST(KalvoDecodeReport, BatchEndsWithTheFilesNotDone) {
    TTempDir dir;
    const TBytes wav = ProgrammeWav(44100, 2, 16, false, 2.0);
    const std::string a = dir.Write("a.wav", wav);
    const std::string bad = dir.Write("bad.wav", TBytes(64, 'x'));
    const std::string b = dir.Write("b.wav", wav);
    const std::string missing = dir.File("missing.wav");
    const std::string c = dir.Write("c.wav", wav);
    const std::string taken = dir.Write("c_dec.wav", Pattern(10));
    // b's output is cut by the file-size limit; a is too, so that the limit is
    // what fails and not the order of the jobs.
    const TProcess p = Decode({"-j", "1", a, bad, b, missing, c}, {.FileSizeLimit = 100000});
    EXPECT_EQ(p.Exit, 1);
    // bad, missing and c are refused and a and b failed, with nothing decoded.
    const size_t counts = p.Err.find("0 decoded, 3 refused, 2 failed\nNot decoded:\n");
    ASSERT_NE(counts, std::string::npos) << p.Err;
    std::istringstream tail(p.Err.substr(counts));
    std::vector<std::string> lines;
    for (std::string line; std::getline(tail, line);)
        lines.push_back(line);
    // The counts line, the "Not decoded:" heading, then one line per input in input order, five in
    // all.
    ASSERT_EQ(lines.size(), 7u) << p.Err;
    const std::string cut = "Error: Cannot write output file: File too large; ";
    // A cut output's reason names the file that holds the first part of the audio.
    EXPECT_EQ(lines[2].rfind("  " + a + ": " + cut + dir.File("a_dec.wav") + " holds the first", 0),
              0u)
        << lines[2];
    EXPECT_EQ(lines[3].rfind("  " + bad + ": No RIFF File: " + bad + " (it starts with", 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[4].rfind("  " + b + ": " + cut, 0), 0u) << lines[4];
    EXPECT_EQ(lines[5].rfind("  " + missing + ": Cannot open: " + missing, 0), 0u) << lines[5];
    EXPECT_EQ(lines[6],
              "  " + c + ": Output exists, not replaced (use --force): " + dir.File("c_dec.wav"));
    EXPECT_EQ(TTempDir::Read(taken), Pattern(10));
}

} // namespace
