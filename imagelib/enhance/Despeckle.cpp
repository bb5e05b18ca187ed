// Speck removal on 1-bit pages: the page is unpacked into byte planes, the black pixels of every
// window are counted with sliding column counts, and the cleaned plane is packed again.
#include "Despeckle.h"

#include <cstddef>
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

// Unpacks every row into both planes, complementing the bits on the way when asked; the bits
// beyond the width in a row's last byte are not read into the planes.
void Unpack(const uint8_t* source, uint32_t width, uint32_t height, bool complement, uint8_t* in,
            uint8_t* out) {
  const size_t rowBytes = (size_t{width} + 7) / 8, whole = width / 8, rest = width % 8;
  const uint8_t flip = complement ? 0xFF : 0x00;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = source + y * rowBytes;
    uint8_t* a = in + size_t{y} * width;
    uint8_t* b = out + size_t{y} * width;
    for (size_t i = 0; i < whole; ++i) {
      const uint64_t v = kUnpack.bytes[s[i] ^ flip];
      memcpy(a + 8 * i, &v, 8);
      memcpy(b + 8 * i, &v, 8);
    }
    if (rest) {
      const uint64_t v = kUnpack.bytes[s[whole] ^ flip];
      memcpy(a + 8 * whole, &v, rest);
      memcpy(b + 8 * whole, &v, rest);
    }
  }
}

// Eight plane bytes as one packed byte, the first in the top bit: the multiplication gathers
// bit 7 of each byte into the top byte of the product.
uint8_t PackEight(const uint8_t* plane) {
  uint64_t v;
  memcpy(&v, plane, 8);
  return static_cast<uint8_t>((((v >> 7) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

// Packs the plane into rows of (width + 7) / 8 bytes; a partial last byte has zeros below its
// pixels.
void Pack(const uint8_t* plane, uint32_t width, uint32_t height, uint8_t* dst) {
  const size_t rowBytes = (size_t{width} + 7) / 8, whole = width / 8, rest = width % 8;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = plane + size_t{y} * width;
    uint8_t* d = dst + y * rowBytes;
    for (size_t i = 0; i < whole; ++i) d[i] = PackEight(p + 8 * i);
    if (rest) {
      uint8_t tail[8] = {};
      memcpy(tail, p + 8 * whole, rest);
      d[whole] = PackEight(tail);
    }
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
    const __m128i eLo = kEnter ? _mm_unpacklo_epi8(e, zero) : white,
                  eHi = kEnter ? _mm_unpackhi_epi8(e, zero) : white;
    const __m128i lLo = kLeave ? _mm_unpacklo_epi8(l, zero) : white,
                  lHi = kLeave ? _mm_unpackhi_epi8(l, zero) : white;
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

// Turns white, in the output plane, the black pixels of one row whose windows hold at most limit
// black pixels. columns[k] counts the black pixels of column k within the window's rows, for k
// from -radius to width + radius - 1 (zero outside the page). The window sum slides along runs of
// black pixels and across short gaps between them; after a long gap it is summed afresh.
void CleanRow(const uint8_t* in, uint8_t* out, const uint16_t* columns, uint32_t width, uint32_t radius,
              uint32_t limit) {
  const int64_t r = radius, span = 2 * r + 1;
  int64_t at = -span - 1;  // where sum holds the window's count; far off: none yet
  int64_t sum = 0;
  for (int64_t x = 0; x < width;) {
    const void* hit = memchr(in + x, 0, width - x);
    if (!hit) return;
    x = static_cast<const uint8_t*>(hit) - in;
    if (x - at <= span) {
      for (int64_t p = at + 1; p <= x; ++p) sum += columns[p + r] - columns[p - r - 1];
    } else {
      sum = 0;
      for (int64_t k = x - r; k <= x + r; ++k) sum += columns[k];
    }
    at = x;
    for (;;) {
      if (sum <= limit) out[x] = kPlaneWhite;
      if (++x >= width || in[x] != 0) break;
      sum += columns[x + r] - columns[x - r - 1];
      at = x;
    }
  }
}

// Counts every window of the input plane and turns its specks white in the output plane; false
// when the column counts cannot be had.
bool CleanPlanes(WorkingPlanes& w, uint32_t width, uint32_t height, uint32_t radius, uint32_t limit) {
  const uint64_t entries = uint64_t{width} + 2 * uint64_t{radius};
  if (entries * sizeof(uint16_t) > UINT32_MAX) return false;
  w.columnBlock = static_cast<uint16_t*>(
      SysAllocMemory(nullptr, static_cast<uint32_t>(entries * sizeof(uint16_t)), kPXAllocZero));
  if (!w.columnBlock) return false;
  uint16_t* columns = w.columnBlock + radius;
  auto row = [&](uint64_t y) { return w.in + static_cast<size_t>(y * width); };
  for (uint64_t y = 0; y <= radius && y < height; ++y)
    MoveColumnCounts<true, false>(columns, row(y), nullptr, width);
  for (uint64_t y = 0; y < height; ++y) {
    const bool enters = y > 0 && y + radius<height, leaves = y> radius;
    if (enters && leaves)
      MoveColumnCounts<true, true>(columns, row(y + radius), row(y - radius - 1), width);
    else if (enters)
      MoveColumnCounts<true, false>(columns, row(y + radius), nullptr, width);
    else if (leaves)
      MoveColumnCounts<false, true>(columns, nullptr, row(y - radius - 1), width);
    CleanRow(row(y), w.out + static_cast<size_t>(y * width), columns, width, radius, limit);
  }
  return true;
}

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
  if (planeSize > UINT32_MAX || outputSize > UINT32_MAX) return kDespeckleNoMemory;
  WorkingPlanes w;
  w.in = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(planeSize), kPXAllocZero));
  if (!w.in) return kDespeckleNoMemory;
  w.out = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(planeSize), kPXAllocZero));
  if (!w.out) return kDespeckleNoMemory;
  if (planeSize != 0) {
    // The complement is taken while unpacking: the caller's page is never changed in place.
    Unpack(source, width, height, (complement & 1) == 0, w.in, w.out);
    if (!CleanPlanes(w, width, height, radius, limit)) return kDespeckleNoMemory;
  }
  uint8_t* block = OutputBlock(source, output, static_cast<uint32_t>(outputSize));
  if (!block) return kDespeckleNoMemory;
  if (outputSize != 0) Pack(w.out, width, height, block);
  return kDespeckleDone;
}
