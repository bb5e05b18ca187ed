// The multi-document crop and deskew's shared pieces: trace lines, clock, working blocks, pixel
// layouts and the guarded truncation.
#include "MCDCommon.h"

#include <cmath>

long McdClock::Elapsed() const {
  int32_t now = 0;
  GetTimeMs(&now);
  // The readings are the clock's low 32 bits: their difference is taken modulo 2^32.
  return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start_)));
}

McdTrace::McdTrace(const McdLogTier& tier, const char* function, const char* tag, const char* source,
                   int line)
    : tier_(tier), function_(function), tag_(tag), source_(source) {
  LogMessage(tier_.level, "", tier_.prefix, tier_.in, function_, tag_, source_, line);
}

void McdTrace::Out(int line) const {
  Exit(line);
  Time(line);
}

void McdTrace::Exit(int line) const {
  LogMessage(tier_.level, "", tier_.prefix, tier_.out, function_, tag_, source_, line);
}

void McdTrace::Time(int line) const {
  LogMessage(kPXLogTime, "", tier_.prefix, "\n[%s:%d] Time=%ld ms\n", source_, line, clock_.Elapsed());
}

uint64_t McdImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel) {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  // Each factor is below 2^31, so the product of the first two fits; the third may not.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t bytes = static_cast<uint64_t>(bytesPerPixel);
  return pixels > UINT64_MAX / bytes ? UINT64_MAX : pixels * bytes;
}

void* McdAllocZero(uint64_t bytes) {
  if (bytes > UINT32_MAX) return nullptr;
  return AllocMemory(nullptr, bytes == 0 ? 1u : static_cast<uint32_t>(bytes), kPXAllocZero);
}

McdPixelLayout McdLayoutOf(uint32_t scanMode) {
  switch (scanMode & 0x7F) {
    case 2:
      return {1, {0, 0, 0}};
    case 4:
      return {3, {0, 1, 2}};
    case 8:
      return {4, {0, 1, 2}};
    case 16:
      return {4, {1, 2, 3}};
    default:
      return {0, {0, 1, 2}};
  }
}

bool McdTruncToInt(double v, int32_t* out) {
  // The range test is false for NaN as well.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}
