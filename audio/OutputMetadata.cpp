/*
 * Builds what an output keeps of its input's metadata, as WAV chunks (OutputChunks) or as FLAC
 * blocks (OutputFlacBlocks). It also reads the shared tags (title, description, originator, date
 * and coding history) from bext, LIST/INFO and Vorbis comments. Several bext chunks become one
 * through OneBext, which both the tag reader and the chunk builder use; the decode record adds its
 * history line, its loudness values and its own record. For FLAC, WAV chunks travel as "riff"
 * application blocks laid out as the RIFF header, ds64, fmt, the chunks before the data, the data
 * header and the chunks after it; TakeForeignChunks turns such blocks back into chunks.
 * MetadataChanges and ChunksLeftOutOfFlac describe what an output could not keep as it was.
 */
#include "OutputMetadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t ApplicationType = 2, VorbisCommentType = 4;
// The largest body a FLAC metadata block's 24-bit length can state.
constexpr uint32_t MaxBlockBody = (1U << 24) - 1;
// A RIFF chunk header: a four-byte id and a four-byte little-endian size.
constexpr size_t ChunkHeaderSize = 8;

// bext (EBU Tech 3285): fixed fields by offset and size.
constexpr size_t DescriptionAt = 0, DescriptionSize = 256;
constexpr size_t OriginatorAt = 256, OriginatorSize = 32;
constexpr size_t DateAt = 320, DateSize = 10;
constexpr size_t VersionAt = 346;
constexpr size_t LoudnessAt = 412; // five 16-bit fields

uint32_t GetLe32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
           (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}
void AddLe16(std::vector<uint8_t>& B, uint16_t V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
}
void AddLe32(std::vector<uint8_t>& B, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void AddLe64(std::vector<uint8_t>& B, uint64_t V) {
    for (int i = 0; i < 8; ++i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void PutLe16(std::vector<uint8_t>& B, size_t At, uint16_t V) {
    B[At] = static_cast<uint8_t>(V);
    B[At + 1] = static_cast<uint8_t>(V >> 8);
}
void AddText(std::vector<uint8_t>& B, const std::string& Text) {
    const size_t At = B.size();
    B.resize(At + Text.size());
    std::copy(Text.begin(), Text.end(), B.begin() + static_cast<std::ptrdiff_t>(At));
}
void AddId(std::vector<uint8_t>& B, const char* Id) {
    B.insert(B.end(), Id, Id + 4);
}

bool IdIs(const std::array<char, 4>& Id, const char* Name) {
    return std::memcmp(Id.data(), Name, 4) == 0;
}
// An INFO list is a LIST chunk whose payload starts with the form type "INFO"; its subchunks
// follow from byte 4.
bool IsInfoList(const TChunk& C) {
    return IdIs(C.Id, "LIST") && C.Data.size() >= 4 && std::memcmp(C.Data.data(), "INFO", 4) == 0;
}
// A riff block's body is RiffApplicationId followed by a piece of the WAV file.
bool IsRiffBlock(const TFlacBlock& B) {
    return B.Type == ApplicationType && B.Data.size() >= 4 &&
           std::equal(RiffApplicationId.begin(), RiffApplicationId.end(), B.Data.begin());
}

bool IsBext(const TChunk& C) {
    return IdIs(C.Id, "bext");
}

// The output's own record in FLAC is an application block whose id is the record chunk's id.
bool IsRecordBlock(const TFlacBlock& B) {
    return B.Type == ApplicationType && B.Data.size() >= 4 &&
           std::equal(OwnRecordChunkId.begin(), OwnRecordChunkId.end(), B.Data.begin());
}

// A fixed-size text field: up to its first NUL.
std::string FieldText(const std::vector<uint8_t>& B, size_t At, size_t Size) {
    // At + Size must lie within B. The text stops at the first NUL, or after Size bytes when the
    // field has none.
    const auto Begin = B.begin() + static_cast<std::ptrdiff_t>(At);
    const auto End = std::find(Begin, Begin + static_cast<std::ptrdiff_t>(Size), uint8_t{0});
    return std::string(Begin, End);
}

// Text into a fixed field, cut at a character's start so that UTF-8 stays whole.
void PutFieldText(std::vector<uint8_t>& B, size_t At, size_t Size, const std::string& Text) {
    // Starts at min(text, field) and steps back while the byte at the cut is a UTF-8 continuation
    // byte (10xxxxxx). For example, "é" (C3 A9) in a one-byte field gives Length 0, so nothing is
    // written. Field bytes past Length are left as they were.
    size_t Length = std::min(Text.size(), Size);
    while (Length < Text.size() && Length > 0 &&
           (static_cast<uint8_t>(Text[Length]) & 0xC0) == 0x80)
        --Length;
    std::copy_n(Text.begin(), Length, B.begin() + static_cast<std::ptrdiff_t>(At));
}

// Text without a last UTF-8 character that its end cut short.
std::string WithoutCutCharacter(std::string Text) {
    size_t Lead = Text.size();
    // Steps back over trailing continuation bytes to the byte before them, the lead. If the lead
    // announces more bytes than remain, the partial character is dropped. For "ab" followed by E2
    // 82, the lead E2 needs 3 bytes, only 2 remain, and the result is "ab". When Lead reaches 0,
    // every byte was a continuation byte and the text is returned as it is.
    while (Lead > 0 && Text.size() - Lead < 4 &&
           (static_cast<uint8_t>(Text[Lead - 1]) & 0xC0) == 0x80)
        --Lead;
    if (Lead == 0)
        return Text;
    const uint8_t First = static_cast<uint8_t>(Text[Lead - 1]);
    const size_t Length = First >= 0xF0 ? 4 : First >= 0xE0 ? 3 : First >= 0xC0 ? 2 : 1;
    if (Text.size() - (Lead - 1) < Length)
        Text.resize(Lead - 1);
    return Text;
}

// "1978-05-12" from "1978-05-12" or "1978:05:12"; empty for anything else.
std::string IsoDate(const std::string& Text) {
    // Only the first ten characters count: digits, with '-' or ':' at positions 4 and 7, so
    // "1978:05:12T10:00" gives "1978-05-12".
    if (Text.size() < 10)
        return {};
    std::string D = Text.substr(0, 10);
    for (size_t i = 0; i < 10; ++i) {
        const bool Separator = i == 4 || i == 7;
        if (Separator ? (D[i] != '-' && D[i] != ':') : (D[i] < '0' || D[i] > '9'))
            return {};
        if (Separator)
            D[i] = '-';
    }
    return D;
}

// Lines of a coding history, without their line ends; empty ones left out.
void AddLines(std::vector<std::string>& Lines, std::string_view Text) {
    // CR and LF each end a line, so the empty piece between CR and LF is skipped instead of
    // becoming a line.
    while (!Text.empty()) {
        const size_t End = Text.find_first_of("\r\n");
        const std::string_view Line = Text.substr(0, End);
        if (!Line.empty())
            Lines.emplace_back(Line);
        if (End == std::string_view::npos)
            break;
        Text.remove_prefix(End + 1);
    }
}

std::string UpperName(std::string_view Field) {
    // The name is the part before '=', or the whole field when there is none, with only ASCII
    // letters upper-cased.
    std::string Name(Field.substr(0, Field.find('=')));
    for (char& C : Name)
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    return Name;
}

const TFlacBlock* FirstVorbisComment(const std::vector<TFlacBlock>& Blocks) {
    for (const TFlacBlock& B : Blocks)
        if (B.Type == VorbisCommentType)
            return &B;
    return nullptr;
}

// The first non-empty of each.
TCommonTags Merged(TCommonTags A, const TCommonTags& B) {
    // The four strings are walked through pointers to members; History is taken whole from B when
    // A has none, and is not merged line by line.
    for (auto Field : {&TCommonTags::Title, &TCommonTags::Description, &TCommonTags::Originator,
                       &TCommonTags::Date})
        if ((A.*Field).empty())
            A.*Field = B.*Field;
    if (A.History.empty())
        A.History = B.History;
    return A;
}

// The fixed fields of a bext (EBU Tech 3285) up to its reserved bytes:
// offset, size, and whether the field is text.
struct TBextField {
    size_t At, Size;
    bool Text;
};
constexpr TBextField BextFields[] = {
    {DescriptionAt, DescriptionSize, true},
    {OriginatorAt, OriginatorSize, true},
    {288, 32, true}, // OriginatorReference
    {DateAt, DateSize, true},
    {330, 8, true},  // OriginationTime
    {338, 8, false}, // TimeReference
    {VersionAt, 2, false},
    {348, 64, false}, // UMID
    {LoudnessAt, 10, false},
};

// The fixed fields of a bext that its maker cut short, in a whole one: each
// field it holds whole, and a text that its end cuts as far as it goes.
std::vector<uint8_t> WholeFixedFields(const std::vector<uint8_t>& Short) {
    // Starts from zeros with version 1; a chunk long enough to hold the version field overwrites
    // it. For a 300-byte chunk, description and originator are copied whole, and the 32-byte field
    // at 288 is cut, so its 12 bytes are taken as text up to a NUL and without a cut character.
    // The date at 320 stays zero. A non-text field the chunk cuts short stays zero.
    std::vector<uint8_t> B(BextFixedSize, 0);
    PutLe16(B, VersionAt, 1);
    for (const TBextField& F : BextFields) {
        if (F.At + F.Size <= Short.size()) {
            std::copy_n(Short.begin() + static_cast<std::ptrdiff_t>(F.At), F.Size,
                        B.begin() + static_cast<std::ptrdiff_t>(F.At));
        } else if (F.Text && F.At < Short.size()) {
            const auto Begin = Short.begin() + static_cast<std::ptrdiff_t>(F.At);
            PutFieldText(B, F.At, F.Size,
                         WithoutCutCharacter(std::string(Begin, std::find(Begin, Short.end(), 0))));
        }
    }
    return B;
}

// The one bext an output carries for the input's (Chunks holds at least
// one): the first whole one, or else the fixed fields of the first, with the
// history lines of the other whole ones that it lacks. Readers take the
// first bext, and one cut short they cannot read at all.
std::vector<uint8_t> OneBext(const std::vector<TChunk>& Chunks) {
    // First is the first bext of all and Base the first whole one; the output takes its fixed
    // fields from Base when there is one.
    const TChunk* First = nullptr;
    const TChunk* Base = nullptr;
    for (const TChunk& C : Chunks) {
        if (!IsBext(C))
            continue;
        First = First ? First : &C;
        if (!Base && C.Data.size() >= BextFixedSize)
            Base = &C;
    }
    std::vector<uint8_t> B = Base ? Base->Data : WholeFixedFields(First->Data);
    std::vector<std::string> Have;
    // The base's history is read from the bytes after its fixed fields up to a NUL. Each other
    // whole bext then appends, in order, only the lines not yet present, so a line repeated across
    // chunks appears once. Short ones have no history field to read.
    AddLines(Have, FieldText(B, BextFixedSize, B.size() - BextFixedSize));
    for (const TChunk& C : Chunks) {
        if (!IsBext(C) || &C == Base || C.Data.size() < BextFixedSize)
            continue;
        std::vector<std::string> Lines;
        AddLines(Lines, FieldText(C.Data, BextFixedSize, C.Data.size() - BextFixedSize));
        for (const std::string& Line : Lines)
            if (std::find(Have.begin(), Have.end(), Line) == Have.end()) {
                AppendCodingHistory(B, Line);
                Have.push_back(Line);
            }
    }
    return B;
}

// A chunk as a FLAC output keeps it (a "riff" block of its header, payload
// and pad byte) is too large for a metadata block.
bool TooLargeForFlacBlock(const TChunk& C) {
    // 4 bytes of application id, the 8-byte chunk header, the payload and its pad byte. A payload
    // of 16777203 bytes is odd, so 4 + 8 + 16777203 + 1 = 16777216, one byte over the limit.
    return 4 + ChunkHeaderSize + C.Data.size() + (C.Data.size() & 1) > MaxBlockBody;
}

// A FLAC output needs riff blocks when the chunks already came from one, or when any chunk is one
// a decode keeps.
bool HasWavChunks(const TMetadata& M) {
    return M.ForeignChunks || std::any_of(M.Chunks.begin(), M.Chunks.end(),
                                          [](const TChunk& C) { return ChunkKept(C.Id); });
}

// "'bext'", with a byte that is not printable ASCII as \xNN.
std::string IdText(const std::array<char, 4>& Id) {
    std::string Text = "'";
    for (const char C : Id) {
        // A plain char may be negative; such a byte fails the range test and is written as hex.
        if (C >= 0x20 && C < 0x7F) {
            Text += C;
        } else {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\x%02X", static_cast<uint8_t>(C));
            Text += Hex;
        }
    }
    return Text + "'";
}

std::string MibText(uint64_t Bytes) {
    char Text[32];
    // 20971520 bytes gives "20.0 MiB".
    std::snprintf(Text, sizeof Text, "%.1f MiB", static_cast<double>(Bytes) / (1 << 20));
    return Text;
}

// The loudness fields made true: measured, or Unset in a version-2 bext.
void SetLoudness(std::vector<uint8_t>& Bext, const std::optional<TBextLoudness>& L) {
    if (Bext.size() < BextFixedSize)
        return;
    // The version is read little-endian. A version above 2 is never touched, and with no
    // measurement a version 0 or 1 bext is left as it is. A measurement raises such a bext to
    // version 2; with no measurement, a version 2 bext gets TBextLoudness{}'s values.
    const uint16_t Version = static_cast<uint16_t>(Bext[VersionAt] | (Bext[VersionAt + 1] << 8));
    // Only the layouts known here: a later version may use the fields otherwise.
    if (Version > 2 || (!L && Version < 2))
        return;
    const TBextLoudness Values = L.value_or(TBextLoudness{});
    if (L && Version < 2)
        PutLe16(Bext, VersionAt, 2);
    // The five values are written in field order as 16-bit two's complement.
    const int16_t Fields[] = {Values.Integrated, Values.Range, Values.TruePeak, Values.MaxMomentary,
                              Values.MaxShortTerm};
    for (size_t i = 0; i < 5; ++i)
        PutLe16(Bext, LoudnessAt + 2 * i, static_cast<uint16_t>(Fields[i]));
}

// A bext of the input's tags for an output that has none.
TChunk MadeBext(const TCommonTags& Tags, const TDecodeRecord& Record) {
    // A zeroed bext of fixed fields only. The date goes in only in ISO form, so any other text
    // leaves the field zero. The input's history lines come first, then the run's line and its
    // loudness.
    TChunk C{{'b', 'e', 'x', 't'}, std::vector<uint8_t>(BextFixedSize, 0), false};
    PutFieldText(C.Data, DescriptionAt, DescriptionSize, Tags.Description);
    PutFieldText(C.Data, OriginatorAt, OriginatorSize, Tags.Originator);
    PutFieldText(C.Data, DateAt, DateSize, IsoDate(Tags.Date));
    PutLe16(C.Data, VersionAt, 1);
    for (const std::string& Line : Tags.History)
        AppendCodingHistory(C.Data, Line);
    AppendCodingHistory(C.Data, Record.HistoryLine);
    SetLoudness(C.Data, Record.Loudness);
    return C;
}

// LIST/INFO with a title (INAM).
TChunk MadeInfo(const std::string& Title) {
    // One INAM subchunk whose size counts the title and its NUL, with the list padded to an even
    // size: "Abc" makes 4 + 4 + 4 + 3 + 1 = 16 bytes, while "Ab" makes 15 and gets a pad byte.
    TChunk C{{'L', 'I', 'S', 'T'}, {}, false};
    AddId(C.Data, "INFO");
    AddId(C.Data, "INAM");
    AddLe32(C.Data, static_cast<uint32_t>(Title.size() + 1));
    C.Data.insert(C.Data.end(), Title.begin(), Title.end());
    C.Data.push_back(0);
    if (C.Data.size() % 2 != 0)
        C.Data.push_back(0);
    return C;
}

TFlacBlock RiffBlock(const std::vector<uint8_t>& Payload) {
    TFlacBlock B{ApplicationType, std::vector<uint8_t>(4 + Payload.size())};
    std::memcpy(B.Data.data(), RiffApplicationId.data(), 4);
    std::copy(Payload.begin(), Payload.end(), B.Data.begin() + 4);
    return B;
}

} // namespace

// The bext tags come through OneBext, so they have the fields of the chosen bext and the history
// of all whole ones. Only the first INFO list is read: its first INAM becomes the title, and ICRD
// becomes the date only when the bext gave none. Odd subchunk sizes skip a pad byte.
TCommonTags TagsOfChunks(const std::vector<TChunk>& Chunks) {
    TCommonTags T;
    if (std::any_of(Chunks.begin(), Chunks.end(), IsBext)) {
        const std::vector<uint8_t> B = OneBext(Chunks);
        T.Description = FieldText(B, DescriptionAt, DescriptionSize);
        T.Originator = FieldText(B, OriginatorAt, OriginatorSize);
        T.Date = IsoDate(FieldText(B, DateAt, DateSize));
        AddLines(T.History, FieldText(B, BextFixedSize, B.size() - BextFixedSize));
    }
    const auto Info = std::find_if(Chunks.begin(), Chunks.end(), IsInfoList);
    if (Info != Chunks.end()) {
        const std::vector<uint8_t>& L = Info->Data;
        for (size_t At = 4; At + ChunkHeaderSize <= L.size();) {
            // Each size is clamped to the bytes left, so a subchunk that claims too much ends the
            // walk instead of reading past the list.
            const size_t Size = std::min<size_t>(GetLe32(&L[At + 4]), L.size() - At - 8);
            const std::string Text = FieldText(L, At + 8, Size);
            if (std::memcmp(&L[At], "INAM", 4) == 0 && T.Title.empty())
                T.Title = Text;
            else if (std::memcmp(&L[At], "ICRD", 4) == 0 && T.Date.empty())
                T.Date = Text;
            At += ChunkHeaderSize + Size + (Size & 1);
        }
    }
    return T;
}

bool ReadVorbisComment(const std::vector<uint8_t>& Body, std::string& Vendor,
                       std::vector<std::string>& Fields) {
    // Eight bytes is the least that holds a vendor length and a field count.
    if (Body.size() < 8)
        return false;
    const uint32_t VendorLength = GetLe32(Body.data());
    // Requiring the vendor to fit within size - 8 leaves room for the count that follows it.
    if (VendorLength > Body.size() - 8)
        return false;
    Vendor.assign(Body.begin() + 4, Body.begin() + 4 + VendorLength);
    size_t At = 4 + VendorLength;
    const uint32_t Count = GetLe32(&Body[At]);
    At += 4;
    Fields.clear();
    // Each field's length is checked against the bytes left before it is copied; bytes after the
    // last counted field are ignored.
    for (uint32_t i = 0; i < Count; ++i) {
        if (Body.size() - At < 4)
            return false;
        const uint32_t Length = GetLe32(&Body[At]);
        if (Length > Body.size() - At - 4)
            return false;
        Fields.emplace_back(Body.begin() + static_cast<std::ptrdiff_t>(At + 4),
                            Body.begin() + static_cast<std::ptrdiff_t>(At + 4 + Length));
        At += 4 + Length;
    }
    return true;
}

std::vector<uint8_t> VorbisCommentOf(const std::string& Vendor,
                                     const std::vector<std::string>& Fields) {
    std::vector<uint8_t> B;
    AddLe32(B, static_cast<uint32_t>(Vendor.size()));
    AddText(B, Vendor);
    AddLe32(B, static_cast<uint32_t>(Fields.size()));
    for (const std::string& F : Fields) {
        AddLe32(B, static_cast<uint32_t>(F.size()));
        AddText(B, F);
    }
    return B;
}

TCommonTags TagsOfVorbisComment(const std::vector<uint8_t>& Body) {
    TCommonTags T;
    std::string Vendor;
    std::vector<std::string> Fields;
    if (!ReadVorbisComment(Body, Vendor, Fields))
        return T;
    // Names match case-insensitively. The first value of each of the four tags is kept; every
    // CODING_HISTORY field adds its lines to History.
    for (const std::string& F : Fields) {
        const size_t Equals = F.find('=');
        if (Equals == std::string::npos)
            continue;
        const std::string Name = UpperName(F), Value = F.substr(Equals + 1);
        std::string* Into = Name == "TITLE"         ? &T.Title
                            : Name == "DESCRIPTION" ? &T.Description
                            : Name == "ORIGINATOR"  ? &T.Originator
                            : Name == "DATE"        ? &T.Date
                                                    : nullptr;
        if (Into && Into->empty())
            *Into = Value;
        else if (Name == CodingHistoryField)
            AddLines(T.History, Value);
    }
    return T;
}

// Expects riff blocks in this order: first the 12-byte RIFF or RF64 header, then one block per
// chunk, with a single "data" header marking where the after-data chunks begin. fmt and ds64 are
// dropped because the writer makes them anew. A malformed header, a block shorter than a chunk
// header, or a second data header returns with M untouched. The blocks are replaced by chunks only
// when both a header and a data header were seen.
void TakeForeignChunks(TMetadata& M) {
    std::vector<TChunk> Chunks;
    bool Header = false, AfterData = false, DataSeen = false;
    for (const TFlacBlock& B : M.FlacBlocks) {
        if (!IsRiffBlock(B))
            continue;
        const uint8_t* P = B.Data.data() + 4;
        const size_t Size = B.Data.size() - 4;
        if (!Header) {
            // The file's first twelve bytes: "RIFF" or "RF64", its size, "WAVE".
            if (Size != 12 || (std::memcmp(P, "RIFF", 4) != 0 && std::memcmp(P, "RF64", 4) != 0) ||
                std::memcmp(P + 8, "WAVE", 4) != 0)
                return;
            Header = true;
            continue;
        }
        if (Size < ChunkHeaderSize)
            return;
        TChunk C;
        std::memcpy(C.Id.data(), P, 4);
        if (IdIs(C.Id, "data")) {
            if (DataSeen)
                return;
            DataSeen = AfterData = true;
            continue;
        }
        if (IdIs(C.Id, "fmt ") || IdIs(C.Id, "ds64"))
            continue;
        // The stated size is clamped to what the block holds after the chunk header.
        const size_t Length = std::min<size_t>(GetLe32(P + 4), Size - ChunkHeaderSize);
        C.Data.assign(P + ChunkHeaderSize, P + ChunkHeaderSize + Length);
        C.AfterData = AfterData;
        Chunks.push_back(std::move(C));
    }
    if (!Header || !DataSeen)
        return;
    std::erase_if(M.FlacBlocks, IsRiffBlock);
    M.Chunks.insert(M.Chunks.end(), Chunks.begin(), Chunks.end());
    M.ForeignChunks = true;
}

// For a WAV output: kept chunks stay in input order, payloads over 0xFFFFFFFE bytes are left out,
// and only the first bext is written, as OneBext's result with the run's history line and
// loudness. The own record goes last, after the data. When there is a history line, a bext made
// from the tags and an INFO list with the title are put in front if the input had none.
std::vector<TChunk> OutputChunks(const TMetadata& M, const TDecodeRecord& Record) {
    std::vector<TChunk> Out;
    bool HaveBext = false, HaveInfo = false;
    for (const TChunk& C : M.Chunks) {
        if (!ChunkKept(C.Id) || C.Data.size() > 0xFFFFFFFEu || (HaveBext && IsBext(C)))
            continue;
        if (!IsBext(C)) {
            Out.push_back(C);
            HaveInfo = HaveInfo || IsInfoList(C);
            continue;
        }
        // One whole bext, in the place of the first.
        Out.push_back({C.Id, OneBext(M.Chunks), C.AfterData});
        HaveBext = true;
        if (!Record.HistoryLine.empty())
            AppendCodingHistory(Out.back().Data, Record.HistoryLine);
        SetLoudness(Out.back().Data, Record.Loudness);
    }
    // The run's own record, behind the data: its final form takes the room
    // of the first.
    if (!Record.OwnRecord.empty())
        Out.push_back({OwnRecordChunkId,
                       std::vector<uint8_t>(Record.OwnRecord.begin(), Record.OwnRecord.end()),
                       true});
    if (Record.HistoryLine.empty())
        return Out;
    const TFlacBlock* Comment = FirstVorbisComment(M.FlacBlocks);
    // The chunks' tags come first, and the first Vorbis comment fills only the fields they left
    // empty.
    const TCommonTags Tags = Merged(TagsOfChunks(M.Chunks),
                                    Comment ? TagsOfVorbisComment(Comment->Data) : TCommonTags{});
    std::vector<TChunk> Made;
    if (!HaveBext)
        Made.push_back(MadeBext(Tags, Record));
    if (!HaveInfo && !Tags.Title.empty())
        Made.push_back(MadeInfo(Tags.Title));
    // The made chunks go before every other chunk, and they stand before the data.
    Out.insert(Out.begin(), Made.begin(), Made.end());
    return Out;
}

// A whole chunk as it stands in a file: id, size, payload and a pad byte when the size is odd.
std::vector<uint8_t> ChunkRecord(const TChunk& C) {
    std::vector<uint8_t> R(C.Id.begin(), C.Id.end());
    AddLe32(R, static_cast<uint32_t>(C.Data.size()));
    R.insert(R.end(), C.Data.begin(), C.Data.end());
    if (C.Data.size() % 2 != 0)
        R.push_back(0);
    return R;
}

// A 16-byte fmt payload; float formats add a zero cbSize, making 18.
std::vector<uint8_t> FmtPayload(const TAudioFormat& Format) {
    std::vector<uint8_t> F;
    AddLe16(F, Format.Tag());
    AddLe16(F, static_cast<uint16_t>(Format.Channels));
    AddLe32(F, Format.SampleRate);
    AddLe32(F, Format.ByteRate());
    AddLe16(F, static_cast<uint16_t>(Format.BlockAlign()));
    AddLe16(F, static_cast<uint16_t>(Format.ValidBits));
    if (Format.IsFloat())
        AddLe16(F, 0); // cbSize
    return F;
}

std::vector<TFlacBlock> OutputFlacBlocks(const TMetadata& M, const TAudioFormat& Format,
                                         uint64_t DataBytes, const TDecodeRecord& Record) {
    std::vector<TFlacBlock> Out;
    // Blocks are kept in input order, except that the first readable Vorbis comment is parsed into
    // Vendor and Fields and rebuilt at the front. Riff blocks are rebuilt from the chunks whenever
    // there are chunks, and an input's own record is never copied.
    const bool HasChunks = HasWavChunks(M);
    std::string Vendor;
    std::vector<std::string> Fields;
    bool Comment = false;
    for (const TFlacBlock& B : M.FlacBlocks) {
        // The chunks' blocks are made anew below; a second comment, or one
        // that cannot be read, would not be kept by the encoder either.
        if (!FlacBlockKept(B.Type) || (HasChunks && IsRiffBlock(B)) || IsRecordBlock(B))
            continue;
        if (B.Type == VorbisCommentType) {
            if (Comment || !ReadVorbisComment(B.Data, Vendor, Fields))
                continue;
            Comment = true;
            continue;
        }
        Out.push_back(B);
    }

    const TCommonTags Tags = TagsOfChunks(M.Chunks);
    const auto Has = [&Fields](const std::string& Name) {
        return std::any_of(Fields.begin(), Fields.end(),
                           [&](const std::string& F) { return UpperName(F) == Name; });
    };
    // A chunk tag becomes a field only when the comment has no field of that name. The chunks'
    // history lines are added only when there is a run line and the comment has no CODING_HISTORY
    // field of its own; the run's line always goes last.
    std::vector<std::string> Added;
    for (const auto& [Name, Value] :
         {std::pair<std::string, const std::string&>{"TITLE", Tags.Title},
          {"DESCRIPTION", Tags.Description},
          {"ORIGINATOR", Tags.Originator},
          {"DATE", Tags.Date}})
        if (!Value.empty() && !Has(Name))
            Added.push_back(Name + "=" + Value);
    if (!Record.HistoryLine.empty()) {
        const std::string Field = std::string(CodingHistoryField) + "=";
        if (!Has(std::string(CodingHistoryField)))
            for (const std::string& Line : Tags.History)
                Added.push_back(Field + Line);
        Added.push_back(Field + Record.HistoryLine);
    }
    Fields.insert(Fields.end(), Added.begin(), Added.end());
    // A comment is written whenever the input had a readable one or there are fields to add.
    if (Comment || !Fields.empty())
        Out.insert(Out.begin(), TFlacBlock{VorbisCommentType, VorbisCommentOf(Vendor, Fields)});
    // The run's record is a block of its own, not one of the WAV file's chunks.
    if (!Record.OwnRecord.empty()) {
        std::vector<uint8_t> Body(OwnRecordChunkId.begin(), OwnRecordChunkId.end());
        Body.insert(Body.end(), Record.OwnRecord.begin(), Record.OwnRecord.end());
        Out.push_back({ApplicationType, std::move(Body)});
    }

    if (!HasChunks)
        return Out;
    std::vector<std::vector<uint8_t>> Before, After;
    uint64_t ChunkBytes = 0;
    // The chunks as a WAV output would hold them, minus the own record and any too large for a
    // block; their record sizes add up to the RIFF size.
    for (const TChunk& C : OutputChunks(M, Record)) {
        if (C.Id == OwnRecordChunkId || TooLargeForFlacBlock(C))
            continue;
        std::vector<uint8_t> R = ChunkRecord(C);
        ChunkBytes += R.size();
        (C.AfterData ? After : Before).push_back(std::move(R));
    }
    const std::vector<uint8_t> Fmt = ChunkRecord({{'f', 'm', 't', ' '}, FmtPayload(Format), false});
    // UINT64_MAX as a data size is written as 0.
    const uint64_t Data = DataBytes == UINT64_MAX ? 0 : DataBytes;
    // The RIFF size counts "WAVE", the fmt record, the chunks, the data header, the data and its
    // pad. Above 0xFFFFFFFF the output becomes RF64, with 0xFFFFFFFF in the RIFF and data headers
    // and the true sizes in ds64.
    const uint64_t RiffSize = 4 + Fmt.size() + ChunkBytes + ChunkHeaderSize + Data + (Data & 1);
    const bool Rf64 = RiffSize > 0xFFFFFFFFu;
    std::vector<uint8_t> Head;
    AddId(Head, Rf64 ? "RF64" : "RIFF");
    AddLe32(Head, Rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(RiffSize));
    AddId(Head, "WAVE");
    Out.push_back(RiffBlock(Head));
    if (Rf64) {
        std::vector<uint8_t> Ds64;
        AddId(Ds64, "ds64");
        // A 28-byte ds64 payload: RIFF size, data size and frame count, 8 bytes each, then a
        // 4-byte table count.
        AddLe32(Ds64, 28);
        AddLe64(Ds64, RiffSize);
        AddLe64(Ds64, Data);
        // Frames are the data bytes divided by the block size, or 0 for a zero block size.
        AddLe64(Ds64, Format.BlockAlign() != 0 ? Data / Format.BlockAlign() : 0);
        AddLe32(Ds64, 0); // no table of other 64-bit sizes
        Out.push_back(RiffBlock(Ds64));
    }
    // The blocks keep the order of the file they describe, which is the order TakeForeignChunks
    // reads back.
    Out.push_back(RiffBlock(Fmt));
    for (const auto& R : Before)
        Out.push_back(RiffBlock(R));
    std::vector<uint8_t> DataHeader;
    AddId(DataHeader, "data");
    AddLe32(DataHeader, Rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(Data));
    Out.push_back(RiffBlock(DataHeader));
    for (const auto& R : After)
        Out.push_back(RiffBlock(R));
    return Out;
}

// The same chunks and the same size test OutputFlacBlocks uses, here listed instead of skipped.
std::vector<TLeftOutChunk> ChunksLeftOutOfFlac(const TMetadata& M, const TDecodeRecord& Record) {
    std::vector<TLeftOutChunk> Out;
    if (!HasWavChunks(M))
        return Out;
    for (const TChunk& C : OutputChunks(M, Record))
        if (C.Id != OwnRecordChunkId && TooLargeForFlacBlock(C))
            Out.push_back({C.Id, C.Data.size()});
    return Out;
}

// One "; 'id' chunk (n MiB) left out: too large for FLAC" for each chunk, ready to follow a
// history line's text.
std::string LeftOutHistoryText(const std::vector<TLeftOutChunk>& Chunks) {
    std::string Text;
    for (const TLeftOutChunk& C : Chunks)
        Text +=
            "; " + IdText(C.Id) + " chunk (" + MibText(C.Bytes) + ") left out: too large for FLAC";
    return Text;
}

std::vector<std::string> MetadataChanges(const TMetadata& M, TContainer Container,
                                         const TDecodeRecord& Record) {
    std::vector<std::string> Out;
    size_t Bexts = 0, Whole = 0;
    for (const TChunk& C : M.Chunks)
        if (IsBext(C)) {
            ++Bexts;
            // Whole counts the bext chunks that hold all the fixed fields.
            Whole += C.Data.size() >= BextFixedSize;
        }
    if (Bexts > 1)
        Out.push_back(std::to_string(Bexts) +
                      " bext chunks: the output has one, with the fields of the first " +
                      (Whole > 0 ? "whole one" : "one") + " and the coding history of all");
    bool First = true;
    for (const TChunk& C : M.Chunks) {
        if (!IsBext(C))
            continue;
        // As OneBext takes them: a whole one, else the first.
        if (C.Data.size() < BextFixedSize)
            Out.push_back("bext chunk of " + std::to_string(C.Data.size()) +
                          " bytes, shorter than its " + std::to_string(BextFixedSize) +
                          " bytes of fixed fields: " +
                          (Whole > 0 ? "left out for a whole one"
                           : First   ? "made whole in the output, with the fields it holds"
                                     : "left out for the first"));
        // First is cleared after every bext, whole or short, so only the very first bext can be
        // made whole.
        First = false;
    }
    if (Container == TContainer::Flac)
        for (const TLeftOutChunk& C : ChunksLeftOutOfFlac(M, Record))
            Out.push_back(IdText(C.Id) + " chunk of " + std::to_string(C.Bytes) + " bytes (" +
                          MibText(C.Bytes) +
                          ") left out of the output: a FLAC metadata block holds at most 16 MiB");
    return Out;
}
