// Small numeric routines the library's engines share: integer comparator, stable sort, point
// centroid, degree trigonometry and the toolkit's angle constants.
#include "ToviNumeric.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "PixtrelRecords.h"

namespace {

constexpr double kQuarterPi = 0.7853981633974483;  // the double nearest pi/4

// x degrees in radians: x x (pi/4) / 45 in extended precision, rounded once to double.
double DegreesToRadians(double x) {
  long double r = static_cast<long double>(x) * static_cast<long double>(kQuarterPi) / 45.0L;
  return static_cast<double>(r);
}

// ---- Stable sort: insertion sort of short blocks, then in-place symmetric merges ----

using Compare = int (*)(const void*, const void*);

// The elements of one sort, addressed by index.
class SortView {
 public:
  SortView(void* base, size_t size, Compare compare)
      : base_(static_cast<unsigned char*>(base)), size_(size), compare_(compare) {}
  bool Less(size_t i, size_t j) const { return compare_(At(i), At(j)) < 0; }
  void Swap(size_t i, size_t j) const {
    unsigned char* a = At(i);
    unsigned char* b = At(j);
    unsigned char chunk[64];
    for (size_t done = 0; done < size_; done += sizeof chunk) {
      size_t n = size_ - done < sizeof chunk ? size_ - done : sizeof chunk;
      memcpy(chunk, a + done, n);
      memcpy(a + done, b + done, n);
      memcpy(b + done, chunk, n);
    }
  }
  // Swaps the n elements from a with the n elements from b.
  void SwapRange(size_t a, size_t b, size_t n) const {
    for (size_t i = 0; i < n; ++i) Swap(a + i, b + i);
  }
  void InsertionSort(size_t a, size_t b) const {
    for (size_t i = a + 1; i < b; ++i)
      for (size_t j = i; j > a && Less(j, j - 1); --j) Swap(j, j - 1);
  }
  // [a, m) and [m, b) exchange places.
  void Rotate(size_t a, size_t m, size_t b) const {
    size_t i = m - a, j = b - m;
    while (i != j) {
      if (i > j) {
        SwapRange(m - i, m, j);
        i -= j;
      } else {
        SwapRange(m - i, m + j - i, i);
        j -= i;
      }
    }
    SwapRange(m - i, m, i);
  }
  // Merges the sorted runs [a, m) and [m, b), equal elements of the first run staying first.
  void SymMerge(size_t a, size_t m, size_t b) const {
    if (m - a == 1) {
      size_t i = m, j = b;
      while (i < j) {
        size_t h = i + (j - i) / 2;
        if (Less(h, a))
          i = h + 1;
        else
          j = h;
      }
      for (size_t k = a; k + 1 < i; ++k) Swap(k, k + 1);
      return;
    }
    if (b - m == 1) {
      size_t i = a, j = m;
      while (i < j) {
        size_t h = i + (j - i) / 2;
        if (!Less(m, h))
          i = h + 1;
        else
          j = h;
      }
      for (size_t k = m; k > i; --k) Swap(k, k - 1);
      return;
    }
    size_t mid = a + (b - a) / 2;
    size_t n = mid + m;
    size_t start = m > mid ? n - b : a;
    size_t r = m > mid ? mid : m;
    size_t p = n - 1;
    while (start < r) {
      size_t c = start + (r - start) / 2;
      if (!Less(p - c, c))
        start = c + 1;
      else
        r = c;
    }
    size_t end = n - start;
    if (start < m && m < end) Rotate(start, m, end);
    if (a < start && start < mid) SymMerge(a, start, mid);
    if (mid < end && end < b) SymMerge(mid, end, b);
  }

 private:
  unsigned char* At(size_t i) const { return base_ + i * size_; }
  unsigned char* base_;
  size_t size_;
  Compare compare_;
};

constexpr size_t kSortBlock = 20;

std::once_flag gMathOnce;

}  // namespace

double gToviRadPerDeg = 0.0;
double gToviDegPerRad = 0.0;
double gToviPi = 0.0;

int32_t toviInitMath() {
  std::call_once(gMathOnce, [] {
    gToviPi = 4.0 * kQuarterPi;
    gToviRadPerDeg = gToviPi / 180.0;
    gToviDegPerRad = 180.0 / gToviPi;
  });
  return 0;
}

void StableSort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*)) {
  if (!base || !compare || size == 0 || count < 2) return;
  const SortView v(base, size, compare);
  size_t a = 0;
  for (; a + kSortBlock <= count; a += kSortBlock) v.InsertionSort(a, a + kSortBlock);
  v.InsertionSort(a, count);
  for (size_t block = kSortBlock; block < count; block *= 2) {
    size_t start = 0;
    for (; start + 2 * block <= count; start += 2 * block) v.SymMerge(start, start + block, start + 2 * block);
    if (start + block < count) v.SymMerge(start, start + block, count);
  }
}

int32_t CompareIntAscending(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a);
  int32_t y = *static_cast<const int32_t*>(b);
  // Equal values compare equal: qsort needs a consistent order.
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t GetPointsCentroid(const ToviPoint* points, int32_t count, double* out) {
  if (!points || !out) return SS_NULLPOINTER;
  if (count <= 0) return SS_ILLEGALDATA;
  int64_t sumX = 0, sumY = 0;
  for (int32_t i = 0; i < count; ++i) {
    sumX += points[i].iX;
    sumY += points[i].iY;
  }
  out[0] = static_cast<double>(sumX) / count;
  out[1] = static_cast<double>(sumY) / count;
  return count;
}

double TanDeg(double x) { return std::tan(DegreesToRadians(x)); }
double SinDeg(double x) { return std::sin(DegreesToRadians(x)); }
double CosDeg(double x) { return std::cos(DegreesToRadians(x)); }
