// kalvo-encode: the exact inverse of kalvo-decode. Turns clean recordings
// into the signal that kalvo-decode, with the same mode and level, turns back
// into them: line-up tones and test material for decks, and a way to check
// a decode against a known answer.
#include "BatchTool.h"

int main(int argc, char** argv) {
    const TBatchTool tool{
        "kalvo-encode",
        "Encodes WAV and FLAC files as the HighCom noise-reduction compander would\n"
        "record them, so that kalvo-decode with the same mode and level gives them\n"
        "back, into files of the same container and sample format.",
        "_enc",
        "encode",
        "encoded",
        false,
        RunEncodeJob,
    };
    return RunBatchTool(argc, argv, tool);
}
