// The general toolkit's typed smoothing.
#include "IptSmooth.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "IptCommon.h"

namespace {

// How a sample enters the sums and how a quotient is stored back. The 8- and 16-bit types sum in
// 32 bits (nine samples of 16 bits cannot leave it); the others in 64 bits, so that no sum
// overflows; within 32-bit sums' range both agree.
template <typename T>
struct IntegerSample {
  using Sum = typename std::conditional<sizeof(T) <= 2, int32_t, int64_t>::type;
  static Sum Read(T v) { return static_cast<Sum>(v); }
  // The low bits of the quotient (a weighted mean stays within the type's range).
  static T Write(Sum q) {
    using Unsigned = typename std::make_unsigned<T>::type;
    return static_cast<T>(static_cast<Unsigned>(q));
  }
};

template <typename T>
struct FloatSample {
  using Sum = int64_t;
  // Truncated toward zero to a 32-bit integer; outside that range clamped, NaN as 0.
  static Sum Read(T v) {
    if (std::isnan(v)) return 0;
    if (v >= T(2147483648.0)) return INT32_MAX;
    if (v <= T(-2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
  }
  static T Write(Sum q) { return static_cast<T>(q); }
};

template <typename T>
using SampleOf =
    typename std::conditional<std::is_floating_point<T>::value, FloatSample<T>, IntegerSample<T>>::type;

// One pass from s into d (never the same image): the interior, the four border strips and the four
// corners, each in a loop of its own so that no loop tests for an edge.
template <typename T>
void SmoothPass(const T* s, T* d, size_t w, size_t h) {
  using Sample = SampleOf<T>;
  using Sum = typename Sample::Sum;
  const auto at = [&](size_t x, size_t y) { return Sample::Read(s[y * w + x]); };
  for (size_t y = 1; y + 1 < h; ++y) {
    const T* a = s + (y - 1) * w;
    const T* c = a + w;
    const T* b = c + w;
    T* out = d + y * w;
    for (size_t x = 1; x + 1 < w; ++x) {
      const Sum sum =
          Sample::Read(a[x - 1]) + Sample::Read(a[x + 1]) + Sample::Read(b[x - 1]) + Sample::Read(b[x + 1]) +
          4 * Sample::Read(c[x]) +
          2 * (Sample::Read(a[x]) + Sample::Read(c[x - 1]) + Sample::Read(c[x + 1]) + Sample::Read(b[x]));
      out[x] = Sample::Write(sum >> 4);
    }
  }
  // First and last row: the centre row and its one neighbour row.
  for (const size_t y : {size_t{0}, h - 1}) {
    const size_t n = y == 0 ? 1 : h - 2;
    for (size_t x = 1; x + 1 < w; ++x) {
      const Sum sum =
          at(x - 1, n) + at(x + 1, n) + 4 * at(x, y) + 2 * (at(x - 1, y) + at(x, n) + at(x + 1, y));
      d[y * w + x] = Sample::Write(sum / 12);
    }
  }
  // First and last column.
  for (const size_t x : {size_t{0}, w - 1}) {
    const size_t n = x == 0 ? 1 : w - 2;
    for (size_t y = 1; y + 1 < h; ++y) {
      const Sum sum =
          at(n, y - 1) + at(n, y + 1) + 4 * at(x, y) + 2 * (at(x, y - 1) + at(n, y) + at(x, y + 1));
      d[y * w + x] = Sample::Write(sum / 12);
    }
  }
  // Corners: their two direct neighbours and one diagonal neighbour.
  for (const size_t y : {size_t{0}, h - 1})
    for (const size_t x : {size_t{0}, w - 1}) {
      const size_t nx = x == 0 ? 1 : w - 2, ny = y == 0 ? 1 : h - 2;
      const Sum sum = at(nx, ny) + 4 * at(x, y) + 2 * (at(nx, y) + at(x, ny));
      d[y * w + x] = Sample::Write(sum / 9);
    }
}

// The passes between the source and one working image, planned by the parity of the count so that
// the last pass lands in the destination: at most one whole-image copy.
template <typename T>
int32_t Smooth(T* source, size_t w, size_t h, int32_t passes, void** ppOut) {
  const size_t n = w * h;
  T* work = static_cast<T*>(IptAllocate(n, sizeof(T), false));
  if (!work) return ERR_LOWMEMORY;
  const int32_t doubles = passes >> 1;  // negative counts run no double pass
  const bool odd = (passes & 1) != 0;
  const size_t bytes = n * sizeof(T);
  if (!ppOut || *ppOut == source) {
    for (int32_t i = 0; i < doubles; ++i) {
      SmoothPass(source, work, w, h);
      SmoothPass(work, source, w, h);
    }
    if (odd) {
      SmoothPass(source, work, w, h);
      memcpy(source, work, bytes);
    }
    FreeMemory(work);
  } else if (!*ppOut) {
    for (int32_t i = 0; i < doubles; ++i) {
      SmoothPass(source, work, w, h);
      SmoothPass(work, source, w, h);
    }
    if (odd)
      SmoothPass(source, work, w, h);
    else
      memcpy(work, source, bytes);
    *ppOut = work;
  } else {
    T* out = static_cast<T*>(*ppOut);
    if (!odd) {
      memcpy(out, source, bytes);
      for (int32_t i = 0; i < doubles; ++i) {
        SmoothPass(out, work, w, h);
        SmoothPass(work, out, w, h);
      }
    } else {
      memcpy(work, source, bytes);
      for (int32_t i = 0; i < doubles; ++i) {
        SmoothPass(work, out, w, h);
        SmoothPass(out, work, w, h);
      }
      SmoothPass(work, out, w, h);
    }
    FreeMemory(work);
  }
  return 0;
}

template <typename T>
int32_t SmoothAs(void* source, size_t w, size_t h, int32_t passes, void** ppOut) {
  return Smooth(static_cast<T*>(source), w, h, passes, ppOut);
}

}  // namespace

int32_t iptSmoothImage(void* source, uint32_t width, uint32_t height, int32_t passes, iptPixelType type,
                       void** ppOut) {
  int32_t (*run)(void*, size_t, size_t, int32_t, void**) = nullptr;
  switch (type) {
    case kIptSigned8:
      run = &SmoothAs<int8_t>;
      break;
    case kIptSigned8 | kIptUnsignedType:
      run = &SmoothAs<uint8_t>;
      break;
    case kIptSigned16:
      run = &SmoothAs<int16_t>;
      break;
    case kIptSigned16 | kIptUnsignedType:
      run = &SmoothAs<uint16_t>;
      break;
    case kIptInt32:
    case kIptInt32Alt:
    case kIptInt32 | kIptUnsignedType:
    case kIptInt32Alt | kIptUnsignedType:
      run = &SmoothAs<int32_t>;  // the four 32-bit codes alike: samples read as signed
      break;
    case kIptFloat:
      run = &SmoothAs<float>;
      break;
    case kIptDouble:
      run = &SmoothAs<double>;
      break;
    default:
      return ERR_BADVALUE;
  }
  // The border steps need two rows and two columns.
  if (width < 2 || height < 2) return ERR_BADVALUE;
  if (uint64_t{width} * height > SIZE_MAX) return ERR_LOWMEMORY;
  return run(source, width, height, passes, ppOut);
}
