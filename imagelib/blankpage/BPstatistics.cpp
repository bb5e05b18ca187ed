// The G4 encoder of black-and-white outputs (bare T.6 data or a single-strip G4 TIFF image in
// memory), its TIFF header with the debug copy, and the G4 code-size measure of the blank-page
// test. Both code through the one walk of BPG4Coder.
#include "BPstatistics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BPG4Coder.h"
#include "Interface.h"
#include "Public.h"
#include "tiff.h"

namespace {

// The module's name in the "[%s:%d]" head of its log lines, and the indent of its lines.
constexpr char kSource[] = "BPstatistics";
constexpr char kIndent[] = "      ";

constexpr uint32_t kLogEntryLevel = 3;
constexpr uint32_t kLogInputLevel = 6;
constexpr uint32_t kLogCodeLevel = 9;
constexpr uint32_t kLogResultLevel = 1;
constexpr char kG4SizeLogName[] = "BlankPage_G4Size.log";

// The condition under which a dump of level 0 is written.
bool ImageDumpsOn() { return (nDebugLevel & kPXDebugImageBit) != 0; }

// The byte at index 128 of the input for the log, or 0 when the input is not that long.
int SampleByte(const uint8_t* data, uint64_t size) { return data && size > 128 ? data[128] : 0; }

uint64_t PixelCount(const BPPageRows& page) {
  return static_cast<uint64_t>(page.width) * static_cast<uint64_t>(page.height);
}

// ---- Debug dumps ----

// The value of pixel (x, y) as the working image holds it: 255 for a set bit and 0 for a clear
// one, or the gray value.
inline int32_t PixelValue(const BPPageRows& page, int32_t x, int32_t y) {
  const uint8_t* row = page.data + static_cast<size_t>(y) * page.stride;
  if (page.gray) return row[x];
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// Dumps the working image ("BP_BinaryImg.tif") and its black map ("BP_BinaryImg2.tif", 1 black,
// 0 white) as 8-bit gray. Built only here, while dumps are on; skipped without memory.
void DumpWorkingImage(const BPPageRows& page, int32_t xRes, int32_t yRes) {
  const uint64_t pixels = PixelCount(page);
  if (pixels > UINT32_MAX / sizeof(int32_t)) return;
  int32_t* values = nullptr;
  if (!AllocIntArray(static_cast<uint32_t>(pixels), &values)) return;
  uint8_t* gray = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(pixels), 0));
  if (gray) {
    for (int32_t y = 0; y < page.height; ++y)
      for (int32_t x = 0; x < page.width; ++x)
        values[static_cast<size_t>(y) * page.width + x] = PixelValue(page, x, y);
    for (uint64_t i = 0; i < pixels; ++i) gray[i] = static_cast<uint8_t>(values[i]);
    DumpDebugImage(0, gray, page.width, page.height, page.width, 2, xRes, yRes, "BP_BinaryImg.tif");
    for (uint64_t i = 0; i < pixels; ++i) values[i] = values[i] <= 127 ? 1 : 0;
    for (uint64_t i = 0; i < pixels; ++i) gray[i] = static_cast<uint8_t>(values[i]);
    DumpDebugImage(0, gray, page.width, page.height, page.width, 2, xRes, yRes, "BP_BinaryImg2.tif");
    FreeMemory(gray);
  }
  FreeArray(&values);
}

// Dumps the code as the code-bit image ("BP_pGrayG4.tif", one byte 0 or 1 a code bit, width x
// height of them) and as packed bytes shown as a 1-bit image ("BP_pBWG4.tif", (width + 7) / 8
// bytes a row). Code beyond the image is left out, a shorter code is followed by zeros.
void DumpCode(const BPG4Code& code, int32_t width, int32_t height, int32_t xRes, int32_t yRes) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
  const uint64_t packed = rowBytes * static_cast<uint64_t>(height);
  const uint64_t codeBytes = (code.bits + 7) / 8;
  if (pixels > UINT32_MAX) return;
  uint8_t* bits = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(pixels), kPXAllocZero));
  if (bits) {
    const uint64_t n = code.bits < pixels ? code.bits : pixels;
    for (uint64_t i = 0; i < n; ++i) bits[i] = (code.bytes[i >> 3] >> (7 - (i & 7))) & 1;
    DumpDebugImage(0, bits, width, height, width, 2, xRes, yRes, "BP_pGrayG4.tif");
    FreeMemory(bits);
  }
  uint8_t* bw = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(packed), kPXAllocZero));
  if (!bw) return;
  memcpy(bw, code.bytes, static_cast<size_t>(codeBytes < packed ? codeBytes : packed));
  DumpDebugImage(0, bw, width, height, static_cast<int32_t>(rowBytes), 1, xRes, yRes, "BP_pBWG4.tif");
  FreeMemory(bw);
}

// ---- G4 TIFF header ----

constexpr uint16_t kTiffShort = 3, kTiffLong = 4, kTiffRational = 5;
constexpr uint32_t kXResAt = 146, kYResAt = 154;

// Numbers stand in the host's byte order, which the header's mark names.
void Put16(uint8_t* at, uint16_t v) { memcpy(at, &v, 2); }
void Put32(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }

// One 12-byte directory entry; a SHORT value stands in the first two bytes of its field.
uint8_t* PutEntry(uint8_t* at, uint16_t tag, uint16_t type, uint32_t value) {
  Put16(at, tag);
  Put16(at + 2, type);
  Put32(at + 4, 1);
  Put32(at + 8, 0);
  if (type == kTiffShort)
    Put16(at + 8, static_cast<uint16_t>(value));
  else
    Put32(at + 8, value);
  return at + 12;
}

void BuildG4Header(uint8_t* h, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                   uint32_t xRes, uint32_t yRes, uint32_t codeBytes) {
  memset(h, 0, kBPG4TiffHeaderSize);
  memcpy(h, IsBigEndianHost() ? "MM" : "II", 2);
  Put16(h + 2, 42);
  Put32(h + 4, 8);
  Put16(h + 8, 11);
  uint8_t* at = h + 10;
  at = PutEntry(at, 254, kTiffLong, 0);                    // NewSubfileType
  at = PutEntry(at, 256, kTiffLong, width);                // ImageWidth
  at = PutEntry(at, 257, kTiffLong, height);               // ImageLength
  at = PutEntry(at, 258, kTiffShort, bits);                // BitsPerSample
  at = PutEntry(at, 259, kTiffShort, 4);                   // Compression: CCITT T.6
  at = PutEntry(at, 262, kTiffShort, 0);                   // PhotometricInterpretation: white is zero
  at = PutEntry(at, 273, kTiffLong, kBPG4TiffHeaderSize);  // StripOffsets
  at = PutEntry(at, 277, kTiffShort, samples);             // SamplesPerPixel
  at = PutEntry(at, 279, kTiffLong, codeBytes);            // StripByteCounts
  at = PutEntry(at, 282, kTiffRational, kXResAt);          // XResolution
  at = PutEntry(at, 283, kTiffRational, kYResAt);          // YResolution
  Put32(at, 0);                                            // no next directory
  Put32(h + kXResAt, xRes);
  Put32(h + kXResAt + 4, 1);
  Put32(h + kYResAt, yRes);
  Put32(h + kYResAt + 4, 1);
}

// Writes size bytes to path, replacing an older file; never through a symbolic link, and a new
// file is private to the user.
bool WriteWholeFile(const char* path, const uint8_t* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  return close(fd) == 0 && ok;
}

// The path of the debug copy in the debug folder; empty when it does not fit.
void DebugCopyPath(char* out, size_t size) {
  const size_t n = strlen(strDebugFolder);
  const char* slash = (n > 0 && strDebugFolder[n - 1] != '/') ? "/" : "";
  const int written = snprintf(out, size, "%s%s%s", strDebugFolder, slash, kBPG4DebugCopyName);
  if (written < 0 || static_cast<size_t>(written) >= size) out[0] = '\0';
}

// ---- Encoder log lines ----

void LogEncoderInput(int line, int sample, int32_t width, int32_t height, int32_t xRes) {
  LogMessage(kLogInputLevel, "", kIndent,
             "[%s:%d] SrcBWRawData[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    Xresolution=%d\n%26smode=%d\n",
             kSource, line, sample, kIndent, static_cast<long>(width), kIndent, static_cast<long>(height),
             kIndent, xRes, kIndent, 1);
}

void LogEncoderInputWithStride(int line, int sample, int32_t width, int32_t height, int32_t xRes,
                               int32_t bytesPerLine) {
  LogMessage(kLogInputLevel, "", kIndent,
             "[%s:%d] SrcBWRawData[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    Xresolution=%d\n%26smode=%d,"
             "BytesPerLine=%d\n",
             kSource, line, sample, kIndent, static_cast<long>(width), kIndent, static_cast<long>(height),
             kIndent, xRes, kIndent, 1, bytesPerLine);
}

void LogCodeBits(int line, uint64_t bits) {
  LogMessage(kLogCodeLevel, "", kIndent, "[%s:%d] a1=%d,a2=%d,b1=%d,b2=%d,g4Code=%d\n", kSource, line, -1, -1,
             -1, -1, static_cast<int>(static_cast<uint32_t>(bits)));
}

bool ValidBWImage(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine) {
  return data && width > 0 && height > 0 && bytesPerLine > 0 &&
         static_cast<uint64_t>(bytesPerLine) >= (static_cast<uint64_t>(width) + 7) / 8;
}

// The output of a finished code: the TIFF header in front of it or the bare code. Null without
// memory.
uint8_t* BuildOutput(const BPG4Code& code, uint32_t outSize, bool tiff, int32_t width, int32_t height,
                     int32_t bytesPerLine, int32_t xRes, int32_t yRes) {
  uint8_t* out = static_cast<uint8_t*>(AllocMemory(nullptr, outSize, kPXAllocZero));
  if (!out) return nullptr;
  const uint32_t codeBytes = static_cast<uint32_t>((code.bits + 7) / 8);
  if (tiff) {
    char path[kPXDebugFolderSize + sizeof kBPG4DebugCopyName + 1];
    DebugCopyPath(path, sizeof path);
    bpWriteG4Tiff(code.bytes, width, height, bytesPerLine, 1, 1, xRes, yRes, path, out,
                  static_cast<int32_t>(codeBytes));
  } else {
    memcpy(out, code.bytes, codeBytes);
  }
  return out;
}

}  // namespace

MSGOut SaveBWToG4Tiff(const uint8_t* pBW, const int32_t* pWidth, const int32_t* pHeight, int32_t BytesPerLine,
                      int32_t XRes, int32_t YRes, NIDATA* pNi, uint8_t** ppOut) {
  LogMessage(kLogEntryLevel, "", kIndent, "->[%s:%d] %s in\n", kSource, __LINE__, "SaveBWToG4Tiff");
  const int32_t width = pWidth ? *pWidth : 0, height = pHeight ? *pHeight : 0;
  const bool valid = ValidBWImage(pBW, width, height, BytesPerLine);
  const int sample =
      valid ? SampleByte(pBW, static_cast<uint64_t>(BytesPerLine) * static_cast<uint64_t>(height)) : 0;
  LogEncoderInput(__LINE__, sample, width, height, XRes);
  LogEncoderInputWithStride(__LINE__, sample, width, height, XRes, BytesPerLine);
  if (!pNi || !ppOut) return ERR_BADVALUE;
  const uint8_t compression = pNi->OutImage.BW.Compression;
  if (compression != kBPCompressionG4Tiff && compression != kBPCompressionG4Bare) return ERR_NOTSUPPORT;
  if (!valid) return ERR_BADVALUE;
  const bool tiff = compression == kBPCompressionG4Tiff;

  const BPPageRows page = {pBW, width, height, static_cast<size_t>(BytesPerLine), false};
  if (ImageDumpsOn()) DumpWorkingImage(page, XRes, YRes);
  LogEncoderInput(__LINE__, sample, width, height, XRes);

  BPG4Code code;
  const uint32_t header = tiff ? kBPG4TiffHeaderSize : 0;
  const BPG4End end = bpG4Encode(page, kBPG4MaxOutput - header, &code);
  if (end == kBPG4TooLarge) return ERR_NOTSUPPORT;
  if (end != kBPG4Done) return ERR_LOWMEMORY;
  if (ImageDumpsOn()) DumpCode(code, width, height, XRes, YRes);

  // The output is made before the caller's buffer and the size bytes change.
  const uint32_t codeBytes = static_cast<uint32_t>((code.bits + 7) / 8);
  const uint32_t outSize = codeBytes + header;
  uint8_t* out = BuildOutput(code, outSize, tiff, width, height, BytesPerLine, XRes, YRes);
  if (!out) {
    FreeMemory(code.bytes);
    return ERR_LOWMEMORY;
  }
  pNi->OutImage.BW.G4SizeHighByte = static_cast<uint8_t>(outSize >> 16);
  pNi->OutImage.BW.G4SizeMedianByte = static_cast<uint8_t>(outSize >> 8);
  pNi->OutImage.BW.G4SizeLowByte = static_cast<uint8_t>(outSize);
  FreeMemory(*ppOut);
  *ppOut = out;

  LogMessage(
      kLogInputLevel, "", kIndent,
      "[%s:%d] G4Size=%d\n\tpNi->OutImage.BW.G4SizeHighByte=%d\n\tpNi->OutImage.BW.G4SizeMedianByte=%d\n\t"
      "pNi->OutImage.BW.G4SizeLowByte=%d\n\tG4SizeWitheHeader=%d\n",
      kSource, __LINE__, static_cast<int>(outSize), pNi->OutImage.BW.G4SizeHighByte,
      pNi->OutImage.BW.G4SizeMedianByte, pNi->OutImage.BW.G4SizeLowByte,
      static_cast<int>(codeBytes + kBPG4TiffHeaderSize));
  FreeMemory(code.bytes);
  LogCodeBits(__LINE__, code.bits);
  return 0;
}

int32_t bpWriteG4Tiff(const uint8_t* pCode, int32_t width, int32_t height, int32_t BytesPerLine,
                      int16_t BitsPerSample, int16_t SamplesPerPixel, int32_t XRes, int32_t YRes,
                      const char* path, uint8_t* pOut, int32_t L) {
  if (!pCode || !pOut || width <= 0 || height <= 0 || BytesPerLine <= 0 || L < 0) return ERR_BADVALUE;
  BuildG4Header(pOut, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                static_cast<uint16_t>(BitsPerSample), static_cast<uint16_t>(SamplesPerPixel),
                static_cast<uint32_t>(XRes), static_cast<uint32_t>(YRes), static_cast<uint32_t>(L));
  memcpy(pOut + kBPG4TiffHeaderSize, pCode, static_cast<size_t>(L));
  if (ImageDumpsOn()) {
    const char* name = path ? path : "";
    if (name[0] == '\0' || !WriteWholeFile(name, pOut, kBPG4TiffHeaderSize + static_cast<size_t>(L)))
      LogMessage(kLogResultLevel, "", "", "[%s:%d] Save tiff file \"%s\" failed.\n", kSource, __LINE__, name);
  }
  return 0;
}

// ---- The G4-size blank test ----

namespace {

void LogMeasureInput(int line, int sample, int32_t width, int32_t height, int32_t resolution, uint16_t mode) {
  LogMessage(kLogInputLevel, "", kIndent,
             "[%s:%d] output[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    resolution=%d\n%26smode=%d\n", kSource,
             line, sample, kIndent, static_cast<long>(width), kIndent, static_cast<long>(height), kIndent,
             resolution, kIndent, mode);
}

void LogMeasureInputWithStride(int line, int sample, int32_t width, int32_t height, int32_t resolution,
                               uint16_t mode, int32_t bytesPerLine) {
  LogMessage(
      kLogInputLevel, "", kIndent,
      "[%s:%d] output[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    resolution=%d\n%26smode=%d,BytesPerLine=%d\n",
      kSource, line, sample, kIndent, static_cast<long>(width), kIndent, static_cast<long>(height), kIndent,
      resolution, kIndent, mode, bytesPerLine);
}

void LogStop(int32_t reference, uint64_t bits) {
  const uint32_t bytes = static_cast<uint32_t>(bits / 8);
  LogMessage(kLogResultLevel, "", "", "pNi->OutImage.RefBlankSize =%d \n", reference);
  LogMessage(kLogResultLevel, "", "",
             "Stop to Count Size!====================> g4Code/8 =%d , g4Code/8 + 187 = %d\n",
             static_cast<int>(bytes), static_cast<int>(bytes + kBPG4SizeOverhead));
}

void LogDecision(int32_t reference, uint64_t g4Code, bool blank) {
  const uint32_t bytes = static_cast<uint32_t>(g4Code / 8);
  const int size = static_cast<int>(bytes + kBPG4SizeOverhead);
  LogCodeBits(__LINE__, g4Code);
  LogMessage(kLogResultLevel, "", "", "pNi->OutImage.RefBlankSize =%d \n", reference);
  LogMessage(kLogResultLevel, "", "", "====================> g4Code/8 =%d , g4Code/8 + 187 = %d\n",
             static_cast<int>(bytes), size);
  if (blank) {
    LogMessage(kLogResultLevel, "", "", "<-[%s:%d] %s G4 out (It is Blank)\n", kSource, __LINE__,
               "statistics2");
    LogMessage(kLogResultLevel, kG4SizeLogName, "",
               "G4Size =\t%d\tpNi->OutImage.RefBlankSize =\t%d\t(It is Blank)\t\n", size, reference);
  } else {
    LogMessage(kLogResultLevel, "", "", "<-[%s:%d] %s G4 out (It is not Blank)\n", kSource, __LINE__,
               "statistics2");
    LogMessage(kLogResultLevel, kG4SizeLogName, "",
               "G4Size =\t%d\tpNi->OutImage.RefBlankSize =\t%d\t(It is NOT Blank)\t\n", size, reference);
  }
}

void LogTime(int32_t startMs) {
  int32_t endMs = 0;
  GetTimeMs(&endMs);
  LogMessage(kPXLogTime, "", kIndent, "[%s:%d] Time= %ld ms \n", kSource, __LINE__,
             static_cast<long>(endMs - startMs));
}

// The measure's row bits, and whether the count stopped early; the walk's failure otherwise.
// A reference of 186 or less, or a negative one (which would read as 2 GiB or more and call
// every page blank), counts nothing and stops at once.
BPG4End CountForReference(const BPPageRows& page, int32_t reference, uint64_t* pRowBits, bool* pStopped) {
  *pRowBits = 0;
  *pStopped = true;
  if (reference < 0 || static_cast<uint32_t>(reference) < kBPG4SizeOverhead) return kBPG4Done;
  const uint64_t stopBits = (static_cast<uint64_t>(reference) - (kBPG4SizeOverhead - 1)) * 8;
  BPG4Count count;
  const BPG4End end = bpG4CountBits(page, stopBits, &count);
  if (end != kBPG4Done && end != kBPG4Stopped) return end;
  *pRowBits = count.rowBits;
  *pStopped = end == kBPG4Stopped;
  return kBPG4Done;
}

}  // namespace

int32_t statistics2(const uint8_t* image, const int32_t* pWidth, const int32_t* pHeight, int32_t resolution,
                    uint16_t mode, const NIDATA* pNi, bool* pLowMemory) {
  if (pLowMemory) *pLowMemory = false;
  int32_t startMs = 0;
  GetTimeMs(&startMs);
  LogMessage(kLogEntryLevel, "", kIndent, "->[%s:%d] %s in\n", kSource, __LINE__, "statistics2");
  const int32_t width = pWidth ? *pWidth : 0, height = pHeight ? *pHeight : 0;
  const int32_t bytesPerLine = pNi ? pNi->InImage.BytesPerLine : 0;
  const bool gray = mode != 1;
  const bool valid =
      pNi && (gray ? image && width > 0 && height > 0 : ValidBWImage(image, width, height, bytesPerLine));
  const uint64_t rowBytes = gray ? static_cast<uint64_t>(width) : static_cast<uint64_t>(bytesPerLine);
  const int sample = valid ? SampleByte(image, rowBytes * static_cast<uint64_t>(height)) : 0;
  LogMeasureInput(__LINE__, sample, width, height, resolution, mode);
  LogMeasureInputWithStride(__LINE__, sample, width, height, resolution, mode, bytesPerLine);

  const BPPageRows page = {image, width, height, static_cast<size_t>(rowBytes), gray};
  uint64_t rowBits = 0;
  bool stopped = true;
  if (valid && ImageDumpsOn()) DumpWorkingImage(page, resolution, resolution);
  if (valid) LogMeasureInput(__LINE__, sample, width, height, resolution, mode);
  const int32_t reference = pNi ? pNi->OutImage.RefBlankSize : 0;
  const BPG4End end = valid ? CountForReference(page, reference, &rowBits, &stopped) : kBPG4BadPage;
  if (end != kBPG4Done) {
    // Nothing measured: the page is kept. Without memory the caller learns why.
    if (pLowMemory) *pLowMemory = end == kBPG4NoMemory;
    if (end != kBPG4NoMemory || !pLowMemory)
      LogMessage(kLogResultLevel, "", "", "<-[%s:%d] %s G4 out (It is not Blank)\n", kSource, __LINE__,
                 "statistics2");
    LogTime(startMs);
    return 0;
  }
  if (stopped) LogStop(reference, rowBits);
  const uint64_t g4Code = rowBits + kBPG4EofbBits;
  const uint64_t g4Size = g4Code / 8 + kBPG4SizeOverhead;
  const bool blank = !stopped && g4Size < static_cast<uint32_t>(reference);
  LogDecision(reference, g4Code, blank);
  LogTime(startMs);
  return blank ? 1 : 0;
}
