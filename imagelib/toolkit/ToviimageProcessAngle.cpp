// The toolkit's angle routines: projection profiles along parallel lines at an angle and the
// sheared copy of a region that makes such lines axis-parallel. Both step their per-row or
// per-column shifts with one fixed-point stepper so that they never disagree.
#include <cmath>
#include <cstring>
#include <utility>

#include "Public.h"
#include "ToviNumeric.h"
#include "ToviimageProcess.h"
#include "TovilogDebug.h"

namespace {

constexpr int32_t kHalfTurn = 180000;  // 180 degrees in 1/1000 degree
constexpr int32_t kQuarterTurn = 90000;
constexpr int64_t kUnitsPerPixel = 100000;  // fixed-point units of one pixel of shift

// The angle folded into [0, 180000]; a negative angle adds 180000 to its remainder, so that
// -180000 becomes 180000.
int32_t FoldAngle(int32_t angle) {
  int32_t g = angle % kHalfTurn;
  return g < 0 ? g + kHalfTurn : g;
}

// The offsets of successive rows or columns along a line whose slope is step / 100000 pixels a
// step: the whole pixels k carried so far plus a half bit h for a fraction above one half.
class ShiftStepper {
 public:
  explicit ShiftStepper(int64_t step) : step_(step), acc_(-step) {}
  int64_t Next() {
    acc_ += step_;
    if (acc_ > kUnitsPerPixel - 1) {
      acc_ -= kUnitsPerPixel;
      ++carry_;
    }
    return carry_ + (acc_ > kUnitsPerPixel / 2 - 1 ? 1 : 0);
  }

 private:
  int64_t step_;
  int64_t acc_;
  int64_t carry_ = 0;
};

// trunc(v) for a value known to be small, saturated so that a stray value cannot overflow.
int64_t TruncSmall(double v) {
  if (!(v > -1e15)) return v != v ? 0 : -1000000000000000LL;
  if (v > 1e15) return 1000000000000000LL;
  return static_cast<int64_t>(v);
}

// The base offset and the extra length that the lines' spread w adds: a negative spread only
// lengthens, a positive one also moves the base.
struct Spread {
  int64_t base = 0;
  int64_t extra = 0;
};

Spread SpreadOf(double w) {
  Spread s;
  if (w < 0) {
    s.extra = TruncSmall(0.5 - w);
  } else {
    s.base = TruncSmall(w + 0.5);
    s.extra = s.base;
  }
  return s;
}

// Fills n shifts: base plus (ascending) or minus (descending) the stepped offsets.
void StepShifts(int32_t* shifts, int64_t n, int64_t base, int64_t step, bool ascending) {
  ShiftStepper stepper(step);
  for (int64_t i = 0; i < n; ++i) {
    int64_t d = stepper.Next();
    shifts[i] = static_cast<int32_t>(ascending ? base + d : base - d);
  }
}

bool RectInImage(const ToviRect* r, const ToviImage* image) {
  return r->iLeft >= 0 && r->iTop >= 0 && r->iLeft <= r->iRight && r->iTop <= r->iBottom &&
         r->iRight < image->iWidth && r->iBottom < image->iHeight;
}

// ======================================================================================
// Projection profiles
// ======================================================================================

// The lines of a profile: how many there are, and the stepping of the per-row or per-column
// shifts (a step of 0 with no stepping leaves every shift 0).
struct ProfileLines {
  int64_t count = 0;
  int64_t base = 0;
  int64_t step = 0;
  bool stepped = false;
  bool ascending = false;
};

// Profile A: lines at the near-vertical angle V (45000..135000), one shift per row.
ProfileLines NearVerticalLines(int32_t v, int64_t rows, int64_t cols) {
  ProfileLines p;
  p.count = cols;
  if (v == kQuarterTurn) return p;
  double t = TanDeg(v / 1000.0);
  Spread s = SpreadOf(static_cast<double>(rows) / t);
  p.base = s.base;
  p.count = cols + s.extra;
  p.stepped = true;
  p.ascending = v > kQuarterTurn;
  p.step = TruncSmall(static_cast<double>(kUnitsPerPixel) / (p.ascending ? -t : t));
  return p;
}

// Profile B: lines at the near-horizontal angle H (0..45000 or 135000..180000), one shift per
// column.
ProfileLines NearHorizontalLines(int32_t h, int64_t rows, int64_t cols) {
  ProfileLines p;
  p.count = rows;
  if (h == kQuarterTurn) return p;
  double t = TanDeg(h / 1000.0);
  Spread s = SpreadOf(t * static_cast<double>(cols));
  p.base = s.base;
  p.count = rows + s.extra;
  if (h > 134999) {
    p.stepped = p.ascending = true;
    p.step = TruncSmall(-t * kUnitsPerPixel);
  } else if (h > 0) {
    p.stepped = true;
    p.step = TruncSmall(t * kUnitsPerPixel);
  }
  return p;
}

// Grows an output buffer to 4 x count bytes when it is short (through the pool under its own
// tag, no zero fill), clears its whole capacity and records the count.
int32_t PrepareIntBuffer(int32_t pool, ToviBuf* buf, int64_t count) {
  int64_t bytes = 4 * count;
  if (!buf->cpBuf || buf->iBufSize < bytes) {
    if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
    void* p = toviPoolAlloc(pool, buf->cpBuf, static_cast<uint32_t>(bytes), 0, buf->pMemTag);
    if (!p) return Tovi_ERR_MEMORY;
    buf->cpBuf = p;
    buf->iBufSize = static_cast<int32_t>(bytes);
  }
  if (buf->iBufSize > 0) memset(buf->cpBuf, 0, static_cast<size_t>(buf->iBufSize));
  buf->iDataNumber = static_cast<int32_t>(count);
  return Tovi_SUCCESS;
}

// Whether a pixel counts: type 1 shares a bit with the mask, type 2 shares none, others never.
struct PixelMatch {
  uint8_t mask;
  int32_t type;
  bool operator()(uint8_t v) const {
    if (type == kToviCountMaskSet) return (v & mask) != 0;
    if (type == kToviCountMaskClear) return (v & mask) == 0;
    return false;
  }
};

struct ProjectionJob {
  const ToviImage* image;
  const ToviRect* rect;
  PixelMatch match;
  int64_t rows, cols;

  const uint8_t* Row(int64_t i) const {
    return image->ucpData + static_cast<size_t>(rect->iTop + i) * static_cast<size_t>(image->iWidth) +
           rect->iLeft;
  }
};

int32_t ProjectNearVertical(int32_t pool, const ProjectionJob& job, int32_t v, ToviBuf* profile,
                            ToviBuf* shifts) {
  ProfileLines lines = NearVerticalLines(v, job.rows, job.cols);
  int32_t rc = PrepareIntBuffer(pool, profile, lines.count);
  if (rc == Tovi_SUCCESS) rc = PrepareIntBuffer(pool, shifts, job.rows);
  if (rc != Tovi_SUCCESS) return rc;
  int32_t* shift = static_cast<int32_t*>(shifts->cpBuf);
  if (lines.stepped) StepShifts(shift, job.rows, lines.base, lines.step, lines.ascending);
  int32_t* counts = static_cast<int32_t*>(profile->cpBuf);
  for (int64_t i = 0; i < job.rows; ++i) {
    const uint8_t* row = job.Row(i);
    int32_t* line = counts + shift[i];
    for (int64_t j = 0; j < job.cols; ++j)
      if (job.match(row[j])) ++line[j];
  }
  return Tovi_SUCCESS;
}

int32_t ProjectNearHorizontal(int32_t pool, const ProjectionJob& job, int32_t h, ToviBuf* profile,
                              ToviBuf* shifts) {
  ProfileLines lines = NearHorizontalLines(h, job.rows, job.cols);
  int32_t rc = PrepareIntBuffer(pool, profile, lines.count);
  if (rc == Tovi_SUCCESS) rc = PrepareIntBuffer(pool, shifts, job.cols);
  if (rc != Tovi_SUCCESS) return rc;
  int32_t* shift = static_cast<int32_t*>(shifts->cpBuf);
  if (lines.stepped) StepShifts(shift, job.cols, lines.base, lines.step, lines.ascending);
  int32_t* counts = static_cast<int32_t*>(profile->cpBuf);
  for (int64_t i = 0; i < job.rows; ++i) {
    const uint8_t* row = job.Row(i);
    int32_t* line = counts + i;
    for (int64_t j = 0; j < job.cols; ++j)
      if (job.match(row[j])) ++line[shift[j]];
  }
  return Tovi_SUCCESS;
}

// ======================================================================================
// Sheared copy
// ======================================================================================

// The layout of a sheared copy: its size, and how its shifts step.
struct ShearLayout {
  bool nearHorizontal = true;
  int64_t width = 0, height = 0;
  ProfileLines lines;  // count = shifts in the table (columns or rows)
};

ShearLayout ShearLayoutOf(int32_t g, int64_t rows, int64_t cols) {
  ShearLayout l;
  l.nearHorizontal = g < 45000 || g > 134999;
  double t = TanDeg(g / 1000.0);
  if (l.nearHorizontal) {
    Spread s = SpreadOf(t * static_cast<double>(cols));
    l.width = cols;
    l.height = rows + s.extra;
    l.lines.base = s.base;
    l.lines.count = cols;
    if (g > 134999) {
      l.lines.stepped = l.lines.ascending = true;
      l.lines.step = TruncSmall(-t * kUnitsPerPixel);
    } else if (g > 0) {
      l.lines.stepped = true;
      l.lines.step = TruncSmall(t * kUnitsPerPixel);
    }
  } else {
    Spread s = SpreadOf(static_cast<double>(rows) / t);
    l.width = cols + s.extra;
    l.height = rows;
    l.lines.base = s.base;
    l.lines.count = rows;
    if (g != kQuarterTurn) {
      l.lines.stepped = true;
      l.lines.ascending = g > kQuarterTurn;
      l.lines.step = TruncSmall(static_cast<double>(kUnitsPerPixel) / (l.lines.ascending ? -t : t));
    }
  }
  return l;
}

// Grows a buffer zero-filled to bytes by its memory mode (1 pool under its tag, 2 heap).
int32_t GrowZeroed(int32_t pool, ToviBuf* buf, int64_t bytes) {
  if (buf->iMemMode != kToviMemPool && buf->iMemMode != kToviMemHeap) return Tovi_ERR_ARGUMENT;
  if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
  uint32_t size = static_cast<uint32_t>(bytes);
  void* p = buf->iMemMode == kToviMemPool ? toviPoolAlloc(pool, buf->cpBuf, size, kPXAllocZero, buf->pMemTag)
                                          : AllocMemory(buf->cpBuf, size, kPXAllocZero);
  if (!p) return Tovi_ERR_MEMORY;
  buf->cpBuf = p;
  buf->iBufSize = static_cast<int32_t>(size);
  return Tovi_SUCCESS;
}

// The shift table: the caller's, grown when short and cleared, or a zeroed scratch table.
int32_t PrepareShiftTable(int32_t pool, ToviBuf* shifts, int64_t count, ToviTag ownTag, int32_t** ppTable) {
  int64_t bytes = 4 * count;
  if (!shifts) {
    if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
    *ppTable = static_cast<int32_t*>(
        toviPoolAlloc(pool, nullptr, static_cast<uint32_t>(bytes), kPXAllocZero, ownTag));
    return *ppTable ? Tovi_SUCCESS : Tovi_ERR_MEMORY;
  }
  if (shifts->iBufSize < bytes) {
    int32_t rc = GrowZeroed(pool, shifts, bytes);
    if (rc != Tovi_SUCCESS) return rc;
  } else {
    if (!shifts->cpBuf) return Tovi_ERR_ARGUMENT;
    memset(shifts->cpBuf, 0, static_cast<size_t>(bytes));
  }
  shifts->iDataNumber = shifts->iBufSize / 4;
  *ppTable = static_cast<int32_t*>(shifts->cpBuf);
  return Tovi_SUCCESS;
}

// The destination's storage, grown when short, filled with the fill value over the image size.
int32_t PrepareStorage(int32_t pool, ToviBuf* storage, int64_t bytes, uint8_t fill) {
  if (storage->iBufSize < bytes) {
    int32_t rc = GrowZeroed(pool, storage, bytes);
    if (rc != Tovi_SUCCESS) return rc;
    if (fill != 0) memset(storage->cpBuf, fill, static_cast<size_t>(bytes));  // else already zero
  } else {
    if (!storage->cpBuf) return Tovi_ERR_ARGUMENT;
    memset(storage->cpBuf, fill, static_cast<size_t>(bytes));
  }
  storage->iDataNumber = static_cast<int32_t>(bytes);
  return Tovi_SUCCESS;
}

// Copies the rectangle's rows: near horizontal, pixel (i, j) goes down by the shift of column j;
// near vertical, row i goes right by its own shift.
void CopySheared(const ToviImage* src, const ToviRect* rect, const ShearLayout& l, const int32_t* shift,
                 uint8_t* dst) {
  const size_t stride = static_cast<size_t>(src->iBytesPerLine);
  const size_t width = static_cast<size_t>(l.width);
  const int64_t rows = static_cast<int64_t>(rect->iBottom) - rect->iTop + 1;
  const size_t cols = static_cast<size_t>(rect->iRight - rect->iLeft + 1);
  for (int64_t i = 0; i < rows; ++i) {
    const uint8_t* row = src->ucpData + static_cast<size_t>(rect->iTop + i) * stride + rect->iLeft;
    if (l.nearHorizontal) {
      for (size_t j = 0; j < cols; ++j) dst[static_cast<size_t>(i + shift[j]) * width + j] = row[j];
    } else {
      memcpy(dst + static_cast<size_t>(i) * width + shift[i], row, cols);
    }
  }
}

}  // namespace

int32_t toviProjectAtAngle(int32_t pool, const ToviImage* image, const ToviRect* rect, int32_t angle,
                           uint8_t mask, int32_t matchType, ToviBuf* profileA, ToviBuf* shiftsA,
                           ToviBuf* profileB, ToviBuf* shiftsB, int32_t flags) {
  const ToviTag ownTag = ToviTagOf(&toviProjectAtAngle);
  bool wantA = (flags & kToviProjectNearVertical) != 0, wantB = (flags & kToviProjectNearHorizontal) != 0;
  if (!image || !rect || !image->ucpData || !RectInImage(rect, image)) return Tovi_ERR_ARGUMENT;
  if ((wantA && (!profileA || !shiftsA)) || (wantB && (!profileB || !shiftsB))) return Tovi_ERR_ARGUMENT;
  int32_t g = FoldAngle(angle);
  int32_t v = (g + kQuarterTurn) % kHalfTurn, h = g;
  if (g >= 45000 && g <= 134999) std::swap(v, h);
  const ProjectionJob job = {image,
                             rect,
                             {mask, matchType},
                             static_cast<int64_t>(rect->iBottom) - rect->iTop + 1,
                             static_cast<int64_t>(rect->iRight) - rect->iLeft + 1};
  int32_t rc = Tovi_SUCCESS;
  if (wantA) rc = ProjectNearVertical(pool, job, v, profileA, shiftsA);
  if (rc == Tovi_SUCCESS && wantB) rc = ProjectNearHorizontal(pool, job, h, profileB, shiftsB);
  return toviPoolFreeAndReturn(pool, rc, ownTag);
}

int32_t toviShearRegion(int32_t pool, const ToviImage* source, const ToviRect* rect, int32_t angle,
                        ToviImageStore* pDest, ToviBuf* shifts, int32_t fill) {
  const ToviTag ownTag = ToviTagOf(&toviShearRegion);
  if (!pDest || !source || !rect) return Tovi_ERR_ARGUMENT;
  // A 24-bit source would be copied at three bytes a pixel into storage sized for one.
  if (source->ucBitsPerPixel != 8) return kToviShearBadDepth;
  if (!source->ucpData || source->iBytesPerLine < source->iWidth || !RectInImage(rect, source))
    return Tovi_ERR_ARGUMENT;
  const int64_t rows = static_cast<int64_t>(rect->iBottom) - rect->iTop + 1;
  const int64_t cols = static_cast<int64_t>(rect->iRight) - rect->iLeft + 1;
  const ShearLayout l = ShearLayoutOf(FoldAngle(angle), rows, cols);
  int32_t* table = nullptr;
  int32_t rc = PrepareShiftTable(pool, shifts, l.lines.count, ownTag, &table);
  if (rc == Tovi_SUCCESS)
    rc = PrepareStorage(pool, &pDest->stStorage, l.width * l.height, static_cast<uint8_t>(fill));
  if (rc != Tovi_SUCCESS) return toviPoolFreeAndReturn(pool, rc, ownTag);
  if (l.lines.stepped) StepShifts(table, l.lines.count, l.lines.base, l.lines.step, l.lines.ascending);
  ToviImage& d = pDest->stImage;
  d.ucpData = static_cast<uint8_t*>(pDest->stStorage.cpBuf);
  d.iWidth = static_cast<int32_t>(l.width);
  d.iHeight = static_cast<int32_t>(l.height);
  d.iBytesPerLine = d.iWidth;
  d.ucBitsPerPixel = 8;
  d.usXRes = source->usXRes;
  d.usYRes = source->usYRes;
  CopySheared(source, rect, l, table, d.ucpData);
  return toviPoolFreeAndReturn(pool, Tovi_SUCCESS, ownTag);
}
