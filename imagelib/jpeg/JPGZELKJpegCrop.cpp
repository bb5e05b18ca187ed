// The projection crop of JPEG and raw pages: content counts, window search, and the two passes in
// bands of 128 lines over a page given whole or held in a crop slot.
#include "JPGZELKJpegCrop.h"

#include <cstdlib>
#include <cstring>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGJpegEncoder.h"
#include "JPGJpegLib.h"

namespace {

constexpr int32_t kBandLines = 128;
// The band buffer: lines carried over from a band (fewer than 128), the next band, and rounding.
constexpr int32_t kBufferLines = 2 * kBandLines + 16;
constexpr int32_t kAheadLines = 16;  // a decode of a multiple of 16 may run ahead of what is asked
constexpr int32_t kMaxStripLines = 65520;
constexpr double kJpegFromInches = 32.0;
constexpr int32_t kInPlaceQuality = 44;  // quality byte of a long raw page encoded to free its buffer
constexpr int32_t kSamplingCodes[4] = {32, 0, 16, 48};
constexpr int32_t kMcuHeights[4] = {8, 8, 8, 16};

// The vertical resolution chooses the threshold factor and the window: the half-width of the
// position search and the line distance of the row-difference test.
struct ResolutionClass {
  double factor;
  int32_t window;
};
ResolutionClass ClassOf(int32_t yResolution) {
  if (yResolution <= 150) return {0.8, 1};
  if (yResolution <= 400) return {2.4, 3};
  return {4.0, 5};
}

int32_t RoundUp16(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) + 15) / 16 * 16); }

inline int32_t GrayOf(const uint8_t* p, const int32_t* order) {
  return (p[order[0]] + 2 * p[order[1]] + p[order[2]]) / 4;
}

// Mean (rounded) and variance (mean squared difference from it, rounded) of ref[from, to).
void MeanAndVariance(const int32_t* ref, int32_t from, int32_t to, int32_t* mean, int64_t* variance) {
  const int64_t n = to - from;
  int64_t sum = 0;
  for (int32_t x = from; x < to; ++x) sum += ref[x];
  *mean = static_cast<int32_t>((sum + n / 2) / n);
  int64_t squares = 0;
  for (int32_t x = from; x < to; ++x) squares += static_cast<int64_t>(ref[x] - *mean) * (ref[x] - *mean);
  *variance = (squares + n / 2) / n;
}

// The column references from the first rows, and the columns whose reference is not the page's
// background left out (-1).
void BuildReference(const uint8_t* band, int32_t bpp, const int32_t* order, int32_t width, int32_t bpl,
                    int32_t rows, int32_t xResolution, int32_t* ref) {
  for (int32_t x = 0; x < width; ++x) {
    int64_t sum = 0;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* p = band + static_cast<int64_t>(y) * bpl + static_cast<int64_t>(x) * bpp;
      sum += bpp == 1 ? p[0] : GrayOf(p, order);
    }
    ref[x] = static_cast<int32_t>((sum + rows / 2) / rows);
  }
  const int32_t margin = static_cast<int32_t>(xResolution * 0.8 + 0.5);
  const int32_t half = static_cast<int32_t>(xResolution * 0.6 + 0.5);
  if ((static_cast<int64_t>(half) + 2 * static_cast<int64_t>(margin)) * 2 >= width) return;
  int32_t left = 0, right = 0;
  int64_t leftVariance = 0, rightVariance = 0;
  MeanAndVariance(ref, margin, width / 2 - half, &left, &leftVariance);
  MeanAndVariance(ref, width / 2 + half, width - margin, &right, &rightVariance);
  int32_t background;
  if (rightVariance < 140) {
    background = right;
    if (leftVariance < 140) background = abs(left - right) <= 23 ? (left + right) / 2 : left;
  } else if (leftVariance < 140) {
    background = left;
  } else {
    return;
  }
  for (int32_t x = 0; x < width; ++x)
    if (abs(ref[x] - background) >= 24) ref[x] = -1;
}

}  // namespace

int32_t jpgPositionHistogram(const uint8_t* pBand, int32_t nBitsPerChannel, int32_t nBytesPerPixel,
                             int32_t nChannelSeq, int32_t nWidth, int32_t nHeight, int32_t nBytesPerLine,
                             int32_t nXResolution, int32_t nYResolution, int32_t nFirstRow,
                             int32_t nBandLines, int32_t nRowDistance, int32_t* plColumnCount,
                             int32_t* plRowCount, int32_t* plReference) {
  const int32_t t = nRowDistance;
  if (nFirstRow >= nHeight - t) return JPGMsg_Ok;
  if (nBitsPerChannel != 8 || !pBand || (nBytesPerPixel != 1 && nBytesPerPixel != 3 && nBytesPerPixel != 4) ||
      nHeight < 1 || nWidth < 1 || nXResolution < 1 || nYResolution < 1 ||
      static_cast<int64_t>(nBytesPerLine) < static_cast<int64_t>(nWidth) * nBytesPerPixel || nFirstRow < 0 ||
      t < 1 || nBandLines < 1 || nBandLines <= t || !plColumnCount || !plRowCount)
    return JPGMsg_BadArgument;
  int32_t order[4] = {0, 0, 0, 0};
  const int32_t rc = jpgGetRGBChannelSequence(nBytesPerPixel, nBytesPerPixel == 1 ? 0 : nChannelSeq, order);
  if (rc != JPGMsg_Ok) return rc;
  if (order[0] >= nBytesPerPixel || order[1] >= nBytesPerPixel || order[2] >= nBytesPerPixel)
    return JPGMsg_BadArgument;
  const int32_t lines = nBandLines < nHeight - nFirstRow ? nBandLines : nHeight - nFirstRow;
  const int32_t first = static_cast<int32_t>(nYResolution * 0.05 + 0.5);
  const bool useRef = plReference && first >= 1;
  if (useRef && nFirstRow == 0)
    BuildReference(pBand, nBytesPerPixel, order, nWidth, nBytesPerLine, first < lines ? first : lines,
                   nXResolution, plReference);
  const int32_t bpp = nBytesPerPixel;
  for (int32_t yy = 0; yy < lines; ++yy) {
    const bool below = yy + t < lines;
    if (!below && !useRef) continue;
    const uint8_t* row = pBand + static_cast<int64_t>(yy) * nBytesPerLine;
    const uint8_t* low = below ? row + static_cast<int64_t>(t) * nBytesPerLine : row;
    int32_t count = 0;
    for (int32_t x = 0; x < nWidth; ++x) {
      const uint8_t* p = row + static_cast<int64_t>(x) * bpp;
      const int32_t g = bpp == 1 ? p[0] : GrayOf(p, order);
      bool hit = false;
      if (useRef) hit = plReference[x] >= 0 && abs(plReference[x] - g) >= 40;
      if (!hit && below) {
        const uint8_t* q = low + static_cast<int64_t>(x) * bpp;
        hit = abs((bpp == 1 ? q[0] : GrayOf(q, order)) - g) >= 20;
      }
      if (hit) ++plColumnCount[x], ++count;
    }
    plRowCount[nFirstRow + yy] += count;
  }
  return JPGMsg_Ok;
}

int32_t jpgGetPosition(const int32_t* plCount, int32_t nLength, int32_t nWindow, int32_t nThreshold,
                       int32_t nMinSpan, int32_t* pnFirst, int32_t* pnEnd) {
  if (!plCount || !pnFirst || !pnEnd || nLength < 1 || nWindow < 0) {
    if (pnFirst) *pnFirst = 0;
    if (pnEnd) *pnEnd = nLength;
    return JPGMsg_BadArgument;
  }
  int64_t sum = 0;
  for (int32_t k = -nWindow; k <= nWindow; ++k) sum += plCount[k];
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < nLength; ++i) {
    if (sum >= nThreshold) {
      if (first < 0) first = i;
      last = i;
    }
    sum += plCount[i + nWindow + 1] - plCount[i - nWindow];
  }
  if (first < 0 || last + 1 - first < nMinSpan) {
    *pnFirst = 0, *pnEnd = nLength;
  } else {
    *pnFirst = first, *pnEnd = last + 1;
  }
  return JPGMsg_Ok;
}

namespace {

// ---- Page lines in order ----

// Takes back a codec slot that an id still names.
void ResetSlot(int32_t* id) {
  if (*id != 0) PXJPGResetJpeg(id);
}

// Loads a stream into a codec slot for its header, and frees the slot again.
int32_t ReadStreamHeader(const uint8_t* data, uint32_t size, int32_t* bits, int32_t* width, int32_t* height) {
  int32_t id = 0, xres = 0, yres = 0;
  const int32_t code = PXJPGWriteJFIF(&id, data, size, 0, bits, width, height, &xres, &yres, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  ResetSlot(&id);
  return code;
}

// One JFIF stream of a page and the lines it holds.
struct StreamPart {
  const uint8_t* data;
  uint32_t size;
  int32_t lines;
};

// The lines of a page in order, from raw lines in place or decoded from one or more streams.
// A decode asks for a multiple of 16 lines (or up to the end of a stream); what it brings beyond
// the lines wanted waits in a small buffer for the next read.
class PageLines {
 public:
  PageLines(const uint8_t* raw, int32_t lineLength) : raw_(raw), lineLength_(lineLength) {}
  PageLines(const StreamPart* parts, int32_t count, int32_t bits, int32_t sequence, int32_t width,
            int32_t lineLength)
      : lineLength_(lineLength),
        parts_(parts),
        count_(count),
        bits_(bits),
        sequence_(sequence),
        width_(width) {}
  ~PageLines() {
    ResetSlot(&decoder_);
    jpgSysFree(ahead_);
  }
  PageLines(const PageLines&) = delete;
  PageLines& operator=(const PageLines&) = delete;

  bool IsRaw() const { return raw_ != nullptr; }
  int32_t LineLength() const { return lineLength_; }

  // Back to line 0. Returns a codec code.
  int32_t Rewind() {
    position_ = 0;
    part_ = -1, partLine_ = 0, aheadLines_ = 0, aheadAt_ = 0;
    ResetSlot(&decoder_);
    return JPGMsg_Ok;
  }

  // The next n lines: in place for raw lines, else decoded into room. Returns a codec code.
  int32_t Next(int32_t n, uint8_t* room, const uint8_t** lines) {
    if (raw_) {
      *lines = raw_ + static_cast<int64_t>(position_) * lineLength_;
      position_ += n;
      return JPGMsg_Ok;
    }
    *lines = room;
    for (int32_t done = 0; done < n;) {
      uint8_t* to = room + static_cast<int64_t>(done) * lineLength_;
      if (aheadLines_ > 0) {
        const int32_t k = n - done < aheadLines_ ? n - done : aheadLines_;
        memcpy(to, ahead_ + static_cast<int64_t>(aheadAt_) * lineLength_,
               static_cast<size_t>(k) * lineLength_);
        aheadAt_ += k, aheadLines_ -= k, done += k;
        continue;
      }
      if (part_ < 0 || partLine_ >= parts_[part_].lines) {
        const int32_t rc = OpenNextPart();
        if (rc != JPGMsg_Ok) return rc;
      }
      const int32_t rc = DecodeSome(n - done, to, &done);
      if (rc != JPGMsg_Ok) return rc;
    }
    position_ += n;
    return JPGMsg_Ok;
  }

  int32_t DecoderId() const { return decoder_; }

 private:
  // Loads the next stream; its frame must be the page's.
  int32_t OpenNextPart() {
    if (part_ + 1 >= count_) return JPGMsg_NoData;
    ++part_;
    partLine_ = 0;
    ResetSlot(&decoder_);
    int32_t bits = 0, width = 0, height = 0, xres = 0, yres = 0;
    const StreamPart& p = parts_[part_];
    int32_t rc = PXJPGWriteJFIF(&decoder_, p.data, p.size, 0, &bits, &width, &height, &xres, &yres, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
    if (rc != JPGMsg_Ok) return rc;
    if (bits != bits_ || width != width_ || height != p.lines) return JPGMsg_DamagedHeader;
    return JPGMsg_Ok;
  }

  // Decodes up to `want` lines of the current stream: straight into `to` while whole multiples of
  // 16 (or the stream's end) are wanted, else 16 lines into the ahead buffer.
  int32_t DecodeSome(int32_t want, uint8_t* to, int32_t* done) {
    const int32_t left = parts_[part_].lines - partLine_;
    int32_t k = want >= left ? left : want / 16 * 16;
    uint8_t* into = to;
    if (k == 0) {
      if (!ahead_)
        ahead_ = static_cast<uint8_t*>(jpgSysAlloc(static_cast<uint64_t>(kAheadLines) * lineLength_));
      if (!ahead_) return JPGMsg_NoMemory;
      k = left < kAheadLines ? left : kAheadLines;
      into = ahead_;
    }
    const int32_t rc = PXJPGJpegDecoderStrip(&decoder_, into, bits_, sequence_, partLine_, k, lineLength_);
    if (rc != JPGMsg_Ok) return rc;
    partLine_ += k;
    if (into == ahead_) {
      aheadLines_ = k, aheadAt_ = 0;
    } else {
      *done += k;
    }
    return JPGMsg_Ok;
  }

  const uint8_t* raw_ = nullptr;
  int32_t lineLength_ = 0;
  const StreamPart* parts_ = nullptr;
  int32_t count_ = 0, bits_ = 0, sequence_ = 0, width_ = 0;
  int32_t decoder_ = 0, position_ = 0, part_ = -1, partLine_ = 0;
  uint8_t* ahead_ = nullptr;
  int32_t aheadLines_ = 0, aheadAt_ = 0;
};

// ---- The crop job ----

// The layout of the lines read and written, and the window.
struct CropLayout {
  int32_t width = 0, height = 0, xRes = 0, yRes = 0;
  int32_t inBpp = 0, inSequence = 0, inOrder[4] = {0, 0, 0, 0};
  int32_t outBpp = 0, outSequence = 0, outOrder[4] = {0, 0, 0, 0};
  int32_t left = 0, right = 0, top = 0, bottom = 0;  // right and bottom exclusive
  int32_t OutWidth() const { return right - left; }
  int32_t OutHeight() const { return bottom - top; }
};

// Where the output goes: the encoder's slot, or the raw lines of *pDes.
struct CropOutput {
  bool jpeg = false;
  int32_t encoder = 0;
  uint8_t* raw = nullptr;
  int32_t rawBytesPerLine = 0;
  uint32_t jpegSize = 0;
};

struct Outcome {
  int32_t result, status;
};

// A codec code as the library's result; a code that maps to a warning still fails the crop.
Outcome FromCodec(int32_t code) {
  int32_t status = 0;
  int32_t result = jpgCodeToResult(code, &status);
  if (result >= 0 && code < 0) result = ERR_DATAERROR;
  return {result, status};
}

Outcome CodecFailure(int32_t id, int32_t code) {
  const Outcome o = FromCodec(code);
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Jpeg failed: ImageId=%d, Out=%d, Status=%d\n", PX_WHERE, id,
          o.result, o.status);
  return o;
}

Outcome Failed(int32_t result, int32_t status) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Corvane Jpeg failed: Out=%d, Status=%d\n", PX_WHERE, result,
          status);
  return {result, status};
}

Outcome LowMemory(uint64_t size) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Memory allocated failed, size=%u\n", PX_WHERE,
          static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size));
  return {ERR_LOWMEMORY, SS_LOWMEMORY};
}

// The channel offsets of both layouts and the output's bytes per pixel by its sequence: 4 for 2, 4
// and 5; otherwise `plain` for 0 (or for every other sequence with plainForAll), else 3. False when
// an offset would leave its pixel.
bool ChooseOrders(CropLayout& l, int32_t plain, bool plainForAll) {
  if (l.inBpp == 1) {
    l.outBpp = 1, l.outSequence = 0;
  } else {
    const int32_t s = l.outSequence;
    l.outBpp = s == 2 || s == 4 || s == 5 ? 4 : (s == 0 || plainForAll) ? plain : 3;
  }
  if (jpgGetRGBChannelSequence(l.inBpp, l.inBpp == 1 ? 0 : l.inSequence, l.inOrder) != JPGMsg_Ok ||
      jpgGetRGBChannelSequence(l.outBpp, l.outSequence, l.outOrder) != JPGMsg_Ok)
    return false;
  for (int32_t c = 0; c < 3 && l.inBpp > 1; ++c)
    if (l.inOrder[c] >= l.inBpp || l.outOrder[c] >= l.outBpp) return false;
  return true;
}

// The quality byte of a JPEG output: sampling code and MCU height by bits 4-6, quality by the low
// nibble. False for a sampling index of 4 or more.
bool ReadQuality(int32_t byte, int32_t* sampling, int32_t* mcuHeight, int32_t* quality) {
  const int32_t index = (byte >> 4) & 7;
  if (index > 3) return false;
  *sampling = kSamplingCodes[index];
  *mcuHeight = kMcuHeights[index];
  *quality = (byte & 15) * 5 + 25;
  return true;
}

// The counts block: column count 16 counters in, row count 32 after it, the reference 32 after that,
// so that the window sum may read 5 counters beyond either end of a count.
struct Counts {
  int32_t* block = nullptr;
  int32_t* columns = nullptr;
  int32_t* rows = nullptr;
  int32_t* reference = nullptr;
  ~Counts() { jpgSysFree(block); }
  bool Allocate(int32_t width, int32_t height) {
    const uint64_t n = static_cast<uint64_t>(height) + 2 * static_cast<uint64_t>(width) + 96;
    block = static_cast<int32_t*>(jpgSysAlloc(n * 4, true));
    if (!block) return false;
    columns = block + 16;
    rows = columns + width + 32;
    reference = rows + height + 32;
    return true;
  }
};

// First pass: counts over bands of 128 lines, then the window from the column and row counts.
Outcome FindWindow(PageLines& page, uint8_t* band, CropLayout& l) {
  Counts counts;
  const uint64_t countBytes = (static_cast<uint64_t>(l.height) + 2 * static_cast<uint64_t>(l.width) + 96) * 4;
  if (!counts.Allocate(l.width, l.height)) return LowMemory(countBytes);
  const ResolutionClass rc = ClassOf(l.yRes);
  int32_t code = page.Rewind();
  for (int32_t from = 0; from < l.height && code == JPGMsg_Ok; from += kBandLines) {
    const int32_t lines = l.height - from < kBandLines ? RoundUp16(l.height - from) : kBandLines;
    const uint8_t* at = nullptr;
    code = page.Next(lines < l.height - from ? lines : l.height - from, band, &at);
    if (code != JPGMsg_Ok) return CodecFailure(page.DecoderId(), code);
    const int32_t msg =
        jpgPositionHistogram(at, 8, l.inBpp, l.inSequence, l.width, l.height, page.LineLength(), l.xRes,
                             l.yRes, from, lines, rc.window, counts.columns, counts.rows, counts.reference);
    if (msg != JPGMsg_Ok) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Failed: Msg=%d\n", PX_WHERE, msg);
      return {ERR_DATAERROR, SS_PROCESSFAILED};
    }
  }
  const int32_t x = static_cast<int32_t>(l.xRes + 0.5), y = static_cast<int32_t>(l.yRes + 0.5);
  int32_t msg = jpgGetPosition(counts.columns, l.width, rc.window, static_cast<int32_t>(x * rc.factor + 0.5),
                               x, &l.left, &l.right);
  if (msg == JPGMsg_Ok)
    msg = jpgGetPosition(counts.rows, l.height, rc.window, static_cast<int32_t>(y * rc.factor + 0.5), y,
                         &l.top, &l.bottom);
  if (msg != JPGMsg_Ok) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Failed: nMsg=%d\n", PX_WHERE, msg);
    return {ERR_DATAERROR, SS_PROCESSFAILED};
  }
  return {0, SS_SUCCESS};
}

// Writes `lines` window lines starting at `at` (a line of the source's layout each, from column 0)
// as output lines from `outLine`.
int32_t WriteGroup(const CropLayout& l, CropOutput& out, const uint8_t* at, int32_t lineLength, int32_t lines,
                   int32_t outLine) {
  const uint8_t* first = at + static_cast<int64_t>(l.left) * l.inBpp;
  if (out.jpeg) return PXJPGWriteStrip(&out.encoder, first, outLine, lines, lineLength, &out.jpegSize);
  const int32_t w = l.OutWidth();
  const bool same = l.outBpp == 1 || (l.outBpp == l.inBpp && l.outSequence == l.inSequence);
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* s = first + static_cast<int64_t>(y) * lineLength;
    uint8_t* d = out.raw + static_cast<int64_t>(outLine + y) * out.rawBytesPerLine;
    if (same) {
      memcpy(d, s, static_cast<size_t>(w) * l.outBpp);
      continue;
    }
    // The byte of a 4-byte pixel that holds no colour is cleared.
    const int32_t spare = 6 - l.outOrder[0] - l.outOrder[1] - l.outOrder[2];
    for (int32_t x = 0; x < w; ++x, s += l.inBpp, d += l.outBpp) {
      if (l.outBpp == 4) d[spare] = 0;
      d[l.outOrder[0]] = s[l.inOrder[0]];
      d[l.outOrder[1]] = s[l.inOrder[1]];
      d[l.outOrder[2]] = s[l.inOrder[2]];
    }
  }
  return JPGMsg_Ok;
}

// Second pass: the page again from line 0 in bands of 128 lines; the window's lines go out in
// groups of 128 (the last group completes the window). Lines not yet written are carried over at
// the start of the band buffer.
Outcome WriteWindow(PageLines& page, uint8_t* band, const CropLayout& l, CropOutput& out) {
  int32_t code = page.Rewind();
  const int32_t L = page.LineLength(), outHeight = l.OutHeight();
  const int32_t last = RoundUp16(l.bottom);
  int32_t carried = 0, written = 0;
  for (int32_t from = 0; from < l.bottom && code == JPGMsg_Ok; from += kBandLines) {
    const int32_t end = from + kBandLines < last ? from + kBandLines : last;
    const int32_t n = (end < l.height ? end : l.height) - from;
    const uint8_t* at = nullptr;
    code = page.Next(n, band + static_cast<int64_t>(carried) * L, &at);
    if (code != JPGMsg_Ok) break;
    const int32_t wFrom = from > l.top ? from : l.top, wTo = from + n < l.bottom ? from + n : l.bottom;
    if (wTo <= wFrom) continue;  // a band above the window
    const uint8_t* group;
    int32_t available;
    if (page.IsRaw()) {
      group = at + static_cast<int64_t>(l.top + written - from) * L;
      available = wTo - (l.top + written);
    } else {
      uint8_t* mine = band + static_cast<int64_t>(carried) * L;
      if (wFrom > from)
        memmove(mine, mine + static_cast<int64_t>(wFrom - from) * L, static_cast<size_t>(wTo - wFrom) * L);
      group = band;
      available = carried + wTo - wFrom;
    }
    while (code == JPGMsg_Ok &&
           (available >= kBandLines || (available > 0 && written + available == outHeight))) {
      const int32_t g = available < kBandLines ? available : kBandLines;
      code = WriteGroup(l, out, group, L, g, written);
      if (code < 0) break;
      code = JPGMsg_Ok;
      written += g, available -= g, group += static_cast<int64_t>(g) * L;
    }
    if (!page.IsRaw() && available > 0 && group != band)
      memmove(band, group, static_cast<size_t>(available) * L);
    carried = page.IsRaw() ? 0 : available;
  }
  if (code != JPGMsg_Ok) return CodecFailure(out.jpeg ? out.encoder : page.DecoderId(), code);
  if (written != outHeight) return CodecFailure(page.DecoderId(), JPGMsg_NoData);
  return {0, SS_SUCCESS};
}

// Creates the encoder of a JPEG output of `lines` lines.
Outcome OpenEncoder(const CropLayout& l, CropOutput& out, int32_t quality, int32_t lines) {
  int32_t sampling = 0, mcu = 0, q = 0;
  ReadQuality(quality, &sampling, &mcu, &q);
  const int32_t code = PXJPGJpegEncoder(&out.encoder, 0, sampling, static_cast<uint32_t>(q), l.inBpp * 8,
                                        l.inBpp == 1 ? 0 : l.inSequence, l.OutWidth(), lines, l.xRes, l.yRes);
  return code == JPGMsg_Ok ? Outcome{0, SS_SUCCESS} : CodecFailure(out.encoder, code);
}

// Hands out the assembled stream: into *pDes (allocated when null; `allocated` then set).
Outcome TakeStream(CropOutput& out, uint8_t** pDes, bool* allocated) {
  if (!*pDes) {
    *pDes = static_cast<uint8_t*>(jpgAllocOutput(out.jpegSize));
    if (!*pDes) return LowMemory(out.jpegSize);
    *allocated = true;
  }
  const int32_t code = PXJPGReadJFIF(&out.encoder, *pDes, out.jpegSize);
  return code == JPGMsg_Ok ? Outcome{0, SS_SUCCESS} : CodecFailure(0, code);
}

// The raw output block of lines x bytes per line, when *pDes holds none.
Outcome TakeRawBlock(uint8_t** pDes, int64_t bytes, bool* allocated) {
  if (*pDes) return {0, SS_SUCCESS};
  *pDes = bytes > 0 ? static_cast<uint8_t*>(jpgAllocOutput(static_cast<uint64_t>(bytes))) : nullptr;
  if (!*pDes) return LowMemory(static_cast<uint64_t>(bytes < 0 ? 0 : bytes));
  *allocated = true;
  return {0, SS_SUCCESS};
}

// What JPGZELKJpegCrop works with and frees on every path.
struct WholePage {
  uint8_t* copy = nullptr;       // the input copied (or encoded) when it is also the output
  bool copyFromEncoder = false;  // the copy came from jpgEncoder (AllocMemory)
  uint8_t* band = nullptr;
  ~WholePage() {
    if (copyFromEncoder)
      FreeMemory(copy);
    else
      jpgSysFree(copy);
    jpgSysFree(band);
  }
};

struct CropArgs {
  int32_t threads, doCrop, inJpeg;
  const uint8_t* src;
  uint32_t size;
  int32_t bits, sequence, width, height, bpl, xRes, yRes, outJpeg, quality;
  uint8_t** pDes;
  int32_t outSequence;
};

// Checks of step 1; 0 when the call can go on.
Outcome CheckCropArgs(const CropArgs& a, const void* size, const void* w, const void* h, const void* bpl) {
  int32_t sampling, mcu, q;
  if (a.threads < 1) return Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  if (!a.pDes || !a.src || !w || !h || !size || !bpl) return Failed(ERR_BADVALUE, SS_NULLPOINTER);
  if (!a.inJpeg) {
    if (a.bits != 8 && a.bits != 24 && a.bits != 32) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Not supported mode: nBitsPerPixel=%d\n", PX_WHERE, a.bits);
      return {ERR_NOTSUPPORT, SS_BITSUNSUPPORTED};
    }
    if (a.height < 1 || a.width < 1 ||
        static_cast<int64_t>(a.bpl) < static_cast<int64_t>(a.bits) * a.width / 8)
      return Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (a.size == 0) {
    return Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if (a.outJpeg && !ReadQuality(a.quality, &sampling, &mcu, &q)) return Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  return {0, SS_SUCCESS};
}

// The input is also the output: it is copied first, and a raw page of 32 inches or more (or one
// whose copy cannot be had) is encoded and cropped as JPEG from then on.
Outcome SeparateInput(CropArgs& a, WholePage& w) {
  const bool longRaw = !a.inJpeg && a.yRes > 0 && a.height >= kJpegFromInches * a.yRes;
  const uint64_t bytes = a.inJpeg ? a.size : static_cast<uint64_t>(a.height) * static_cast<uint64_t>(a.bpl);
  if (!longRaw) {
    w.copy = static_cast<uint8_t*>(jpgSysAlloc(bytes));
    if (w.copy) {
      memcpy(w.copy, a.src, static_cast<size_t>(bytes));
      a.src = w.copy;
      return {0, SS_SUCCESS};
    }
    if (a.inJpeg) return LowMemory(bytes);
    JPG_LOG(kJPGLogError, "[%s:%d] %s Warning!!Memory allocated failed, convert to Jpeg.\n", PX_WHERE);
  }
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s Convert RAW image into Jpeg format.\n", PX_WHERE);
  uint32_t size = 0;
  int32_t status = 0;
  const int32_t result = jpgEncoder(a.src, &w.copy, 1, kInPlaceQuality, a.bits, a.bits == 8 ? 0 : a.sequence,
                                    a.width, a.height, a.bpl, a.xRes, a.yRes, &size, &status);
  w.copyFromEncoder = w.copy != nullptr;
  if (result != 0) return {result, status};
  a.src = w.copy, a.size = size, a.inJpeg = 1;
  return {0, SS_SUCCESS};
}

// The input layout of a page given whole; the stream's header is checked for a JPEG input.
Outcome ReadInputLayout(const CropArgs& a, CropLayout& l) {
  l.xRes = a.xRes, l.yRes = a.yRes;
  if (!a.inJpeg) {
    l.width = a.width, l.height = a.height;
    l.inBpp = a.bits / 8;
    l.inSequence = l.inBpp == 1 ? 0 : a.sequence;
    return {0, SS_SUCCESS};
  }
  int32_t bits = 0;
  const int32_t code = ReadStreamHeader(a.src, a.size, &bits, &l.width, &l.height);
  if (code != JPGMsg_Ok) return CodecFailure(0, code);
  if ((bits != 8 && bits != 24 && bits != 32) || l.width < 1 || l.width > 65535 || l.height < 1 ||
      l.height > 65535) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Not supported mode: nBitsPerPixel=%d\n", PX_WHERE, bits);
    return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
  }
  l.inBpp = bits / 8;
  l.inSequence = l.inBpp == 1 ? 0 : 1;
  return {0, SS_SUCCESS};
}

// The crop of a page given whole, once its input is its own.
Outcome CropWholePage(CropArgs& a, WholePage& w, uint32_t* pSize, int32_t* pW, int32_t* pH, int32_t* pBpl,
                      bool* allocated) {
  CropLayout l;
  Outcome o = ReadInputLayout(a, l);
  if (o.result != 0) return o;
  const StreamPart part{a.src, a.size, l.height};
  const int32_t lineLength = a.inJpeg ? l.inBpp * l.width : a.bpl;
  l.outSequence = a.outSequence;
  if (l.inSequence > 5 || (l.inBpp > 1 && l.outSequence > 5) || !ChooseOrders(l, l.inBpp, false))
    return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  PageLines raw(a.src, lineLength);
  PageLines decoded(&part, 1, l.inBpp * 8, l.inSequence, l.width, lineLength);
  PageLines& page = a.inJpeg ? decoded : raw;
  if (a.inJpeg) {
    const uint64_t bytes = static_cast<uint64_t>(kBufferLines) * static_cast<uint64_t>(lineLength);
    w.band = static_cast<uint8_t*>(jpgSysAlloc(bytes));
    if (!w.band) return LowMemory(bytes);
  }
  l.left = 0, l.right = l.width, l.top = 0, l.bottom = l.height;
  if (a.doCrop) {
    o = FindWindow(page, w.band, l);
    if (o.result != 0) return o;
  }
  CropOutput out;
  out.jpeg = a.outJpeg != 0;
  if (out.jpeg) {
    o = OpenEncoder(l, out, a.quality, l.OutHeight());
  } else {
    if (static_cast<int64_t>(l.outBpp) * l.OutWidth() > INT32_MAX) return LowMemory(UINT32_MAX);
    out.rawBytesPerLine = l.outBpp * l.OutWidth();
    o = TakeRawBlock(a.pDes, static_cast<int64_t>(l.OutHeight()) * out.rawBytesPerLine, allocated);
    out.raw = *a.pDes;
  }
  if (o.result == 0) o = WriteWindow(page, w.band, l, out);
  if (o.result == 0 && out.jpeg) o = TakeStream(out, a.pDes, allocated);
  ResetSlot(&out.encoder);
  if (o.result != 0) return o;
  *pW = l.OutWidth(), *pH = l.OutHeight();
  *pSize = out.jpeg ? out.jpegSize : 0;
  *pBpl = out.jpeg ? 0 : out.rawBytesPerLine;
  return o;
}

}  // namespace

int32_t JPGZELKJpegCrop(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, const uint8_t* pSrc,
                        uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                        int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution,
                        int32_t lYResolution, int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes,
                        uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesWidth,
                        int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In: lDoCrop=%d, lDoInputJpeg=%d, lDoOutputJpeg=%d, lQuality=0x%x\n",
          PX_WHERE, lDoCrop, lDoInputJpeg, lDoOutputJpeg, lQuality);
  if (!pStatus) return ERR_BADVALUE;
  CropArgs a{lNumThreads,   lDoCrop,          lDoInputJpeg, pSrc,
             ulJpegSizeSrc, lBitsPerPixel,    lChannelSeq,  lSrcWidth,
             lSrcHeight,    lSrcBytesPerLine, lXResolution, lYResolution,
             lDoOutputJpeg, lQuality,         pDes,         lDesRGBChannelSeq};
  Outcome o = CheckCropArgs(a, pulJpegSizeDes, plDesWidth, plDesHeight, plDesBytesPerLine);
  bool allocated = false;
  if (o.result == 0) {
    WholePage w;
    if (a.src == *a.pDes) o = SeparateInput(a, w);
    if (o.result == 0)
      o = CropWholePage(a, w, pulJpegSizeDes, plDesWidth, plDesHeight, plDesBytesPerLine, &allocated);
  }
  if (o.result != 0 && allocated) {
    FreeMemory(*pDes);
    *pDes = nullptr;
  }
  *pStatus = o.status;
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d, Status: %d\n", PX_WHERE, o.result, o.status);
  return o.result;
}

namespace {

// ---- A page held in a slot ----

struct StripArgs {
  int32_t threads, doCrop, inJpeg;
  JPGCrop* slot;
  int32_t outJpeg, maxLines, quality;
  uint8_t** pDes;
  int32_t outSequence;
};

// The nodes must hold the slot's lines: a raw slot one node of whole lines, a JPEG slot nodes
// whose line counts add up to the page.
bool SlotIsWhole(const JPGCrop& slot) {
  int64_t lines = 0;
  int32_t nodes = 0;
  for (const JPGCropImage* n = slot.pFirst; n; n = n->pNextImage, ++nodes) {
    if (!n->pMemory || n->nImageLines < 1 || n->nImageSize < 1 || n->nImageSize > n->nMemorySize)
      return false;
    lines += n->nImageLines;
  }
  if (lines != slot.nImageHeight) return false;
  if (slot.nIsJpeg) return true;
  return nodes == 1 &&
         static_cast<int64_t>(slot.pFirst->nImageLines) * slot.nImageWidthStep <= slot.pFirst->nImageSize;
}

// Checks of step 2 after the completeness test; 0 when the strip can be made.
Outcome CheckStripArgs(const StripArgs& a, const void* size, const void* strip, const void* w, const void* h,
                       const void* bpl) {
  const JPGCrop& slot = *a.slot;
  if (a.threads < 1) return Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  if (!a.pDes || !slot.pFirst || !strip || !w || !h || !slot.pFirst->pMemory)
    return Failed(ERR_BADVALUE, SS_NULLPOINTER);
  const int32_t bits = slot.nDepth * slot.nChannels;
  if (bits != 8 && bits != 24 && bits != 32) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Not supported mode: nBitsPerPixel=%d\n", PX_WHERE, bits);
    return {ERR_NOTSUPPORT, SS_BITSUNSUPPORTED};
  }
  if (slot.nImageWidth < 1 || slot.nImageHeight < 1 ||
      static_cast<int64_t>(slot.nImageWidthStep) < static_cast<int64_t>(bits) * slot.nImageWidth / 8 ||
      (a.inJpeg != 0) != (slot.nIsJpeg != 0) || !SlotIsWhole(slot))
    return Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  int32_t sampling, mcu, q;
  if (a.outJpeg && !size) return Failed(ERR_BADVALUE, SS_NULLPOINTER);
  if (a.outJpeg && !ReadQuality(a.quality, &sampling, &mcu, &q)) return Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  if (!a.outJpeg && !bpl) return Failed(ERR_BADVALUE, SS_NULLPOINTER);
  return {0, SS_SUCCESS};
}

// The streams of a JPEG slot's nodes, in page order.
struct NodeStreams {
  StreamPart* parts = nullptr;
  int32_t count = 0;
  ~NodeStreams() { jpgSysFree(parts); }
  bool Collect(const JPGCrop& slot, const JPGCropImage* only) {
    for (const JPGCropImage* n = slot.pFirst; n; n = n->pNextImage) count += !only || n == only;
    parts = static_cast<StreamPart*>(jpgSysAlloc(sizeof(StreamPart) * static_cast<uint64_t>(count)));
    if (!parts) return false;
    int32_t i = 0;
    for (const JPGCropImage* n = slot.pFirst; n; n = n->pNextImage)
      if (!only || n == only) parts[i++] = {n->pMemory, static_cast<uint32_t>(n->nImageSize), n->nImageLines};
    return true;
  }
};

// The first call of a page: the window is the whole page, or the content window of a first pass
// over every node.
Outcome FixWindow(const StripArgs& a, CropLayout& l, uint8_t* band) {
  JPGCrop& slot = *a.slot;
  l.left = 0, l.right = l.width, l.top = 0, l.bottom = l.height;
  if (a.doCrop) {
    Outcome o{0, SS_SUCCESS};
    if (slot.nIsJpeg) {
      NodeStreams streams;
      if (!streams.Collect(slot, nullptr)) return LowMemory(sizeof(StreamPart));
      PageLines page(streams.parts, streams.count, l.inBpp * 8, l.inSequence, l.width, slot.nImageWidthStep);
      o = FindWindow(page, band, l);
    } else {
      PageLines page(slot.pFirst->pMemory, slot.nImageWidthStep);
      o = FindWindow(page, band, l);
    }
    if (o.result != 0) return o;
  }
  slot.nCropTop = l.top, slot.nCropLeft = l.left, slot.nCropRight = l.right, slot.nCropBottom = l.bottom;
  slot.nOutWidth = l.right - l.left, slot.nOutHeight = l.bottom - l.top;
  slot.nOutWidthStep = a.doCrop ? slot.nOutWidth * slot.nChannels : slot.nImageWidthStep;
  return {0, SS_SUCCESS};
}

// The raw output block of a strip when *pDes holds none: on failure the strip's end comes back by
// 4096 lines (to a multiple of 16) while more than 2048 lines remain, then one last try.
Outcome TakeStripBlock(uint8_t** pDes, int32_t start, int32_t* end, int32_t bytesPerLine, bool* allocated) {
  if (*pDes) return {0, SS_SUCCESS};
  for (;;) {
    const uint64_t bytes = static_cast<uint64_t>(*end - start) * static_cast<uint64_t>(bytesPerLine);
    *pDes = static_cast<uint8_t*>(jpgAllocOutput(bytes));
    if (*pDes) break;
    const int32_t shorter = (*end - 4096) / 16 * 16;
    if (shorter - start > 2048) {
      *end = shorter;
      continue;
    }
    *pDes = static_cast<uint8_t*>(jpgAllocOutput(bytes));
    if (!*pDes) return LowMemory(bytes);
    break;
  }
  *allocated = true;
  return {0, SS_SUCCESS};
}

// One strip [start, end) of the window, all in one node from nodeStart.
struct StripPlan {
  const JPGCropImage* node;
  int32_t nodeStart, start, end;
};

// Finds the strip that follows nOutPosY. False when no node holds its first line.
bool PlanStrip(const StripArgs& a, StripPlan& p) {
  const JPGCrop& slot = *a.slot;
  p.start = slot.nOutPosY > slot.nCropTop ? slot.nOutPosY : slot.nCropTop;
  p.nodeStart = 0;
  for (p.node = slot.pFirst; p.node; p.nodeStart += p.node->nImageLines, p.node = p.node->pNextImage)
    if (p.start < p.nodeStart + p.node->nImageLines) break;
  if (!p.node) return false;
  p.end = p.nodeStart + p.node->nImageLines;
  if (p.end > slot.nCropBottom) p.end = slot.nCropBottom;
  if (a.maxLines > 0 && p.end - p.start > a.maxLines) p.end = p.start + a.maxLines;
  return true;
}

// Writes the strip: the node from its first line, the strip's lines of the window in groups of 128.
Outcome WriteStrip(const StripArgs& a, CropLayout l, StripPlan& p, uint8_t* band, uint32_t* jpegSize,
                   int32_t* rawBpl, bool* allocated) {
  const JPGCrop& slot = *a.slot;
  CropOutput out;
  out.jpeg = a.outJpeg != 0;
  Outcome o{0, SS_SUCCESS};
  if (out.jpeg) {
    l.top = p.start, l.bottom = p.end;
    o = OpenEncoder(l, out, a.quality, p.end - p.start);
  } else {
    out.rawBytesPerLine = l.outBpp * l.OutWidth();
    o = TakeStripBlock(a.pDes, p.start, &p.end, out.rawBytesPerLine, allocated);
    out.raw = *a.pDes;
  }
  // The node's own lines: the strip and the window's columns.
  l.height = p.node->nImageLines;
  l.top = p.start - p.nodeStart, l.bottom = p.end - p.nodeStart;
  if (o.result == 0) {
    if (slot.nIsJpeg) {
      const StreamPart part{p.node->pMemory, static_cast<uint32_t>(p.node->nImageSize), p.node->nImageLines};
      PageLines page(&part, 1, l.inBpp * 8, l.inSequence, l.width, slot.nImageWidthStep);
      o = WriteWindow(page, band, l, out);
    } else {
      PageLines page(p.node->pMemory, slot.nImageWidthStep);
      o = WriteWindow(page, band, l, out);
    }
  }
  if (o.result == 0 && out.jpeg) o = TakeStream(out, a.pDes, allocated);
  ResetSlot(&out.encoder);
  *jpegSize = out.jpeg ? out.jpegSize : 0;
  *rawBpl = out.jpeg ? 0 : out.rawBytesPerLine;
  return o;
}

// The steps of one strip call after its checks.
Outcome MakeStrip(const StripArgs& a, int32_t* stripLines, uint32_t* jpegSize, int32_t* rawBpl,
                  bool* allocated) {
  JPGCrop& slot = *a.slot;
  CropLayout l;
  l.width = slot.nImageWidth, l.height = slot.nImageHeight;
  l.xRes = slot.nResolutionX, l.yRes = slot.nResolutionY;
  l.inBpp = slot.nChannels;
  l.inSequence = l.inBpp == 1 ? 0 : slot.nChannelSeq;
  l.outSequence = a.outSequence;
  if (l.inSequence > 5 || (l.inBpp > 1 && l.outSequence > 5) || !ChooseOrders(l, slot.nChannels, true))
    return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  uint8_t* band = nullptr;
  if (slot.nIsJpeg) {
    const uint64_t bytes = static_cast<uint64_t>(kBufferLines) * static_cast<uint64_t>(slot.nImageWidthStep);
    band = static_cast<uint8_t*>(jpgSysAlloc(bytes));
    if (!band) return LowMemory(bytes);
  }
  Outcome o{0, SS_SUCCESS};
  if (slot.nOutPosY == 0) o = FixWindow(a, l, band);
  l.left = slot.nCropLeft, l.right = slot.nCropRight, l.top = slot.nCropTop, l.bottom = slot.nCropBottom;
  StripPlan plan{};
  if (o.result == 0 && static_cast<int64_t>(l.outBpp) * l.OutWidth() > INT32_MAX) o = LowMemory(UINT32_MAX);
  if (o.result == 0 && !PlanStrip(a, plan)) o = Failed(ERR_BADVALUE, SS_ILLEGALDATA);
  if (o.result == 0 && plan.end <= plan.start) {
    slot.nOutPosY = slot.nImageHeight;  // nothing left: the page is complete
    *stripLines = 0;
    *jpegSize = 0, *rawBpl = 0;
  } else if (o.result == 0) {
    o = WriteStrip(a, l, plan, band, jpegSize, rawBpl, allocated);
    if (o.result == 0) {
      *stripLines = plan.end - plan.start;
      slot.nOutPosY = plan.end;
      if (plan.end < slot.nCropBottom)
        o.status = SS_MORESTRIPS;
      else
        slot.nOutPosY = slot.nImageHeight;
    }
  }
  jpgSysFree(band);
  return o;
}

}  // namespace

int32_t JPGZELKJpegCropStrip(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCrop* pJPGCrop,
                             int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                             uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesStripHeight,
                             int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine,
                             int32_t* pStatus) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In: lDoCrop=%d, lDoInputJpeg=%d, lDoOutputJpeg=%d, lMaxStripLines=%d\n",
          PX_WHERE, lDoCrop, lDoInputJpeg, lDoOutputJpeg, lMaxStripLines);
  int32_t maxLines;
  if (lDoOutputJpeg)
    maxLines = lMaxStripLines >= 1 && lMaxStripLines <= kMaxStripLines ? lMaxStripLines : kMaxStripLines;
  else
    maxLines = lMaxStripLines <= 0 ? 0 : lMaxStripLines < kMaxStripLines ? lMaxStripLines : kMaxStripLines;
  if (!pJPGCrop) {
    Failed(ERR_BADVALUE, SS_NULLPOINTER);
    if (pStatus) *pStatus = SS_NULLPOINTER;
    return ERR_BADVALUE;
  }
  JPGCrop& slot = *pJPGCrop;
  if (slot.nOutPosY != 0 && slot.nOutPosY >= slot.nCropBottom) {
    slot.nOutPosY = slot.nImageHeight;
    if (plDesStripHeight) *plDesStripHeight = 0;
    if (pStatus) *pStatus = SS_SUCCESS;
    return 0;
  }
  if (!pStatus) return Failed(ERR_BADVALUE, SS_NULLPOINTER).result;
  const StripArgs a{lNumThreads, lDoCrop,  lDoInputJpeg, pJPGCrop,         lDoOutputJpeg,
                    maxLines,    lQuality, pDes,         lDesRGBChannelSeq};
  Outcome o = CheckStripArgs(a, pulJpegSizeDes, plDesStripHeight, plDesWidth, plDesHeight, plDesBytesPerLine);
  const int32_t startPosY = slot.nOutPosY;
  bool allocated = false;
  int32_t stripLines = 0, rawBpl = 0;
  uint32_t jpegSize = 0;
  if (o.result == 0) o = MakeStrip(a, &stripLines, &jpegSize, &rawBpl, &allocated);
  if (o.result != 0) {
    slot.nOutPosY = startPosY;
    if (allocated) {
      FreeMemory(*pDes);
      *pDes = nullptr;
    }
  } else {
    *plDesStripHeight = stripLines;
    *plDesWidth = slot.nOutWidth;
    *plDesHeight = slot.nOutHeight;
    if (pulJpegSizeDes) *pulJpegSizeDes = jpegSize;
    if (plDesBytesPerLine) *plDesBytesPerLine = rawBpl;
  }
  *pStatus = o.status;
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d, Status: %d, nOutPosY=%d\n", PX_WHERE, o.result, o.status,
          slot.nOutPosY);
  return o.result;
}
