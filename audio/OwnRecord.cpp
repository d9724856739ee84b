/*
 * Writes and reads a decode's own record as JSON text, and fingerprints audio data so that a
 * record can be matched to its input. OwnRecordText turns a TOwnRecord into JSON padded with
 * spaces, and ParseOwnRecord reads it back, giving a default for every missing or mistyped field;
 * OwnRecordOf finds the record in a WAV chunk or a FLAC application block. TAudioFingerprint is
 * used as Begin, then Add and Skip in stream order, then Text or HeadText: it keeps the first
 * EndBytes bytes and a ring of the last EndBytes bytes, and hashes them together with the format
 * and byte count using 64-bit FNV-1a. AudioFingerprint and AudioHeadHash drive it over a file
 * through TWavFileIn, and ModeWords and SettingsText put a mode and its levels into words.
 */
#include "OwnRecord.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "WavFileIn.h"
#include "decodemode.h"

namespace {

using TJson = nlohmann::json;

// ParseOwnRecord rejects any JSON whose "kind" is not exactly this text.
constexpr std::string_view Kind = "Kalvo Audio Decoder output record";
// The FLAC APPLICATION metadata block type; OwnRecordOf looks only at blocks of this type.
constexpr uint8_t ApplicationType = 2;

// Gives the names EncodingOf reads back; an encoding that is neither float nor integer is written
// as "unknown".
std::string EncodingName(TSampleEncoding E) {
    return E == TSampleEncoding::Float     ? "float"
           : E == TSampleEncoding::Integer ? "pcm"
                                           : "unknown";
}

// The inverse of EncodingName; any other text, the empty one included, gives Unknown.
TSampleEncoding EncodingOf(const std::string& Name) {
    return Name == "float" ? TSampleEncoding::Float
           : Name == "pcm" ? TSampleEncoding::Integer
                           : TSampleEncoding::Unknown;
}

// An unknown frame count is written as null, which FormatOf reads back as UnknownFrames.
TJson FormatJson(const TAudioFormat& F, bool WithFrames) {
    TJson J = {{"encoding", EncodingName(F.Encoding)},
               {"bits", F.BitsPerSample},
               {"valid_bits", F.ValidBits},
               {"channels", F.Channels},
               {"rate", F.SampleRate}};
    if (WithFrames)
        J["frames"] = F.Frames == TAudioFormat::UnknownFrames ? TJson(nullptr) : TJson(F.Frames);
    return J;
}

// Gives Key's value only when J is an object holding it with the JSON type T needs; a missing key,
// a non-object J or a value of another type (null included) gives Default, so nulls written by
// OwnRecordText read back as defaults instead of throwing.
template <class T> T Get(const TJson& J, const char* Key, T Default) {
    if (!J.is_object() || !J.contains(Key))
        return Default;
    const TJson& V = J[Key];
    if constexpr (std::is_same_v<T, std::string>)
        return V.is_string() ? V.get<std::string>() : Default;
    else if constexpr (std::is_same_v<T, bool>)
        return V.is_boolean() ? V.get<bool>() : Default;
    else
        return V.is_number() ? V.get<T>() : Default;
}

// Missing fields become zero, and an absent or null "frames" becomes UnknownFrames.
TAudioFormat FormatOf(const TJson& J) {
    TAudioFormat F;
    F.Encoding = EncodingOf(Get<std::string>(J, "encoding", ""));
    F.BitsPerSample = Get<uint32_t>(J, "bits", 0);
    F.ValidBits = Get<uint32_t>(J, "valid_bits", 0);
    F.Channels = Get<uint32_t>(J, "channels", 0);
    F.SampleRate = Get<uint32_t>(J, "rate", 0);
    F.Frames = Get<uint64_t>(J, "frames", TAudioFormat::UnknownFrames);
    return F;
}

// One FNV-1a step per byte, xor then multiply by the 64-bit FNV prime; because H carries over,
// chained calls hash several pieces as one stream.
uint64_t Fnv(uint64_t H, const uint8_t* P, size_t N) {
    for (size_t i = 0; i < N; ++i) {
        H ^= P[i];
        H *= 0x100000001b3ULL;
    }
    return H;
}

// Fills Buffer from Fd at Offset; false on a short read.
bool ReadAt(int Fd, uint64_t Offset, std::vector<uint8_t>& Buffer) {
    for (size_t Done = 0; Done < Buffer.size();) {
        const ssize_t Got = ::pread(Fd, Buffer.data() + Done, Buffer.size() - Done,
                                    static_cast<off_t>(Offset + Done));
        // An interrupted call is retried; end of file (0) or any other error gives false, leaving
        // Buffer partly filled.
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return false;
        Done += static_cast<size_t>(Got);
    }
    return true;
}

} // namespace

std::string OwnRecordText(const TOwnRecord& R) {
    TJson J;
    J["kind"] = std::string(Kind);
    J["version"] = R.Version;
    J["step"] = R.Step;
    // Modes IsDecodeModeValue accepts are stored by name, any other value as its decimal number,
    // which ParseOwnRecord turns back with strtol.
    J["mode"] = IsDecodeModeValue(R.Mode)
                    ? std::string(DecodeModeInfo(static_cast<TDecodeMode>(R.Mode)).Name)
                    : std::to_string(R.Mode);
    J["level"] = {{"left_tenths_db", R.LeftTenths},
                  {"right_tenths_db", R.RightTenths},
                  {"source", R.LevelSource}};
    J["input"] = FormatJson(R.Input, true);
    // An empty fingerprint is written as null; ParseOwnRecord reads null back as empty.
    J["input"]["fingerprint"] = R.Fingerprint.empty() ? TJson(nullptr) : TJson(R.Fingerprint);
    J["input"]["head"] = {{"bytes", R.HeadBytes}, {"hash", R.HeadHash}};
    J["output"] = FormatJson(R.Output, false);
    J["output"]["frames"] = R.Frames;
    J["output"]["complete"] = R.Complete;
    J["clipped_samples"] = R.Clipped;
    J["clip_peak_dbfs"] = R.ClipPeakDb ? TJson(*R.ClipPeakDb) : TJson(nullptr);
    if (R.Loudness) {
        const auto Field = [](int16_t V) {
            return V == TBextLoudness::Unset ? TJson(nullptr) : TJson(V);
        };
        J["loudness_hundredths"] = {{"integrated", Field(R.Loudness->Integrated)},
                                    {"range", Field(R.Loudness->Range)},
                                    {"true_peak", Field(R.Loudness->TruePeak)},
                                    {"max_momentary", Field(R.Loudness->MaxMomentary)},
                                    {"max_short_term", Field(R.Loudness->MaxShortTerm)}};
    } else {
        J["loudness_hundredths"] = nullptr;
    }
    std::string Text = J.dump();
    // Text shorter than OwnRecordRoom is padded with spaces to exactly that size; longer text is
    // returned unpadded.
    if (Text.size() < OwnRecordRoom)
        Text.append(OwnRecordRoom - Text.size(), ' ');
    return Text;
}

std::optional<TOwnRecord> ParseOwnRecord(std::string_view Text) {
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object and so gives nullopt.
    const TJson J = TJson::parse(Text, nullptr, false);
    if (!J.is_object() || Get<std::string>(J, "kind", "") != Kind)
        return std::nullopt;
    TOwnRecord R;
    R.Version = Get<std::string>(J, "version", "");
    R.Step = Get<std::string>(J, "step", "");
    const std::string Mode = Get<std::string>(J, "mode", "");
    // A value beyond the modes (samples copied) is stored as its number.
    const auto Named = DecodeModeByName(Mode);
    // A name DecodeModeByName knows gives its value; otherwise the text's leading number is used,
    // 0 for an empty or non-numeric mode.
    R.Mode =
        Named ? ModeValue(*Named) : static_cast<int32_t>(std::strtol(Mode.c_str(), nullptr, 10));
    const TJson Level = J.value("level", TJson::object());
    R.LeftTenths = Get<int32_t>(Level, "left_tenths_db", 0);
    // A missing right level defaults to the left one.
    R.RightTenths = Get<int32_t>(Level, "right_tenths_db", R.LeftTenths);
    R.LevelSource = Get<std::string>(Level, "source", "");
    const TJson In = J.value("input", TJson::object());
    R.Input = FormatOf(In);
    R.Fingerprint = Get<std::string>(In, "fingerprint", "");
    const TJson Head = In.value("head", TJson::object());
    R.HeadBytes = Get<uint64_t>(Head, "bytes", 0);
    R.HeadHash = Get<std::string>(Head, "hash", "");
    const TJson Out = J.value("output", TJson::object());
    R.Output = FormatOf(Out);
    // The output's frame count lives in R.Frames, so Output.Frames is left unknown, as
    // OwnRecordText never writes it there.
    R.Output.Frames = TAudioFormat::UnknownFrames;
    R.Frames = Get<uint64_t>(Out, "frames", 0);
    R.Complete = Get<bool>(Out, "complete", false);
    R.Clipped = Get<uint64_t>(J, "clipped_samples", 0);
    // ClipPeakDb stays unset when the key is absent or not a number.
    if (J.contains("clip_peak_dbfs") && J["clip_peak_dbfs"].is_number())
        R.ClipPeakDb = J["clip_peak_dbfs"].get<double>();
    // Loudness is set only when the value is an object; each absent or null field then becomes
    // Unset.
    const TJson L = J.value("loudness_hundredths", TJson());
    if (L.is_object()) {
        TBextLoudness B;
        B.Integrated = Get<int16_t>(L, "integrated", TBextLoudness::Unset);
        B.Range = Get<int16_t>(L, "range", TBextLoudness::Unset);
        B.TruePeak = Get<int16_t>(L, "true_peak", TBextLoudness::Unset);
        B.MaxMomentary = Get<int16_t>(L, "max_momentary", TBextLoudness::Unset);
        B.MaxShortTerm = Get<int16_t>(L, "max_short_term", TBextLoudness::Unset);
        R.Loudness = B;
    }
    return R;
}

// A FLAC application block begins with its 4-byte application id, compared here with
// OwnRecordChunkId.
bool IsOwnRecordBlock(const std::vector<uint8_t>& Body) {
    return Body.size() >= 4 &&
           std::equal(OwnRecordChunkId.begin(), OwnRecordChunkId.end(), Body.begin());
}

std::optional<TOwnRecord> OwnRecordOf(const TMetadata& M) {
    // Chunks are searched before FLAC blocks and the first match decides: if it does not parse,
    // the result is nullopt without looking further.
    for (const TChunk& C : M.Chunks)
        if (C.Id == OwnRecordChunkId)
            return ParseOwnRecord(
                std::string_view(reinterpret_cast<const char*>(C.Data.data()), C.Data.size()));
    for (const TFlacBlock& B : M.FlacBlocks)
        if (B.Type == ApplicationType && IsOwnRecordBlock(B.Data))
            return ParseOwnRecord(std::string_view(reinterpret_cast<const char*>(B.Data.data()) + 4,
                                                   B.Data.size() - 4));
    return std::nullopt;
}

// Must come before any Add or Skip: it clears what an earlier stream left and sets the format that
// both hashes include.
void TAudioFingerprint::Begin(const TAudioFormat& Format) {
    FFormat = Format;
    FTotal = 0;
    FHead.clear();
    FRing.clear();
}

void TAudioFingerprint::Add(const uint8_t* Bytes, size_t Count) {
    // The head takes bytes until it holds EndBytes, so FHead never grows past that.
    const size_t ToHead = std::min(Count, EndBytes - FHead.size());
    FHead.insert(FHead.end(), Bytes, Bytes + ToHead);
    // The ring keeps only what lies past the head, so the two never overlap.
    Bytes += ToHead;
    Count -= ToHead;
    FTotal += ToHead;
    if (Count == 0)
        return;
    FRing.resize(EndBytes);
    // Only the last EndBytes bytes of this call can stay in the ring, so the earlier ones are
    // counted but not copied; with EndBytes of 4, adding 10 bytes past the head counts 6 and
    // copies the last 4.
    if (Count > EndBytes) {
        FTotal += Count - EndBytes;
        Bytes += Count - EndBytes;
        Count = EndBytes;
    }
    for (size_t done = 0; done < Count;) {
        // A byte's ring slot is its stream position modulo EndBytes, so a copy wraps at most once.
        const size_t at = static_cast<size_t>(FTotal % EndBytes);
        const size_t n = std::min(Count - done, EndBytes - at);
        std::memcpy(FRing.data() + at, Bytes + done, n);
        done += n;
        FTotal += n;
    }
}

// Counts bytes without keeping them; Text reads the ring slots of the last min(bytes past the
// head, EndBytes) positions, so they hold the stream's last bytes only when at least that many are
// added after the Skip, as AudioFingerprint does whenever it skips.
void TAudioFingerprint::Skip(uint64_t Count) {
    FTotal += Count;
}

namespace {

// Format fields joined by "/", so the same bytes in another format hash differently.
std::string FormatKey(const TAudioFormat& F) {
    return EncodingName(F.Encoding) + "/" + std::to_string(F.BitsPerSample) + "/" +
           std::to_string(F.ValidBits) + "/" + std::to_string(F.Channels) + "/" +
           std::to_string(F.SampleRate) + "/";
}

uint64_t FnvText(uint64_t H, const std::string& Text) {
    return Fnv(H, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

constexpr uint64_t FnvStart = 0xcbf29ce484222325ULL;

// 16 lowercase hex digits, zero padded; the buffer holds them and the terminating zero.
std::string Hex(uint64_t H) {
    char Text[17];
    std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(H));
    return Text;
}

} // namespace

std::string TAudioFingerprint::HeadText() const {
    // Hashes the format and head bytes but not the total, so two streams of one format that begin
    // alike match whatever their length.
    return Hex(Fnv(FnvText(FnvStart, FormatKey(FFormat) + "head/"), FHead.data(), FHead.size()));
}

std::string TAudioFingerprint::Text() const {
    uint64_t H = FnvText(FnvStart, FormatKey(FFormat) + std::to_string(FTotal) + "/");
    H = Fnv(H, FHead.data(), FHead.size());
    // The head is always full before anything reaches the ring, so Past counts exactly the bytes
    // that went to the ring or were skipped.
    const uint64_t Past = FTotal - FHead.size(); // bytes beyond the head
    const size_t Tail = static_cast<size_t>(std::min<uint64_t>(Past, EndBytes));
    // The last Tail bytes in order: from the oldest kept on.
    const size_t Start = static_cast<size_t>((FTotal - Tail) % EndBytes);
    const size_t First = std::min(Tail, EndBytes - Start);
    // With no bytes past the head the ring is never read, and it may be empty.
    if (Tail > 0) {
        H = Fnv(H, FRing.data() + Start, First);
        H = Fnv(H, FRing.data(), Tail - First);
    }
    return Hex(H);
}

std::string AudioHeadHash(const std::string& Path, uint64_t Bytes) {
    TWavFileIn In;
    In.SetKeepMetadata(false);
    In.SetFilename(Path);
    // A head longer than EndBytes cannot be kept, so it gives an empty result, as do a file that
    // does not open and a header that does not read.
    if (Bytes > TAudioFingerprint::EndBytes || !In.Open() || In.ReadHeader() != HeaderResult::Ok)
        return {};
    TAudioFingerprint Print;
    Print.Begin(In.Format());
    // Blocks are added until the head holds Bytes, the last block cut short; running out of blocks
    // first gives an empty result, and Bytes of 0 hashes the format alone.
    while (Print.HeadBytes() < Bytes) {
        const uint32_t N = In.ReadBlock();
        if (N == 0)
            return {};
        Print.Add(In.Buffer(),
                  static_cast<size_t>(std::min<uint64_t>(N, Bytes - Print.HeadBytes())));
    }
    return Print.HeadText();
}

std::string AudioFingerprint(const std::string& Path, const std::atomic<bool>* Interrupt) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
        return {};
    TWavFileIn In;
    In.SetKeepMetadata(false);
    In.SetFilename(Path);
    if (!In.Open() || In.ReadHeader() != HeaderResult::Ok)
        return {};
    TAudioFingerprint Print;
    Print.Begin(In.Format());
    const uint64_t Data = In.DataBytes();
    // The direct read needs a non-FLAC file whose data size is known and whose data lies wholly
    // inside the file; every other input is decoded block by block below.
    if (In.Container() != TContainer::Flac && Data != TWavFileIn::UnknownSize &&
        In.DataStart() >= 0 &&
        static_cast<uint64_t>(In.DataStart()) + Data <= static_cast<uint64_t>(St.st_size)) {
        // A WAV holds the bytes as they are handed out: its two ends are enough.
        In.Close();
        const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0)
            return {};
        const uint64_t At = static_cast<uint64_t>(In.DataStart());
        const uint64_t HeadBytes = std::min<uint64_t>(Data, TAudioFingerprint::EndBytes);
        // With EndBytes of 4: Data of 10 reads bytes 0..3, skips 2 and reads 6..9; Data of 6 reads
        // 0..3, then 4..5; Data of 3 reads 0..2 and no tail, which is what streaming every byte
        // through Add would keep.
        const uint64_t TailFrom =
            std::max(HeadBytes, Data - std::min<uint64_t>(Data, TAudioFingerprint::EndBytes));
        std::vector<uint8_t> Buffer(static_cast<size_t>(HeadBytes));
        bool Ok = ReadAt(Fd, At, Buffer);
        if (Ok)
            Print.Add(Buffer.data(), Buffer.size());
        // What lies between is counted, not read.
        Print.Skip(TailFrom - HeadBytes);
        Buffer.resize(static_cast<size_t>(Data - TailFrom));
        // After a failed head read the tail is not read at all.
        Ok = Ok && ReadAt(Fd, At + TailFrom, Buffer);
        ::close(Fd);
        if (!Ok)
            return {};
        Print.Add(Buffer.data(), Buffer.size());
        return Print.Text();
    }
    while (const uint32_t N = In.ReadBlock()) {
        // The interrupt is checked after each block is read, and an interrupted run gives an empty
        // result.
        if (Interrupt && Interrupt->load())
            return {};
        Print.Add(In.Buffer(), N);
    }
    // A read error or an early end gives an empty result instead of a fingerprint of part of the
    // data.
    if (!In.ReadError().empty() || In.EndedEarly())
        return {};
    return Print.Text();
}

std::string ModeWords(int32_t Mode) {
    std::string Name = ProvenanceModeName(static_cast<TDecodeMode>(Mode));
    // Drops a trailing " decode" (7 characters) from the mode's name.
    if (Name.ends_with(" decode"))
        Name.erase(Name.size() - 7);
    return Name;
}

// With equal levels of 35 this gives the mode's words and " at 3.5 dB"; with -60 and -45 it gives
// " at -6.0 dB left, -4.5 dB right".
std::string SettingsText(int32_t Mode, int32_t LeftTenths, int32_t RightTenths) {
    const std::string Name = ModeWords(Mode);
    const auto Db = [](int32_t Tenths) {
        char Text[32];
        std::snprintf(Text, sizeof Text, "%.1f dB", Tenths / 10.0);
        return std::string(Text);
    };
    if (LeftTenths == RightTenths)
        return Name + " at " + Db(LeftTenths);
    return Name + " at " + Db(LeftTenths) + " left, " + Db(RightTenths) + " right";
}
