// kalvo-encode: the exact inverse of kalvo-decode. Turns clean recordings
// into the signal that kalvo-decode, with the same mode and level, turns back
// into them: line-up tones and test material for decks, and a way to check
// a decode against a known answer.
#include <cstdio>
#include <string>

#include "BatchTool.h"
#include "decodemode.h"
#include "highcomencoder.h"

namespace {

// What the command does, and how near the round trip through files comes.
std::string Description() {
    const auto bound = [](TDecodeMode M) { return FileRoundTripBoundDbfs[ModeValue(M)]; };
    char bounds[320];
    std::snprintf(bounds, sizeof bounds,
                  "Through files the round trip is near, not exact: the file rounds the\n"
                  "encoded samples, and the decoder can then take another path for a while.\n"
                  "Where nothing clipped it gave the input back within %.0f dBFS (early),\n"
                  "%.0f dBFS (later) and %.0f dBFS (ii), peak, at every rate.",
                  bound(TDecodeMode::Early), bound(TDecodeMode::Later), bound(TDecodeMode::Two));
    return "Encodes WAV and FLAC files as the HighCom noise-reduction compander would\n"
           "record them, so that kalvo-decode with the same mode and level gives them\n"
           "back, into files of the same container and sample format.\n\n" +
           std::string(bounds);
}

} // namespace

int main(int argc, char** argv) {
    const TBatchTool tool{
        "kalvo-encode", Description(), "_enc", "encode", "encoded", false, RunEncodeJob,
    };
    return RunBatchTool(argc, argv, tool);
}
