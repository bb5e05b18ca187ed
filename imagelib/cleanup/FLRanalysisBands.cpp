// Form-lines removal's tests around a segment and a line: contacts beside a segment's ends,
// bands across the image along a line and whether a line runs through them, and the length
// rules shared with the table clean-up.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FLRanalysis.h"
#include "Public.h"
#include "ToviNumeric.h"
#include "TovilogDebug.h"

namespace {

// The image seen along a direction: positions along the major axis, coordinates across it.
struct AxisView {
  const ToviImage* image;
  bool alongColumns;  // positions are columns (horizontal lines, bands of kind 1)
  int32_t Positions() const { return alongColumns ? image->iWidth : image->iHeight; }
  int32_t Across() const { return alongColumns ? image->iHeight : image->iWidth; }
  // The pixel at (position, across), 0 outside the image.
  uint8_t At(int32_t position, int32_t across) const {
    if (position < 0 || position >= Positions() || across < 0 || across >= Across()) return 0;
    const int32_t x = alongColumns ? position : across;
    const int32_t y = alongColumns ? across : position;
    return image->ucpData[static_cast<size_t>(y) * image->iBytesPerLine + x];
  }
  // Any pixel from lo to hi across, at position, shares a bit with mask.
  bool SpanHas(int32_t position, int32_t lo, int32_t hi, uint8_t mask) const {
    for (int32_t a = std::max(lo, 0); a <= hi && a < Across(); ++a)
      if (At(position, a) & mask) return true;
    return false;
  }
};

bool ImageUsable(const ToviImage* image) {
  return image && image->ucpData && image->iWidth > 0 && image->iHeight > 0 && image->iBytesPerLine >= image->iWidth;
}

// One end of a segment: the position beside it over its end run, then the pixels just outside
// the runs of its first (or last) w positions. step is +1 from the head, -1 from the tail.
bool EndTouches(const AxisView& v, int32_t end, int32_t step, const int32_t* starts, const int32_t* ends,
                int32_t endIndex, int32_t w, uint8_t mask) {
  const int32_t beside = end - step;
  if (beside >= 0 && beside < v.Positions() && v.SpanHas(beside, starts[endIndex], ends[endIndex], mask))
    return true;
  for (int32_t k = 0; k < w; ++k) {
    const int32_t i = endIndex + k * step;
    const int32_t position = end + k * step;
    if (starts[i] != 0 && starts[i] - 1 >= 0 && (v.At(position, starts[i] - 1) & mask)) return true;
    if (ends[i] != v.Across() - 1 && ends[i] + 1 >= 0 && (v.At(position, ends[i] + 1) & mask)) return true;
  }
  return false;
}

// Makes room for steps spans by the band's memory mode. False when they cannot be had; modes 1
// and 2 then hold none.
bool ReserveSpans(FlrLineBand* band, int32_t steps) {
  const uint64_t bytes = static_cast<uint64_t>(steps) * 2 * sizeof(int32_t);
  if (band->Mode != kToviMemPool && band->Mode != kToviMemHeap)
    return band->Spans && bytes <= static_cast<uint64_t>(std::max(band->SpanBytes, 0));
  if (band->Spans && bytes <= static_cast<uint64_t>(std::max(band->SpanBytes, 0))) return true;
  void* grown = nullptr;
  if (bytes <= UINT32_MAX) {
    const uint32_t size = static_cast<uint32_t>(bytes);
    grown = band->Mode == kToviMemPool ? toviPoolAlloc(kFlrPool, band->Spans, size, kPXAllocZero, band->Tag)
                                       : AllocMemory(band->Spans, size, kPXAllocZero);
  }
  if (!grown) {
    if (band->Mode == kToviMemHeap) FreeMemory(band->Spans);  // a pool block goes with the tag
    band->Spans = nullptr;
    band->SpanBytes = 0;
    return false;
  }
  band->Spans = static_cast<int32_t*>(grown);
  band->SpanBytes = static_cast<int32_t>(bytes);
  return true;
}

// A line's row (or column) along a band: one step across each time the accumulated slope passes
// a whole pixel.
struct SlopeStepper {
  int32_t slope;
  int32_t accumulator = 50000;
  int32_t Step() {
    accumulator += slope;
    if (accumulator > 99999) {
      accumulator -= 100000;
      return 1;
    }
    return 0;
  }
};

}  // namespace

int32_t flrSegmentEndsTouchLines(const ToviImage* image, const FlrParams* params, int32_t first, int32_t last,
                                 const int32_t* starts, const int32_t* ends, uint8_t mask, int32_t direction) {
  if (!ImageUsable(image) || !params || !starts || !ends) return 0;
  if (direction != kFlrDirHorizontal && direction != kFlrDirVertical) return 0;
  const int32_t w = params->WidthBound1Hi;
  const int64_t length = static_cast<int64_t>(last) - first + 1;
  if (length <= 0 || length < w) return 0;
  const AxisView v{image, direction == kFlrDirHorizontal};
  const int32_t count = static_cast<int32_t>(length);
  if (!EndTouches(v, first, 1, starts, ends, 0, w, mask)) return 0;
  return EndTouches(v, last, -1, starts, ends, count - 1, w, mask) ? 1 : 0;
}

int32_t flrBuildLineBand(const ToviImage* image, int32_t lengthBack, int32_t lengthForward, FlrLineBand* band,
                         int32_t halfWidth) {
  if (!band || !band->Active) return kFlrErrInvalid;
  if (!ImageUsable(image) || (band->Kind != kFlrBandColumns && band->Kind != kFlrBandRows)) return kFlrErrInvalid;
  const AxisView v{image, band->Kind == kFlrBandColumns};
  const int32_t centre = v.alongColumns ? band->CentreX : band->CentreY;
  const int32_t across = v.alongColumns ? band->CentreY : band->CentreX;
  if (centre < 0 || centre >= v.Positions() || across < 0 || across >= v.Across()) return kFlrErrInvalid;

  band->Angle = flrFoldAngle(band->Angle);
  const double degrees = band->Angle / 1000.0;
  const double along = v.alongColumns ? CosDeg(degrees) : SinDeg(degrees);
  const double drift = v.alongColumns ? SinDeg(degrees) : CosDeg(degrees);
  const int32_t back = std::min<int64_t>(centre, std::llabs(static_cast<int64_t>(lengthBack * along)));
  const int32_t forward =
      std::min<int64_t>(std::llabs(static_cast<int64_t>(along * lengthForward)), v.Positions() - 1 - centre);
  if (!ReserveSpans(band, back + forward + 1)) return kFlrErrMemory;

  const int32_t slope = std::abs(static_cast<int32_t>(drift * 100000));
  const int32_t sense = band->Angle <= (v.alongColumns ? 45000 : 90000) ? 1 : -1;
  int32_t* spans = band->Spans;
  auto setSpan = [&](int32_t index, int32_t line) {
    spans[2 * index] = std::max(line - halfWidth, 0);
    spans[2 * index + 1] = std::min(line + halfWidth, v.Across() - 1);
  };
  setSpan(back, across);

  // Backwards from the centre, against the line's sense, up to the first line outside the top.
  SlopeStepper backward{slope};
  int32_t line = across, filled = 0;
  for (int32_t index = back - 1; index >= 1; --index) {
    line -= sense * backward.Step();
    if (line < 0) break;
    setSpan(index, line);
    ++filled;
  }
  const int32_t shift = back - filled;
  if (shift > 0) memmove(spans, spans + 2 * shift, static_cast<size_t>(filled + 1) * 2 * sizeof(int32_t));
  band->CentreIndex = filled;
  band->First = centre - filled;

  // Forwards, with the line's sense, up to the first line beyond the bottom.
  SlopeStepper ahead{slope};
  line = across;
  int32_t lastIndex = filled;
  for (int32_t index = filled + 1; index <= filled + forward - 1; ++index) {
    line += sense * ahead.Step();
    if (line >= v.Across()) break;
    setSpan(index, line);
    lastIndex = index;
  }
  band->LastIndex = lastIndex;
  band->Last = band->First + lastIndex;
  return Tovi_SUCCESS;
}

int32_t flrBandHasLine(const ToviImage* image, const FlrParams* params, const FlrLineBand* band, uint8_t mask) {
  if (!ImageUsable(image) || !params || !band || !band->Spans) return 0;
  if (band->Kind != kFlrBandColumns && band->Kind != kFlrBandRows) return 0;
  const AxisView v{image, band->Kind == kFlrBandColumns};
  const int32_t centre = v.alongColumns ? band->CentreX : band->CentreY;
  auto masked = [&](int32_t position) {
    const int32_t index = position - band->First;
    if (index < 0 || index > band->LastIndex) return false;
    return v.SpanHas(position, band->Spans[2 * index], band->Spans[2 * index + 1], mask);
  };
  int32_t left = centre, right = centre;
  for (int32_t p = centre - 1; p >= band->First && masked(p); --p) left = p;
  for (int32_t p = centre + 1; p <= band->Last && masked(p); ++p) right = p;
  return static_cast<int64_t>(right) - left + 1 >= params->LineMinLength ? 1 : 0;
}

int32_t flrBothEndsCrossed(const ToviImage* image, const FlrParams* params, int32_t halfWidth, FlrLineBand* band1,
                           FlrLineBand* band2, uint8_t mask) {
  if (!params) return 0;
  const int32_t length = params->DefaultMinLineLength;
  const int32_t built1 = flrBuildLineBand(image, length, length, band1, halfWidth);
  const int32_t built2 = flrBuildLineBand(image, length, length, band2, halfWidth);
  if (built1 != Tovi_SUCCESS || built2 != Tovi_SUCCESS) return 0;
  return flrBandHasLine(image, params, band1, mask) == 1 && flrBandHasLine(image, params, band2, mask) == 1 ? 1 : 0;
}

int32_t flrProjectLengthOnAxis(int32_t length, int32_t angle) {
  int32_t a = flrFoldAngle(angle);
  if (a >= 45000 && a <= 134999) a -= 90000;
  const double projected = CosDeg(a / 1000.0) * length + 0.5;
  return static_cast<int32_t>(std::llabs(static_cast<int64_t>(projected)));
}

int32_t flrClassifyRangeByLength(const FlrRange* range, const FlrRange* ranges, int32_t angle,
                                 const FlrParams* params, const FlrLineOptions* options, int32_t directionBit,
                                 uint8_t* mark) {
  if (!range || !params || !options || !mark) return kFlrErrMissing;
  int32_t g = range->Start, h = range->End;
  const int64_t reach = params->NeighbourReach;
  for (const FlrRange* node = ranges; node; node = node->Next) {
    if (node->End < range->Start && range->Start - static_cast<int64_t>(node->End) <= reach) g = node->Start;
    if (node->Start > range->End && node->Start - static_cast<int64_t>(range->End) <= reach) h = node->End;
  }
  const int32_t minimum = options->MinLineLength == kFlrAutomaticLength
                              ? flrProjectLengthOnAxis(params->DefaultMinLineLength, angle)
                              : flrProjectLengthOnAxis(options->MinLineLength, angle);
  if (static_cast<int64_t>(h) - g + 1 < minimum) {
    *mark = kFlrMarkKept;
    return kFlrErrTooShort;
  }
  *mark = (directionBit & options->LineMask) ? kFlrMarkLineRemoved : kFlrMarkLineKept;
  return Tovi_SUCCESS;
}
