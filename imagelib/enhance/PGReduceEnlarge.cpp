// Resampling of the photo-gray working copy: reduction by integer steps with a light smoothing,
// enlargement by pixel repetition; and the two resamplers of row-pointer records.
#include <cstddef>
#include <cstring>

#include "PGheader.h"
#include "Public.h"

namespace {

// One output row of the reduction: samples at columns 0, colStep, ... of source row r, each byte
// of a bpp-byte pixel on its own. Border samples are copied; inner ones are (c + s / 8) / 2 with s
// the sum of the 8 neighbours in the source.
void ShrinkRow(const uint8_t* src, uint8_t* out, size_t stride, uint32_t bpp, uint32_t width, uint32_t height,
               uint32_t r, uint32_t colStep, uint32_t outWidth) {
  // The caller keeps r inside the source; the loop keeps x inside too, since the last k times
  // colStep stays below width. With width 10 and colStep 3 there are 3 samples, at columns 0, 3
  // and 6.
  const uint8_t* row = src + static_cast<size_t>(r) * stride;
  const bool borderRow = r == 0 || r == height - 1;
  for (uint32_t k = 0; k < outWidth; ++k) {
    const uint32_t x = k * colStep;
    const uint8_t* c = row + static_cast<size_t>(x) * bpp;
    uint8_t* o = out + static_cast<size_t>(k) * bpp;
    // Samples on the edge lack some of the 8 neighbours, so averaging them would read outside the
    // source.
    if (borderRow || x == 0 || x == width - 1) {
      memcpy(o, c, bpp);
      continue;
    }
    // The offsets are signed because negating the unsigned stride or bpp would wrap to a huge
    // value.
    const ptrdiff_t up = static_cast<ptrdiff_t>(stride), side = static_cast<ptrdiff_t>(bpp);
    for (uint32_t b = 0; b < bpp; ++b) {
      const uint8_t* p = c + b;
      const uint32_t s =
          p[-up - side] + p[-up] + p[-up + side] + p[-side] + p[side] + p[up - side] + p[up] + p[up + side];
      // Both divisions truncate, and the result never exceeds 255, so the cast loses nothing. A
      // pixel of 100 whose neighbours sum to 840 gives 105, then 205 / 2 = 102.
      o[b] = static_cast<uint8_t>((p[0] + s / 8) / 2);
    }
  }
}

bool ReadableRecord(const PGImageRecord* r) {
  return r && r->Data2 && (r->nBitsPerPixel == 8 || r->nBitsPerPixel == 24) && r->lWidth > 0 &&
         r->lHeight > 0;
}

// The first row's byte at offset 128, or -1 for a row too short to have one.
int32_t ProbeByte(const PGImageRecord& r) {
  // The product is taken in 64 bits because a wide 24-bit row can exceed 32. At 24 bits a row
  // needs 43 pixels (129 bytes) to have this byte.
  const int64_t rowBytes = int64_t{r.lWidth} * (r.nBitsPerPixel / 8);
  return r.Data2 && rowBytes > 128 ? r.Data2[0][128] : -1;
}

// Gives out rows for rows x cols pixels of in's depth; without them out has no rows and a size of
// 0. Returns the row length in bytes, 0 when out got no rows.
size_t AllocateOutput(const PGImageRecord* in, PGImageRecord* out, int64_t rows, int64_t cols,
                      const char* function) {
  // The old row table is dropped without being freed, so a caller must release earlier rows first.
  // in and out must be different records, or the source rows would be lost here.
  out->Data2 = nullptr;
  out->lWidth = 0;
  out->lHeight = 0;
  out->nBitsPerPixel = in ? in->nBitsPerPixel : 0;
  const int64_t bpp = in ? in->nBitsPerPixel / 8 : 0;
  uint8_t** rowTable = nullptr;
  // The tests run left to right, so the casts see only values that fit. The byte limit matters on
  // its own: 1,500,000,000 columns pass the INT32_MAX test but need 4,500,000,000 bytes at 24
  // bits.
  if (rows <= 0 || cols <= 0 || rows > INT32_MAX || cols > INT32_MAX || cols * bpp > UINT32_MAX ||
      !AllocByteArray2D(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols * bpp), &rowTable)) {
    LogMessage(kPGLogDeep, "", kPGIndent, "[%s:%d] %s: no output rows (%lld x %lld)\n", __FILE_NAME__,
               __LINE__, function, static_cast<long long>(cols), static_cast<long long>(rows));
    return 0;
  }
  // The size is filled in only once rows exist, so a failed call leaves the record empty.
  out->Data2 = rowTable;
  out->lWidth = static_cast<int32_t>(cols);
  out->lHeight = static_cast<int32_t>(rows);
  return static_cast<size_t>(cols * bpp);
}

}  // namespace

// Samples a packed buffer into dst, which needs room for the reduced height times the reduced
// width times the bytes per pixel. Sizes round down, unlike in Shrinking, and a step of 0 gives a
// size of 0. The sizes are stored before the type and pointer checks, so they are set even when
// nothing is sampled. reserve is only logged.
void ShrinkingOri(const uint8_t* src, uint8_t* dst, int32_t type, uint32_t width, uint32_t height,
                  uint32_t* out_height, uint32_t* out_width, uint32_t rowStep, uint32_t colStep,
                  int32_t reserve) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in\n", PX_WHERE);
  const uint32_t outHeight = rowStep ? height / rowStep : 0, outWidth = colStep ? width / colStep : 0;
  if (out_height) *out_height = outHeight;
  if (out_width) *out_width = outWidth;
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] pIn[0]=%d\n%38sx=%d\n%38sy=%d\n%32sreserve=%d\n",
             __FILE_NAME__, __LINE__, src && width && height ? src[0] : -1, "", static_cast<int32_t>(colStep),
             "", static_cast<int32_t>(rowStep), "", reserve);
  if (type != 8 && type != 24) {
    LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(Mode not Support) \n", PX_WHERE);
    return;
  }
  if (!src || !dst || outHeight == 0 || outWidth == 0) {
    LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(nothing to sample)\n", PX_WHERE);
    return;
  }
  const uint32_t bpp = type / 8;
  const size_t stride = static_cast<size_t>(width) * bpp, outStride = static_cast<size_t>(outWidth) * bpp;
  for (uint32_t i = 0; i < outHeight; ++i)
    ShrinkRow(src, dst + i * outStride, stride, bpp, width, height, i * rowStep, colStep, outWidth);
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
}

// The sign of times picks the direction: negative enlarges by its magnitude, anything else
// reduces. A reduction ignores the magnitude and takes its steps from the size ratios, so 400 to
// 100 gives step 4. A target larger than the source gives step 0, and ShrinkingOri then writes
// nothing. The result is always 0.
int32_t ReduceEnlarge(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t new_w,
                      uint32_t new_h, int32_t times) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in\n", PX_WHERE);
  if (times >= 0) {
    LogMessage(kPGLogStepDetail, "", kPGIndent, "[%s:%d] Room in.\n", __FILE_NAME__, __LINE__);
    uint32_t outHeight = 0, outWidth = 0;
    if (new_w && new_h)
      ShrinkingOri(src, dst, 8, width, height, &outHeight, &outWidth, height / new_h, width / new_w, 0);
  } else {
    LogMessage(kPGLogStepDetail, "", kPGIndent, "[%s:%d] Room out.\n", __FILE_NAME__, __LINE__);
    // Negating as unsigned is defined even for the lowest int32_t; -3 becomes 3.
    const uint32_t m = 0u - static_cast<uint32_t>(times);
    LogMessage(kPGLogStepDetail, "", kPGIndent, "[%s:%d] times=%d,newh=%d, neww=%d\n", __FILE_NAME__,
               __LINE__, times, static_cast<int32_t>(new_h), static_cast<int32_t>(new_w));
    // Each output row is the source row i / m with every pixel repeated m times; the m output rows
    // of one source row are the same, so the first is built and the others copied from it.
    for (uint32_t i = 0; i < new_h; ++i) {
      uint8_t* out = dst + static_cast<size_t>(i) * new_w;
      // Row 0 is always built, so a row before this one exists to copy from.
      if (i % m) {
        memcpy(out, out - new_w, new_w);
        continue;
      }
      const uint8_t* in = src + static_cast<size_t>(i / m) * width;
      // The last run is cut at the row's end: new_w 10 with m 4 writes 4, 4 and 2 bytes.
      for (uint32_t j = 0; j < new_w; j += m) memset(out + j, in[j / m], new_w - j < m ? new_w - j : m);
    }
    LogMessage(kPGLogStepDetail, "", kPGIndent, "[%s:%d] After assign data _output[].\n", __FILE_NAME__,
               __LINE__);
  }
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
  return 0;
}

void Shrinking(const PGImageRecord* in, PGImageRecord* out, int32_t rowStep, int32_t colStep,
               int32_t reserve) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in(reserve=%d)\n", PX_WHERE, reserve);
  if (!out) return;
  if (!ReadableRecord(in) || rowStep <= 0 || colStep <= 0) {
    AllocateOutput(in, out, 0, 0, __func__);
    return;
  }
  // Rounding up keeps a sample for the partial step at the end: 10 rows with step 3 give 4, taken
  // from rows 0, 3, 6 and 9. The last sample therefore stays inside the source.
  const int64_t rows = (int64_t{in->lHeight} + rowStep - 1) / rowStep;
  const int64_t cols = (int64_t{in->lWidth} + colStep - 1) / colStep;
  if (!AllocateOutput(in, out, rows, cols, __func__)) return;
  const uint32_t bpp = static_cast<uint32_t>(in->nBitsPerPixel / 8);
  const int64_t lastRow = in->lHeight - 1, lastCol = in->lWidth - 1;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t r = i * rowStep;
    uint8_t* o = out->Data2[i];
    for (int64_t k = 0; k < cols; ++k) {
      const int64_t x = k * colStep;
      const uint8_t* c = in->Data2[r] + x * bpp;
      // Only samples with a complete 3 x 3 block go on to the averaging, which keeps r + dy and x
      // + dx in range.
      if (r == 0 || r == lastRow || x == 0 || x == lastCol) {
        memcpy(o + k * bpp, c, bpp);
        continue;
      }
      for (uint32_t b = 0; b < bpp; ++b) {
        uint32_t s = 0;
        for (int64_t dy = -1; dy <= 1; ++dy)
          for (int64_t dx = -1; dx <= 1; ++dx) s += in->Data2[r + dy][(x + dx) * bpp + b];
        // The mean includes the centre with the same weight as its neighbours, whereas ShrinkRow
        // gives the centre half. The sum is at most 2295, so the result fits a byte.
        o[k * bpp + b] = static_cast<uint8_t>(s / 9);
      }
    }
  }
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] inData[0][128]=%d, outData[0][128]=%d\n", __FILE_NAME__,
             __LINE__, ProbeByte(*in), ProbeByte(*out));
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
}

void Zooming(const PGImageRecord* in, PGImageRecord* out, int32_t rowFactor, int32_t colFactor,
             int32_t reserve) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in(reserve=%d)\n", PX_WHERE, reserve);
  if (!out) return;
  if (!ReadableRecord(in) || rowFactor <= 0 || colFactor <= 0) {
    AllocateOutput(in, out, 0, 0, __func__);
    return;
  }
  // The 64-bit products cannot overflow; AllocateOutput then refuses sizes beyond the record's
  // 32-bit fields.
  const int64_t rows = int64_t{in->lHeight} * rowFactor, cols = int64_t{in->lWidth} * colFactor;
  const size_t rowBytes = AllocateOutput(in, out, rows, cols, __func__);
  if (!rowBytes) return;
  const size_t bpp = static_cast<size_t>(in->nBitsPerPixel / 8);
  for (int64_t i = 0; i < rows; ++i) {
    uint8_t* o = out->Data2[i];
    // Only the first of each rowFactor rows is built from the source. The copy goes through the
    // row table, so rows need not be adjacent in memory.
    if (i % rowFactor) {
      memcpy(o, out->Data2[i - 1], rowBytes);
      continue;
    }
    const uint8_t* s = in->Data2[i / rowFactor];
    // Source pixel x fills colFactor output columns as whole pixels, keeping its bytes together: x
    // = 2 with factor 3 fills columns 6 to 8, which are bytes 18 to 26 at 24 bits.
    for (int32_t x = 0; x < in->lWidth; ++x)
      for (int32_t f = 0; f < colFactor; ++f)
        memcpy(o + (static_cast<size_t>(x) * colFactor + f) * bpp, s + x * bpp, bpp);
  }
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] inData[0][128]=%d, outData[0][128]=%d\n", __FILE_NAME__,
             __LINE__, ProbeByte(*in), ProbeByte(*out));
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
}
