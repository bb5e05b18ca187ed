// The three filter engines: argument checks, the radius and strength of the kernel, the output
// buffer, the kernel run, and the kernel's code turned into the library's result and status.
#include "FFilter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FFilterLib.h"
#include "FInfoSettings.h"
#include "Public.h"

namespace {

// Selects the kernel pair and the strength formula in RunKernel; Filter also uses it to let
// unsharp masking run at level 0.
enum class Engine { kBlur, kSharpen, kUnsharp };

// The engines fill this by position from a braced list. Most fields are plain int32_t, so a
// reordering here that is not repeated in all three lists would still compile and swap values
// silently.
struct Arguments {
  const uint8_t* src;
  uint8_t** dst;
  int32_t bits, code, width, height, bytesPerLine, xRes, yRes;
  uint8_t level;
  int32_t* status;
};

// result is what the engine returns, status is what goes through the caller's pStatus. A result of
// 0 means success.
struct Outcome {
  int32_t result, status;
};

// Runs before any check, so pointers are printed as addresses and never dereferenced.
// F_WHERE(name) has to fill the three leading placeholders of each format.
void LogArguments(const char* name, const char* levelName, const Arguments& a) {
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In\n", F_WHERE(name));
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: pSrc=%p\n", F_WHERE(name), static_cast<const void*>(a.src));
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: pDst=%p\n", F_WHERE(name), static_cast<void*>(a.dst));
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: lBitsPerPixel=%d\n", F_WHERE(name), a.bits);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: lChannelSeq=%d\n", F_WHERE(name), a.code);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: lWidth=%d\n", F_WHERE(name), a.width);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: lHeight=%d\n", F_WHERE(name), a.height);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: lBytesPerLine=%d\n", F_WHERE(name), a.bytesPerLine);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: lXResolution=%d\n", F_WHERE(name), a.xRes);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: lYResolution=%d\n", F_WHERE(name), a.yRes);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: %s=%d\n", F_WHERE(name), levelName, a.level);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s In: pStatus=%p\n", F_WHERE(name), static_cast<void*>(a.status));
}

// The checks of the arguments, in their order; {0, 0} when the engine may go on.
Outcome Refusal(const Arguments& a) {
  if (!a.src || !a.dst) return {-4003, -1013};
  if (a.bits != 8 && a.bits != 24 && a.bits != 32) return {-4002, -1006};
  // Computed in 64 bits so that a huge width cannot wrap and pass as a short row. For example, 24
  // bits by 101 pixels needs 303 bytes.
  const int64_t row = (int64_t{a.bits} * a.width + 7) / 8;
  if (a.height < 1 || a.width < 1 || a.bytesPerLine < row) return {-4003, -1007};
  if (a.level > kFMaxLevel) return {-4003, -1007};
  if (a.code < 0 || a.code > 5) return {-4002, -1006};
  return {0, 0};
}

// Non-negative kernel codes all count as success. An unlisted negative code becomes the general
// result -4000, sharing status -1007 with a bad argument.
Outcome FromKernel(int32_t code) {
  if (code >= 0) return {0, 0};
  switch (code) {
    case kFNoMemory:
      return {-4001, -1012};
    case kFBadArgument:
      return {-4003, -1007};
    case kFUnsupported:
      return {-4002, -1006};
    default:
      return {-4000, -1007};
  }
}

size_t RowBytes(const Arguments& a) { return size_t(a.bits / 8) * size_t(a.width); }

// A new output holds no bytes the kernel leaves unwritten: zeros past the pixels of each row, and
// the source's fourth byte of 4-byte pixels where the kernel does not write it.
void PrepareNewOutput(const Arguments& a, uint8_t* out) {
  // Refusal has already ensured that bytesPerLine is at least the row, so this subtraction cannot
  // wrap.
  const size_t row = RowBytes(a), padding = size_t(a.bytesPerLine) - row;
  const bool fourth = a.bits == 32 && !FCodeHasFourBytes(a.code);
  for (int32_t y = 0; y < a.height; ++y) {
    const uint8_t* s = a.src + int64_t{y} * a.bytesPerLine;
    uint8_t* d = out + int64_t{y} * a.bytesPerLine;
    if (fourth)
      for (int32_t x = 0; x < a.width; ++x) d[4 * x + 3] = s[4 * x + 3];
    memset(d + row, 0, padding);
  }
}

// Blur and sharpen at level 0: the rows are copied with their padding, except the last row's
// padding, which may lie past the end of the host's page.
void CopyRows(const Arguments& a, uint8_t* out) {
  // In-place output already holds the result at level 0.
  if (out == a.src) return;
  for (int32_t y = 0; y < a.height; ++y) {
    // With 10 pixels of 24 bits in 32-byte lines, every row copies 32 bytes but the last copies
    // 30.
    const size_t bytes = y + 1 < a.height ? size_t(a.bytesPerLine) : RowBytes(a);
    memmove(out + int64_t{y} * a.bytesPerLine, a.src + int64_t{y} * a.bytesPerLine, bytes);
  }
}

int32_t RunKernel(Engine engine, const Arguments& a, int32_t radius, uint8_t* out) {
  const int32_t channels = a.bits / 8, level = a.level;
  const bool one = channels == 1;
  switch (engine) {
    case Engine::kBlur: {
      // The strength grows by 6 per level from a base of 10: level 3 gives 28.
      const uint32_t strength = uint32_t(6 * level + 10);
      // The multi-channel kernel also takes 4-byte pixels, told apart by the channels argument.
      // Source and output share one row length.
      return (one ? PXFBlur_8u_C1 : PXFBlur_8u_C3)(a.src, out, a.code, 8, channels, a.width, a.height,
                                                   a.bytesPerLine, a.bytesPerLine, kFKernelSmooth, radius,
                                                   strength);
    }
    case Engine::kSharpen: {
      const uint32_t amount = uint32_t(25 * level);
      return (one ? PXFSharpen_8u_C1 : PXFSharpen_8u_C3)(a.src, out, a.code, 8, channels, a.width, a.height,
                                                         a.bytesPerLine, a.bytesPerLine, kFKernelSmooth,
                                                         radius, amount);
    }
    case Engine::kUnsharp: {
      // The product is divided as an integer, so level 2 gives 10 / 3 = 3 and a threshold of 25.
      // Higher levels lower the threshold while the amount stays 80; level 0 gives threshold 28
      // and amount 0.
      const int32_t threshold = 28 - 5 * level / 3, amount = level == 0 ? 0 : 80;
      return (one ? PXFUnsharpMask_8u_C1 : PXFUnsharpMask_8u_C3)(a.src, out, a.code, 8, channels, a.width,
                                                                 a.height, a.bytesPerLine, a.bytesPerLine,
                                                                 kFKernelSmooth, radius, threshold, amount);
    }
  }
  // Reached only by a value outside the enumerators; FromKernel turns it into -4003.
  return kFBadArgument;
}

// Steps 3 to 12 of every engine: *allocated tells whether the output is the engine's own.
Outcome Filter(Engine engine, const Arguments& a, bool* allocated) {
  const Outcome refused = Refusal(a);
  if (refused.result) return refused;
  const int32_t radius = FRadiusOfResolution(a.xRes, a.yRes);
  // A buffer supplied by the caller is used as it stands, without preparation, and must have room
  // for the rows.
  if (!*a.dst) {
    const uint64_t bytes = uint64_t(a.height) * uint64_t(a.bytesPerLine);
    // The allocator takes a 32-bit size, so 70000 rows of 70000 bytes are refused here rather than
    // truncated by the cast below.
    if (bytes > UINT32_MAX) return {-4001, -1012};
    uint8_t* block = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(bytes), 0));
    if (!block) return {-4001, -1012};
    *a.dst = block;
    *allocated = true;
    // Must come before the copy or kernel, since the block was requested without kPXAllocZero.
    // After a level 0 copy, the last row's padding still holds these zeros.
    PrepareNewOutput(a, block);
  }
  // Unsharp masking has no shortcut: at level 0 its kernel still runs, with amount 0.
  if (a.level == 0 && engine != Engine::kUnsharp) {
    CopyRows(a, *a.dst);
    return {0, 0};
  }
  return FromKernel(RunKernel(engine, a, radius, *a.dst));
}

int32_t RunEngine(Engine engine, const char* name, const char* levelName, const Arguments& a) {
  LogArguments(name, levelName, a);
  // Without a status pointer nothing is filtered or allocated.
  if (!a.status) return -4003;
  bool allocated = false;
  const Outcome o = Filter(engine, a, &allocated);
  if (o.result != 0) {
    // Only a block made by this call is released and its pointer reset to null; a caller's buffer
    // is left in place after a failure.
    if (allocated) {
      FreeMemory(*a.dst);
      *a.dst = nullptr;
    }
    // A null pDst is itself one of the refused arguments, so it can arrive here.
    if (a.dst)
      LogMessage(kFLogEngine, "", "", "[%s:%d] %s Out: *pDst=%p\n", F_WHERE(name),
                 static_cast<void*>(*a.dst));
  }
  *a.status = o.status;
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s Out: *pStatus=%d\n", F_WHERE(name), o.status);
  LogMessage(kFLogEngine, "", "", "[%s:%d] %s MSGOut: %d\n", F_WHERE(name), o.result);
  return o.result;
}

}  // namespace

// Takes the mean resolution divided by 200, rounded up, plus 2, capped at kFMaxRadius. Before the
// cap, 200 by 200 gives 3 and 300 by 300 gives 499 / 200 = 2, hence 4.
int32_t FRadiusOfResolution(int32_t xResolution, int32_t yResolution) {
  int64_t q = ((int64_t{xResolution} + yResolution) >> 1) + 199;
  q /= 200;
  // Zero or negative resolutions are not refused; they end up with the smallest quotient, 1.
  if (q <= 0) q = 1;
  return q + 2 > kFMaxRadius ? kFMaxRadius : static_cast<int32_t>(q + 2);
}

int32_t fBlur(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
              int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
              uint8_t byFilter, int32_t* pStatus) {
  // __func__ is taken here so that the log names the public function rather than RunEngine.
  return RunEngine(Engine::kBlur, __func__, "byFilter",
                   {pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution,
                    lYResolution, byFilter, pStatus});
}

int32_t fSharpen(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq,
                 int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution,
                 int32_t lYResolution, uint8_t byFilter, int32_t* pStatus) {
  return RunEngine(Engine::kSharpen, __func__, "byFilter",
                   {pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution,
                    lYResolution, byFilter, pStatus});
}

int32_t fUnsharpMask(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq,
                     int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution,
                     int32_t lYResolution, uint8_t bySensitivity, int32_t* pStatus) {
  return RunEngine(Engine::kUnsharp, __func__, "bySensitivity",
                   {pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution,
                    lYResolution, bySensitivity, pStatus});
}
