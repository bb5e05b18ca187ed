// Colour drop-out and keep: pixel routines on one row skeleton, and the two workers on one flow.
#include "AdvColorDrop.h"

#include <algorithm>
#include <cstring>

#include "BPstatistics.h"
#include "GrayDocument.h"
#include "Public.h"
#include "lThreshold.h"

// Turns a colour page into a gray or one-bit page while dropping, or keeping, one chosen colour.
// DoAdvColorDrop and DoAdvColorKeep both enter RunWorker, which picks gray output, a fixed
// threshold or a dynamic threshold from the output settings. The gray and BW routines choose a
// pixel rule by filter mode and ForEachRow applies it to the page; custom mode judges pixels by
// the hue, saturation and value computed here. The NIDATA record carries settings and sizes
// between the steps, so output sizes are set before a routine runs, and fields borrowed for nested
// calls are put back afterwards.
DropHsv DropPixelHsv(uint8_t r, uint8_t g, uint8_t b) {
  const int32_t R = r, G = g, B = b;
  if (G < R) {
    if (G < B) {
      if (R < B) return {240 + 60 * (R - G) / (B - G), 100 * (B - G) / B, 100 * B / 255};
      // Red is largest here, or ties with blue. The division truncates, so 255, 0, 1 gives 360 - 0
      // = 360: hues run from 0 to 360 inclusive.
      return {360 - 60 * (B - G) / (R - G), 100 * (R - G) / R, 100 * R / 255};
    }
    // The divisor in each branch is the largest byte minus the smallest, which the comparisons
    // keep above zero. For 200, 100, 50: hue 60 * 50 / 150 = 20, saturation 100 * 150 / 200 = 75,
    // value 100 * 200 / 255 = 78.
    return {60 * (G - B) / (R - B), 100 * (R - B) / R, 100 * R / 255};
  }
  if (B < R) return {120 - 60 * (R - B) / (G - B), 100 * (G - B) / G, 100 * G / 255};
  if (B < G) return {120 + 60 * (B - R) / (G - R), 100 * (G - R) / G, 100 * G / 255};
  // At this point blue is at least green and green at least red, so blue equal to red means three
  // equal bytes. Without this case the last line would divide by zero for every gray pixel.
  if (B == R) return {0, 0, 100 * R / 255};
  return {240 - 60 * (G - R) / (B - R), 100 * (B - R) / B, 100 * B / 255};
}

// A hue below the tolerance has its band moved up a full turn so that the lower end is not
// negative: hue 5 with tolerance 10 gives 355 to 375, while hue 20 gives 10 to 30.
DropBand DropHueBand(int32_t Hd, int32_t t) {
  if (Hd < t) return {Hd - t + 360, Hd + t + 360, t};
  return {Hd - t, Hd + t, t};
}

namespace {

// A record field by value (packed fields cannot bind to references), negatives as 0.
int32_t NonNegative(int32_t v) { return v < 0 ? 0 : v; }

constexpr uint32_t kDropLog = 1;
constexpr uint8_t kModeXrgb = 0x10;
constexpr uint8_t kModePlain = 0;
// Any mode other than 0 and 4 is handled as a channel mode.
constexpr uint8_t kModeCustom = 4;

// The weights add up to ten, so the result stays within 0 to 255 and can index a 256-entry table:
// 200, 100, 50 gives 1250 / 10 = 125.
int32_t Luma(const uint8_t* p) { return (3 * p[0] + 6 * p[1] + p[2]) / 10; }

// What a routine reads of its group of the record.
struct GroupSettings {
  uint8_t mode, margin, dropR, dropG, dropB, tolerance;
};
GroupSettings GraySettings(const NIDATA* pNi) {
  const NIOutGray& g = pNi->OutImage.Gray;
  return {g.ColorFilter, g.DropThreshold, g.DropR, g.DropG, g.DropB, g.DropTolerance};
}
// Only the fixed-threshold routine reads the BW group this way; the dynamic path copies the same
// fields into the gray group, where GraySettings picks them up.
GroupSettings BWSettings(const NIDATA* pNi) {
  const NIOutBW& b = pNi->OutImage.BW;
  return {b.ColorFilter, b.DropThreshold, b.DropR, b.DropG, b.DropB, b.DropTolerance};
}

// The drop colour of a custom-mode call: its HSV, band, and the raw byte that a fully saturated,
// fully bright colour without tolerance selects (-1: none, the HSV rule decides).
struct Custom {
  DropHsv d;
  DropBand band;
  int32_t rawByte;
};
Custom CustomOf(const GroupSettings& s) {
  LogMessage(kDropLog, "", "", "[%s:%d] %s DropR=%d, DropG=%d, DropB=%d, DropTolerance=%d\n", PX_WHERE,
             s.dropR, s.dropG, s.dropB, s.tolerance);
  Custom c{DropPixelHsv(s.dropR, s.dropG, s.dropB), {}, -1};
  c.band = DropHueBand(c.d.H, s.tolerance);
  // Saturation 100 needs a zero byte and value 100 needs a 255 byte. Truncated hues let near-pure
  // colours in as well: 255, 4, 0 still has hue 0 and selects byte 0.
  if (c.d.S == 100 && c.d.V == 100 && s.tolerance == 0)
    c.rawByte = c.d.H == 0 ? 0 : c.d.H == 120 ? 1 : c.d.H == 240 ? 2 : -1;
  return c;
}

// The channel of a channel drop-out mode: 1 byte 0, 2 byte 1, any other byte 2.
int32_t ChannelOf(uint8_t mode) { return mode == 1 ? 0 : mode == 2 ? 1 : 2; }
// The channel must beat both others by more than the margin. With margin 30, byte 0 of 200, 160,
// 150 stands out by 40 and 50, but 200, 170, 100 fails because 30 is not above 30.
bool ChannelStandsOut(const uint8_t* p, int32_t c, int32_t margin) {
  const int32_t a = p[(c + 1) % 3], b = p[(c + 2) % 3];
  return p[c] - a > margin && p[c] - b > margin;
}

// Runs convert(pixel) over the first min(P, width) pixels of each source row into rows of width
// bytes, the rest of each output row 255.
template <class Convert>
void ForEachRow(const uint8_t* src, uint8_t* out, const NIDATA* pNi, int32_t width, Convert convert) {
  const NIInImage& in = pNi->InImage;
  const int32_t step = in.BitsPerPixel == 24 ? 3 : 4;
  // The unused byte comes first in this layout. Moving the base once shifts every row, so p[0] to
  // p[2] are the colour bytes, and the last pixel's reads still end inside its own four bytes.
  if (step == 4 && (in.ScanMode & kModeXrgb)) ++src;
  // Limits the loop to whole pixels present in the source row. 100 bytes at step 3 hold 33 pixels,
  // so an output width of 40 leaves 7 bytes to be filled with 255.
  const int32_t n = std::max(0, std::min(in.BytesPerLine / step, width));
  for (int32_t y = 0; y < pNi->OutImage.ImageHeight; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * in.BytesPerLine;
    uint8_t* d = out + static_cast<ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < n; ++x, s += step) d[x] = convert(s);
    if (width > n) memset(d + n, 255, static_cast<size_t>(width - n));
  }
}

enum class Routine { DropGray, KeepGray, DropBW, KeepBW };
const char* NameOf(Routine r) {
  // Indexed by the value of Routine, so the names must stay in the order of the enumerators.
  static const char* const kNames[] = {"DropOutGray", "KeepOnGray", "DropOutBW", "KeepOnBW"};
  return kNames[static_cast<int>(r)];
}

void LogEntry(Routine r, const NIDATA* pNi, const GroupSettings& s) {
  LogMessage(kDropLog, "", "",
             "[%s:%d] %s In: OutMode=%d, ColorFilter=%d, DropThreshold=%d, ImageHeight=%d\n", __FILE_NAME__,
             __LINE__, NameOf(r), pNi->OutImage.OutMode, s.mode, s.margin, pNi->OutImage.ImageHeight);
}
int32_t LogExit(Routine r, int32_t result) {
  LogMessage(kDropLog, "", "", "[%s:%d] %s Out, return=%d\n", __FILE_NAME__, __LINE__, NameOf(r), result);
  return result;
}

// Writes one byte per pixel in rows of InImage.Pixel bytes, for OutImage.ImageHeight rows, which
// the caller must have set. It has no failing path and returns 0.
int32_t GrayRoutine(Routine r, const uint8_t* src, uint8_t* dst, NIDATA* pNi) {
  const GroupSettings s = GraySettings(pNi);
  LogEntry(r, pNi, s);
  const NIOutGray& g = pNi->OutImage.Gray;
  uint8_t table[256];
  // Stretches the tones below the background level over the full range and turns the rest white:
  // at level 200, 100 becomes 127 and 200 becomes 255. Level 0 never reaches the division, and
  // level 255 leaves each value as it is.
  for (int32_t i = 0; i < 256; ++i)
    table[i] = static_cast<uint8_t>(i < g.BackgroundLevel ? i * 255 / g.BackgroundLevel : 255);
  const uint8_t fill = g.BackgroundColor;
  const int32_t width = pNi->InImage.Pixel;
  if (s.mode == kModePlain) {
    ForEachRow(src, dst, pNi, width, [&](const uint8_t* p) { return table[Luma(p)]; });
  } else if (s.mode != kModeCustom) {
    const int32_t c = ChannelOf(s.mode), margin = s.margin;
    ForEachRow(src, dst, pNi, width, [&](const uint8_t* p) {
      return ChannelStandsOut(p, c, margin) ? uint8_t{255} : table[Luma(p)];
    });
  } else {
    const Custom cu = CustomOf(s);
    if (cu.rawByte >= 0) {
      const int32_t k = cu.rawByte;
      // The chosen byte is copied without the table. For a pure red drop colour, red ink and white
      // paper both give 255, while black stays 0.
      ForEachRow(src, dst, pNi, width, [&](const uint8_t* p) { return p[k]; });
    } else if (r == Routine::DropGray) {
      // A gray drop colour keeps the dark pixels whatever their hue.
      const bool keepDark = cu.d.S <= 4;
      ForEachRow(src, dst, pNi, width, [&](const uint8_t* p) {
        const DropHsv h = DropPixelHsv(p[0], p[1], p[2]);
        // Gray pixels have hue 0, as does a drop colour of three equal bytes, so hue alone cannot
        // separate black text from light gray. With a nearly gray drop colour, a value up to 59,
        // meaning a largest byte up to 152, therefore goes through the table instead of being
        // filled.
        return cu.band.Holds(h.H) && !(keepDark && h.V <= 59) ? fill : table[Luma(p)];
      });
    } else {
      ForEachRow(src, dst, pNi, width, [&](const uint8_t* p) {
        const DropHsv h = DropPixelHsv(p[0], p[1], p[2]);
        // Dark pixels are kept beside the chosen hue, so black text survives: a largest byte up to
        // 50 is enough, and up to 101 if saturation is at most 39.
        return cu.band.Holds(h.H) || h.V <= 19 || (h.V <= 39 && h.S <= 39) ? table[Luma(p)] : fill;
      });
    }
  }
  return LogExit(r, 0);
}

// Works in two steps: each rule fills a temporary image with one byte per output bit, then Gray2BW
// packs it into dst.
int32_t BWRoutine(Routine r, const uint8_t* src, uint8_t* dst, NIDATA* pNi) {
  const GroupSettings s = BWSettings(pNi);
  LogEntry(r, pNi, s);
  const NIOutBW& bw = pNi->OutImage.BW;
  // The width follows the packed row, not the page. With 10 bytes per line and 77 source pixels
  // the rows are 80 wide, and ForEachRow sets the last 3 to 255.
  const int32_t width = bw.BytesPerLine * 8, rows = NonNegative(pNi->OutImage.ImageHeight);
  const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(rows);
  // The product is formed in 64 bits and checked before it is narrowed, so an oversized page
  // cannot wrap to a small buffer. At least one byte is requested, so an empty page is not taken
  // for a failed allocation.
  uint8_t* work = size > UINT32_MAX
                      ? nullptr
                      : static_cast<uint8_t*>(AllocMemory(
                            nullptr, static_cast<uint32_t>(std::max<uint64_t>(size, 1)), kPXAllocZero));
  if (!work) return LogExit(r, ERR_LOWMEMORY);
  const int32_t threshold = bw.Threshold;
  int32_t packAt = threshold;
  if (s.mode == kModePlain) {
    ForEachRow(src, work, pNi, width,
               [&](const uint8_t* p) { return Luma(p) < threshold ? uint8_t{0} : uint8_t{255}; });
  } else if (s.mode != kModeCustom) {
    const int32_t c = ChannelOf(s.mode), margin = s.margin;
    ForEachRow(src, work, pNi, width, [&](const uint8_t* p) {
      // Pixels that do not stand out are judged by the selected channel's own byte, not by the
      // luma that the gray routine uses.
      return ChannelStandsOut(p, c, margin) || p[c] >= threshold ? uint8_t{255} : uint8_t{0};
    });
  } else {
    const Custom cu = CustomOf(s);
    // The threshold in percent, against the pixel's value.
    const int32_t tv = threshold * 100 / 255;
    packAt = tv;
    if (cu.rawByte >= 0) {
      const int32_t k = cu.rawByte;
      ForEachRow(src, work, pNi, width, [&](const uint8_t* p) { return p[k]; });
    } else if (r == Routine::DropBW) {
      ForEachRow(src, work, pNi, width, [&](const uint8_t* p) {
        const DropHsv h = DropPixelHsv(p[0], p[1], p[2]);
        // The hue counts only from saturation 21 up, since the hue of a nearly gray pixel says
        // little. Black has saturation 0 and is left to the value test: with threshold 128 the
        // limit is 50, so it stays 0.
        return (cu.band.Holds(h.H) && h.S >= 21) || h.V > tv ? uint8_t{255} : uint8_t{0};
      });
    } else {
      ForEachRow(src, work, pNi, width, [&](const uint8_t* p) {
        const DropHsv h = DropPixelHsv(p[0], p[1], p[2]);
        // The choice between 0 and 255 does not depend on the threshold here: kept hues and dark
        // pixels become 0, however bright the kept colour is.
        return cu.band.Holds(h.H) || h.V <= 19 || (h.V <= 39 && h.S <= 39) ? uint8_t{0} : uint8_t{255};
      });
    }
  }
  const int32_t result = Gray2BW(dst, work, rows, width, bw.BytesPerLine, packAt, bw.BackgroundColor);
  FreeMemory(work);
  return LogExit(r, result);
}

}  // namespace

int32_t DropOutGray(const uint8_t* src, uint8_t* dst, NIDATA* pNi) {
  return GrayRoutine(Routine::DropGray, src, dst, pNi);
}
int32_t KeepOnGray(const uint8_t* src, uint8_t* dst, NIDATA* pNi) {
  return GrayRoutine(Routine::KeepGray, src, dst, pNi);
}
int32_t DropOutBW(const uint8_t* src, uint8_t* dst, NIDATA* pNi) {
  return BWRoutine(Routine::DropBW, src, dst, pNi);
}
int32_t KeepOnBW(const uint8_t* src, uint8_t* dst, NIDATA* pNi) {
  return BWRoutine(Routine::KeepBW, src, dst, pNi);
}

namespace {

constexpr uint8_t kOutBW = 0x01;
constexpr uint8_t kOutGray = 0x02;
constexpr uint8_t kDynamicThreshold = 1;
constexpr uint8_t kMethodDocument = 0;
constexpr uint8_t kMethodPhoto = 1;
constexpr int32_t kNeutralTone = 100;

// What differs between the drop-out and the keep worker.
struct WorkerKind {
  const char* name;
  int32_t (*gray)(const uint8_t*, uint8_t*, NIDATA*);
  int32_t (*bw)(const uint8_t*, uint8_t*, NIDATA*);
  bool enhancesGray;
  // Coding replaces the output buffer, so it is enabled only for the worker whose caller passes a
  // pointer to its pointer.
  bool codesDynamic;
};
constexpr WorkerKind kDropWorker{"DoAdvColorDrop", DropOutGray, DropOutBW, true, false};
constexpr WorkerKind kKeepWorker{"DoAdvColorKeep", KeepOnGray, KeepOnBW, false, true};

// Describes an 8-bit gray image of the page's width to the nested calls; restores the page's
// description when it ends.
class GrayDescription {
 public:
  // Create it only after the colour conversion, which still needs the page's real pixel layout.
  // The old values are saved in the initialiser list before the body overwrites them.
  explicit GrayDescription(NIInImage& in, int32_t bytesPerLine)
      : in_(in), mode_(in.ScanMode), bits_(in.BitsPerPixel), channels_(in.Channels), bpl_(in.BytesPerLine) {
    in.ScanMode = 2;
    in.BitsPerPixel = 8;
    in.Channels = 1;
    in.BytesPerLine = bytesPerLine;
  }
  ~GrayDescription() {
    in_.ScanMode = mode_;
    in_.BitsPerPixel = bits_;
    in_.Channels = channels_;
    in_.BytesPerLine = bpl_;
  }
  GrayDescription(const GrayDescription&) = delete;
  GrayDescription& operator=(const GrayDescription&) = delete;

 private:
  NIInImage& in_;
  uint8_t mode_, bits_, channels_;
  int32_t bpl_;
};

// The BW drop settings routed through the gray group for the gray routine of the dynamic path,
// with an identity table and white dropped pixels. The drop colour goes back before the threshold
// (RestoreDrop), the rest when the routing ends.
class BWThroughGray {
 public:
  explicit BWThroughGray(NIDATA* pNi) : g_(pNi->OutImage.Gray), saved_(pNi->OutImage.Gray) {
    const NIOutBW& bw = pNi->OutImage.BW;
    g_.ColorFilter = bw.ColorFilter;
    g_.DropThreshold = bw.DropThreshold;
    g_.DropR = bw.DropR;
    g_.DropG = bw.DropG;
    g_.DropB = bw.DropB;
    g_.DropTolerance = bw.DropTolerance;
    g_.BackgroundLevel = 255;
    g_.BackgroundColor = 255;
  }
  // Runs before the threshold and again from the destructor, which does no harm because saved_
  // never changes. The filter mode, margin and background fields stay routed until the destructor.
  void RestoreDrop() {
    g_.DropR = saved_.DropR;
    g_.DropG = saved_.DropG;
    g_.DropB = saved_.DropB;
    g_.DropTolerance = saved_.DropTolerance;
  }
  ~BWThroughGray() {
    RestoreDrop();
    g_.ColorFilter = saved_.ColorFilter;
    g_.DropThreshold = saved_.DropThreshold;
    g_.BackgroundLevel = saved_.BackgroundLevel;
    g_.BackgroundColor = saved_.BackgroundColor;
  }
  BWThroughGray(const BWThroughGray&) = delete;
  BWThroughGray& operator=(const BWThroughGray&) = delete;

 private:
  NIOutGray& g_;
  const NIOutGray saved_;
};

int32_t GrayOutput(const WorkerKind& k, const uint8_t* src, uint8_t* dst, NIDATA* pNi) {
  NIOutImage& out = pNi->OutImage;
  // The sizes must be set before the conversion, because ForEachRow takes its row count from the
  // output description.
  out.ImageWidth = pNi->InImage.Pixel;
  out.ImageHeight = pNi->InImage.Line;
  if (out.Gray.AdvDrop == 1)
    k.gray(src, dst, pNi);
  else
    Color2Gray(dst, src, pNi);
  // The keep worker stops here with the converted image; document and photo enhancement belong to
  // the drop worker only.
  if (!k.enhancesGray) return 0;
  GrayDescription gray(pNi->InImage, out.ImageWidth);
  if (out.Gray.Method == kMethodDocument)
    return GrayDocument(dst, dst, pNi, 0, kNeutralTone, kNeutralTone, kNeutralTone);
  if (out.Gray.Method == kMethodPhoto) {
    const NIInImage& in = pNi->InImage;
    if (GrayPhotoTone(dst, dst, static_cast<uint32_t>(in.Pixel), static_cast<uint32_t>(in.Line)) != 0)
      return ERR_DATAERROR;
  }
  return 0;
}

void DumpWork(const uint8_t* work, const NIDATA* pNi, const char* name) {
  const NIOutImage& out = pNi->OutImage;
  DumpDebugImage(0, work, out.ImageWidth, out.ImageHeight, out.ImageWidth, 2, pNi->InImage.XRes,
                 pNi->InImage.YRes, name);
}

int32_t DynamicOutput(const WorkerKind& k, const uint8_t* src, uint8_t** ppDst, NIDATA* pNi,
                      int32_t* pStatus) {
  NIInImage& in = pNi->InImage;
  NIOutImage& out = pNi->OutImage;
  const uint64_t size =
      static_cast<uint64_t>(NonNegative(in.Pixel)) * static_cast<uint64_t>(NonNegative(in.Line));
  uint8_t* work = size > UINT32_MAX
                      ? nullptr
                      : static_cast<uint8_t*>(AllocMemory(
                            nullptr, static_cast<uint32_t>(std::max<uint64_t>(size, 1)), kPXAllocZero));
  // Leaves before any field of the record has been changed.
  if (!work) return ERR_LOWMEMORY;
  out.ImageWidth = in.Pixel;
  out.ImageHeight = in.Line;
  int32_t result = 0;
  {
    // The inner scope makes both descriptions last through thresholding and coding, then restores
    // them on success and failure alike before the buffer is freed.
    BWThroughGray routed(pNi);
    if (out.BW.AdvDrop == 1)
      k.gray(src, work, pNi);
    else
      Color2Gray(work, src, pNi);
    DumpWork(work, pNi, "dropgray_out.tif");
    GrayDescription gray(in, in.Pixel);
    result = GrayDocument(work, work, pNi, 0, kNeutralTone, kNeutralTone, kNeutralTone);
    DumpWork(work, pNi, "dropdoc_out.tif");
    routed.RestoreDrop();
    // A failed GrayDocument skips both the threshold and the coder, and its error is what the
    // caller receives.
    if (result == 0) result = DynamicThreshold(*ppDst, work, pNi, in.Line, pStatus, 0);
    const uint8_t compression = out.BW.Compression;
    // Only a finished page is coded; the coder replaces the caller's buffer.
    if (k.codesDynamic && result == 0 &&
        (compression == kBPCompressionG4Tiff || compression == kBPCompressionG4Bare)) {
      const int32_t width = out.ImageWidth, height = out.ImageHeight;
      result = SaveBWToG4Tiff(*ppDst, &width, &height, out.BW.BytesPerLine, in.XRes, in.YRes, pNi, ppDst);
    }
  }
  FreeMemory(work);
  return result;
}

int32_t RunWorker(const WorkerKind& k, const uint8_t* src, uint8_t** ppDst, NIDATA* pNi, int32_t* pStatus) {
  int32_t localStatus = 0;
  if (!pStatus) pStatus = &localStatus;
  const NIInImage& in = pNi->InImage;
  LogMessage(
      kDropLog, "", "",
      "[%s:%d] %s In: ScanMode=%ld, BitsPerPixel=%ld, BytesPerLine=%ld, ImageWidth=%ld, ImageHeight=%d\n",
      __FILE_NAME__, __LINE__, k.name, static_cast<long>(in.ScanMode), static_cast<long>(in.BitsPerPixel),
      static_cast<long>(in.BytesPerLine), static_cast<long>(in.Pixel), in.Line);
  int32_t result = 0;
  NIOutImage& out = pNi->OutImage;
  if (!*ppDst) {
    result = ERR_LOWMEMORY;
  } else if (out.OutMode & kOutGray) {
    // Gray is tested first, so it wins when both output bits are set. With neither bit set,
    // nothing is written and the result stays 0.
    result = GrayOutput(k, src, *ppDst, pNi);
  } else if (out.OutMode & kOutBW) {
    if (out.BW.ThresholdMode == kDynamicThreshold) {
      result = DynamicOutput(k, src, ppDst, pNi, pStatus);
    } else {
      // The width of the rows the host's buffer holds; 0 means the page's whole bytes.
      if (out.BW.BytesPerLine == 0) out.BW.BytesPerLine = static_cast<uint16_t>(in.Pixel / 8);
      // The width is a whole number of bytes. A page of 77 pixels with no row length given gets 9
      // bytes and 72 columns, and that row length stays in the caller's record.
      out.ImageWidth = out.BW.BytesPerLine * 8;
      out.ImageHeight = in.Line;
      result = k.bw(src, *ppDst, pNi);
    }
  }
  *pStatus = result == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_SUCCESS;
  LogMessage(kDropLog, "", "", "[%s:%d] %s Out, return=%d, pStatus=%d\n", __FILE_NAME__, __LINE__, k.name,
             result, *pStatus);
  // The status tells only a memory failure from everything else; other errors, such as
  // ERR_DATAERROR, appear in the return value alone.
  return result;
}

}  // namespace

int32_t DoAdvColorDrop(const uint8_t* src, uint8_t* dst, NIDATA* pNi, int32_t* pStatus) {
  // The address passed is that of the local parameter, so a replaced buffer could not reach the
  // caller.
  return RunWorker(kDropWorker, src, &dst, pNi, pStatus);
}

int32_t DoAdvColorKeep(const uint8_t* src, uint8_t** ppDst, NIDATA* pNi, int32_t* pStatus) {
  // Stands in for a null ppDst, so that RunWorker's single test for a null buffer covers both
  // cases and reports ERR_LOWMEMORY.
  uint8_t* none = nullptr;
  return RunWorker(kKeepWorker, src, ppDst ? ppDst : &none, pNi, pStatus);
}
