#include "SignalReader.h"

#include <cerrno>
#include <cstring>

#include "FormatCheck.h"

std::string OpenCheckedInput(TWavFileIn& In, const std::string& Path) {
    In.SetFilename(Path);
    if (!In.Open()) {
        // The reader takes regular files only: it seeks, and reads the header twice.
        const int err = In.LastError();
        return std::string(CannotOpenText) + Path + " (" +
               (err == EINVAL ? "not a regular file" : std::strerror(err)) + ")";
    }
    if (const int32_t h = In.ReadHeader(); h != 0)
        return std::string(HeaderResultText(h)) + Path;
    if (const int32_t f = CheckFormat(In); f != 0)
        return std::string(FormatCheckText(f)) + Path + " " + FormatCheckDetail(f, In);
    if (const std::string layout = CheckSampleLayout(In); !layout.empty())
        return layout + ": " + Path;
    return {};
}

std::string TSignalReader::Open(const std::string& Path) {
    std::string error = OpenCheckedInput(FIn, Path);
    if (!error.empty())
        return error;
    FFormat = {FIn.BlockAlign(), FIn.Channels(), FIn.FormatTag()};
    for (uint32_t c = 0; c < FFormat.Channels; ++c)
        FBlock[c].assign(FIn.FramesPerBlock(), 0.0);
    return {};
}

uint32_t TSignalReader::Next() {
    const uint32_t n = FIn.ReadBlock();
    const uint32_t frames = n / FFormat.BlockAlign;
    if (frames == 0)
        return 0;
    UnpackBlock(FFormat, FIn.Buffer(), frames * FFormat.BlockAlign, FBlock[0].data(),
                FFormat.Channels == 2 ? FBlock[1].data() : nullptr,
                static_cast<uint32_t>(FBlock[0].size()));
    return frames;
}
