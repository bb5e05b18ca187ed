// The toolkit's Fourier transform and spectrum magnitudes, the contour signature and the band
// filter, checked against a plain O(n^2) transform, known sines, circles and a glyph outline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "PixtrelTestUtil.h"
#include "ToviimageProcess.h"
#include "TovilogDebug.h"

namespace {

// Pooled buffers of these tests are filed under this one tag, so a single toviPoolFreeTag call
// releases them together.
const ToviTag kTag = 0xC000;
const int32_t kPool = 0;
const double kPi = 3.141592653589793;

typedef std::complex<double> Cx;

// The transform by its definition, with the factor 1/sqrt(n) both ways.
std::vector<Cx> PlainDft(const std::vector<Cx>& x, bool forward) {
  const size_t n = x.size();
  std::vector<Cx> out(n);
  for (size_t m = 0; m < n; ++m) {
    Cx s = 0;
    for (size_t t = 0; t < n; ++t) {
      // The angle repeats after n steps, so m * t is reduced modulo n first. This keeps the
      // argument of cos and sin below 2 pi, where they lose less precision than at large angles.
      double a = 2 * kPi * double((m * t) % n) / double(n);
      s += x[t] * Cx(std::cos(a), forward ? -std::sin(a) : std::sin(a));
    }
    // With 1/sqrt(n) in both directions a forward and an inverse pass restore the input without a
    // further factor, and the sum of squares stays the same.
    out[m] = s / std::sqrt(double(n));
  }
  return out;
}

// The toolkit stores complex numbers interleaved, real part at 2i and imaginary part at 2i + 1, so
// p must hold 2n doubles. Flat is the way back.
std::vector<Cx> Pairs(const double* p, size_t n) {
  std::vector<Cx> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = Cx(p[2 * i], p[2 * i + 1]);
  return v;
}

std::vector<double> Flat(const std::vector<Cx>& v) {
  std::vector<double> f;
  for (const Cx& c : v) {
    f.push_back(c.real());
    f.push_back(c.imag());
  }
  return f;
}

// The fixed seed makes a failure repeatable. The compiler may evaluate the two draws of a pair in
// either order, so no test should count on particular values.
std::vector<Cx> RandomSignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-100, 100);
  std::vector<Cx> v(n);
  for (Cx& c : v) c = Cx(d(rng), d(rng));
  return v;
}

// An ASSERT in a void helper leaves the helper and not the test, so the calling test goes on after
// a mismatch.
void ExpectNear(const std::vector<Cx>& want, const std::vector<Cx>& got, double tol) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_LT(std::abs(want[i] - got[i]), tol) << "element " << i;
}

// A record over a vector's storage (caller's mode 0, never grown when large enough).
ToviBuf Over(std::vector<double>& v, int32_t count) {
  // The second field is a size in bytes and the third a count of doubles. The record borrows the
  // vector's storage, so the vector must outlive it and must not be resized meanwhile.
  return {v.data(), int32_t(8 * v.size()), count, kTag, 0};
}

// The called function allocates the storage. In pool mode freeing the tag releases it; in heap
// mode the test has to call FreeMemory itself.
ToviBuf Empty(int32_t mode = kToviMemPool) { return {nullptr, 0, 0, kTag, mode}; }

// Declared at the top of a test, it is destroyed after the records that follow it, and it frees
// the tag also when an ASSERT returns early.
struct PoolGuard {
  ~PoolGuard() { toviPoolFreeTag(kPool, kTag); }
};

// ---- Transform ----

TEST(ToviFourier, ConstantGivesOnlyTheMeanTerm) {
  PoolGuard guard;
  std::vector<double> in(128, 3.5);
  ToviBuf input = Over(in, 128), output = Empty();
  ASSERT_EQ(0, toviDFT(kPool, &input, &output, 7, kToviForward, kToviRealInput, nullptr, nullptr, nullptr));
  EXPECT_EQ(256, output.iDataNumber);
  std::vector<Cx> x = Pairs(static_cast<double*>(output.cpBuf), 128);
  // The mean term is the sum 128 x 3.5 divided by sqrt(128), which is 3.5 x sqrt(128), about 39.6.
  // The 128 real samples come out as 128 pairs, hence the 256 numbers above.
  EXPECT_NEAR(3.5 * std::sqrt(128.0), x[0].real(), 1e-12);
  EXPECT_NEAR(0, x[0].imag(), 1e-12);
  for (size_t m = 1; m < 128; ++m) ASSERT_LT(std::abs(x[m]), 1e-12) << m;
}

TEST(ToviFourier, MatchesTheDefinitionAndInvertsWithParseval) {
  PoolGuard guard;
  // The exponents run from a single point, k = 0, to 1024 points, k = 10, and include odd and even
  // values.
  for (int32_t k : {0, 1, 2, 3, 5, 8, 10}) {
    SCOPED_TRACE(k);
    const size_t n = size_t(1) << k;
    std::vector<Cx> x = RandomSignal(n, 7 + k);
    std::vector<double> in = Flat(x);
    ToviBuf input = Over(in, int32_t(2 * n)), fwd = Empty(), back = Empty(kToviMemHeap);
    ASSERT_EQ(0, toviDFT(kPool, &input, &fwd, k, kToviForward, kToviComplexInput, nullptr, nullptr, nullptr));
    std::vector<Cx> X = Pairs(static_cast<double*>(fwd.cpBuf), n);
    ExpectNear(PlainDft(x, true), X, 1e-9);
    // The forward result goes in unchanged as the next input, so its record must already carry the
    // right count of 2n numbers.
    ASSERT_EQ(0, toviDFT(kPool, &fwd, &back, k, kToviInverse, kToviComplexInput, nullptr, nullptr, nullptr));
    ExpectNear(x, Pairs(static_cast<double*>(back.cpBuf), n), 1e-9);
    // Parseval's theorem: the energy is equal on both sides because of the factor 1/sqrt(n). The
    // tolerance is relative to the energy, which grows with n.
    double ex = 0, eX = 0;
    for (size_t i = 0; i < n; ++i) ex += std::norm(x[i]), eX += std::norm(X[i]);
    EXPECT_NEAR(ex, eX, 1e-9 * ex);
    // This buffer is in heap mode, so the guard's tag does not cover it.
    FreeMemory(back.cpBuf);
  }
}

TEST(ToviFourier, CosinePutsItsEnergyIntoTwoBins) {
  PoolGuard guard;
  const int n = 64;
  for (int f : {1, 5, 31}) {
    SCOPED_TRACE(f);
    std::vector<double> in(n);
    for (int t = 0; t < n; ++t) in[t] = 2.0 * std::cos(2 * kPi * f * t / n);
    ToviBuf input = Over(in, n), output = Empty();
    ASSERT_EQ(0, toviDFT(kPool, &input, &output, 6, kToviForward, kToviRealInput, nullptr, nullptr, nullptr));
    std::vector<Cx> X = Pairs(static_cast<double*>(output.cpBuf), n);
    for (int m = 0; m < n; ++m) {
      // A cosine of amplitude 2 is two opposite rotations of amplitude 1. Each adds up to 64 in
      // its bin, and 64 / sqrt(64) = 8. For f = 31 the bins are 31 and 33, right beside the
      // middle.
      double want = (m == f || m == n - f) ? std::sqrt(double(n)) : 0.0;  // amplitude 2 split in two halves
      ASSERT_NEAR(want, std::abs(X[m]), 1e-9) << m;
    }
  }
}

TEST(ToviFourier, OneSampleIsReturnedAsItIs) {
  double in[2] = {-4.25, 1.5};
  double* out = nullptr;
  // With k = 0 there is one point and the factor is 1, so the values must come back exactly and
  // are compared without a tolerance.
  ASSERT_EQ(0, toviFFT(kPool, in, &out, 0, kToviForward, kToviComplexInput, nullptr, nullptr, nullptr, kTag));
  EXPECT_EQ(-4.25, out[0]);
  EXPECT_EQ(1.5, out[1]);
  toviPoolFreeTag(kPool, kTag);
}

// The record and raw forms agree, and storage the caller keeps gives what scratch storage gives.
TEST(ToviFourier, RecordAndRawFormsAgreeWithAnyStorage) {
  PoolGuard guard;
  const int32_t k = 6;
  const size_t n = 64;
  std::vector<double> in = Flat(RandomSignal(n, 3));
  ToviBuf input = Over(in, 2 * n), scratchOut = Empty();
  ASSERT_EQ(
      0, toviDFT(kPool, &input, &scratchOut, k, kToviInverse, kToviComplexInput, nullptr, nullptr, nullptr));
  const std::vector<double> want(static_cast<double*>(scratchOut.cpBuf),
                                 static_cast<double*>(scratchOut.cpBuf) + 2 * n);

  ToviBuf out = Empty(), c = Empty(), s = Empty(kToviMemHeap), w = Empty(kToviMemHeap);
  // Passing the three optional records must not change a single bit of the result, so the
  // comparison is exact. They come back with n, n and 2n numbers; 2n doubles are 16n bytes.
  ASSERT_EQ(0, toviDFT(kPool, &input, &out, k, kToviInverse, kToviComplexInput, &c, &s, &w));
  EXPECT_EQ(want,
            std::vector<double>(static_cast<double*>(out.cpBuf), static_cast<double*>(out.cpBuf) + 2 * n));
  EXPECT_EQ(int32_t(n), c.iDataNumber);
  EXPECT_EQ(int32_t(n), s.iDataNumber);
  EXPECT_EQ(int32_t(2 * n), w.iDataNumber);
  EXPECT_EQ(int32_t(16 * n), w.iBufSize);
  // These two records were filled in heap mode and have to be freed one by one, while the others
  // go with the tag.
  FreeMemory(s.cpBuf);
  FreeMemory(w.cpBuf);

  double *rawOut = nullptr, *rc = nullptr, *rs = nullptr, *rw = nullptr;
  ASSERT_EQ(0, toviFFT(kPool, in.data(), &rawOut, k, kToviInverse, kToviComplexInput, &rc, &rs, &rw, kTag));
  EXPECT_EQ(want, std::vector<double>(rawOut, rawOut + 2 * n));
  // The raw form stores the arrays it allocated through the pointers. The later calls pass them in
  // again, already filled, and must reach the same result.
  EXPECT_TRUE(rc && rs && rw) << "arrays the caller asked for are kept";
  double* scratchRaw = nullptr;
  ASSERT_EQ(0, toviFFT(kPool, in.data(), &scratchRaw, k, kToviInverse, kToviComplexInput, nullptr, nullptr,
                       nullptr, kTag));
  EXPECT_EQ(want, std::vector<double>(scratchRaw, scratchRaw + 2 * n));
  // Output into the input's own storage.
  ASSERT_EQ(0, toviFFT(kPool, in.data(), &rawOut, k, kToviInverse, kToviComplexInput, &rc, &rs, &rw, kTag));
  // A pointer that is already set is used as the output, here the input array itself. The step
  // overwrites the signal, so it has to come last, and the result is read from in.
  double* same = in.data();
  ASSERT_EQ(0, toviFFT(kPool, in.data(), &same, k, kToviInverse, kToviComplexInput, &rc, &rs, &rw, kTag));
  EXPECT_EQ(want, in);
}

TEST(ToviFourier, RefusesBadArguments) {
  std::vector<double> in(16, 1.0);
  ToviBuf input = Over(in, 16), output = Empty();
  double* out = nullptr;
  // Every row has one wrong value: k outside 0 to 30, a direction other than 1 or 2, or an input
  // kind other than 1 or 2.
  const struct {
    int32_t k, direction, kind;
  } bad[] = {{-1, 1, 1}, {31, 1, 1}, {40, 1, 1}, {2, 0, 1}, {2, 3, 1}, {2, 1, 0}, {2, 1, 3}};
  for (const auto& b : bad) {
    SCOPED_TRACE(::testing::Message() << b.k << " " << b.direction << " " << b.kind);
    EXPECT_EQ(Tovi_ERR_ARGUMENT,
              toviDFT(kPool, &input, &output, b.k, b.direction, b.kind, nullptr, nullptr, nullptr));
    EXPECT_EQ(Tovi_ERR_ARGUMENT,
              toviFFT(kPool, in.data(), &out, b.k, b.direction, b.kind, nullptr, nullptr, nullptr, kTag));
  }
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviDFT(kPool, nullptr, &output, 2, 1, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviDFT(kPool, &input, nullptr, 2, 1, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviFFT(kPool, in.data(), nullptr, 2, 1, 1, nullptr, nullptr, nullptr, kTag));
  // An input record shorter than 2^k samples is refused rather than read past its end.
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviDFT(kPool, &input, &output, 5, 1, 1, nullptr, nullptr, nullptr));
  // The record holds 16 doubles. For k = 4 that is enough for 16 real samples, but 16 complex ones
  // need 32.
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviDFT(kPool, &input, &output, 4, 1, 2, nullptr, nullptr, nullptr));
  // The refusals come before any allocation, so the output record is still empty.
  EXPECT_EQ(nullptr, output.cpBuf);
  // 2^30 points need 16 GiB: the allocator cannot take it.
  EXPECT_EQ(Tovi_ERR_MEMORY, toviFFT(kPool, in.data(), &out, 30, 1, 1, nullptr, nullptr, nullptr, kTag));
}

TEST(ToviFourier, FailedAllocationsFreeTheScratch) {
  std::vector<double> in(32, 1.0);
  ToviBuf input = Over(in, 32);
  // A transform without supplied arrays makes four allocations, the output and three scratch
  // arrays. Each of them is made to fail once.
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    ToviBuf output = Empty(kToviMemHeap);
    double* out = nullptr;
    {
      ScopedAllocHooks hooks;
      ScopedAllocHooks::counts().failOnly = failing;
      EXPECT_EQ(Tovi_ERR_MEMORY, toviDFT(kPool, &input, &output, 5, 1, 1, nullptr, nullptr, nullptr));
      // The failed attempt is counted in allocs too, so allocs - 1 buffers were really handed out,
      // and all of them must be freed again, a heap output included.
      EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
      // The counter starts again from zero so that failing means the same position for the raw
      // form.
      ScopedAllocHooks::counts() = ScopedAllocHooks::Counts();
      ScopedAllocHooks::counts().failOnly = failing;
      EXPECT_EQ(Tovi_ERR_MEMORY, toviFFT(kPool, in.data(), &out, 5, 1, 1, nullptr, nullptr, nullptr, kTag));
      // The raw form takes its output from the pool. The tag is freed inside the block, while the
      // counting hooks are still in place.
      toviPoolFreeTag(kPool, kTag);
    }
  }
}

// ---- Magnitudes ----

TEST(ToviFourier, MagnitudesOfEveryPair) {
  PoolGuard guard;
  std::vector<double> values(256);
  // The pairs are multiples of the 3-4-5 triangle, so the magnitude of pair j is 5j. The negative
  // part would show a lost square.
  for (int j = 0; j < 128; ++j) values[2 * j] = 3.0 * j, values[2 * j + 1] = -4.0 * j;
  ToviBuf spectrum = Over(values, 256), mags = Empty();
  ASSERT_EQ(0, toviComplexMagnitudes(kPool, &spectrum, &mags));
  ASSERT_EQ(128, mags.iDataNumber);
  EXPECT_EQ(8 * 128, mags.iBufSize);
  const double* m = static_cast<const double*>(mags.cpBuf);
  for (int j = 0; j < 128; ++j) ASSERT_DOUBLE_EQ(5.0 * j, m[j]);
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviComplexMagnitudes(kPool, &spectrum, nullptr));
  // 258 numbers would take 2064 bytes, while the record states 2048. The count is checked against
  // the size before reading.
  spectrum.iDataNumber = 258;  // more pairs than the storage holds
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviComplexMagnitudes(kPool, &spectrum, &mags));
}

TEST(ToviFourier, FourierMagnitudesAreRelativeToTheMeanTerm) {
  PoolGuard guard;
  // The mean term has magnitude 2, and the results are 100 x magnitude / 2: the pair (3, 4) gives
  // 100 x 5 / 2 = 250 and (0, -1) gives 50.
  std::vector<double> values = {2.0, 0.0, 3.0, 4.0, 0.0, -1.0, 0.0, 0.0};
  ToviBuf spectrum = Over(values, 8), out = Empty();
  ASSERT_EQ(0, toviFourierMagnitudes(kPool, &spectrum, &out, 100.0));
  const double* m = static_cast<const double*>(out.cpBuf);
  EXPECT_DOUBLE_EQ(100.0, m[0]);
  EXPECT_DOUBLE_EQ(250.0, m[1]);
  EXPECT_DOUBLE_EQ(50.0, m[2]);
  EXPECT_DOUBLE_EQ(0.0, m[3]);
  std::vector<double> zero(8, 0.0);
  ToviBuf zeros = Over(zero, 8);
  // A mean term of zero cannot be divided by, so it gets its own error code. A spectrum without
  // any pairs ends with the same code.
  EXPECT_EQ(Tovi_ERR_NO_MEAN, toviFourierMagnitudes(kPool, &zeros, &out, 100.0));
  ToviBuf none = Over(zero, 0);
  EXPECT_EQ(Tovi_ERR_NO_MEAN, toviFourierMagnitudes(kPool, &none, &out, 100.0));
}

// ---- Contour signature ----

// The 12 lattice points at distance 5 from the origin, shifted to (20, 30).
std::vector<ToviPoint> Circle() {
  // Opposite points cancel, so the centroid is exactly (20, 30), and the 3-4-5 triangles make the
  // distances whole numbers in spite of integer coordinates.
  const int pts[12][2] = {{5, 0},  {4, 3},   {3, 4},   {0, 5},  {-3, 4}, {-4, 3},
                          {-5, 0}, {-4, -3}, {-3, -4}, {0, -5}, {3, -4}, {4, -3}};
  std::vector<ToviPoint> v;
  for (const auto& p : pts) v.push_back({20 + p[0], 30 + p[1]});
  return v;
}

TEST(ToviSignature, CentroidAndDistances) {
  PoolGuard guard;
  std::vector<ToviPoint> c = Circle();
  ToviCentroid centroid = {};
  centroid.iScale = 10;
  // The second field is a factor for the distances: 5 x 2.0 = 10. It is separate from iScale,
  // which turns the centroid (20, 30) into the integers 200 and 300.
  ToviDistances d = {Empty(), 2.0};
  ASSERT_EQ(0, toviCentroidDistances(kPool, c.data(), int32_t(c.size()), &centroid, &d));
  EXPECT_EQ(1, centroid.iValid);
  EXPECT_EQ(200, centroid.iScaledX);
  EXPECT_EQ(300, centroid.iScaledY);
  ASSERT_EQ(12, d.stBuf.iDataNumber);
  for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(10.0, static_cast<double*>(d.stBuf.cpBuf)[i]);
  // A centroid already set is used as it is.
  centroid.dX = 25;
  // The centre is now (25, 30), which is the first contour point itself, so its distance is 0
  // instead of the 10 found before.
  ASSERT_EQ(0, toviCentroidDistances(kPool, c.data(), 1, &centroid, &d));
  EXPECT_DOUBLE_EQ(0.0, static_cast<double*>(d.stBuf.cpBuf)[0]);
}

TEST(ToviSignature, DistancesRefuseEmptyAndMissingInput) {
  std::vector<ToviPoint> c = Circle();
  ToviCentroid centroid = {};
  std::vector<double> keep(4, 9.0);
  ToviDistances d = {Over(keep, 4), 1.0};
  // The copy lets the checks below prove that an empty contour leaves the caller's buffer and
  // count as they were.
  const ToviDistances before = d;
  EXPECT_EQ(Tovi_ERR_NOT_FOUND, toviCentroidDistances(kPool, c.data(), 0, &centroid, &d));
  EXPECT_EQ(before.stBuf.cpBuf, d.stBuf.cpBuf);
  EXPECT_EQ(4, d.stBuf.iDataNumber);
  EXPECT_EQ(0, centroid.iValid);
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviCentroidDistances(kPool, c.data(), -1, &centroid, &d));
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviCentroidDistances(kPool, nullptr, 3, &centroid, &d));
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviCentroidDistances(kPool, c.data(), 3, &centroid, nullptr));
  // The centroid function answers an empty contour with an argument error, whereas the distance
  // function reports it as not found.
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviContourCentroid(c.data(), 0, &centroid));
}

// A heap buffer that is too small is freed when replaced (LeakSanitizer); a pool one stays
// under its tag until the tag is freed.
TEST(ToviSignature, ShortDistanceBufferIsReplaced) {
  std::vector<ToviPoint> c = Circle();
  for (int32_t mode : {kToviMemHeap, kToviMemPool}) {
    SCOPED_TRACE(mode);
    ToviCentroid centroid = {};
    ToviDistances d = {Empty(mode), 1.0};
    ASSERT_EQ(0, toviCentroidDistances(kPool, c.data(), 3, &centroid, &d));
    EXPECT_EQ(24, d.stBuf.iBufSize);
    // Twelve doubles need 96 bytes and the buffer has 24. The centroid from the first call stays
    // valid and is used again, so the two calls differ in the number of distances.
    ASSERT_EQ(0, toviCentroidDistances(kPool, c.data(), 12, &centroid, &d));
    EXPECT_EQ(96, d.stBuf.iBufSize);
    if (mode == kToviMemHeap) FreeMemory(d.stBuf.cpBuf);
    toviPoolFreeTag(kPool, kTag);
  }
}

// Bundles a source signal, the parameters and a target record for toviResampleSignal. The records
// hold pointers into src and params of the same object, so a copy would still point into the
// object it was made from.
struct Resampler {
  std::vector<double> src;
  ToviDistances source;
  double params[3];
  ToviResample r;
  Resampler(std::vector<double> s, int32_t n, double p0 = 1, double p1 = 0, double p2 = 1, double scale = 1.0)
      : src(std::move(s)), params{p0, p1, p2} {
    source = {Over(src, int32_t(src.size())), scale};
    r = {Empty(), params, 5};
    // The count of the target record is an input here: it says how many samples are wanted.
    r.stBuf.iDataNumber = n;
  }
  // This frees the whole tag, so other pooled records are gone as well once one Resampler is
  // destroyed.
  ~Resampler() { toviPoolFreeTag(kPool, kTag); }
  std::vector<double> Out() const {
    const double* p = static_cast<const double*>(r.stBuf.cpBuf);
    return std::vector<double>(p, p + r.stBuf.iDataNumber);
  }
};

TEST(ToviSignature, ResamplingWeightsAddUpToN) {
  std::vector<double> s256(256);
  // Neighbouring samples differ, so a target taken from the wrong source would show. The values
  // are whole and small enough for exact comparison.
  for (int i = 0; i < 256; ++i) s256[i] = i * i + 1;
  Resampler down(s256, 128);
  ASSERT_EQ(0, toviResampleSignal(kPool, &down.r, &down.source, 8));  // bit 3: no normalisation
  std::vector<double> out = down.Out();
  // Going from 256 to 128 samples, target i falls exactly on source 2i, which takes the full
  // weight of 128. Without normalisation that factor stays in the result.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(128 * s256[2 * i], out[i]) << i;

  // Three samples to 128: the last targets lie between source 2 and source 0.
  Resampler up({1, 10, 100}, 128);
  ASSERT_EQ(0, toviResampleSignal(kPool, &up.r, &up.source, 8));
  out = up.Out();
  // Target i lies at i x 3 / 128, and its two neighbours share a weight of 128. For i = 127 that
  // is 381 = 2 x 128 + 125, so source 2 weighs 3 and source 0, next in the closed contour, weighs
  // 125.
  EXPECT_EQ(128 * 1, out[0]);
  EXPECT_EQ(125 * 1 + 3 * 10, out[1]);     // position 3/128
  EXPECT_EQ(1 * 10 + 127 * 100, out[85]);  // position 255/128: source 1 to source 2
  EXPECT_EQ(126 * 100 + 2 * 1, out[86]);   // position 258/128: source 2 to source 0
  EXPECT_EQ(3 * 100 + 125 * 1, out[127]);

  // Equal counts copy unscaled.
  Resampler same({4, 5, 6}, 3);
  ASSERT_EQ(0, toviResampleSignal(kPool, &same.r, &same.source, 8));
  // No interpolation takes place here, so the factor N is missing too: 4 stays 4 and does not
  // become 12.
  EXPECT_EQ((std::vector<double>{4, 5, 6}), same.Out());
}

// A target that falls exactly on the last source sample takes no weight from beyond it: with
// M dividing N the successor of the last sample is the first, never the element past the end.
TEST(ToviSignature, ResamplingNeverReadsPastTheSource) {
  for (int m : {1, 2, 4, 8}) {
    SCOPED_TRACE(m);
    std::vector<double> s(m);
    for (int i = 0; i < m; ++i) s[i] = 10.0 * (i + 1);
    Resampler up(s, 128);
    up.source.stBuf.iBufSize = 8 * m;
    // An exactly sized heap copy, so that ASan reports a read past it.
    std::unique_ptr<double[]> exact(new double[m]);
    std::copy(s.begin(), s.end(), exact.get());
    up.source.stBuf.cpBuf = exact.get();
    ASSERT_EQ(0, toviResampleSignal(kPool, &up.r, &up.source, 8));
    std::vector<double> out = up.Out();
    // As m divides 128, every step-th target falls exactly on a source sample. For m = 8 the step
    // is 16 and target 112 is source 7, the last one.
    const int step = 128 / m;
    for (int j = 0; j < m; ++j) EXPECT_EQ(128 * s[j], out[j * step]);
    // For m = 8 target 127 lies at 1016 / 128, that is 7 and 120/128. The last sample weighs 8 = m
    // and the first one 120 = 128 - m.
    EXPECT_EQ(m * s[m - 1] + (128 - m) * s[0], out[127]) << "the closing interval";
  }
}

TEST(ToviSignature, NormalisationsOnAKnownSignal) {
  {
    Resampler r({1, 2, 3, 4}, 4, 0, 10, 8);
    ASSERT_EQ(0, toviResampleSignal(kPool, &r.r, &r.source, kToviNormMax));
    // The largest value 4 is mapped to the third parameter 8, which makes the factor 2 for all
    // samples. The second parameter, 10, has no part in this.
    EXPECT_EQ((std::vector<double>{2, 4, 6, 8}), r.Out());
    EXPECT_EQ(kToviNormMax, r.r.iState);
  }
  {
    Resampler r({1, 2, 3, 4}, 4, 0, 10, 20);
    ASSERT_EQ(0, toviResampleSignal(kPool, &r.r, &r.source, kToviNormRange));
    std::vector<double> out = r.Out();
    EXPECT_DOUBLE_EQ(10.0, out[0]);
    // The range 1 to 4 is spread over 10 to 20, so the value 2 lies a third of the way up.
    EXPECT_DOUBLE_EQ(10.0 + 10.0 / 3, out[1]);
    EXPECT_DOUBLE_EQ(20.0, out[3]);
    EXPECT_EQ(kToviNormRange, r.r.iState);
  }
  {
    // Four to two: targets 2 x 1.5 and 2 x 3.5, truncated to 3 and 7, times 10 / (2 x 0.5).
    Resampler r({1.5, 2.5, 3.5, 4.5}, 2, 10, 0, 0, 0.5);
    // State 3 is accepted just like the default 5: bit 0 is set together with bit 1 or bit 2.
    r.r.iState = 3;
    ASSERT_EQ(0, toviResampleSignal(kPool, &r.r, &r.source, kToviNormFactor));
    EXPECT_EQ((std::vector<double>{30, 70}), r.Out());
    EXPECT_EQ(kToviNormFactor, r.r.iState);
  }
}

TEST(ToviSignature, FlatSignalsAndStateWord) {
  // A circle's distances are all equal: the range normalisation fills p1 and reports it.
  std::vector<ToviPoint> c = Circle();
  ToviCentroid centroid = {};
  ToviDistances d = {Empty(), 1.0};
  ASSERT_EQ(0, toviCentroidDistances(kPool, c.data(), 12, &centroid, &d));
  const double params[3] = {1, 7, 9};
  ToviResample r = {Empty(), params, 3};
  r.stBuf.iDataNumber = 32;
  // The error is returned after the target has been filled, so a caller can still use the 32
  // values of 7.
  EXPECT_EQ(Tovi_ERR_FLAT, toviResampleSignal(kPool, &r, &d, kToviNormRange));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(7.0, static_cast<double*>(r.stBuf.cpBuf)[i]);
  // An all-zero signal cannot be scaled to its maximum.
  Resampler zero({0, 0, 0}, 8, 1, 2, 3);
  EXPECT_EQ(Tovi_ERR_FLAT, toviResampleSignal(kPool, &zero.r, &zero.source, kToviNormMax));

  Resampler twice({1, 2, 3}, 8, 1, 2, 3);
  ASSERT_EQ(0, toviResampleSignal(kPool, &twice.r, &twice.source, kToviNormMax));
  // A successful call replaces the state by the normalisation used, here 4. Bit 0 is then clear,
  // so a second call finds nothing to resample until the caller sets the state again.
  EXPECT_EQ(4, twice.r.iState);
  EXPECT_EQ(Tovi_ERR_EMPTY, toviResampleSignal(kPool, &twice.r, &twice.source, kToviNormMax));
  twice.r.iState = 1;  // bit 0 without bit 1 or 2
  EXPECT_EQ(Tovi_ERR_EMPTY, toviResampleSignal(kPool, &twice.r, &twice.source, kToviNormMax));
  // A usable state is restored first, so that the refusals below come from the normalisation
  // value.
  twice.r.iState = 5;
  // Normalisations cannot be combined: 3, 5, 6 and 7 have more than one of the low three bits set,
  // and 11 is 3 with bit 3 added.
  for (int32_t bad : {0, 3, 5, 6, 7, 11})
    EXPECT_EQ(Tovi_ERR_ARGUMENT, toviResampleSignal(kPool, &twice.r, &twice.source, bad)) << bad;
  twice.r.stBuf.iDataNumber = 0;
  EXPECT_EQ(Tovi_ERR_EMPTY, toviResampleSignal(kPool, &twice.r, &twice.source, kToviNormMax));
  toviPoolFreeTag(kPool, kTag);
}

// The outline of a glyph like "L" traced pixel by pixel, clockwise from the top left corner.
std::vector<ToviPoint> GlyphOutline(int scale) {
  const ToviPoint corners[] = {{0, 0}, {4, 0}, {4, 12}, {10, 12}, {10, 16}, {0, 16}};
  std::vector<ToviPoint> pts;
  for (int i = 0; i < 6; ++i) {
    ToviPoint a = corners[i], b = corners[(i + 1) % 6];
    // The edges run along the axes, so the larger difference is the edge's length in pixels. At
    // scale 1 the six edges give 52 points, at scale 3 they give 156.
    int steps = std::max(std::abs(b.iX - a.iX), std::abs(b.iY - a.iY)) * scale;
    // The end point is left out because the next edge starts with it. Otherwise each corner would
    // appear twice and pull the centroid towards itself.
    for (int s = 0; s < steps; ++s)
      pts.push_back({a.iX * scale + (b.iX - a.iX) * scale * s / steps,
                     a.iY * scale + (b.iY - a.iY) * scale * s / steps});
  }
  return pts;
}

// The orientation detector's sequence: distances, state 5 with normalisation 4 to 128 samples,
// then the forward transform of the real signal and its magnitudes.
std::vector<double> GlyphSpectrum(int scale) {
  std::vector<ToviPoint> pts = GlyphOutline(scale);
  ToviCentroid centroid = {};
  ToviDistances d = {Empty(), 1.0};
  // The function returns a value, so the checks use EXPECT; gtest's ASSERT macros work in void
  // functions alone.
  EXPECT_EQ(0, toviCentroidDistances(kPool, pts.data(), int32_t(pts.size()), &centroid, &d));
  const double params[3] = {1, 0, 100};
  ToviResample r = {Empty(), params, 5};
  r.stBuf.iDataNumber = 128;
  EXPECT_EQ(0, toviResampleSignal(kPool, &r, &d, kToviNormMax));
  double* v = static_cast<double*>(r.stBuf.cpBuf);
  double top = 0;
  for (int i = 0; i < 128; ++i) top = std::max(top, v[i]);
  // The third parameter, 100, is the level the maximum is scaled to.
  EXPECT_DOUBLE_EQ(100.0, top);
  ToviBuf spectrum = Empty(), mags = Empty();
  EXPECT_EQ(0,
            toviDFT(kPool, &r.stBuf, &spectrum, 7, kToviForward, kToviRealInput, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, toviFourierMagnitudes(kPool, &spectrum, &mags, 1.0));
  // The magnitudes are copied out first, because freeing the tag on the next line releases their
  // storage.
  std::vector<double> out(static_cast<double*>(mags.cpBuf), static_cast<double*>(mags.cpBuf) + 128);
  toviPoolFreeTag(kPool, kTag);
  return out;
}

TEST(ToviSignature, GlyphOutlineSpectrumDoesNotDependOnItsSize) {
  std::vector<double> small = GlyphSpectrum(1), large = GlyphSpectrum(3);
  EXPECT_EQ(1.0, small[0]);
  // Half the bins are enough for a real signal, as bin 128 - j mirrors bin j.
  for (int j = 1; j < 64; ++j) {
    EXPECT_NEAR(small[j], small[128 - j], 1e-12) << "a real signal's spectrum is symmetric";
    // The match is approximate: 52 and 156 contour points are both resampled to 128, so the
    // samples do not fall on quite the same places of the outline.
    EXPECT_NEAR(small[j], large[j], 0.02) << j;
  }
  // On a circle about the centroid the distances are equal and all bins but the first vanish. A
  // clear first harmonic shows that the comparison above had something to compare.
  EXPECT_GT(small[1], 0.01) << "the outline is not round";
}

// ---- Band filter ----

// The filter of one block by the definition: keep bins g .. b + g - 1, truncate the real parts.
std::vector<int32_t> PlainBlockFilter(const std::vector<int32_t>& x, size_t n, int b) {
  // The vector starts out as zeros, so a signal shorter than n is padded at its end.
  std::vector<Cx> in(n);
  for (size_t i = 0; i < x.size(); ++i) in[i] = double(x[i]);
  std::vector<Cx> X = PlainDft(in, true);
  // For n = 64 and b = 40 this gives g = 25 / 2 = 12, so bins 12 to 51 are kept. With b = 62 it
  // gives 1, and bins 0 and 63 are dropped.
  const long g = (long(n) - b + 1) / 2;
  for (long m = 0; m < long(n); ++m)
    if (m < g || m >= b + g) X[m] = 0;
  std::vector<Cx> y = PlainDft(X, false);
  std::vector<int32_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = int32_t(y[i].real());
  return out;
}

// Filters the vector in place with scratch storage throughout. The samples are 32-bit integers,
// hence 4 bytes each in the record.
int32_t Filter(std::vector<int32_t>& s, int32_t k, int32_t b) {
  ToviBuf signal = {s.data(), int32_t(4 * s.size()), int32_t(s.size()), kTag, 0};
  return toviFourierFilter(kPool, &signal, k, b, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ExpectWithinOne(const std::vector<int32_t>& want, const std::vector<int32_t>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_LE(std::abs(want[i] - got[i]), 1) << "sample " << i;
}

TEST(ToviFourierFilter, ConstantBlockLosesItsMeanTerm) {
  std::vector<int32_t> s(64, 250);
  ASSERT_EQ(0, Filter(s, 6, 62));
  // A constant lives in bin 0 alone, which this band drops. What is left is rounding noise far
  // below 1, and truncation turns it into exactly 0.
  for (int32_t v : s) ASSERT_EQ(0, v);
}

// 100 samples: 36-99 are one block taken from the original (64-99 written back), then 0-63.
TEST(ToviFourierFilter, TrailingBlockIsTakenBeforeTheFullBlocksChange) {
  std::vector<int32_t> s(100);
  // The signal changes its character at sample 50, inside the stretch 36 to 63 that both blocks
  // read, so the order of the two steps matters to the result.
  for (int i = 0; i < 100; ++i) s[i] = i < 50 ? 1000 + 40 * (i % 7) : -300 * (i % 5);
  const std::vector<int32_t> original = s;
  ASSERT_EQ(0, Filter(s, 6, 40));

  std::vector<int32_t> head(original.begin(), original.begin() + 64);
  std::vector<int32_t> tail(original.begin() + 36, original.end());
  std::vector<int32_t> want = PlainBlockFilter(head, 64, 40);
  std::vector<int32_t> tailOut = PlainBlockFilter(tail, 64, 40);
  // The tail block starts at sample 36, so its element 28 is sample 64, the first one not covered
  // by the head block.
  want.insert(want.end(), tailOut.begin() + 28, tailOut.end());
  ExpectWithinOne(want, s);

  // Taking the tail after the head was filtered would give something else.
  std::vector<int32_t> late(want.begin() + 36, want.begin() + 64);
  late.insert(late.end(), original.begin() + 64, original.end());
  std::vector<int32_t> lateOut = PlainBlockFilter(late, 64, 40);
  int differ = 0;
  // The 36 samples written back from the tail are compared with the other order. Differences up to
  // 1 may be rounding and are not counted.
  for (int i = 28; i < 64; ++i) differ += std::abs(lateOut[i] - s[36 + i]) > 1;
  EXPECT_GT(differ, 10);
}

TEST(ToviFourierFilter, ShortSignalIsPaddedAndOnlyItsSamplesWritten) {
  std::vector<int32_t> s = {5, 900, -40, 33, 0, 7000, 12, -9, 400, 61};
  const std::vector<int32_t> original = s;
  // An exactly sized buffer, so that ASan reports a write past the ten samples.
  std::unique_ptr<int32_t[]> exact(new int32_t[10]);
  std::copy(s.begin(), s.end(), exact.get());
  // The record states 40 bytes for ten samples, while the block has 64 points. The other 54 must
  // come from padding and must not be written back.
  ToviBuf signal = {exact.get(), 40, 10, kTag, 0};
  ASSERT_EQ(0, toviFourierFilter(kPool, &signal, 6, 30, nullptr, nullptr, nullptr, nullptr, nullptr));
  ExpectWithinOne(PlainBlockFilter(original, 64, 30), std::vector<int32_t>(exact.get(), exact.get() + 10));
}

TEST(ToviFourierFilter, WideBandKeepsTheSignal) {
  std::vector<int32_t> s(200);
  for (int i = 0; i < 200; ++i) s[i] = (i * 7919) % 2001 - 1000;
  const std::vector<int32_t> original = s;
  // With a block of 64 and b = 65 the kept range starts at bin 0 and reaches past the last one.
  // INT32_MAX checks that the range arithmetic copes with the widest band.
  for (int32_t b : {65, 66, 1000, INT32_MAX}) {
    SCOPED_TRACE(b);
    s = original;
    ASSERT_EQ(0, Filter(s, 6, b));
    ExpectWithinOne(original, s);
  }
}

TEST(ToviFourierFilter, SuppliedStorageGivesTheSameResult) {
  std::vector<int32_t> base(150);
  for (int i = 0; i < 150; ++i) base[i] = int32_t(500 * std::sin(i * 0.3) + 20 * i);
  std::vector<int32_t> scratch = base;
  ASSERT_EQ(0, Filter(scratch, 5, 20));
  std::vector<int32_t> supplied = base;
  ToviBuf signal = {supplied.data(), 600, 150, kTag, 0};
  ToviBuf a = Empty(), b = Empty(kToviMemHeap), c = Empty(), s = Empty(), w = Empty(kToviMemHeap);
  ASSERT_EQ(0, toviFourierFilter(kPool, &signal, 5, 20, &a, &b, &c, &s, &w));
  EXPECT_EQ(scratch, supplied);
  // For k = 5 a block has 32 points, so complex storage takes 64 numbers and the third record 32.
  EXPECT_EQ(64, a.iDataNumber);
  EXPECT_EQ(64, b.iDataNumber);
  EXPECT_EQ(32, c.iDataNumber);
  EXPECT_EQ(64, w.iDataNumber);
  FreeMemory(b.cpBuf);
  FreeMemory(w.cpBuf);
  // Mode 0 means the storage is the caller's and is not allocated by the toolkit, so a null buffer
  // in this mode is refused.
  ToviBuf caller = Empty(0);
  EXPECT_EQ(Tovi_ERR_EMPTY,
            toviFourierFilter(kPool, &signal, 5, 20, &caller, nullptr, nullptr, nullptr, nullptr));
  toviPoolFreeTag(kPool, kTag);
}

TEST(ToviFourierFilter, RefusesBadArguments) {
  std::vector<int32_t> s(10, 1);
  EXPECT_EQ(Tovi_ERR_ARGUMENT, Filter(s, 6, -1));
  EXPECT_EQ(Tovi_ERR_ARGUMENT, Filter(s, -1, 5));
  EXPECT_EQ(Tovi_ERR_ARGUMENT, Filter(s, 31, 5));
  EXPECT_EQ(Tovi_ERR_ARGUMENT,
            toviFourierFilter(kPool, nullptr, 6, 5, nullptr, nullptr, nullptr, nullptr, nullptr));
  std::vector<int32_t> none;
  EXPECT_EQ(Tovi_ERR_EMPTY, Filter(none, 6, 5));
  // The record claims 11 samples, but its 40 bytes hold ten.
  ToviBuf tooMany = {s.data(), 40, 11, kTag, 0};
  EXPECT_EQ(Tovi_ERR_ARGUMENT,
            toviFourierFilter(kPool, &tooMany, 6, 5, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(ToviFourierFilter, FailedAllocationFreesTheScratch) {
  std::vector<int32_t> s(100, 3);
  // The five positions match the five optional records of toviFourierFilter, which are taken from
  // scratch when they are null.
  for (int failing = 1; failing <= 5; ++failing) {
    SCOPED_TRACE(failing);
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = failing;
    EXPECT_EQ(Tovi_ERR_MEMORY, Filter(s, 6, 62));
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
  }
}

}  // namespace
