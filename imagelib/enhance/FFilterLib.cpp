// The filter kernels and their dispatchers: each kernel streams its image through the row
// convolution of FInfoSettings (the sample planes of a row in, the smoothed planes out) and
// applies its per-pixel rule to each finished row, so that only a few rows are held at a time
// and the destination may be the source.
#include "FFilterLib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FInfoSettings.h"
#include "FVectors.h"
#include "Public.h"

namespace {

enum class Kind { kBlur, kSharpen, kUnsharp, kUnblur };

// One call of a kernel, its values widened so that every range check sees them as given.
struct Request {
  Kind kind;
  bool colour;  // a colour kernel (3 or 4 channels) rather than a one-channel one
  const uint8_t* src;
  uint8_t* dst;
  int32_t code, bits, channels, width, height, srcLine, dstLine, type, radius;
  int64_t amount;  // the strength of the blur
  int32_t threshold;
};

// The per-pixel rule: w = amount x 4096 / 100 (12 fraction bits), the threshold of the masks.
struct Rule {
  Kind kind;
  int32_t w, threshold;
};

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// s the sample, b the smoothed sample; pass the outcome of the difference test of the masks.
inline uint8_t Apply(const Rule& r, int32_t s, int32_t b, bool pass) {
  switch (r.kind) {
    case Kind::kBlur: {
      const int32_t v = (b * r.w + s * (4096 - r.w) + 2048) >> 12;
      return static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    case Kind::kSharpen:
      return Clamp255(s + ((r.w * (s - b) + 2048) >> 12));
    case Kind::kUnsharp:
      return pass ? Clamp255(s + (((s - b) * r.w + 2048) >> 12)) : static_cast<uint8_t>(s);
    case Kind::kUnblur: {
      if (!pass) return static_cast<uint8_t>(s);
      const int32_t v = b * r.w + s * (4096 - r.w) + 2048;
      return v < 0 ? 0 : Clamp255(v >> 12);
    }
  }
  return static_cast<uint8_t>(s);
}

// The difference test on |d| (or the sum over the colour bytes) against limit.
inline bool Passes(Kind kind, int32_t difference, int32_t limit) {
  return kind == Kind::kUnsharp ? difference >= limit : kind == Kind::kUnblur ? difference < limit : true;
}

}  // namespace

#if defined(__SSE2__)
// The rules with 128-bit and with 256-bit vectors, from one text.
namespace fsse2 {
#include "FFilterLibRows.inc"
}  // namespace fsse2
F_AVX2_BEGIN
namespace favx2 {
#include "FFilterLibRows.inc"
}  // namespace favx2
F_AVX2_END
#endif

namespace {

// The rule over n samples of planes rows (1, or the three colour planes of code 0, which share
// each pixel's difference test): vector code for whole vectors, then one sample at a time. The
// inputs have room past n; the outputs need not.
void RuleRows(const Rule& r, int32_t limit, const uint8_t* const* s, const uint8_t* const* b,
              uint8_t* const* out, int32_t planes, int32_t n) {
  int32_t done = 0;
#if defined(__SSE2__)
  const int32_t level = FVectorLevel();
  const int32_t step = level == 2 ? 16 : 8;
  done = level == 0 ? 0 : n / step * step;
  if (level == 2) favx2::RuleRows(r.kind, r.w, limit, s, b, out, planes, size_t(done));
  if (level == 1) fsse2::RuleRows(r.kind, r.w, limit, s, b, out, planes, size_t(done));
#endif
  for (int32_t x = done; x < n; ++x) {
    int32_t difference = 0;
    for (int32_t p = 0; p < planes; ++p) difference += abs(int32_t{s[p][x]} - b[p][x]);
    const bool pass = Passes(r.kind, difference, limit);
    for (int32_t p = 0; p < planes; ++p) out[p][x] = Apply(r, s[p][x], b[p][x], pass);
  }
}

// ---- Where the rows come from and go ----

// One-channel images.
class GraySource : public FRowSource {
 public:
  explicit GraySource(const Request& r) : r_(r) {}
  void Fetch(int32_t y, uint8_t* const* planes) override {
    memcpy(planes[0], r_.src + int64_t{y} * r_.srcLine, size_t(r_.width));
  }

 private:
  const Request& r_;
};

class GraySink : public FRowSink {
 public:
  GraySink(const Request& r, const Rule& rule) : r_(r), rule_(rule) {}
  void Put(int32_t y, const uint8_t* const* convolved, const uint8_t* const* fetched) override {
    uint8_t* out = r_.dst + int64_t{y} * r_.dstLine;
    RuleRows(rule_, rule_.threshold, fetched, convolved, &out, 1, r_.width);
  }

 private:
  const Request& r_;
  Rule rule_;
};

// Colour code 0: bytes 0, 1 and 2 of each pixel as three planes.
class ColourSource : public FRowSource {
 public:
  explicit ColourSource(const Request& r) : r_(r) {}
  void Fetch(int32_t y, uint8_t* const* planes) override {
    static const int32_t kBytes[3] = {0, 1, 2};
    FSplitPixels(r_.src + int64_t{y} * r_.srcLine, r_.channels, kBytes, planes, r_.width);
  }

 private:
  const Request& r_;
};

// The masks test each pixel once, on the sum of its three differences against the threshold
// times the channel count; the three bytes follow that outcome.
class ColourSink : public FRowSink {
 public:
  ColourSink(const Request& r, const Rule& rule, uint8_t* scratch) : r_(r), rule_(rule) {
    const size_t room = FRowRoom(r.width);
    for (int c = 0; c < 3; ++c) rows_[c] = scratch + c * room;
  }
  void Put(int32_t y, const uint8_t* const* convolved, const uint8_t* const* fetched) override {
    static const int32_t kBytes[3] = {0, 1, 2};
    RuleRows(rule_, rule_.threshold * r_.channels, fetched, convolved, rows_, 3, r_.width);
    FMergePixels(rows_, r_.channels, kBytes, -1, r_.dst + int64_t{y} * r_.dstLine, r_.width);
  }

 private:
  const Request& r_;
  Rule rule_;
  uint8_t* rows_[3];
};

// Codes 1-5: Y, Cb and Cr planes; Y alone is smoothed, and the pixel is made again from the new Y
// and the unchanged Cb and Cr.
class LumaSource : public FRowSource {
 public:
  explicit LumaSource(const Request& r) : r_(r), layout_(FLayoutOfCode(r.code)) {}
  void Fetch(int32_t y, uint8_t* const* planes) override {
    FRowToYCbCr(r_.src + int64_t{y} * r_.srcLine, r_.channels, layout_, r_.width, planes[0], planes[1],
                planes[2]);
  }

 private:
  const Request& r_;
  FChannelLayout layout_;
};

class LumaSink : public FRowSink {
 public:
  LumaSink(const Request& r, const Rule& rule, uint8_t* scratch)
      : r_(r),
        rule_(rule),
        luma_(scratch),
        rgb_(scratch + FRowRoom(r.width)),
        layout_(FLayoutOfCode(r.code)) {}
  void Put(int32_t y, const uint8_t* const* convolved, const uint8_t* const* fetched) override {
    RuleRows(rule_, rule_.threshold, fetched, convolved, &luma_, 1, r_.width);
    FRowFromYCbCr(luma_, fetched[1], fetched[2], r_.width, r_.channels, layout_,
                  r_.dst + int64_t{y} * r_.dstLine, rgb_);
  }

 private:
  const Request& r_;
  Rule rule_;
  uint8_t* luma_;
  uint8_t* rgb_;
  FChannelLayout layout_;
};

// ---- The kernels ----

bool ValuesInRange(const Request& r) {
  const int64_t top = r.kind == Kind::kBlur ? 100 : 400;
  if (r.amount < 0 || r.amount > top) return false;
  if (r.kind == Kind::kUnsharp || r.kind == Kind::kUnblur) return r.threshold >= 0 && r.threshold <= 256;
  return true;
}

bool KernelInRange(const Request& r) {
  return (r.type == kFKernelBox || r.type == kFKernelSmooth) && r.radius >= 1 && r.radius <= kFMaxRadius;
}

int32_t OneChannelRefusal(const Request& r) {
  if (!r.src || !r.dst || r.channels != 1 || r.bits != 8) return kFBadArgument;
  if (r.height < 1 || r.width < 1 || r.srcLine < 1 || r.dstLine < 1) return kFBadArgument;
  if (r.srcLine < r.width || r.dstLine < r.width) return kFBadArgument;
  if (!KernelInRange(r) || !ValuesInRange(r)) return kFBadArgument;
  return 0;
}

int32_t ColourRefusal(const Request& r) {
  if (!r.src || !r.dst || r.bits != 8 || (r.channels != 3 && r.channels != 4)) return kFBadArgument;
  if (r.width < 1 || r.height < 1 || r.srcLine < 1 || r.dstLine < 1) return kFBadArgument;
  const int64_t row = int64_t{r.channels} * r.width;
  if (r.srcLine < row || r.dstLine < row || r.code < 0 || r.code > 5) return kFBadArgument;
  // A 4-byte code on 3-byte pixels would write the next pixel's first byte and past the row.
  if (r.channels == 3 && FCodeHasFourBytes(r.code)) return kFBadArgument;
  if (!KernelInRange(r) || !ValuesInRange(r)) return kFBadArgument;
  return 0;
}

void CopyPixelRows(const Request& r, int32_t rowBytes) {
  if (r.src == r.dst) return;
  for (int32_t y = 0; y < r.height; ++y)
    memmove(r.dst + int64_t{y} * r.dstLine, r.src + int64_t{y} * r.srcLine, size_t(rowBytes));
}

int32_t Filter(const Request& r) {
  const bool colour = r.colour;
  const int32_t refusal = colour ? ColourRefusal(r) : OneChannelRefusal(r);
  if (refusal) return refusal;
  if (r.amount == 0) {
    CopyPixelRows(r, r.channels * r.width);
    return kFDone;
  }
  int32_t kernel[kFMaxKernelWeights];
  int32_t kw = 0, kh = 0, count = 0;
  const int32_t built = fGetFixedFilter(kernel, &kw, &kh, &count, r.type, r.radius, kFWeightBits);
  if (built < 0 || kw == 0 || kh == 0 || count == 0) return built;
  const Rule rule{r.kind, static_cast<int32_t>(r.amount * 4096 / 100), r.threshold};
  const bool luma = colour && r.code != 0;
  FConvolver convolver;
  const int32_t prepared =
      convolver.Prepare(kernel, kw, kh, count, kFWeightBits, r.width, r.height, colour ? 3 : 1,
                        luma     ? 1
                        : colour ? 3
                                 : 1);
  if (prepared != kFDone) return prepared;
  if (!colour) {
    GraySource source(r);
    GraySink sink(r, rule);
    convolver.Run(source, sink);
    return kFDone;
  }
  // The colour sinks' rows: the rule's three planes, or the new luminance and the three colour
  // planes made from it.
  uint64_t room = FRowRoom(r.width), scratchBytes = room * 4;
  if (scratchBytes > UINT32_MAX) return kFNoMemory;
  uint8_t* scratch = static_cast<uint8_t*>(SysAllocMemory(nullptr, static_cast<uint32_t>(scratchBytes), 0));
  if (!scratch) return kFNoMemory;
  if (!luma) {
    ColourSource source(r);
    ColourSink sink(r, rule, scratch);
    convolver.Run(source, sink);
  } else {
    LumaSource source(r);
    LumaSink sink(r, rule, scratch);
    convolver.Run(source, sink);
  }
  SysFreeMemory(scratch);
  return kFDone;
}

// Logs the kernel's entry and result around the work.
int32_t Logged(const char* name, const Request& r) {
  LogMessage(kFLogKernel, "", "", "[%s:%d] %s In\n", F_WHERE(name));
  const int32_t result = Filter(r);
  LogMessage(kFLogKernel, "", "", "[%s:%d] %s MSGOut: %d\n", F_WHERE(name), result);
  return result;
}

// A dispatcher: -4 for what no kernel takes, else the one-channel or colour kernel with bits 8.
template <typename Kernel, typename... Own>
int32_t Dispatch(const char* name, Kernel one, Kernel colour, const uint8_t* src, uint8_t* dst, int32_t code,
                 int32_t bits, int32_t channels, int32_t width, int32_t height, int32_t srcBytesPerLine,
                 int32_t dstBytesPerLine, int32_t flag, int32_t limit, int32_t type, int32_t radius,
                 Own... own) {
  LogMessage(kFLogKernel, "", "", "[%s:%d] %s In\n", F_WHERE(name));
  int32_t result = kFUnsupported;
  const bool supported =
      bits == 8 && (channels == 1 || channels == 3 || channels == 4) && !(flag != 0 && limit >= width);
  if (supported)
    result = (channels == 1 ? one : colour)(src, dst, code, 8, channels, width, height, srcBytesPerLine,
                                            dstBytesPerLine, type, radius, own...);
  LogMessage(kFLogKernel, "", "", "[%s:%d] %s MSGOut: %d\n", F_WHERE(name), result);
  return result;
}

}  // namespace

int32_t PXFBlur_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                      int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                      int32_t type, int32_t radius, uint32_t strength) {
  return Logged(__func__, {Kind::kBlur, false, src, dst, code, bits, channels, width, height, srcBytesPerLine,
                           dstBytesPerLine, type, radius, int64_t{strength}, 0});
}

int32_t PXFBlur_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                      int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                      int32_t type, int32_t radius, uint32_t strength) {
  return Logged(__func__, {Kind::kBlur, true, src, dst, code, bits, channels, width, height, srcBytesPerLine,
                           dstBytesPerLine, type, radius, int64_t{strength}, 0});
}

int32_t PXFSharpen_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                         int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                         int32_t type, int32_t radius, uint32_t amount) {
  return Logged(__func__, {Kind::kSharpen, false, src, dst, code, bits, channels, width, height,
                           srcBytesPerLine, dstBytesPerLine, type, radius, int64_t{amount}, 0});
}

int32_t PXFSharpen_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                         int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                         int32_t type, int32_t radius, uint32_t amount) {
  return Logged(__func__, {Kind::kSharpen, true, src, dst, code, bits, channels, width, height,
                           srcBytesPerLine, dstBytesPerLine, type, radius, int64_t{amount}, 0});
}

int32_t PXFUnsharpMask_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                             int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                             int32_t type, int32_t radius, int32_t threshold, int32_t amount) {
  return Logged(__func__, {Kind::kUnsharp, false, src, dst, code, bits, channels, width, height,
                           srcBytesPerLine, dstBytesPerLine, type, radius, amount, threshold});
}

int32_t PXFUnsharpMask_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                             int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                             int32_t type, int32_t radius, int32_t threshold, int32_t amount) {
  return Logged(__func__, {Kind::kUnsharp, true, src, dst, code, bits, channels, width, height,
                           srcBytesPerLine, dstBytesPerLine, type, radius, amount, threshold});
}

int32_t PXFUnblurMask_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                            int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                            int32_t type, int32_t radius, int32_t threshold, int32_t amount) {
  return Logged(__func__, {Kind::kUnblur, false, src, dst, code, bits, channels, width, height,
                           srcBytesPerLine, dstBytesPerLine, type, radius, amount, threshold});
}

int32_t PXFUnblurMask_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                            int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                            int32_t type, int32_t radius, int32_t threshold, int32_t amount) {
  return Logged(__func__, {Kind::kUnblur, true, src, dst, code, bits, channels, width, height,
                           srcBytesPerLine, dstBytesPerLine, type, radius, amount, threshold});
}

int32_t PXFBlur(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels, int32_t width,
                int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine, int32_t flag,
                int32_t /*unused*/, int32_t limit, int32_t type, int32_t radius, uint32_t strength) {
  return Dispatch(__func__, PXFBlur_8u_C1, PXFBlur_8u_C3, src, dst, code, bits, channels, width, height,
                  srcBytesPerLine, dstBytesPerLine, flag, limit, type, radius, strength);
}

int32_t PXFSharpen(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                   int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                   int32_t flag, int32_t /*unused*/, int32_t limit, int32_t type, int32_t radius,
                   uint32_t amount) {
  return Dispatch(__func__, PXFSharpen_8u_C1, PXFSharpen_8u_C3, src, dst, code, bits, channels, width, height,
                  srcBytesPerLine, dstBytesPerLine, flag, limit, type, radius, amount);
}

int32_t PXFUnsharpMask(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                       int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                       int32_t flag, int32_t /*unused*/, int32_t limit, int32_t type, int32_t radius,
                       int32_t threshold, int32_t amount) {
  return Dispatch(__func__, PXFUnsharpMask_8u_C1, PXFUnsharpMask_8u_C3, src, dst, code, bits, channels, width,
                  height, srcBytesPerLine, dstBytesPerLine, flag, limit, type, radius, threshold, amount);
}

int32_t PXFUnblurMask(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                      int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                      int32_t flag, int32_t /*unused*/, int32_t limit, int32_t type, int32_t radius,
                      int32_t threshold, int32_t amount) {
  return Dispatch(__func__, PXFUnblurMask_8u_C1, PXFUnblurMask_8u_C3, src, dst, code, bits, channels, width,
                  height, srcBytesPerLine, dstBytesPerLine, flag, limit, type, radius, threshold, amount);
}
