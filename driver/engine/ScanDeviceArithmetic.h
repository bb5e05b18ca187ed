// The arithmetic both drivers share when they set up the scanner's image path: the calibration's
// column means, gains and dumps, the colour-matrix words and matrices, the split of an interleaved
// background raster and the padding mean of a raster line. Functions of their inputs only.
#pragma once

#include <cstdint>

enum : uint32_t {
  kCalibrationGainUnity = 0x4000,  // 2.14 fixed point
  kCaliDumpHeaderSize = 44,
  kColorMatrixBlockSize = 18,
};

// The robust mean of `count` samples (reorders them): leaves out the smallest and the largest few.
uint16_t BubbleSort(uint16_t* samples, uint8_t count);

// The calibration information as the scanner reports it, from the field after its head (width).
struct CalibrationFormat {
  uint32_t width, bytesPerSample, lines;
  uint8_t state, flags;
  uint32_t target[3];  // red, green, blue
};
// `fields` holds at least 15 bytes: W (big-endian), bytes per sample, L, state, flags, three
// unused bytes, then the three big-endian targets.
CalibrationFormat ParseCalibrationFormat(const uint8_t* fields);

// The geometry of the calibration data: `rows` rows of `positions` samples.
struct CalibrationLayout {
  bool color;          // red, green and blue of a pixel side by side (3W positions, L / 3 rows)
  uint32_t positions;  // columns
  uint32_t rows;       // samples of each column (0 when the data the scanner sends cannot hold them)
  uint32_t dataSize;   // bytes the scanner sends: bytes per sample x L x W
};
CalibrationLayout MakeCalibrationLayout(const CalibrationFormat& format, bool color);

// The trimmed mean of each column (`column` holds `rows` scratch samples); a mean of 0 counts as 1.
// Two-byte samples are low byte first, one-byte samples the high byte.
void CalibrationColumnMeans(const CalibrationLayout& layout, uint32_t bytesPerSample, const uint8_t* data,
                            uint16_t* column, uint16_t* means);
// target x 2^22 / mean, formed in 64 bits and kept between 16384 and 65535.
uint16_t CalibrationGain(uint32_t target, uint16_t mean);
// The gains of every column into `gains` (`layout.positions` of them): colour channel by channel
// (channel c of pixel x at c x W + x), unity throughout when the red target is 0; gray against the
// target of `filter` (red for 1, blue for 3, green otherwise).
void CalibrationGains(const CalibrationFormat& format, const CalibrationLayout& layout, uint8_t filter,
                      const uint16_t* means, uint16_t* gains);
// Stores `count` gains as 16-bit values low byte first, whatever the host's byte order.
void CalibrationGainsToLittleEndian(uint16_t* gains, uint32_t count);

// The 44-byte header of the calibration dumps.
void MakeCaliDumpHeader(uint8_t* header, uint16_t bitsPerSample, uint16_t lines, uint16_t width,
                        uint16_t lineBytes, uint32_t dataBytes, uint32_t flags, uint32_t highWidth);
// The dumps of the data read (debug level 2 and above): "CaliRaw.txt", "Cali.Raw", "CaliH.Raw".
// `replace` deletes each file before it is written; else the data are appended.
void DumpCalibrationData(const CalibrationFormat& format, const CalibrationLayout& layout,
                         const uint8_t* data, bool replace);
// The dumps of the gains (debug level 1 and above, already little-endian): "CaliR.Raw", with
// `threePlanes` also "CaliG.Raw" and "CaliB.Raw", then "CaliF.Raw".
void DumpCalibrationGains(const CalibrationFormat& format, const uint16_t* gains, bool threePlanes,
                          bool replace);

// One matrix coefficient as the scanner's 16-bit word, already in wire (big-endian) order.
uint16_t ConvertDoubleToColorMatrixWord(double value);
enum class ColorMatrixKind { kYcc, kIdentity, kGray };
// The 18-byte colour-matrix block of a kind over the luminance weights Kr, Kg, Kb: luma, red and
// blue difference; the identity; or three rows of the weights.
void MakeColorMatrixBlock(ColorMatrixKind kind, const double weights[3], uint8_t* block);

// Takes `n` bytes in units of `unit` (not 0), alternately to the front half and the rear half, the
// front first; each half holds n / 2 bytes.
void Deinterleave(const uint8_t* in, uint32_t n, uint32_t unit, uint8_t* front, uint8_t* rear);
// The padding value of each of `channels` planes of one side (plane c at c x `pixels`): the mean
// of its middle half, pixels P / 4 up to P - P / 4, divided by the count summed. A plane that does
// not lie within `sideSize` bytes leaves its value; an empty line (P of 0) leaves all, false.
bool PaddingFromRaster(const uint8_t* side, uint32_t sideSize, uint32_t pixels, int channels, uint8_t* out);
