// What the files of the blank-page decision share: the module's log label and level, zero-filled
// working images, and the exit lines of the histogram method.
#pragma once

#include <cstdint>

#include "BPblankmain.h"

// The source label of every log line of the decision, and the level of its stage lines.
constexpr char kBPSource[] = "BPblankmain";
constexpr uint32_t kBPLogStage = 1;

// A zero-filled block of size bytes from AllocMemory; null when memory is short or the size does
// not fit the allocator.
uint8_t* bpAllocZeroed(int64_t size);

// Logs the histogram method's exit ("blank_page out" and the milliseconds since its timer
// started, with the result) and returns the result. The caller has freed the method's buffers.
int32_t bpMethodExit(const BlankPageState& st, int32_t result);
