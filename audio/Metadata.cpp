#include "Metadata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::array<std::array<char, 4>, 8> LeftOutChunks = {{{'f', 'm', 't', ' '},
                                                               {'d', 'a', 't', 'a'},
                                                               {'f', 'a', 'c', 't'},
                                                               {'d', 's', '6', '4'},
                                                               {'J', 'U', 'N', 'K'},
                                                               {'P', 'E', 'A', 'K'},
                                                               {'l', 'e', 'v', 'l'},
                                                               {'m', 'd', '5', ' '}}};

// A label without its trailing " (...)".
std::string_view LabelBase(std::string_view Label) {
    const size_t Open = Label.rfind(" (");
    return Open != std::string_view::npos && Label.ends_with(')') ? Label.substr(0, Open) : Label;
}

// "-6.5", "0.0", "12.0": tenths exactly, whatever the sign.
std::string TenthsText(int32_t Tenths) {
    const int64_t Abs = std::llabs(int64_t{Tenths});
    return (Tenths < 0 ? "-" : "") + std::to_string(Abs / 10) + "." + std::to_string(Abs % 10);
}

} // namespace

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

std::string DecodeProvenance(std::string_view ModeName, int32_t LevelTenths, int32_t RightTenths) {
    std::string Text = "Kalvo Audio Decoder " + ProgramVersion();
    if (!ModeName.empty())
        Text += "; " + std::string(ModeName);
    Text += "; reference level " + TenthsText(LevelTenths) + " dB";
    if (RightTenths != LevelTenths)
        Text += " left; " + TenthsText(RightTenths) + " dB right";
    return Text;
}

std::string CodingHistoryLine(uint32_t SampleRate, uint32_t BitsPerSample, uint32_t Channels,
                              std::string_view Text) {
    std::string Free(Text);
    std::replace(Free.begin(), Free.end(), ',', ';');
    std::replace(Free.begin(), Free.end(), '\r', ' ');
    std::replace(Free.begin(), Free.end(), '\n', ' ');
    const std::string Mode = Channels == 1   ? "mono"
                             : Channels == 2 ? "stereo"
                                             : std::to_string(Channels) + "-channel";
    return "A=PCM,F=" + std::to_string(SampleRate) + ",W=" + std::to_string(BitsPerSample) +
           ",M=" + Mode + ",T=" + Free;
}

bool AppendCodingHistory(std::vector<uint8_t>& Bext, std::string_view Line) {
    if (Bext.size() < BextFixedSize)
        return false;
    while (Bext.size() > BextFixedSize && Bext.back() == 0)
        Bext.pop_back();
    const bool HasHistory = Bext.size() > BextFixedSize;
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
