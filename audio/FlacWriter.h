#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContainerWriter.h"
#include "WavFileOut.h"

class TFlacEncoder;

// FLAC outputs through the libFLAC encoder (TFlacEncoder): the stream's
// header with the kept blocks and the coding history, the samples, and at
// the end the metadata told anew when it changed.
//
// Encoding costs more than the decode itself, so it runs on a thread of its
// own: Write hands the encoder a copy of the block (waiting only while a few
// are queued) and returns. A write that failed there is told by the next
// Write, or by End.
class TFlacWriter : public TContainerWriter {
public:
    explicit TFlacWriter(TWavFileOut& Out);
    ~TFlacWriter() override;

    bool Begin() override;
    int32_t Write(const uint8_t* Bytes, int32_t Count) override;
    bool End() override;
    void Close() override;

private:
    static constexpr size_t QueueDepth = 4;
    void Encode();
    // Lets the encoder take what is queued, then ends its thread. True when
    // every block was encoded.
    bool StopEncoding();
    void TakeFailure();

    TWavFileOut& FOut;
    std::unique_ptr<TFlacEncoder> FEncoder;
    std::vector<TFlacBlock> FBegunBlocks; // the header's blocks

    std::thread FWorker;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::vector<uint8_t>> FQueue;  // blocks to encode, in order
    std::vector<std::vector<uint8_t>> FSpare; // their buffers, for reuse
    bool FEnding = false;
    bool FFailed = false; // the encoder failed; it takes no more
};
