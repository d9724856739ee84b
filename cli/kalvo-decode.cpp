// kalvo-decode: decodes HighCom-encoded WAV files from the command line with
// the same run as the desktop program, so both write the same bytes.
#include "BatchTool.h"

int main(int argc, char** argv) {
    const TBatchTool tool{
        "kalvo-decode",
        "Decodes WAV and FLAC files recorded through the HighCom noise-reduction\n"
        "compander, into files of the same container and sample format.",
        "_dec",
        "decode",
        "decoded",
        true,
        RunDecodeJob,
        true,
    };
    return RunBatchTool(argc, argv, tool);
}
