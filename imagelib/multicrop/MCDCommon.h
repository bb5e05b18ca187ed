// What every function of the multi-document crop and deskew shares: its log tiers with their
// entry, exit and time lines, the elapsed-time clock, zero-filled working blocks sized in 64 bits,
// the page's pixel layout by scan mode and the guarded conversion of a double to int.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interface.h"
#include "PixtrelRecords.h"
#include "Public.h"

// ---- Log tiers: the entry and the list accessors, the page steps, the edge search, the line fit ----

// A tier's level, the prefix of its lines and its entry and exit formats, which take the function
// name, the function's tag, the source file name and the line.
struct McdLogTier {
  uint32_t level;
  const char* prefix;
  const char* in;
  const char* out;
};

constexpr McdLogTier kMcdTierEntry = {1, "", "\n=>In %s <%s>\n[%s:%d]  \n", "\n<=Out %s <%s>\n[%s:%d]  \n"};
constexpr McdLogTier kMcdTierList = {1, "", "\n=>In %s <%s> \n[%s:%d]  \n", "\n<=Out %s <%s> \n[%s:%d]  \n"};
constexpr McdLogTier kMcdTierStep = {2, "\t", "\n =>In %s <%s> \n [%s:%d]  \n",
                                     "\n <=Out %s <%s> \n [%s:%d]  \n"};
constexpr McdLogTier kMcdTierEdge = {3, "\t\t", "\n  =>In %s <%s> \n  [%s:%d]  \n",
                                     "\n  <=Out %s <%s> \n [%s:%d]  \n"};
constexpr McdLogTier kMcdTierFit = {4, "\t\t\t\t", "\n   =>In %s <%s> \n   [%s:%d]  \n",
                                    "\n   <=Out %s <%s> \n   [%s:%d]  \n"};

// The milliseconds since construction, as two GetTimeMs readings that start at 0 (both stay 0
// while the debug word is 0).
class McdClock {
 public:
  McdClock() { GetTimeMs(&start_); }
  long Elapsed() const;

 private:
  int32_t start_ = 0;
};

// One function's trace: the entry line when made; Out writes the exit line and the time line,
// Exit the exit line alone.
class McdTrace {
 public:
  McdTrace(const McdLogTier& tier, const char* function, const char* tag, const char* source, int line);
  void Out(int line) const;
  void Exit(int line) const;
  // "\n[%s:%d] Time=%ld ms\n" at the time level, with the tier's prefix.
  void Time(int line) const;
  const McdLogTier& tier() const { return tier_; }
  const char* source() const { return source_; }

 private:
  const McdLogTier& tier_;
  const char* function_;
  const char* tag_;
  const char* source_;
  McdClock clock_;
};

// ---- Working blocks ----

// The bytes of width x height pixels of bytesPerPixel bytes, formed in 64 bits; 0 when a factor is
// 0 or below.
uint64_t McdImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel);
// A zero-filled block from AllocMemory (flag 0x40), so that the host's hooks see it; null when it
// cannot be had, also when the size is beyond AllocMemory's 32 bits. A size of 0 gets one byte.
void* McdAllocZero(uint64_t bytes);
// count elements of T, zero-filled.
template <typename T>
T* McdAllocArray(uint64_t count) {
  if (count > UINT32_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(McdAllocZero(count * sizeof(T)));
}

// ---- The page's pixel layout ----

// The page's bytes per pixel and the bytes of its three colour channels by the low seven bits of
// InImage.ScanMode: 2 gray (the one byte three times), 4 RGB, 8 RGBX, 16 XRGB. Any other mode has
// 0 bytes per pixel, with the channels at 0, 1 and 2.
struct McdPixelLayout {
  int32_t bytes;
  int32_t channel[3];
};
McdPixelLayout McdLayoutOf(uint32_t scanMode);

// ---- Numbers ----

// Pi as the engine turns radians into degrees.
constexpr double kMcdPi = 3.141592653589793;

// trunc(v) into *out when it is a number within the range of int32_t; false otherwise.
bool McdTruncToInt(double v, int32_t* out);
