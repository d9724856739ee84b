// kalvo-encode: the exact inverse of kalvo-decode. Turns clean recordings
// into the signal that kalvo-decode, with the same mode and level, turns back
// into them: line-up tones and test material for decks, and a way to check
// a decode against a known answer.
#include "BatchTool.h"

int main(int argc, char** argv) {
    const TBatchTool tool{
        "kalvo-encode",
        "Encodes WAV files as the HighCom noise-reduction compander would record them, so\n"
        "that kalvo-decode with the same mode and level gives them back. Writes each\n"
        "encoded file in the input's sample format.",
        "_enc",
        "encode",
        "encoded",
        false,
        RunEncodeJob,
    };
    return RunBatchTool(argc, argv, tool);
}
