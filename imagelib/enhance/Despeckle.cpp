// Speck removal on 1-bit pages: the page is unpacked into byte planes, the black pixels of every
// window are counted with sliding column counts, and the cleaned plane is packed again.
#include "Despeckle.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Public.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the plane bytes are moved as little-endian words");

// A plane byte: 0x80 for a white (1) pixel, 0 for a black (0) one.
constexpr uint8_t kPlaneWhite = 0x80;

// The eight plane bytes of a packed byte, its top bit first in memory.
struct UnpackTable {
  uint64_t bytes[256];
  constexpr UnpackTable() : bytes() {
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i)
        if (b & (0x80 >> i)) bytes[b] |= uint64_t{kPlaneWhite} << (8 * i);
  }
};
constexpr UnpackTable kUnpack;

// The working buffers of one call; all of them go back before RemoveSpeckles returns.
struct WorkingPlanes {
  uint8_t* in = nullptr;   // the page as it is counted
  uint8_t* out = nullptr;  // the page with its specks turned white
  uint16_t* columnBlock = nullptr;
  WorkingPlanes() = default;
  WorkingPlanes(const WorkingPlanes&) = delete;
  WorkingPlanes& operator=(const WorkingPlanes&) = delete;
  ~WorkingPlanes() {
    FreeMemory(in);
    FreeMemory(out);
    SysFreeMemory(columnBlock);
  }
};

// The packed rows' layout: (width + 7) / 8 bytes, whole bytes and the pixels of a partial one.
struct RowLayout {
  size_t bytes, whole, rest;
  explicit RowLayout(uint32_t width) : bytes((size_t{width} + 7) / 8), whole(width / 8), rest(width % 8) {}
};

// Unpacks a packed row into a plane row, complementing the bits on the way when asked; the bits
// beyond the width in the row's last byte are not read into the plane.
void UnpackRow(const uint8_t* s, const RowLayout& row, uint8_t flip, uint8_t* a) {
  for (size_t i = 0; i < row.whole; ++i) {
    const uint64_t v = kUnpack.bytes[s[i] ^ flip];
    memcpy(a + 8 * i, &v, 8);
  }
  if (row.rest) {
    const uint64_t v = kUnpack.bytes[s[row.whole] ^ flip];
    memcpy(a + 8 * row.whole, &v, row.rest);
  }
}

// Eight plane bytes as one packed byte, the first in the top bit: the multiplication gathers
// bit 7 of each byte into the top byte of the product.
uint8_t PackEight(const uint8_t* plane) {
  uint64_t v;
  memcpy(&v, plane, 8);
  return static_cast<uint8_t>((((v >> 7) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

// Packs a plane row; a partial last byte has zeros below its pixels.
void PackRow(const uint8_t* p, const RowLayout& row, uint8_t* d) {
  for (size_t i = 0; i < row.whole; ++i) d[i] = PackEight(p + 8 * i);
  if (row.rest) {
    uint8_t tail[8] = {};
    memcpy(tail, p + 8 * row.whole, row.rest);
    d[row.whole] = PackEight(tail);
  }
}

// Moves the column counts one row down: the black pixels of row `enter` join them and those of
// row `leave` drop out (either row may be absent at the page's top and bottom). In 16-bit lanes a
// plane byte is 128 or 0, so (leave - enter) / 128 is the change of a column's count.
template <bool kEnter, bool kLeave>
void MoveColumnCounts(uint16_t* columns, const uint8_t* enter, const uint8_t* leave, uint32_t width) {
  uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), white = _mm_set1_epi16(kPlaneWhite);
  for (; x + 16 <= width; x += 16) {
    const __m128i e = kEnter ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + x)) : zero;
    const __m128i l = kLeave ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + x)) : zero;
    const __m128i eLo = kEnter ? _mm_unpacklo_epi8(e, zero) : white;
    const __m128i eHi = kEnter ? _mm_unpackhi_epi8(e, zero) : white;
    const __m128i lLo = kLeave ? _mm_unpacklo_epi8(l, zero) : white;
    const __m128i lHi = kLeave ? _mm_unpackhi_epi8(l, zero) : white;
    __m128i* c = reinterpret_cast<__m128i*>(columns + x);
    _mm_storeu_si128(c, _mm_add_epi16(_mm_loadu_si128(c), _mm_srai_epi16(_mm_sub_epi16(lLo, eLo), 7)));
    _mm_storeu_si128(c + 1,
                     _mm_add_epi16(_mm_loadu_si128(c + 1), _mm_srai_epi16(_mm_sub_epi16(lHi, eHi), 7)));
  }
#endif
  for (; x < width; ++x) {
    const int e = kEnter ? enter[x] : kPlaneWhite, l = kLeave ? leave[x] : kPlaneWhite;
    columns[x] = static_cast<uint16_t>(columns[x] + (l - e) / kPlaneWhite);
  }
}

// The black-pixel count of the window around a pixel of the current row, from the column counts:
// columns[k] counts the black pixels of column k within the window's rows, for k from -radius to
// width + radius - 1 (zero outside the page). The sum slides from the last pixel asked along the
// row when that is close; after a long gap it is summed afresh.
class WindowCount {
 public:
  WindowCount(const uint16_t* columns, uint32_t radius) : columns_(columns), r_(radius), span_(2 * r_ + 1) {}
  int32_t At(int64_t x) {
    if (x - at_ <= span_) {
      for (int64_t p = at_ + 1; p <= x; ++p) sum_ += columns_[p + r_] - columns_[p - r_ - 1];
    } else {
      sum_ = 0;
      for (int64_t k = x - r_; k <= x + r_; ++k) sum_ += columns_[k];
    }
    at_ = x;
    return sum_;
  }

 private:
  const uint16_t* columns_;
  int64_t r_, span_;
  int64_t at_ = INT64_MIN / 2;  // where sum_ holds the window's count; far off: none yet
  int32_t sum_ = 0;
};

// Turns white, in the output plane, the black pixels of one row whose windows hold at most limit
// black pixels; the black pixels are found sixteen plane bytes at a time.
void CleanRow(const uint8_t* in, uint8_t* out, const uint16_t* columns, uint32_t width, uint32_t radius,
              int32_t limit) {
  WindowCount count(columns, radius);
  uint32_t x0 = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x0 + 16 <= width; x0 += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x0));
    for (uint32_t black = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))); black;
         black &= black - 1) {
      const uint32_t x = x0 + static_cast<uint32_t>(__builtin_ctz(black));
      if (count.At(x) <= limit) out[x] = kPlaneWhite;
    }
  }
#endif
  for (; x0 < width; ++x0)
    if (in[x0] == 0 && count.At(x0) <= limit) out[x0] = kPlaneWhite;
}

// One call's page and working buffers. Row by row, the row entering the window is unpacked into
// the input plane, the column counts move down, the row's specks are turned white in a copy of the
// row in the output plane and that is packed. Only the rows a window spans are held: the input
// plane's first rows serve as a ring of 2 radius + 2 rows (the rows entering and leaving the
// window at one step included), the output plane's first row as the row being cleaned, so the
// rows at work stay in the cache and the rest of the planes is never touched (a large cleared
// block is not mapped until it is written). Every row is unpacked before it is packed, so the
// output may be the source itself.
struct PageCleaner {
  const uint8_t* source;
  uint32_t width, height, radius;
  int32_t limit;
  uint8_t flip;
  const WorkingPlanes& planes;

  void Run(uint8_t* block) const {
    const RowLayout layout(width);
    uint16_t* columns = planes.columnBlock + radius;
    const uint64_t ring = uint64_t{2} * radius + 2 < height ? uint64_t{2} * radius + 2 : height;
    auto in = [&](uint64_t y) { return planes.in + static_cast<size_t>(y % ring * width); };
    auto enter = [&](uint64_t y) {
      UnpackRow(source + y * layout.bytes, layout, flip, in(y));
      return in(y);
    };
    for (uint64_t y = 0; y <= radius && y < height; ++y)
      MoveColumnCounts<true, false>(columns, enter(y), nullptr, width);
    uint8_t* out = planes.out;
    for (uint64_t y = 0; y < height; ++y) {
      const bool enters = y > 0 && y + radius < height;
      const bool leaves = y > radius;
      if (enters && leaves)
        MoveColumnCounts<true, true>(columns, enter(y + radius), in(y - radius - 1), width);
      else if (enters)
        MoveColumnCounts<true, false>(columns, enter(y + radius), nullptr, width);
      else if (leaves)
        MoveColumnCounts<false, true>(columns, nullptr, in(y - radius - 1), width);
      memcpy(out, in(y), width);
      CleanRow(in(y), out, columns, width, radius, limit);
      PackRow(out, layout, block + y * layout.bytes);
    }
  }
};

// The block that receives the packed output (see RemoveSpeckles); null when none can be had.
uint8_t* OutputBlock(const uint8_t* source, uint8_t** output, uint32_t size) {
  if (*output && *output == source) return *output;
  uint8_t* block = static_cast<uint8_t*>(AllocMemory(*output, size, kPXAllocZero));
  if (block) *output = block;
  return block;
}

}  // namespace

int32_t RemoveSpeckles(const uint8_t* source, uint8_t** output, uint32_t width, uint32_t height,
                       uint8_t radius, uint8_t limit, char mode, int32_t complement) {
  if (mode != 'b') return kDespeckleBadMode;
  // A page whose planes or output the allocator's 32-bit sizes cannot hold is refused as memory
  // that cannot be had, before anything is allocated or written.
  const uint64_t planeSize = uint64_t{width} * height;
  const uint64_t outputSize = (uint64_t{width} + 7) / 8 * height;
  const uint64_t columnBytes = (uint64_t{width} + 2 * uint64_t{radius}) * sizeof(uint16_t);
  if (planeSize > UINT32_MAX || outputSize > UINT32_MAX) return kDespeckleNoMemory;
  WorkingPlanes w;
  w.in = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(planeSize), kPXAllocZero));
  if (!w.in) return kDespeckleNoMemory;
  w.out = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(planeSize), kPXAllocZero));
  if (!w.out) return kDespeckleNoMemory;
  if (planeSize != 0) {
    // The column counts, with radius zero entries on either side for the windows at the edges.
    if (columnBytes > UINT32_MAX) return kDespeckleNoMemory;
    w.columnBlock =
        static_cast<uint16_t*>(SysAllocMemory(nullptr, static_cast<uint32_t>(columnBytes), kPXAllocZero));
    if (!w.columnBlock) return kDespeckleNoMemory;
  }
  uint8_t* block = OutputBlock(source, output, static_cast<uint32_t>(outputSize));
  if (!block) return kDespeckleNoMemory;
  if (planeSize == 0) return kDespeckleDone;
  // The complement is taken while unpacking: the caller's page is only written as the output.
  const PageCleaner cleaner{
      source, width, height, radius, limit, static_cast<uint8_t>((complement & 1) ? 0x00 : 0xFF), w};
  cleaner.Run(block);
  return kDespeckleDone;
}
