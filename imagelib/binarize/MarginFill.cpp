// The margin fill: copy, size fields and the four margins painted by depth.
#include "MarginFill.h"

#include <algorithm>
#include <cstring>

namespace {

// Fills n bytes at p with the colour pattern R, G, B from its start.
void PaintPattern(uint8_t* p, int32_t n, const uint8_t* rgb) {
  for (int32_t i = 0; i < n; ++i) p[i] = rgb[i % 3];
}

// The margins of one depth in bytes (and partial bits of 1-bit rows) on rows of bpl bytes.
struct RowPainter {
  int32_t bits;
  int32_t bpl;
  uint8_t fill;    // 1 and 8 bits
  uint8_t rgb[3];  // 24 bits

  void WholeRow(uint8_t* row) const {
    if (bits == 24)
      PaintPattern(row, bpl, rgb);
    else
      memset(row, fill, static_cast<size_t>(bpl));
  }
  void Left(uint8_t* row, int32_t pixels) const {
    if (bits == 24)
      return PaintPattern(row, static_cast<int32_t>(std::min<int64_t>(3 * int64_t(pixels), bpl)), rgb);
    if (bits == 8) return memset(row, fill, static_cast<size_t>(std::min(pixels, bpl))), void();
    const int32_t whole = std::min(pixels / 8, bpl);
    memset(row, fill, static_cast<size_t>(whole));
    if (whole < bpl && pixels % 8) SetBits(row + whole, static_cast<uint8_t>(0xFF00 >> (pixels % 8)));
  }
  void Right(uint8_t* row, int32_t pixels) const {
    if (bits == 24) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(3 * int64_t(pixels), bpl));
      return PaintPattern(row + bpl - n, n, rgb);
    }
    if (bits == 8) {
      const int32_t n = std::min(pixels, bpl);
      return memset(row + bpl - n, fill, static_cast<size_t>(n)), void();
    }
    const int32_t whole = std::min(pixels / 8, bpl);
    memset(row + bpl - whole, fill, static_cast<size_t>(whole));
    if (whole < bpl && pixels % 8)
      SetBits(row + bpl - whole - 1, static_cast<uint8_t>((1u << (pixels % 8)) - 1));
  }
  // Partial bytes of 1-bit rows: the margin's bits are set for a white fill (0xFF), cleared for
  // any other.
  void SetBits(uint8_t* p, uint8_t mask) const { *p = fill == 0xFF ? (*p | mask) : (*p & ~mask); }
};

}  // namespace

int32_t MarginFill(const uint8_t* src, uint8_t* dst, NIDATA* pNi, int32_t* pStatus) {
  if (!dst) {
    if (pStatus) *pStatus = SS_NULLPOINTER;
    return ERR_LOWMEMORY;
  }
  const NIInImage& in = pNi->InImage;
  const int32_t lines = std::max(in.Line, 0), bpl = std::max(in.BytesPerLine, 0);
  if (src && dst != src) memcpy(dst, src, static_cast<size_t>(lines) * static_cast<size_t>(bpl));
  NIOutImage& out = pNi->OutImage;
  out.ImageWidth = in.Pixel;
  out.ImageHeight = in.Line;
  if (in.BitsPerPixel == 1) out.BW.BytesPerLine = static_cast<uint16_t>(in.BytesPerLine);
  if (in.BitsPerPixel != 1 && in.BitsPerPixel != 8 && in.BitsPerPixel != 24) return 0;
  const RowPainter painter{in.BitsPerPixel,
                           bpl,
                           in.BitsPerPixel == 1 ? out.BW.BackgroundColor : out.Gray.BackgroundColor,
                           {out.Color.BackgroundR, out.Color.BackgroundG, out.Color.BackgroundB}};
  // Bands beyond the page are cut at its edges: the top band first, the bottom band in what is left.
  const int32_t top = std::min<int32_t>(pNi->EdgeCleanupTop, lines);
  const int32_t bottom = std::min<int32_t>(pNi->EdgeCleanupBottom, lines - top);
  const int32_t left = pNi->EdgeCleanupLeft, right = pNi->EdgeCleanupRight;
  for (int32_t y = 0; y < lines; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y) * bpl;
    if (y < top || y >= lines - bottom) {
      painter.WholeRow(row);
      continue;
    }
    if (left) painter.Left(row, left);
    if (right) painter.Right(row, right);
  }
  return 0;
}
