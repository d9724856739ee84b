#pragma once

#include <cstdint>
#include <functional>

// The events the reader and the writer raise.

// Raised with the start of the component's buffer and a byte count.
using TBufferReadyEvent = std::function<void(const uint8_t* Buffer, uint32_t Count)>;
using TBufferWrittenEvent = std::function<void(const uint8_t* Buffer, uint32_t Count)>;
using TEOFReachedEvent = std::function<void()>;
