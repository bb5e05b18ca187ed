// Baseline encoding: quality curve, standard Huffman tables, band padding, forward DCT with
// quantisation, Huffman and run-length coding of blocks, and JFIF stream assembly.
#include "JPGEncoder.h"

#include <cstring>

#include "JPGInfoSettings.h"

namespace {

// ITU-T T.81 Annex K, table K.1: luminance quantisation base, natural order.
const uint8_t kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Table K.2: chrominance quantisation base, natural order.
const uint8_t kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Table K.3: luminance DC; table K.4: chrominance DC.
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Entry i counts the codes of i + 1 bits: here three codes of 2 bits and one each of 3 to 11 bits,
// 12 in all, matching the 12 symbols of kDcValues.
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC tables share these symbols, which are the bit lengths of the DC difference; only the
// code lengths differ.
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Table K.5: luminance AC.
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// Symbols in order of code length. The high nibble is the run of zeros before a coefficient, the
// low nibble its bit length; 0x00 ends a block and 0xF0 stands for sixteen zeros.
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Table K.6: chrominance AC.
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The curve's constants are single-precision values, used as such in double arithmetic.
constexpr double kC025 = static_cast<double>(0.025f);
constexpr double kC045 = static_cast<double>(0.045f);
constexpr double kC144 = static_cast<double>(1.44f);
constexpr double kC3144 = static_cast<double>(31.44f);
// The float rounding decides ties: a quotient of 5 times 0.9f is just under 4.5, so adding 0.5 and
// truncating gives 4, where a double 0.9 would give 5.
constexpr double kW090 = static_cast<double>(0.9f);
constexpr double kW095 = static_cast<double>(0.95f);

// The scaling F of the curve for a = quality + 1.
double QualityScale(int32_t a) {
  // A negative result makes FillQuant write a table of ones.
  if (a < 0) return a;
  if (a > 128) a = 128;
  if (a <= 50) {
    const double s = a * kC025 / 50 * 64;
    return s * s;
  }
  if (a <= 75) return (a - 50) * kC045 / 25 * 32 + 1;
  if (a <= 90) return (a - 75) * 1.5 / 15 * 20 + kC144;
  // Meets the segment above at a = 90, where 15 x 1.5 / 15 x 20 + 1.44 is also 31.44.
  return (a - 90) * 6.0 / 10 * 12 + kC3144;
}

// The weight of a natural position: low frequencies are quantised a little finer.
double PositionWeight(int32_t p) {
  const int32_t z = kJPGZigzag[p];
  return z <= 6 ? kW090 : (z <= 15 ? kW095 : 1.0);
}

// Divides the base table by f, so a larger f gives smaller steps and finer quantisation. Only
// byQuant is written through out; the lScaled divisors used by the transform are not touched here.
void FillQuant(uint8_t* out, const uint8_t* base, double f) {
  // This also keeps 0 away from the reciprocal below: quality -1 gives a = 0 and so f = 0.
  if (f <= 0) {  // qualities below 0
    memset(out, 1, 64);
    return;
  }
  // Adding the whole part of f less 1 makes the truncated division round mostly upward. Quality 75
  // gives f = 3.44 and an offset of 2, so a base of 16 becomes 18 / 3.44, truncated to 5.
  const double offset = f > 1 ? static_cast<double>(static_cast<int64_t>(f) - 1) : 0.0;
  const double inverse = 1.0 / f;
  for (int32_t p = 0; p < 64; ++p) {
    const double g = static_cast<double>(static_cast<int64_t>((base[p] + offset) * inverse));
    const double w = PositionWeight(p);
    const int64_t h = w == 1.0 ? static_cast<int64_t>(g) : static_cast<int64_t>(g * w + 0.5);
    // The lower bound keeps a zero step out of the table, the upper one fits the byte. Quality 0
    // gives f of about 0.001, which sends a base of 16 far past 255.
    out[p] = static_cast<uint8_t>(h < 1 ? 1 : (h > 255 ? 255 : h));
  }
}

// Fills code lengths, symbols and the reverse index only. PutCoded also reads wCode and bySize,
// which must be derived from these before the table is used for coding.
void FillHuff(JPGHuffTable* t, const uint8_t* bits, const uint8_t* values, int32_t count) {
  if (!t) return;
  t->nCount = count;
  memcpy(t->byBits, bits, 16);
  memset(t->byVal, 0, sizeof t->byVal);
  memcpy(t->byVal, values, static_cast<size_t>(count));
  memset(t->byIndexOfVal, 0, sizeof t->byIndexOfVal);
  // Reverse lookup from symbol to position, such as 0xF0 to 31 in the luminance AC table. A symbol
  // that is not in the table keeps 0 and so would be coded as the first entry.
  for (int32_t j = 0; j < count; ++j) t->byIndexOfVal[values[j]] = static_cast<uint8_t>(j);
}

// Bit length of a magnitude (0 for 0).
inline int32_t Category(uint32_t magnitude) { return magnitude ? 32 - __builtin_clz(magnitude) : 0; }

// The Huffman code of a symbol, then the low s bits of the value (of v - 1 when negative: the
// one's-complement form of T.81 F.1.2.1).
inline void PutCoded(uint8_t* buf, int32_t* bytePos, int32_t* bitPos, const JPGHuffTable* t, int32_t symbol,
                     int32_t v, int32_t s) {
  // Codes and sizes are stored by position in the symbol list, not by symbol, hence the lookup.
  const int32_t i = t->byIndexOfVal[symbol];
  jpgPutBits(t->wCode[i], t->bySize[i], buf, bytePos, bitPos);
  // For v = -5 and s = 3, v - 1 = -6 has the low bits 010, the complement of 101; the leading 0
  // tells a decoder that the value is negative.
  if (s) jpgPutBits(static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << s) - 1), s, buf, bytePos, bitPos);
}

// Multiplies by k / 256, so 181 stands for about 0.707. The shift rounds toward minus infinity (x
// = -1 gives -1, not 0), and the SSE2 kernel has to round the same way to give equal output.
inline int32_t M(int32_t x, int32_t k) { return (x * k) >> 8; }

// One 8-point AAN pass over d[0], d[step], ... d[7 x step], in place.
inline void Fdct8(int32_t* d, int32_t step) {
  // All eight inputs are read into sums and differences before the first store, which is what
  // allows the pass to work in place.
  const int32_t t0 = d[0] + d[7 * step], t7 = d[0] - d[7 * step];
  const int32_t t1 = d[step] + d[6 * step], t6 = d[step] - d[6 * step];
  const int32_t t2 = d[2 * step] + d[5 * step], t5 = d[2 * step] - d[5 * step];
  const int32_t t3 = d[3 * step] + d[4 * step], t4 = d[3 * step] - d[4 * step];
  const int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  // The sums of mirrored samples yield the even frequencies and the differences the odd ones
  // further down. Results land in natural frequency order.
  d[0] = t10 + t11;
  d[4 * step] = t10 - t11;
  const int32_t z1 = M(t12 + t13, 181);
  d[2 * step] = t13 + z1;
  d[6 * step] = t13 - z1;
  const int32_t u10 = t4 + t5, u11 = t5 + t6, u12 = t6 + t7;
  // z5 is shared by z2 and z4, so this rotation takes three multiplications instead of four.
  const int32_t z5 = M(u10 - u12, 98);
  const int32_t z2 = M(u10, 139) + z5, z4 = M(u12, 334) + z5, z3 = M(u11, 181);
  const int32_t z11 = t7 + z3, z13 = t7 - z3;
  d[5 * step] = z13 + z2;
  d[3 * step] = z13 - z2;
  d[step] = z11 + z4;
  d[7 * step] = z11 - z4;
}

// Appends bytes to the stream under construction; the capacity is kept ahead of every write.
struct StreamWriter {
  uint8_t* buf;
  uint32_t used;
  uint32_t capacity;
  // On failure buf keeps its old pointer, which FailStream then releases.
  bool Reserve(uint32_t need) {
    uint8_t* grown = jpgEcsReserve(buf, used, &capacity, capacity, need);
    if (!grown) return false;
    buf = grown;
    return true;
  }
  // No bounds check here or in Word and Marker: room must have been reserved beforehand.
  void Byte(int32_t v) { buf[used++] = static_cast<uint8_t>(v); }
  void Word(int32_t v) { Byte(v >> 8), Byte(v & 0xFF); }
  // The length is big-endian and counts its own two bytes but not the two marker bytes.
  void Marker(int32_t m, int32_t length) { Byte(0xFF), Byte(m), Word(length); }
};

// Large enough for the headers, which are written without further reservation.
constexpr uint32_t kStreamInitial = 2u * 1024 * 1024;
constexpr uint32_t kSegmentHeadroom = 65536;
// The comment segment's text: exactly 57 bytes, no terminating zero.
const char kComment[] = "Baseline JPEG stream written by this image library codec.";
// WriteHeaders relies on this size twice: in the loop count and in the segment length 59 = 2 + 57.
static_assert(sizeof kComment - 1 == 57, "the comment is 57 bytes");

void WriteHeaders(StreamWriter& w, const JPGImageInfo* info) {
  w.Byte(0xFF), w.Byte(0xD8);
  // 16 = 2 length + 5 identifier + 2 version + 1 unit + 4 density + 2 thumbnail bytes.
  w.Marker(0xE0, 16);
  for (char c : {'J', 'F', 'I', 'F', '\0'}) w.Byte(c);
  // Version 1.0, then unit 1, which makes the two densities dots per inch.
  w.Byte(1), w.Byte(0), w.Byte(1);
  w.Word(info->nXResolution), w.Word(info->nYResolution);
  w.Byte(0), w.Byte(0);
  w.Marker(0xFE, 59);
  for (size_t i = 0; i < 57; ++i) w.Byte(kComment[i]);
  for (int32_t i = 0; i < kJPGMaxTables; ++i) {
    if (!info->pQuantTable[i]) continue;
    // 67 = 2 length + 1 id + 64 steps. The id byte's high nibble stays 0, which marks 8-bit steps.
    w.Marker(0xDB, 67);
    w.Byte(i);
    // byQuant is in natural order, while the stream carries the steps in zigzag order.
    for (int32_t k = 0; k < 64; ++k) w.Byte(info->pQuantTable[i]->byQuant[kJPGZigzag[k]]);
  }
}

void WriteFrameAndTables(StreamWriter& w, const JPGImageInfo* info) {
  const int32_t n = info->nComponents;
  // Eight fixed bytes, the length included, and three per component: 17 for three components.
  w.Marker(info->nFrameMarker, 8 + 3 * n);
  w.Byte(info->nBitsPerSample), w.Word(info->nHeight), w.Word(info->nWidth), w.Byte(n);
  // Ids count from 1 and must match those in the scan header below. The sampling factors share a
  // byte, so 2 horizontal and 1 vertical give 0x21.
  for (int32_t k = 0; k < n; ++k)
    w.Byte(k + 1), w.Byte(info->byHSampling[k] * 16 + info->byVSampling[k]), w.Byte(info->byQuantId[k]);
  for (int32_t cls = 0; cls < 2; ++cls) {
    for (int32_t j = 0; j < kJPGMaxTables; ++j) {
      const JPGHuffTable* t = cls == 0 ? info->pDCTable[j] : info->pACTable[j];
      if (!t) continue;
      // 19 = 2 length + 1 class and id + 16 counts, so a 12-symbol DC table gives 31.
      w.Marker(0xC4, t->nCount + 19);
      w.Byte(cls * 0x10 + j);
      for (int32_t i = 0; i < 16; ++i) w.Byte(t->byBits[i]);
      for (int32_t i = 0; i < t->nCount; ++i) w.Byte(t->byVal[i]);
    }
  }
  // Restart markers appear only between segments, so a single segment needs no interval. The
  // interval has to be set before the scan header.
  if (info->nEcsCount > 1 && info->nRestartMCUs > 0) w.Marker(0xDD, 4), w.Word(info->nRestartMCUs);
  w.Marker(0xDA, 6 + 2 * n);
  w.Byte(n);
  for (int32_t k = 0; k < n; ++k) w.Byte(k + 1), w.Byte(info->byDCTableId[k] * 16 + info->byACTableId[k]);
  // Baseline scans cover coefficients 0 to 63 in one go, with no successive approximation.
  w.Byte(0), w.Byte(63), w.Byte(0);
}

// Copies a segment's bytes with a 0x00 after every 0xFF, growing the buffer as the stuffing needs.
bool WriteStuffed(StreamWriter& w, const uint8_t* data, uint32_t length) {
  // A first guess that allows for a moderate amount of stuffing; the loop grows the buffer when
  // more is needed. A zero length writes nothing and still leaves the headroom.
  if (!w.Reserve(length + kSegmentHeadroom)) return false;
  uint32_t i = 0;
  while (i < length) {
    // Searching for the next 0xFF lets whole runs be copied at once: 12 FF 34 goes out as the run
    // 12 FF, a 00, then the run 34.
    const void* ff = memchr(data + i, 0xFF, length - i);
    const uint32_t end = ff ? static_cast<uint32_t>(static_cast<const uint8_t*>(ff) - data) + 1 : length;
    const uint32_t run = end - i;
    // The run, its stuffing byte and the next marker must fit.
    if (w.capacity - w.used < run + 4 && !w.Reserve(run + kSegmentHeadroom)) return false;
    memcpy(w.buf + w.used, data + i, run);
    w.used += run;
    if (ff) w.Byte(0x00);
    i = end;
  }
  return true;
}

// Running out of memory discards the stream; other errors hand over what has been written so far.
// The line argument makes the log point at the failing call, not at this helper.
int32_t FailStream(JPGImageInfo* info, StreamWriter& w, int32_t code, int line) {
  if (code == JPGMsg_NoMemory) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d, Allocate ECS\n", __FILE_NAME__, line,
            "jpgWriteJFIFInfo", code);
    jpgSysFree(w.buf);
    info->pStream = nullptr;
    info->nStreamSize = 0;
    return code;
  }
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", __FILE_NAME__, line, "jpgWriteJFIFInfo", code);
  // The record now owns the partial stream, and the next jpgWriteJFIFInfo call that passes its
  // checks frees it.
  info->pStream = w.buf;
  info->nStreamSize = static_cast<int32_t>(w.used);
  return code;
}

}  // namespace

int32_t jpgInitBaselineDCTQuantTb(JPGQuantTable** ppQuant, int32_t nQuality) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!ppQuant) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  // Widened first, since adding 1 to the largest int32_t would overflow.
  const int64_t a = static_cast<int64_t>(nQuality) + 1;
  // Clamping loses nothing: QualityScale treats values above 128 alike, and any negative value
  // yields the table of ones.
  const double f = QualityScale(a > 129 ? 129 : static_cast<int32_t>(a < -1 ? -1 : a));
  // A null slot is skipped, but the array itself must have two entries.
  if (ppQuant[0]) FillQuant(ppQuant[0]->byQuant, kLumaBase, f);
  if (ppQuant[1]) FillQuant(ppQuant[1]->byQuant, kChromaBase, f);
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}

int32_t jpgInitBaselineDCTHuffmanTb(JPGHuffTable** ppDC, JPGHuffTable** ppAC) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!ppDC || !ppAC) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  FillHuff(ppDC[0], kDcLumaBits, kDcValues, 12);
  FillHuff(ppDC[1], kDcChromaBits, kDcValues, 12);
  FillHuff(ppAC[0], kAcLumaBits, kAcLumaValues, 162);
  FillHuff(ppAC[1], kAcChromaBits, kAcChromaValues, 162);
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}

void jpgPadBand(const uint8_t* pSrc, uint8_t* pDst, int32_t /*nBitsPerSample*/, int32_t nBytesPerPixel,
                int32_t nWidth, int32_t nLines, int32_t nSrcStride, int32_t nPadWidth, int32_t nPadLines,
                int32_t nDstStride) {
  if (!pSrc || !pDst || nWidth <= 0 || nLines <= 0 || nBytesPerPixel <= 0) return;
  const size_t rowBytes = static_cast<size_t>(nWidth) * nBytesPerPixel;
  // For 4-byte pixels the fourth byte of each padding pixel is left as it was in the destination.
  const int32_t fill = nBytesPerPixel >= 3 ? 3 : nBytesPerPixel;
  for (int32_t y = 0; y < nLines; ++y) {
    uint8_t* dst = pDst + static_cast<ptrdiff_t>(y) * nDstStride;
    memcpy(dst, pSrc + static_cast<ptrdiff_t>(y) * nSrcStride, rowBytes);
    const uint8_t* last = dst + rowBytes - nBytesPerPixel;
    for (int32_t x = nWidth; x < nPadWidth; ++x) memcpy(dst + static_cast<size_t>(x) * nBytesPerPixel, last, fill);
  }
  // Taken from the destination, after its right edge has been padded, so the repeated rows bring
  // their padding along and the corner is filled too.
  const uint8_t* lastRow = pDst + static_cast<ptrdiff_t>(nLines - 1) * nDstStride;
  const size_t padBytes = static_cast<size_t>(nPadWidth > nWidth ? nPadWidth : nWidth) * nBytesPerPixel;
  for (int32_t y = nLines; y < nPadLines; ++y)
    memcpy(pDst + static_cast<ptrdiff_t>(y) * nDstStride, lastRow, padBytes);
}

void jpgPutBits(uint32_t nValue, int32_t nCount, uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos) {
  if (nCount <= 0) return;
  // At most 7 + 16 bits: the current byte and the new bits in one word, written back byte by byte.
  // Every byte written is whole, so a byte that the cursor enters is 0 below its bits.
  const int32_t byte = *pnBytePos, total = *pnBitPos + nCount;
  const uint32_t bits = nValue & ((1u << nCount) - 1);
  // The OR needs the current byte to be 0 below the cursor, so a buffer's first byte must be
  // cleared before the first call. With the cursor at bit 5 and 6 new bits, total is 11 and the
  // shift 21: three bits finish this byte and three start the next.
  const uint32_t word = (static_cast<uint32_t>(pBuffer[byte]) << 24) | (bits << (32 - total));
  pBuffer[byte] = static_cast<uint8_t>(word >> 24);
  // At exactly 8 this stores a 0 in the byte the cursor moves to, so the buffer needs one byte
  // beyond the last full one.
  if (total >= 8) pBuffer[byte + 1] = static_cast<uint8_t>(word >> 16);
  if (total >= 16) pBuffer[byte + 2] = static_cast<uint8_t>(word >> 8);
  *pnBytePos = byte + (total >> 3);
  *pnBitPos = total & 7;
}

void jpgEncodeACBlock(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int32_t* plZigzagBlock,
                      const JPGHuffTable* pAC) {
  // Finding the last nonzero coefficient first means trailing zeros are never coded as runs; with
  // no AC values left, only the end-of-block code is written.
  int32_t last = 63;
  while (last > 0 && plZigzagBlock[last] == 0) --last;
  int32_t run = 0;
  for (int32_t k = 1; k <= last; ++k) {
    int32_t v = plZigzagBlock[k];
    if (v == 0) {
      // A symbol can hold a run of at most 15, so 20 zeros before the value 3 become 0xF0 and then
      // run 4 with length 2, symbol 0x42.
      if (++run == 16) {
        PutCoded(pBuffer, pnBytePos, pnBitPos, pAC, 0xF0, 0, 0);
        run = 0;
      }
      continue;
    }
    // Tables K.5 and K.6 code categories up to 10.
    v = v > 1023 ? 1023 : (v < -1023 ? -1023 : v);
    const int32_t s = Category(static_cast<uint32_t>(v < 0 ? -v : v));
    PutCoded(pBuffer, pnBytePos, pnBitPos, pAC, run * 16 + s, v, s);
    run = 0;
  }
  // A block whose coefficient 63 is nonzero is complete and takes no end-of-block code.
  if (last < 63) PutCoded(pBuffer, pnBytePos, pnBitPos, pAC, 0x00, 0, 0);
}

void jpgForwardDCTQuantize(int32_t* plBlock, const int32_t* plScaled) {
  // Rows before columns: because M rounds, the opposite order could give different results, and
  // the SSE2 kernel follows the same order.
  for (int32_t r = 0; r < 8; ++r) Fdct8(plBlock + 8 * r, 1);
  for (int32_t u = 0; u < 8; ++u) Fdct8(plBlock + u, 8);
  // The AAN passes leave their outputs scaled, so the divisors must include that scale and not
  // just the quantiser step: a flat block of 10s has a DC of 640 here against 80 for the
  // normalised DCT. The division truncates toward zero.
  for (int32_t i = 0; i < 64; ++i) plBlock[i] /= plScaled[i];
}

void jpgEncodeBlock(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int32_t* plZigzagBlock,
                    const JPGHuffTable* pDC, const JPGHuffTable* pAC, int32_t* plDCPred) {
  // Tables K.3 and K.4 code categories up to 11; the predictor moves by what is coded.
  int32_t d = plZigzagBlock[0] - *plDCPred;
  // Moving the predictor by the clamped difference keeps it equal to a decoder's. From 0, a DC of
  // 2500 codes 2047, and the next block with 2500 codes the remaining 453.
  d = d > 2047 ? 2047 : (d < -2047 ? -2047 : d);
  *plDCPred += d;
  const int32_t s = Category(static_cast<uint32_t>(d < 0 ? -d : d));
  PutCoded(pBuffer, pnBytePos, pnBitPos, pDC, s, d, s);
  jpgEncodeACBlock(pBuffer, pnBytePos, pnBitPos, plZigzagBlock, pAC);
}

void jpgEncodeMCU(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const JPGImageInfo* pInfo,
                  int32_t* plMCUWork, int32_t* plDCPred) {
  for (int32_t c = 0; c < pInfo->nComponents; ++c) {
    const JPGQuantTable* q = pInfo->pQuantTable[pInfo->byQuantId[c]];
    const JPGHuffTable* dc = pInfo->pDCTable[pInfo->byDCTableId[c]];
    const JPGHuffTable* ac = pInfo->pACTable[pInfo->byACTableId[c]];
    // Four blocks of 64 values and the block count at index 256 make up the stride of 257.
    int32_t* area = plMCUWork + c * 257;
    for (int32_t b = 0; b < area[256]; ++b) {
      int32_t* block = area + b * 64;
      // Works in place, so the area holds quantised coefficients afterwards and must be refilled
      // before the next MCU.
      jpgForwardDCTQuantize(block, q->lScaled);
      int32_t zz[64];
      for (int32_t k = 0; k < 64; ++k) zz[k] = block[kJPGZigzag[k]];
      // Each component has its own predictor, carried from block to block and from one MCU to the
      // next.
      jpgEncodeBlock(pBuffer, pnBytePos, pnBitPos, zz, dc, ac, &plDCPred[c]);
    }
  }
}

void jpgForwardDctPlain(const uint8_t* pSamples, int32_t nStride, const JPGDivisors* pDivisors,
                        int16_t* pnCoef) {
  int32_t block[64];
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t k = 0; k < 8; ++k)
      block[8 * r + k] = pSamples[static_cast<ptrdiff_t>(r) * nStride + k] - 128;
  jpgForwardDCTQuantize(block, pDivisors->lScaled);
  // Transform outputs of 8-bit samples stay within +-13000, and so do the quotients.
  for (int32_t i = 0; i < 64; ++i) pnCoef[i] = static_cast<int16_t>(block[i]);
}

void jpgCodeBlocksPlain(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int16_t* pnCoef,
                        const JPGBlockRef* pRefs, int32_t nBlocks) {
  // Each block brings its own tables and predictor, so blocks of different components can be
  // interleaved in one call, in stream order.
  for (int32_t b = 0; b < nBlocks; ++b) {
    const int16_t* coef = pnCoef + 64 * b;
    int32_t zz[64];
    for (int32_t k = 0; k < 64; ++k) zz[k] = coef[kJPGZigzag[k]];
    jpgEncodeBlock(pBuffer, pnBytePos, pnBitPos, zz, pRefs[b].pDC, pRefs[b].pAC, pRefs[b].plDCPred);
  }
}

int32_t jpgWriteJFIFInfo(JPGImageInfo* pInfo) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!pInfo) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  if (pInfo->nEcsCount <= 0 || !pInfo->pEcsFirst) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_NoData);
    return JPGMsg_NoData;
  }
  // The old stream is released only after the argument checks, so those early returns leave it in
  // place. Clearing the pointer at once keeps a later failure from leaving it dangling.
  jpgSysFree(pInfo->pStream);
  pInfo->pStream = nullptr;
  pInfo->nStreamSize = 0;
  StreamWriter w{nullptr, 0, 0};
  w.buf = jpgEcsReserve(nullptr, 0, &w.capacity, kStreamInitial + 4, 0);
  if (!w.buf) return FailStream(pInfo, w, JPGMsg_NoMemory, __LINE__);
  WriteHeaders(w, pInfo);
  // Checked after the first headers, so this failure leaves a stream that ends with the
  // quantisation tables.
  if (pInfo->nFrameMarker == 0) return FailStream(pInfo, w, JPGMsg_BadArgument, __LINE__);
  WriteFrameAndTables(w, pInfo);
  const JPGEcsNode* node = pInfo->pEcsFirst;
  for (int32_t m = 0; node && m < pInfo->nEcsCount; ++m, node = node->pNext) {
    if (m > 0) {
      // The first empty segment after the initial one ends the scan data, before a restart marker
      // is written for it.
      if (!node->pData || node->nLength == 0) break;
      // Restart numbers cycle through 0 to 7: segment 1 is preceded by D0, segment 8 by D7 and
      // segment 9 by D0 again.
      w.Byte(0xFF), w.Byte(0xD0 + ((m - 1) & 7));
    }
    if (!WriteStuffed(w, node->pData, node->nLength)) return FailStream(pInfo, w, JPGMsg_NoMemory, __LINE__);
  }
  // Needs no reservation, because WriteStuffed leaves room for a two-byte marker after its last
  // run.
  w.Byte(0xFF), w.Byte(0xD9);
  pInfo->pStream = w.buf;
  pInfo->nStreamSize = static_cast<int32_t>(w.used);
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}
