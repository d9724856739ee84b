#include "ChecksumTap.h"

void TChecksumTap::Block(const TRunBlock& Block) {
    FInputBytes += Block.InCount;
    FOutputBytes += Block.OutCount;
    if (FSumInput)
        FInputMd5.Update(Block.InBytes, Block.InCount);
    if (FSumOutput && Block.OutCount > 0)
        FOutputMd5.Update(Block.OutBytes, Block.OutCount);
}
