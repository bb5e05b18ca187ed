// The toolkit's Fourier routines: the radix-2 transform in record and raw-array form, spectrum
// magnitudes, the contour signature (centroid, distances, resampling and normalisation) and the
// band filter for integer profiles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Public.h"
#include "ToviNumeric.h"
#include "ToviimageProcess.h"
#include "TovilogDebug.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool FourierArgumentsValid(int32_t k, int32_t direction, int32_t inputKind) {
  return k >= 0 && k <= kToviMaxFourierOrder && (direction == kToviForward || direction == kToviInverse) &&
         (inputKind == kToviRealInput || inputKind == kToviComplexInput);
}

size_t BitReverse(size_t t, int32_t bits) {
  size_t r = 0;
  for (int32_t b = 0; b < bits; ++b, t >>= 1) r = (r << 1) | (t & 1);
  return r;
}

// The twiddle tables: the angle steps by 2 pi / n, accumulated in double; the sine is negated
// for the forward direction.
void BuildTwiddles(size_t n, int32_t direction, double* cosT, double* sinT) {
  const double step = kTwoPi / static_cast<double>(n);
  double angle = 0.0;
  for (size_t j = 0; j < n; ++j) {
    cosT[j] = std::cos(angle);
    sinT[j] = direction == kToviForward ? -std::sin(angle) : std::sin(angle);
    angle += step;
  }
}

// Decimation in frequency over the work array, whose result is left in bit-reversed order.
void Butterflies(double* w, size_t n, const double* cosT, const double* sinT) {
  for (size_t half = n / 2, groups = 1; half >= 1; half /= 2, groups *= 2) {
    for (size_t g = 0; g < groups; ++g) {
      double* a = w + 2 * (g * 2 * half);
      double* b = a + 2 * half;
      for (size_t j = 0; j < half; ++j) {
        const double ar = a[2 * j], ai = a[2 * j + 1], br = b[2 * j], bi = b[2 * j + 1];
        const double dr = ar - br, di = ai - bi;
        const double c = cosT[j * groups], s = sinT[j * groups];
        a[2 * j] = ar + br;
        a[2 * j + 1] = ai + bi;
        b[2 * j] = dr * c - di * s;
        b[2 * j + 1] = dr * s + di * c;
      }
    }
  }
}

// The transform of 2^k samples: copy in, twiddles, butterflies, bit-reversed reorder with the
// factor 1/sqrt(n). The output may be the input; the work array is separate from both.
void Transform(const double* in, int32_t kind, double* out, int32_t k, int32_t direction, double* cosT,
               double* sinT, double* work) {
  const size_t n = static_cast<size_t>(1) << k;
  if (kind == kToviRealInput) {
    for (size_t t = 0; t < n; ++t) {
      work[2 * t] = in[t];
      work[2 * t + 1] = 0.0;
    }
  } else {
    memmove(work, in, 16 * n);
  }
  BuildTwiddles(n, direction, cosT, sinT);
  Butterflies(work, n, cosT, sinT);
  const double f = 1.0 / std::sqrt(static_cast<double>(n));
  for (size_t t = 0; t < n; ++t) {
    const size_t r = BitReverse(t, k);
    out[2 * t] = work[2 * r] * f;
    out[2 * t + 1] = work[2 * r + 1] * f;
  }
}

// A pool block of bytes, or null when the size cannot be allocated.
void* PoolBlock(int32_t pool, uint64_t bytes, uint16_t flags, ToviTag tag) {
  if (bytes > UINT32_MAX) return nullptr;
  return toviPoolAlloc(pool, nullptr, static_cast<uint32_t>(bytes), flags, tag);
}

// Grows a record zero-filled to bytes when it is short: mode 1 from the pool under its tag, any
// other mode from the library heap.
int32_t GrowRecord(int32_t pool, ToviBuf* buf, uint64_t bytes) {
  if (buf->cpBuf && buf->iBufSize >= 0 && static_cast<uint64_t>(buf->iBufSize) >= bytes) return Tovi_SUCCESS;
  if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
  uint32_t size = static_cast<uint32_t>(bytes);
  void* p = buf->iMemMode == kToviMemPool ? toviPoolAlloc(pool, buf->cpBuf, size, kPXAllocZero, buf->pMemTag)
                                          : AllocMemory(buf->cpBuf, size, kPXAllocZero);
  if (!p) return Tovi_ERR_MEMORY;
  buf->cpBuf = p;
  buf->iBufSize = static_cast<int32_t>(size);
  return Tovi_SUCCESS;
}

// Whether a record holds count elements of elementBytes each.
bool Holds(const ToviBuf* buf, int64_t count, int64_t elementBytes) {
  if (count <= 0) return count == 0;
  return buf->cpBuf && buf->iBufSize >= 0 && buf->iBufSize / elementBytes >= count;
}

// toviDFT's optional record: grown and counted when supplied, else scratch under the own tag.
double* DftArray(int32_t pool, ToviBuf* rec, uint64_t doubles, ToviTag ownTag) {
  if (!rec) return static_cast<double*>(PoolBlock(pool, 8 * doubles, 0, ownTag));
  if (GrowRecord(pool, rec, 8 * doubles) != Tovi_SUCCESS) return nullptr;
  rec->iDataNumber = static_cast<int32_t>(doubles);
  return static_cast<double*>(rec->cpBuf);
}

// toviFFT's array: the caller's (allocated under tag when it holds null), or scratch.
double* FftArray(int32_t pool, double** pp, uint64_t doubles, ToviTag tag, ToviTag ownTag) {
  if (!pp) return static_cast<double*>(PoolBlock(pool, 8 * doubles, 0, ownTag));
  if (!*pp) *pp = static_cast<double*>(PoolBlock(pool, 8 * doubles, kPXAllocZero, tag));
  return *pp;
}

// trunc(v) as a 32-bit integer, saturated at the ends of the range (NaN gives 0).
int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t TruncToInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// ======================================================================================
// Resampling and normalisation
// ======================================================================================

// Resamples the closed signal src (m samples) to n targets; the interpolation weights add up to
// n. The interval after the last sample joins it to the first.
void Resample(const double* src, int64_t m, double* dst, int64_t n) {
  if (m == n) {
    memcpy(dst, src, static_cast<size_t>(8 * n));
    return;
  }
  auto next = [m](int64_t g) { return g + 1 < m ? g + 1 : 0; };
  if (m > n) {
    const int64_t e = m / n, r = m % n;
    int64_t g = -e, h = -r;
    for (int64_t i = 0; i < n; ++i) {
      h += r;
      if (h < n) {
        g += e;
      } else {
        h -= n;
        g += e + 1;
      }
      dst[i] = static_cast<double>(n - h) * src[g] + static_cast<double>(h) * src[next(g)];
    }
    return;
  }
  // Up to target n (m - 1) / m the second sample follows the first; the targets after it lie in
  // the closing interval from the last sample back to the first. A target that falls exactly on
  // the last sample has weight 0 for its successor, which is then taken as the first sample
  // rather than read past the end.
  int64_t g = 0, h = -m;
  for (int64_t i = 0; i < n; ++i) {
    h += m;
    if (h >= n) {
      g += 1;
      h -= n;
    }
    dst[i] = static_cast<double>(n - h) * src[g] + static_cast<double>(h) * src[next(g)];
  }
}

int32_t NormaliseToMax(double* v, int64_t n, double top) {
  double vmax = v[0];
  for (int64_t i = 1; i < n; ++i) vmax = std::max(vmax, v[i]);
  if (vmax == 0.0) return Tovi_ERR_FLAT;  // nothing to scale by
  for (int64_t i = 0; i < n; ++i) v[i] = v[i] * top / vmax;
  return Tovi_SUCCESS;
}

int32_t NormaliseToRange(double* v, int64_t n, double low, double high) {
  double vmin = v[0], vmax = v[0];
  for (int64_t i = 1; i < n; ++i) {
    vmin = std::min(vmin, v[i]);
    vmax = std::max(vmax, v[i]);
  }
  if (vmin == vmax) {
    for (int64_t i = 0; i < n; ++i) v[i] = low;
    return Tovi_ERR_FLAT;
  }
  for (int64_t i = 0; i < n; ++i) v[i] = low + (high - low) * (v[i] - vmin) / (vmax - vmin);
  return Tovi_SUCCESS;
}

void NormaliseByFactor(double* v, int64_t n, double factor, double sourceScale) {
  const double divisor = static_cast<double>(n) * sourceScale;
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<double>(TruncToInt64(v[i])) * factor / divisor;
}

bool OneNormalisation(int32_t normalisation) {
  const int32_t bits = normalisation & 7;
  return normalisation != 0 && (bits & (bits - 1)) == 0;
}

// ======================================================================================
// Band filter
// ======================================================================================

// The filter's arrays: the caller's record (grown without zero fill: mode 1 pool, 2 heap, else
// -11) or scratch under the own tag.
int32_t FilterArray(int32_t pool, ToviBuf* rec, uint64_t doubles, ToviTag ownTag, double** pp) {
  const uint64_t bytes = 8 * doubles;
  if (!rec) {
    *pp = static_cast<double*>(PoolBlock(pool, bytes, 0, ownTag));
    return *pp ? Tovi_SUCCESS : Tovi_ERR_MEMORY;
  }
  if (!rec->cpBuf || rec->iBufSize < 0 || static_cast<uint64_t>(rec->iBufSize) < bytes) {
    if (rec->iMemMode != kToviMemPool && rec->iMemMode != kToviMemHeap) return Tovi_ERR_EMPTY;
    if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
    void* p = rec->iMemMode == kToviMemPool
                  ? toviPoolAlloc(pool, rec->cpBuf, static_cast<uint32_t>(bytes), 0, rec->pMemTag)
                  : AllocMemory(rec->cpBuf, static_cast<uint32_t>(bytes), 0);
    if (!p) return Tovi_ERR_MEMORY;
    rec->cpBuf = p;
    rec->iBufSize = static_cast<int32_t>(bytes);
  }
  rec->iDataNumber = static_cast<int32_t>(doubles);
  *pp = static_cast<double*>(rec->cpBuf);
  return Tovi_SUCCESS;
}

class BandFilter {
 public:
  BandFilter(int32_t pool, int32_t k, int64_t band, double* const arrays[5])
      : pool_(pool),
        k_(k),
        n_(int64_t{1} << k),
        band_(band),
        a_(arrays[0]),
        b_(arrays[1]),
        cos_(arrays[2]),
        sin_(arrays[3]),
        work_(arrays[4]) {}

  // Filters samples [from, from + count) of signal (count <= n, the rest padded with 0) and
  // writes back the results from offset keepFrom of the block on.
  int32_t Block(int32_t* signal, int64_t from, int64_t count, int64_t keepFrom) {
    for (int64_t i = 0; i < n_; ++i) {
      a_[2 * i] = i < count ? static_cast<double>(signal[from + i]) : 0.0;
      a_[2 * i + 1] = 0.0;
    }
    int32_t rc =
        toviFFT(pool_, a_, &b_, k_, kToviForward, kToviComplexInput, &cos_, &sin_, &work_, kToviTagHeap);
    if (rc != Tovi_SUCCESS) return rc;
    ClearOutsideBand();
    rc = toviFFT(pool_, b_, &a_, k_, kToviInverse, kToviComplexInput, &cos_, &sin_, &work_, kToviTagHeap);
    if (rc != Tovi_SUCCESS) return rc;
    for (int64_t i = keepFrom; i < count; ++i) signal[from + i] = TruncToInt32(a_[2 * i]);
    return Tovi_SUCCESS;
  }

 private:
  // Keeps bins g .. band + g - 1, g = (n - band + 1) / 2 (rounded towards zero).
  void ClearOutsideBand() {
    const int64_t g = (n_ - band_ + 1) / 2;
    for (int64_t i = 0; i < std::min(g, n_); ++i) b_[2 * i] = b_[2 * i + 1] = 0.0;
    for (int64_t i = std::max<int64_t>(band_ + g, 0); i < n_; ++i) b_[2 * i] = b_[2 * i + 1] = 0.0;
  }

  int32_t pool_;
  int32_t k_;
  int64_t n_;
  int64_t band_;
  double *a_, *b_, *cos_, *sin_, *work_;
};

// The block order: a trailing partial block first (taken before any full block changes), then
// the full blocks from the start.
int32_t FilterSignal(BandFilter& filter, int32_t* signal, int64_t length, int64_t n) {
  const int64_t rest = length % n;
  int32_t rc = Tovi_SUCCESS;
  if (rest > 0 && length < n) rc = filter.Block(signal, 0, length, 0);
  if (rest > 0 && length >= n) rc = filter.Block(signal, length - n, n, n - rest);
  for (int64_t from = 0; rc == Tovi_SUCCESS && from + n <= length; from += n)
    rc = filter.Block(signal, from, n, 0);
  return rc;
}

}  // namespace

// ======================================================================================
// Transform and magnitudes
// ======================================================================================

int32_t toviDFT(int32_t pool, const ToviBuf* input, ToviBuf* output, int32_t k, int32_t direction,
                int32_t inputKind, ToviBuf* cosTable, ToviBuf* sinTable, ToviBuf* work) {
  const ToviTag ownTag = ToviTagOf(&toviDFT);
  if (!input || !output || !FourierArgumentsValid(k, direction, inputKind)) return Tovi_ERR_ARGUMENT;
  const uint64_t n = uint64_t{1} << k;
  if (!Holds(input, static_cast<int64_t>(n), inputKind == kToviRealInput ? 8 : 16)) return Tovi_ERR_ARGUMENT;
  double* cosT = DftArray(pool, cosTable, n, ownTag);
  double* sinT = cosT ? DftArray(pool, sinTable, n, ownTag) : nullptr;
  double* w = sinT ? DftArray(pool, work, 2 * n, ownTag) : nullptr;
  if (!w || GrowRecord(pool, output, 16 * n) != Tovi_SUCCESS)
    return toviPoolFreeAndReturn(pool, Tovi_ERR_MEMORY, ownTag);
  output->iDataNumber = static_cast<int32_t>(2 * n);
  Transform(static_cast<const double*>(input->cpBuf), inputKind, static_cast<double*>(output->cpBuf), k,
            direction, cosT, sinT, w);
  if (cosTable && sinTable && work) return Tovi_SUCCESS;
  return toviPoolFreeAndReturn(pool, Tovi_SUCCESS, ownTag);
}

int32_t toviFFT(int32_t pool, const double* input, double** ppOutput, int32_t k, int32_t direction,
                int32_t inputKind, double** ppCos, double** ppSin, double** ppWork, ToviTag tag) {
  const ToviTag ownTag = ToviTagOf(&toviFFT);
  if (!input || !ppOutput || !FourierArgumentsValid(k, direction, inputKind)) return Tovi_ERR_ARGUMENT;
  const uint64_t n = uint64_t{1} << k;
  double* cosT = FftArray(pool, ppCos, n, tag, ownTag);
  double* sinT = FftArray(pool, ppSin, n, tag, ownTag);
  double* w = FftArray(pool, ppWork, 2 * n, tag, ownTag);
  double* out = FftArray(pool, ppOutput, 2 * n, tag, ownTag);
  const bool scratch = !ppCos || !ppSin || !ppWork;
  if (!cosT || !sinT || !w || !out) return toviPoolFreeAndReturn(pool, Tovi_ERR_MEMORY, ownTag);
  Transform(input, inputKind, out, k, direction, cosT, sinT, w);
  return scratch ? toviPoolFreeAndReturn(pool, Tovi_SUCCESS, ownTag) : Tovi_SUCCESS;
}

int32_t toviComplexMagnitudes(int32_t pool, const ToviBuf* spectrum, ToviBuf* output) {
  if (!spectrum || !output || spectrum->iDataNumber < 0) return Tovi_ERR_ARGUMENT;
  const int64_t m = spectrum->iDataNumber / 2;
  if (!Holds(spectrum, m, 16)) return Tovi_ERR_ARGUMENT;
  if (GrowRecord(pool, output, static_cast<uint64_t>(8 * m)) != Tovi_SUCCESS) return Tovi_ERR_MEMORY;
  output->iDataNumber = static_cast<int32_t>(m);
  const double* x = static_cast<const double*>(spectrum->cpBuf);
  double* out = static_cast<double*>(output->cpBuf);
  for (int64_t j = 0; j < m; ++j) out[j] = std::sqrt(x[2 * j] * x[2 * j] + x[2 * j + 1] * x[2 * j + 1]);
  return Tovi_SUCCESS;
}

int32_t toviFourierMagnitudes(int32_t pool, const ToviBuf* spectrum, ToviBuf* output, double scale) {
  int32_t rc = toviComplexMagnitudes(pool, spectrum, output);
  if (rc != Tovi_SUCCESS) return rc;
  double* out = static_cast<double*>(output->cpBuf);
  const int32_t m = output->iDataNumber;
  const double d = m > 0 ? out[0] : 0.0;
  if (!(d > 0)) return Tovi_ERR_NO_MEAN;
  out[0] = scale;
  for (int32_t j = 1; j < m; ++j) out[j] = scale / d * out[j];
  return Tovi_SUCCESS;
}

// ======================================================================================
// Contour signature
// ======================================================================================

int32_t toviContourCentroid(const ToviPoint* points, int32_t count, ToviCentroid* centroid) {
  if (!centroid) return Tovi_ERR_ARGUMENT;
  centroid->iValid = 0;
  double c[2];
  if (GetPointsCentroid(points, count, c) <= 0) return Tovi_ERR_ARGUMENT;
  centroid->dX = c[0];
  centroid->dY = c[1];
  centroid->iScaledX = TruncToInt32(centroid->iScale * c[0]);
  centroid->iScaledY = TruncToInt32(centroid->iScale * c[1]);
  centroid->iValid = 1;
  return Tovi_SUCCESS;
}

int32_t toviCentroidDistances(int32_t pool, const ToviPoint* points, int32_t count, ToviCentroid* centroid,
                              ToviDistances* distances) {
  if (!distances || !points || !centroid || count < 0) return Tovi_ERR_ARGUMENT;
  if (count == 0) return Tovi_ERR_NOT_FOUND;
  if (centroid->iValid == 0) {
    int32_t rc = toviContourCentroid(points, count, centroid);
    if (rc != Tovi_SUCCESS) return rc;
  }
  ToviBuf& buf = distances->stBuf;
  const uint64_t bytes = 8 * static_cast<uint64_t>(count);
  if (!buf.cpBuf || buf.iBufSize < 0 || static_cast<uint64_t>(buf.iBufSize) < bytes) {
    if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
    const uint32_t size = static_cast<uint32_t>(bytes);
    void* p = buf.iMemMode == kToviMemPool ? toviPoolAlloc(pool, nullptr, size, kPXAllocZero, buf.pMemTag)
                                           : AllocMemory(nullptr, size, kPXAllocZero);
    if (!p) return Tovi_ERR_MEMORY;
    if (buf.iMemMode == kToviMemHeap) FreeMemory(buf.cpBuf);  // a pool buffer stays under its tag
    buf.cpBuf = p;
    buf.iBufSize = static_cast<int32_t>(bytes);
  }
  buf.iDataNumber = count;
  double* out = static_cast<double*>(buf.cpBuf);
  const double s = distances->dScale;
  for (int32_t i = 0; i < count; ++i) {
    const double dx = points[i].iX - centroid->dX, dy = points[i].iY - centroid->dY;
    out[i] = std::sqrt(dx * dx + dy * dy);
    if (s != 1.0) out[i] *= s;
  }
  return Tovi_SUCCESS;
}

int32_t toviResampleSignal(int32_t pool, ToviResample* resample, const ToviDistances* source,
                           int32_t normalisation) {
  if (!resample || !source || !OneNormalisation(normalisation)) return Tovi_ERR_ARGUMENT;
  const int64_t m = source->stBuf.iDataNumber, n = resample->stBuf.iDataNumber;
  const int32_t state = resample->iState;
  if (m <= 0 || n <= 0 || !(state & kToviResampleArmed) || !(state & (kToviNormRange | kToviNormMax)))
    return Tovi_ERR_EMPTY;
  const int32_t applied = normalisation & 7;
  if (!Holds(&source->stBuf, m, 8) || (applied != 0 && !resample->pdParams)) return Tovi_ERR_ARGUMENT;
  if (applied == kToviNormFactor && source->dScale == 0.0) return Tovi_ERR_ARGUMENT;
  if (GrowRecord(pool, &resample->stBuf, static_cast<uint64_t>(8 * n)) != Tovi_SUCCESS)
    return Tovi_ERR_MEMORY;
  double* v = static_cast<double*>(resample->stBuf.cpBuf);
  Resample(static_cast<const double*>(source->stBuf.cpBuf), m, v, n);
  resample->iState = applied;
  const double* p = resample->pdParams;
  if (applied == kToviNormMax) return NormaliseToMax(v, n, p[2]);
  if (applied == kToviNormRange) return NormaliseToRange(v, n, p[1], p[2]);
  if (applied == kToviNormFactor) NormaliseByFactor(v, n, p[0], source->dScale);
  return Tovi_SUCCESS;
}

// ======================================================================================
// Band filter
// ======================================================================================

int32_t toviFourierFilter(int32_t pool, ToviBuf* signal, int32_t k, int32_t b, ToviBuf* arrayA,
                          ToviBuf* arrayB, ToviBuf* cosTable, ToviBuf* sinTable, ToviBuf* work) {
  const ToviTag ownTag = ToviTagOf(&toviFourierFilter);
  if (k < 0 || k > kToviMaxFourierOrder || !signal || b < 0) return Tovi_ERR_ARGUMENT;
  const int64_t length = signal->iDataNumber;
  if (length < 1) return Tovi_ERR_EMPTY;
  if (!Holds(signal, length, 4)) return Tovi_ERR_ARGUMENT;
  const uint64_t n = uint64_t{1} << k;
  ToviBuf* records[5] = {arrayA, arrayB, cosTable, sinTable, work};
  const uint64_t doubles[5] = {2 * n, 2 * n, n, n, 2 * n};
  double* arrays[5] = {};
  for (int i = 0; i < 5; ++i) {
    int32_t rc = FilterArray(pool, records[i], doubles[i], ownTag, &arrays[i]);
    if (rc != Tovi_SUCCESS) return toviPoolFreeAndReturn(pool, rc, ownTag);
  }
  BandFilter filter(pool, k, b, arrays);
  int32_t rc = FilterSignal(filter, static_cast<int32_t*>(signal->cpBuf), length, static_cast<int64_t>(n));
  return toviPoolFreeAndReturn(pool, rc, ownTag);
}
