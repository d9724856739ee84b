/*
 * Handles the metadata a decode carries from input to output. It decides which RIFF chunks and
 * FLAC blocks are kept, trims cue points, sampler loops and FLAC cue sheets for an output that
 * holds only the start of its input, and builds the provenance and coding history texts that
 * record a decode. Small helpers read and write little-endian 32-bit and big-endian 64-bit fields
 * in place. KeepRecords and CutCueSheet rebuild a body into a new vector; when the counts do not
 * fit the bytes, KeepRecords leaves the body unchanged and CutCueSheet returns empty.
 */
#include "Metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The ids ChunkKept refuses, compared as whole four-byte arrays, so "md5 " needs its trailing
// space; the output's own record id is listed so that it is never copied from an input.
constexpr std::array<std::array<char, 4>, 9> LeftOutChunks = {{OwnRecordChunkId,
                                                               {'f', 'm', 't', ' '},
                                                               {'d', 'a', 't', 'a'},
                                                               {'f', 'a', 'c', 't'},
                                                               {'d', 's', '6', '4'},
                                                               {'J', 'U', 'N', 'K'},
                                                               {'P', 'E', 'A', 'K'},
                                                               {'l', 'e', 'v', 'l'},
                                                               {'m', 'd', '5', ' '}}};

// A label without its trailing " (...)".
std::string_view LabelBase(std::string_view Label) {
    // Only a parenthesis that closes the label counts, and rfind takes the last " (": "HighCom
    // (early version)" gives "HighCom", while a label that does not end in ')' stays whole.
    const size_t Open = Label.rfind(" (");
    return Open != std::string_view::npos && Label.ends_with(')') ? Label.substr(0, Open) : Label;
}

// "-6.5", "0.0", "12.0": tenths exactly, whatever the sign.
std::string TenthsText(int32_t Tenths) {
    // Widening to int64_t before llabs keeps INT32_MIN from overflowing. -65 gives 65, so "6" "."
    // "5" with the sign in front makes "-6.5"; -5 gives "-0.5", because the sign comes from Tenths
    // and not from the quotient.
    const int64_t Abs = std::llabs(int64_t{Tenths});
    return (Tenths < 0 ? "-" : "") + std::to_string(Abs / 10) + "." + std::to_string(Abs % 10);
}

uint32_t GetLe32(const std::vector<uint8_t>& B, size_t At) {
    return static_cast<uint32_t>(B[At]) | (static_cast<uint32_t>(B[At + 1]) << 8) |
           (static_cast<uint32_t>(B[At + 2]) << 16) | (static_cast<uint32_t>(B[At + 3]) << 24);
}

void PutLe32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B[At + static_cast<size_t>(i)] = static_cast<uint8_t>(V >> (8 * i));
}

uint64_t GetBe64(const std::vector<uint8_t>& B, size_t At) {
    uint64_t V = 0;
    for (size_t i = 0; i < 8; ++i)
        V = (V << 8) | B[At + i];
    return V;
}

void PutBe64(std::vector<uint8_t>& B, size_t At, uint64_t V) {
    for (int i = 7; i >= 0; --i, V >>= 8)
        B[At + static_cast<size_t>(i)] = static_cast<uint8_t>(V);
}

bool IdIs(const std::array<char, 4>& Id, const char* Name) {
    return std::memcmp(Id.data(), Name, 4) == 0;
}

// Records of Size bytes from First on, Count of them, of which Keep(record
// start) decides; the count at CountAt becomes the number kept. Bytes behind
// the records stay. Unchanged when the records do not fit the body.
void KeepRecords(std::vector<uint8_t>& Body, size_t CountAt, size_t First, size_t Size,
                 const std::function<bool(size_t)>& Keep) {
    // The count field itself must lie inside the body before it is read.
    if (Body.size() < CountAt + 4)
        return;
    const uint32_t Count = GetLe32(Body, CountAt);
    // Dividing the room by Size, instead of multiplying Count by it, keeps a huge count from
    // overflowing. A 100-byte cue body with First 4 has room for (100 - 4) / 24 = 4 points, so a
    // count of 5 leaves the chunk as it was.
    if (First > Body.size() || Count > (Body.size() - First) / Size)
        return;
    // The bytes before the first record are copied as they are, the count field among them;
    // PutLe32 overwrites the count once the kept records are known.
    std::vector<uint8_t> Out(Body.begin(), Body.begin() + static_cast<std::ptrdiff_t>(First));
    uint32_t Kept = 0;
    for (uint32_t i = 0; i < Count; ++i) {
        const size_t At = First + i * Size;
        if (Keep(At)) {
            Out.insert(Out.end(), Body.begin() + static_cast<std::ptrdiff_t>(At),
                       Body.begin() + static_cast<std::ptrdiff_t>(At + Size));
            ++Kept;
        }
    }
    // Whatever follows the last record is kept behind the kept records.
    Out.insert(Out.end(), Body.begin() + static_cast<std::ptrdiff_t>(First + Count * Size),
               Body.end());
    PutLe32(Out, CountAt, Kept);
    Body = std::move(Out);
}

// "cue ": a count, then points of 24 bytes whose last field is the frame
// in the data chunk.
constexpr size_t CuePointSize = 24, CueOffsetAt = 20;
// "smpl": 36 bytes of fields (the loop count at 28), then loops of 24
// bytes whose fourth field is the loop's last frame.
constexpr size_t SamplerFields = 36, LoopCountAt = 28, LoopSize = 24, LoopEndAt = 12;

// A FLAC cue sheet: catalog number, lead-in, the CD flag and reserved
// bytes, the track count; tracks of 36 bytes (offset, number, ISRC, flags,
// reserved, index count) with index points of 12 bytes (offset, number,
// reserved). The last track is the lead-out.
constexpr size_t CueSheetHeader = 128 + 8 + 259 + 1, CdFlagAt = 136, TrackCountAt = 395;
// A track's index count is its last byte, at offset 35, and its index points follow its 36 bytes.
constexpr size_t TrackSize = 36, IndexCountAt = 35, IndexSize = 12;
// Frames per CD sector. A CD cue sheet may end only on a multiple of it, so 588000 frames passes
// and 588001 is refused.
constexpr uint64_t CdSectorFrames = 588;

// Empty when the cue sheet cannot be read or no legal one ends at Frames.
std::vector<uint8_t> CutCueSheet(const std::vector<uint8_t>& Body, uint64_t Frames) {
    if (Body.size() < CueSheetHeader)
        return {};
    // The CD flag is the top bit of its byte.
    const bool Cd = (Body[CdFlagAt] & 0x80) != 0;
    if (Cd && Frames % CdSectorFrames != 0)
        return {};
    // The track count is a single byte, and the kept count is written back as one.
    const uint32_t Tracks = Body[TrackCountAt];
    std::vector<uint8_t> Out(Body.begin(), Body.begin() + CueSheetHeader);
    uint32_t Kept = 0;
    size_t At = CueSheetHeader;
    for (uint32_t t = 0; t < Tracks; ++t) {
        // Each track and its index points are bounds-checked before any field is read; a sheet
        // that runs past its body is left out entirely.
        if (At + TrackSize > Body.size())
            return {};
        const uint64_t Offset = GetBe64(Body, At);
        const uint32_t Indices = Body[At + IndexCountAt];
        const size_t End = At + TrackSize + size_t{Indices} * IndexSize;
        if (End > Body.size())
            return {};
        // The last track listed is taken as the lead-out. It is copied whole with its offset set
        // to Frames, but only when some earlier track stayed.
        if (t + 1 == Tracks) {
            // The lead-out, at the new end.
            if (Kept == 0)
                return {};
            std::vector<uint8_t> LeadOut(Body.begin() + static_cast<std::ptrdiff_t>(At),
                                         Body.begin() + static_cast<std::ptrdiff_t>(End));
            PutBe64(LeadOut, 0, Frames);
            Out.insert(Out.end(), LeadOut.begin(), LeadOut.end());
            ++Kept;
        } else if (Offset < Frames) {
            std::vector<uint8_t> Track(Body.begin() + static_cast<std::ptrdiff_t>(At),
                                       Body.begin() + static_cast<std::ptrdiff_t>(At + TrackSize));
            uint32_t Points = 0;
            for (uint32_t i = 0; i < Indices; ++i) {
                const size_t P = At + TrackSize + i * IndexSize;
                if (Offset + GetBe64(Body, P) < Frames) {
                    Track.insert(Track.end(), Body.begin() + static_cast<std::ptrdiff_t>(P),
                                 Body.begin() + static_cast<std::ptrdiff_t>(P + IndexSize));
                    ++Points;
                }
            }
            if (Points > 0) {
                // The copied track carries the index count of the points kept, not the input's.
                Track[IndexCountAt] = static_cast<uint8_t>(Points);
                Out.insert(Out.end(), Track.begin(), Track.end());
                ++Kept;
            }
        }
        // At always moves over the whole track and all its points, whether the track was kept or
        // not.
        At = End;
    }
    if (Kept == 0)
        return {};
    Out[TrackCountAt] = static_cast<uint8_t>(Kept);
    return Out;
}

} // namespace

// A zero sample rate yields 0.0 s instead of a division by zero. 220500 frames at 48000 Hz give
// 4.59375 s, which %.1f writes as "; first 4.6 s".
std::string PartialHistoryText(uint64_t Frames, uint32_t SampleRate) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "; first %.1f s",
                  SampleRate > 0 ? static_cast<double>(Frames) / SampleRate : 0.0);
    return Text;
}

// The last "; first " in the line counts. The number must be digits, one dot and exactly one
// digit, as %.1f writes it, so "; first 12.34 s" and "; first .5 s" do not match.
bool EndsAsPartialHistory(std::string_view Line) {
    // "; first " digits "." digit " s"
    constexpr std::string_view Head = "; first ", Tail = " s";
    if (!Line.ends_with(Tail))
        return false;
    Line.remove_suffix(Tail.size());
    const size_t head = Line.rfind(Head);
    if (head == std::string_view::npos)
        return false;
    const std::string_view number = Line.substr(head + Head.size());
    const size_t dot = number.find('.');
    const auto digits = [](std::string_view D) {
        return !D.empty() &&
               std::all_of(D.begin(), D.end(), [](char C) { return C >= '0' && C <= '9'; });
    };
    return dot != std::string_view::npos && digits(number.substr(0, dot)) &&
           number.size() == dot + 2 && digits(number.substr(dot + 1));
}

// Chunks and blocks are copied by value and edited before being moved in, so M is left as it was;
// ForeignChunks is carried over unchanged.
TMetadata CutMetadata(const TMetadata& M, uint64_t Frames) {
    TMetadata Cut;
    Cut.ForeignChunks = M.ForeignChunks;
    for (TChunk C : M.Chunks) {
        // A cue chunk has its count at 0 and its points from byte 4; a sampler chunk has its loop
        // count inside its fixed fields and its loops after them.
        if (IdIs(C.Id, "cue "))
            KeepRecords(C.Data, 0, 4, CuePointSize,
                        [&](size_t At) { return GetLe32(C.Data, At + CueOffsetAt) < Frames; });
        else if (IdIs(C.Id, "smpl"))
            KeepRecords(C.Data, LoopCountAt, SamplerFields, LoopSize,
                        [&](size_t At) { return GetLe32(C.Data, At + LoopEndAt) < Frames; });
        Cut.Chunks.push_back(std::move(C));
    }
    constexpr uint8_t CueSheetType = 5;
    // A cue sheet block that CutCueSheet empties is dropped entirely; every other block is kept
    // unchanged.
    for (TFlacBlock B : M.FlacBlocks) {
        if (B.Type == CueSheetType) {
            B.Data = CutCueSheet(B.Data, Frames);
            if (B.Data.empty())
                continue;
        }
        Cut.FlacBlocks.push_back(std::move(B));
    }
    return Cut;
}

// Only the first block of type 5 is returned.
std::vector<uint8_t> FlacCueSheet(const TMetadata& M) {
    for (const TFlacBlock& B : M.FlacBlocks)
        if (B.Type == 5)
            return B.Data;
    return {};
}

bool ChunkKept(const std::array<char, 4>& Id) {
    return std::find(LeftOutChunks.begin(), LeftOutChunks.end(), Id) == LeftOutChunks.end();
}

bool FlacBlockKept(uint8_t Type) {
    constexpr uint8_t Application = 2, VorbisComment = 4, CueSheet = 5, Picture = 6;
    return Type == Application || Type == VorbisComment || Type == CueSheet || Type == Picture;
}

std::string ProgramVersion() {
    return KALVO_VERSION_STRING;
}

// Any ModeValue outside the DecodeModes table is described as a plain copy of the samples.
std::string ProvenanceModeName(TDecodeMode Mode) {
    // Values beyond the table copy the samples through.
    if (ModeValue(Mode) < 0 || ModeValue(Mode) >= static_cast<int32_t>(DecodeModes.size()))
        return "samples copied without decoding";
    const std::string_view Label = DecodeModeInfo(Mode).Label;
    const std::string_view Base = LabelBase(Label);
    // The parenthesis stays where another mode has the same base ("HighCom").
    const auto SameBase = std::count_if(DecodeModes.begin(), DecodeModes.end(),
                                        [&](const auto& M) { return LabelBase(M.Label) == Base; });
    return std::string(SameBase > 1 ? Label : Base) + " decode";
}

// ModeName may be empty, which leaves out the mode part. Levels -70 and -60 give "reference level
// -7.0 dB left; -6.0 dB right"; equal levels give a single value.
std::string DecodeProvenance(std::string_view ModeName, int32_t LevelTenths, int32_t RightTenths) {
    std::string Text = std::string(ProvenanceProgram) + " " + ProgramVersion();
    if (!ModeName.empty())
        Text += "; " + std::string(ModeName);
    Text += "; reference level " + TenthsText(LevelTenths) + " dB";
    if (RightTenths != LevelTenths)
        Text += " left; " + TenthsText(RightTenths) + " dB right";
    return Text;
}

std::string CodingHistoryLine(uint32_t SampleRate, uint32_t BitsPerSample, uint32_t Channels,
                              std::string_view Text) {
    // The text is copied so that its separators can be replaced before it joins the fixed fields.
    std::string Free(Text);
    std::replace(Free.begin(), Free.end(), ',', ';');
    std::replace(Free.begin(), Free.end(), '\r', ' ');
    std::replace(Free.begin(), Free.end(), '\n', ' ');
    // Counts beyond two are written as a number, e.g. 6 gives "6-channel".
    const std::string Mode = Channels == 1   ? "mono"
                             : Channels == 2 ? "stereo"
                                             : std::to_string(Channels) + "-channel";
    return "A=PCM,F=" + std::to_string(SampleRate) + ",W=" + std::to_string(BitsPerSample) +
           ",M=" + Mode + ",T=" + Free;
}

bool AppendCodingHistory(std::vector<uint8_t>& Bext, std::string_view Line) {
    if (Bext.size() < BextFixedSize)
        return false;
    // Only NUL bytes after the fixed fields are trimmed, so the fixed fields keep their 602 bytes
    // even when they end in zeros.
    while (Bext.size() > BextFixedSize && Bext.back() == 0)
        Bext.pop_back();
    const bool HasHistory = Bext.size() > BextFixedSize;
    // A history that already ends in LF gets no extra line break before the new line.
    if (HasHistory && Bext.back() != '\n') {
        Bext.push_back('\r');
        Bext.push_back('\n');
    }
    Bext.insert(Bext.end(), Line.begin(), Line.end());
    Bext.push_back('\r');
    Bext.push_back('\n');
    // An even size needs no pad byte behind the chunk: some readers (RF64 in
    // libsndfile) do not skip one.
    if (Bext.size() % 2 != 0)
        Bext.push_back(0);
    return true;
}
