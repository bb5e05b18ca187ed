// The filter module's shared numeric layer: the smoothing kernels, the fixed-point convolution of
// one channel, the RGB/YCbCr converters, and the row-streaming convolution the kernels run on.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the filter module below its engines.
constexpr int32_t kFDone = 1;
constexpr int32_t kFBadArgument = -2;
constexpr int32_t kFNoMemory = -3;
constexpr int32_t kFUnsupported = -4;

// Kernel types of fGetFixedFilter.
constexpr int32_t kFKernelBox = 1;
constexpr int32_t kFKernelSmooth = 2;
// The largest kernel: radius 7, 15 x 15 weights.
constexpr int32_t kFMaxRadius = 7;
constexpr int32_t kFMaxKernelWeights = 225;
// Fraction bits of the kernel weights and of the colour conversion.
constexpr int32_t kFWeightBits = 12;
constexpr int32_t kFColourBits = 16;

// Log level of the shared steps.
constexpr uint32_t kFLogStep = 0x80000004u;
// The "[%s:%d] %s" head of the filter module's log lines: source file, line and the function's own
// name, which shared helpers pass on.
#define F_WHERE(name) __FILE_NAME__, __LINE__, name

// Builds the box (type 1) or smooth (type 2) kernel of radius 1-7 with weights of bits fraction
// bits (at most 12) into kernel (room for (2 radius + 1)^2 weights), and writes its width, height
// and count. Returns 1; -2 for a null pointer, a radius outside 1-7 or bits above 12 (the outputs
// given then receive 0), or another type (the outputs then receive n, n and n^2).
int32_t fGetFixedFilter(int32_t* kernel, int32_t* width, int32_t* height, int32_t* count, int32_t type,
                        int32_t radius, int32_t bits);

// Convolves one channel of an 8-bit image (samples pixelStep bytes apart, from src and dst, each
// row its own bytes per line) with kernel (count weights in row order, kernelWidth x kernelHeight)
// at clamp-to-edge borders, rounded by shift (above 8: every term (sample x weight + 2) >> 2 and
// the sum (sum + 2^(shift-3)) >> (shift-2); 1-8: (sum + 2^(shift-1)) >> shift; 0: the sum), clamped
// to 0-255. Writes only that channel's bytes of dst; src and dst may be the same buffer. Returns
// 1 (also for a width or height below 1, writing nothing), -2 for bad arguments, -3 without memory.
int32_t fConvolveAtCenter_8u(const uint8_t* src, uint8_t* dst, const int32_t* kernel, int32_t kernelWidth,
                             int32_t kernelHeight, int32_t kernelCount, int32_t bitsPerSample,
                             int32_t pixelStep, int32_t width, int32_t height, int32_t srcBytesPerLine,
                             int32_t dstBytesPerLine, int32_t shift);

// RGB (at the positions of the channel-sequence code) to Y, Cb, Cr in bytes 0-2 of each pixel,
// with fractionBits (0-16) fraction bits; one channel copies the rows. In place allowed.
// Returns 1; -2 for null pointers, bits other than 8, channels other than 1, 3 or 4, a row wider
// than either bytes per line, more than 16 fraction bits, or a 4-byte code (2, 4, 5) on 3-byte
// pixels. Nothing is written before the checks pass.
int32_t fConvertRGBToYCbCr_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bitsPerChannel,
                                 int32_t channels, int32_t width, int32_t height, int32_t srcBytesPerLine,
                                 int32_t dstBytesPerLine, int32_t fractionBits);
// Y, Cb, Cr in bytes 0-2 back to RGB at the code's positions, with 0 in the fourth byte of codes
// 2, 4 and 5. The same checks and results.
int32_t fConvertYCbCrToRGB_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bitsPerChannel,
                                 int32_t channels, int32_t width, int32_t height, int32_t srcBytesPerLine,
                                 int32_t dstBytesPerLine, int32_t fractionBits);

// ---- What the kernels share with the convolution ----

// The byte positions of R, G, B and of a fourth byte (-1: none) of a channel-sequence code.
struct FChannelLayout {
  int32_t r, g, b, extra;
};
// As the colour converters read and write them: codes 3 and 4 B, G, R; code 5 the fourth byte
// first; codes 2 and 4 a fourth byte last; every other code R, G, B.
FChannelLayout FLayoutOfCode(int32_t code);
// Codes 2, 4 and 5 describe 4-byte pixels.
bool FCodeHasFourBytes(int32_t code);

// The bytes at positions pos[0..2] of width pixels of channels (3 or 4) bytes into three planar
// rows, and back: the merge writes the fourth byte extra (when not -1) as 0 and leaves the others.
void FSplitPixels(const uint8_t* pixels, int32_t channels, const int32_t* pos, uint8_t* const* planes,
                  int32_t width);
void FMergePixels(const uint8_t* const* planes, int32_t channels, const int32_t* pos, int32_t extra,
                  uint8_t* pixels, int32_t width);

// Y, Cb and Cr of one row of pixels (16 fraction bits), and back, exactly as the converters
// compute them; the kernels convert row by row through these. The planar rows (y, cb, cr, and the
// scratch of three rows) have room for the width rounded up to 32.
void FRowToYCbCr(const uint8_t* pixels, int32_t channels, const FChannelLayout& layout, int32_t width,
                 uint8_t* y, uint8_t* cb, uint8_t* cr);
// Writes R, G and B at the layout's positions (and 0 into its fourth byte, written first).
void FRowFromYCbCr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width, int32_t channels,
                   const FChannelLayout& layout, uint8_t* pixels, uint8_t* scratch);
// Room of a planar row of width samples for these and the kernels' row loops.
inline size_t FRowRoom(int32_t width) { return (size_t(width) + 63) / 32 * 32; }

// The rows of one convolution: Fetch writes the width samples of row y of every plane into
// planes[p]; rows are fetched once each, in rising order, each before any output row that
// follows it is put, so that a source may be overwritten row by row behind the convolution.
class FRowSource {
 public:
  virtual void Fetch(int32_t y, uint8_t* const* planes) = 0;

 protected:
  ~FRowSource() = default;
};
// Put receives row y of the convolved planes and row y of every plane as it was fetched.
class FRowSink {
 public:
  virtual void Put(int32_t y, const uint8_t* const* convolved, const uint8_t* const* fetched) = 0;

 protected:
  ~FRowSink() = default;
};

// A convolution prepared once (kernel, rounding, image size, working rows from SysAllocMemory)
// and run row by row: the rows of planes come from a source, the first convolvedPlanes of them
// are convolved with the kernel and go, with every fetched row, to a sink. The result is the
// one fConvolveAtCenter_8u gives; the working rows go back when the object ends.
class FConvolver {
 public:
  FConvolver() = default;
  FConvolver(const FConvolver&) = delete;
  FConvolver& operator=(const FConvolver&) = delete;
  ~FConvolver();

  // Kernel as fConvolveAtCenter_8u takes it (its checks made by the caller); planes 1-3,
  // convolvedPlanes 1-planes, width and height at least 1. Returns 1, or -3 when the working
  // rows cannot be had.
  int32_t Prepare(const int32_t* kernel, int32_t kernelWidth, int32_t kernelHeight, int32_t kernelCount,
                  int32_t shift, int32_t width, int32_t height, int32_t planes, int32_t convolvedPlanes);
  void Run(FRowSource& source, FRowSink& sink);

  // The kernel as the row loops use it.
  struct Plan {
    bool mirrored = false;  // w(i, j) = w(-i, j) = w(i, -j), odd sides up to 15, 16-bit weights
    int32_t shift = 0;
    // Mirrored kernels: the half sides after the all-zero outer rows and columns are dropped,
    // and the quarter i, j >= 0 of the weights (row i at quarter[i * 8 + j]).
    int32_t rv = 0, rh = 0;
    int32_t quarter[64] = {};
    // Above shift 8 each term is rounded by itself: the sum of the terms is the plain sum plus a
    // correction that depends on sample & 3 and weight & 3 (see FInfoSettings.cpp). For every
    // column j of the kernel, the rows i (index i + rv) whose weight is not a multiple of 4,
    // and that weight & 3.
    bool corrected = false;
    bool smallCorrections = false;  // few enough terms that their sums fit in bytes
    // Added before the shift: the rounding half, less the count of correction terms.
    int32_t bias = 0;
    int32_t correctionCount[8] = {};
    uint8_t correctionRow[8][15] = {};
    uint8_t correctionKind[8][15] = {};
    // Other kernels: the caller's weights, used in place, and the padded plane's margins.
    const int32_t* weights = nullptr;
    int32_t kernelWidth = 0, kernelHeight = 0, count = 0, halfWidth = 0, halfHeight = 0;
  };

 private:
  bool PlanMirrored();
  int32_t PrepareMirrored();
  int32_t PrepareGeneral();
  void RunMirrored(FRowSource& source, FRowSink& sink);
  void RunGeneral(FRowSource& source, FRowSink& sink);
  // A fetched row into its padded row (clamp to edge on both sides) and, for mirrored kernels
  // with corrections, the correction terms of its samples.
  void PadRow(uint8_t* row, size_t left, size_t right) const;
  uint8_t* SlotRow(int32_t slot, int32_t plane) const {
    return ring_ + (size_t(slot) * planes_ + plane) * rowLength_;
  }
  uint8_t* SlotTerms(int32_t slot, int32_t plane) const {
    return corrections_ + (size_t(slot) * convolved_ + plane) * 3 * rowLength_;
  }
  void MirroredRow(const uint8_t* const* rows, const uint8_t* const* corrections, uint8_t* out);
  uint8_t GeneralSample(const uint8_t* at) const;

  Plan plan_;
  int32_t width_ = 0, height_ = 0, planes_ = 0, convolved_ = 0;
  int32_t ringRows_ = 0;  // rows held: 2 rv + 1 (mirrored) or the whole padded plane
  size_t rowLength_ = 0;  // elements of every padded row
  // Output samples of a row worked on at a time, and the elements of the rows of column sums that
  // hold such a piece and its reach (mirrored kernels).
  static constexpr size_t kChunk = 512;
  size_t chunkLength_ = 0;
  void* block_ = nullptr;                 // every working row, from SysAllocMemory
  uint8_t* ring_ = nullptr;               // ringRows x planes padded rows
  uint8_t* corrections_ = nullptr;        // ringRows x convolvedPlanes x 3 rows: each sample's terms
  uint8_t* columnCorrections_ = nullptr;  // rh + 1 rows of a piece
  int32_t* columns_ = nullptr;            // rh + 1 rows of a piece
  uint8_t* corrections8_ = nullptr;       // the corrections of a piece of an output row (few terms)
  uint8_t* out_ = nullptr;                // convolvedPlanes rows
  const int64_t* offsets_ = nullptr;      // general kernels: each weight's place in the plane
};

// The widest vector code the row loops may use: 0 plain, 1 SSE2, 2 AVX2 (where the processor has
// it). Every level gives the same bytes; tests pin each one. Returns the level in force.
int32_t FSetVectorLevel(int32_t highest);
int32_t FVectorLevel();
