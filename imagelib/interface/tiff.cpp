// Uncompressed single-strip TIFF files: the writer of the debug dumps, a reader, and the
// byte-order helpers that go with them.
#include "tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Public.h"

namespace {

// Must equal the number of PutEntry calls in BuildHeader. The offsets below follow from it: 8
// header bytes, 2 for the count, 11 x 12 for the entries and 4 for the next-directory offset make
// 146. Two rationals of 8 bytes follow at 146 and 154, then the triple at 162. Adding a tag moves
// all of them, and the pixel offset too.
constexpr uint16_t kEntryCount = 11;
constexpr uint32_t kXResOffset = 146;
constexpr uint32_t kYResOffset = 154;
constexpr uint32_t kBitsOffset = 162;

// The writer's byte images of numbers, in the host's order (which the header names).
void Put16(uint8_t* at, uint16_t v) { memcpy(at, &v, 2); }
// Copied with memcpy because the targets need not be aligned: 146, for one, is not a multiple of
// 4.
void Put32(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }

// Writes one 12-byte directory entry and moves at past it, so successive calls fill the directory
// without gaps.
void PutEntry(uint8_t*& at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  Put16(at, tag);
  Put16(at + 2, type);
  Put32(at + 4, count);
  if (type == 3 && count == 1) {
    // A single short sits in the first two bytes of the value field.
    Put32(at + 8, 0);
    // The position matters on a big-endian host, where a 32-bit write would leave the number in
    // the last two bytes of the field.
    Put16(at + 8, static_cast<uint16_t>(value));
  } else {
    // A LONG is stored here directly. For data longer than four bytes, such as a rational or three
    // shorts, value is the file offset where the data lies.
    Put32(at + 8, value);
  }
  at += 12;
}

// The 168 bytes before the pixels: header, directory, next-directory offset, resolutions and
// the bits-per-sample triple.
void BuildHeader(uint8_t* h, uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                 uint32_t rowBytes, uint32_t xRes, uint32_t yRes) {
  memset(h, 0, kTiffDataOffset);
  const bool rgb = bits == 24;
  memcpy(h, IsBigEndianHost() ? "MM" : "II", 2);
  Put16(h + 2, 42);
  Put32(h + 4, 8);
  Put16(h + 8, kEntryCount);
  uint8_t* at = h + 10;
  // TIFF wants the entries in ascending tag order. The rows-per-strip tag is absent, which by
  // default means the whole image is one strip. The resolution unit is absent too, which means
  // pixels per inch.
  PutEntry(at, 254, 4, 1, 0);
  PutEntry(at, 256, 4, 1, width);
  PutEntry(at, 257, 4, 1, height);
  // An RGB image has three depths, which do not fit in the value field, so the entry points to the
  // 8, 8, 8 written at offset 162. Other images carry their depth in the entry, and the triple's
  // bytes stay zero.
  PutEntry(at, 258, 3, rgb ? 3 : 1, rgb ? kBitsOffset : bits);
  PutEntry(at, 259, 3, 1, 1);
  PutEntry(at, 262, 3, 1, rgb ? 2 : 1);
  PutEntry(at, 273, 4, 1, kTiffDataOffset);
  PutEntry(at, 277, 3, 1, samples);
  PutEntry(at, 279, 4, 1, height * rowBytes);
  PutEntry(at, 282, 5, 1, kXResOffset);
  PutEntry(at, 283, 5, 1, kYResOffset);
  Put32(at, 0);
  Put32(h + kXResOffset, xRes);
  Put32(h + kXResOffset + 4, 1);
  Put32(h + kYResOffset, yRes);
  Put32(h + kYResOffset + 4, 1);
  if (rgb)
    for (int i = 0; i < 3; ++i) Put16(h + kBitsOffset + 2 * i, 8);
}

int32_t CheckDepth(int32_t bits, int32_t samplesPerPixel) {
  if (samplesPerPixel != 1 && samplesPerPixel != 3) return ERR_NOTSUPPORT;
  if (bits != 1 && bits != 8 && bits != 24) return ERR_NOTSUPPORT;
  return 0;
}

// Writes the file: the row at index y comes from rowAt(y), rowBytes long.
template <typename RowAt>
int32_t WriteTiff(int32_t width, int32_t height, int32_t bits, int32_t samples, int32_t xRes, int32_t yRes,
                  const char* path, RowAt rowAt) {
  // Rows are rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes.
  const uint32_t rowBytes = (static_cast<uint32_t>(bits) * static_cast<uint32_t>(width) + 7) / 8;
  // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link. An existing
  // file is emptied, and a new one is readable and writable by its owner only.
  int fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600) : -1;
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    // When fdopen fails, the descriptor still belongs to this function. After a success, fclose
    // closes it along with the stream.
    if (fd >= 0) close(fd);
    LogMessage(1, "", "", "[%s:%d] Save tiff file \"%s\" failed.\n", __FILE_NAME__, __LINE__,
               path ? path : "");
    return 0;
  }
  uint8_t header[kTiffDataOffset];
  BuildHeader(header, width, height, bits, samples, rowBytes, xRes, yRes);
  fwrite(header, 1, sizeof header, f);
  for (int32_t y = 0; y < height; ++y) fwrite(rowAt(y), 1, rowBytes, f);
  fclose(f);
  return 0;
}

// Translates the dump functions' image kind into bits per pixel and samples per pixel. The outputs
// stay untouched for an unknown kind such as 3.
int32_t KindDepth(int32_t kind, int32_t* bits, int32_t* samples) {
  switch (kind) {
    case 1:
      *bits = 1;
      *samples = 1;
      return 0;
    case 2:
      *bits = 8;
      *samples = 1;
      return 0;
    case 4:
      *bits = 24;
      *samples = 3;
      return 0;
    default:
      return ERR_BADVALUE;
  }
}

}  // namespace

int32_t tiffWriteImage(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine, int32_t bits,
                       int32_t samplesPerPixel, int32_t xRes, int32_t yRes, const char* path) {
  if (width < 1 || height < 1 || bytesPerLine < 1 || !data) return ERR_BADVALUE;
  if (int32_t depth = CheckDepth(bits, samplesPerPixel)) return depth;
  // A line shorter than the width's bits limits the width written.
  if (static_cast<int64_t>(bytesPerLine) < (static_cast<int64_t>(width) * bits + 7) / 8)
    width = static_cast<int32_t>(static_cast<int64_t>(bytesPerLine) * 8 / bits);
  // The narrowing above can end at zero: a 2-byte line of 24-bit pixels gives 2 x 8 / 24 = 0.
  if (width < 1) return ERR_BADVALUE;
  // Rows start bytesPerLine apart, but only the bytes that the width needs are written, so padding
  // at the end of a line does not reach the file.
  return WriteTiff(width, height, bits, samplesPerPixel, xRes, yRes, path,
                   [&](int32_t y) { return data + static_cast<size_t>(y) * bytesPerLine; });
}

int32_t tiffWriteRowImage(const uint8_t* const* rows, int32_t width, int32_t height, int32_t bits,
                          int32_t samplesPerPixel, int32_t xRes, int32_t yRes, const char* path) {
  if (width < 1 || height < 1 || !rows) return ERR_BADVALUE;
  // All row pointers are checked before the file is opened, so a null row does not leave an
  // emptied or partial file. Row lengths cannot be checked: each row must hold (width x bits + 7)
  // / 8 bytes.
  for (int32_t y = 0; y < height; ++y)
    if (!rows[y]) return ERR_BADVALUE;
  if (int32_t depth = CheckDepth(bits, samplesPerPixel)) return depth;
  return WriteTiff(width, height, bits, samplesPerPixel, xRes, yRes, path,
                   [&](int32_t y) { return rows[y]; });
}

int32_t tiffWriteImageByMode(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine,
                             int32_t kind, int32_t resolution, const char* path) {
  int32_t bits = 0, samples = 0;
  if (KindDepth(kind, &bits, &samples) != 0) return ERR_BADVALUE;
  return tiffWriteImage(data, width, height, bytesPerLine, bits, samples, resolution, resolution, path);
}

int32_t tiffWriteRowImageByMode(const uint8_t* const* rows, int32_t width, int32_t height, int32_t kind,
                                int32_t resolution, const char* path) {
  int32_t bits = 0, samples = 0;
  if (KindDepth(kind, &bits, &samples) != 0) return ERR_BADVALUE;
  return tiffWriteRowImage(rows, width, height, bits, samples, resolution, resolution, path);
}

// ---- Reader ----

namespace {

// A whole file in memory with bounds-checked reads in the file's byte order.
struct TiffBytes {
  // Borrowed from the caller, which must keep the buffer until parsing and copying are done.
  const uint8_t* data;
  size_t size;
  bool bigEndian;

  // Testing at first keeps size - at from wrapping, and no sum is formed that could overflow. With
  // size 100, 4 bytes at 98 fail because only 2 are left.
  bool Has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
  // A read beyond the end yields 0 instead of an error, so callers rely on later checks, such as
  // the one for a zero width.
  uint32_t U16(uint64_t at) const {
    if (!Has(at, 2)) return 0;
    const uint8_t* p = data + at;
    return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  }
  uint32_t U32(uint64_t at) const {
    if (!Has(at, 4)) return 0;
    const uint8_t* p = data + at;
    // The top byte is widened to unsigned first, since a value of 128 or more shifted by 24 would
    // run into the sign bit of an int.
    return bigEndian ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
  }
};

struct TiffFields {
  // These values stand when a tag is absent. Zero width, height or bits makes TakePixels refuse
  // the file, while compression 1 lets it pass.
  uint32_t width = 0, height = 0, bits = 0, samples = 1, compression = 1, stripOffset = 0;
  uint32_t xRes = 0, yRes = 0;
};

// A SHORT or LONG value of a directory entry that holds one value.
uint32_t EntryValue(const TiffBytes& t, uint64_t entry) {
  // A short must be read as two bytes: in a big-endian file the value 8 is stored as 00 08 00 00,
  // which a four-byte read would turn into 524288.
  return t.U16(entry + 2) == 3 ? t.U16(entry + 8) : t.U32(entry + 8);
}

// The entry holds the offset of a numerator and a denominator. The quotient is cut to a whole
// number, so 601/2 gives 300, and a zero denominator returns the numerator.
uint32_t RationalValue(const TiffBytes& t, uint64_t entry) {
  uint32_t at = t.U32(entry + 8);
  uint32_t num = t.U32(at), den = t.U32(static_cast<uint64_t>(at) + 4);
  return den ? num / den : num;
}

// Collects the needed tags from the first directory in whatever order they come; a repeated tag
// overwrites the earlier value. It fails only when the entries run past the end of the file.
bool ReadDirectory(const TiffBytes& t, TiffFields* f) {
  const uint32_t dir = t.U32(4);
  const uint32_t count = t.U16(dir);
  if (!t.Has(static_cast<uint64_t>(dir) + 2, static_cast<uint64_t>(count) * 12)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = static_cast<uint64_t>(dir) + 2 + static_cast<uint64_t>(i) * 12;
    switch (t.U16(e)) {
      case 256:
        f->width = EntryValue(t, e);
        break;
      case 257:
        f->height = EntryValue(t, e);
        break;
      case 258:
        // The sample count is taken from this entry's own count. For RGB, the first depth behind
        // the offset is multiplied by it: 8 x 3 = 24 bits per pixel.
        f->samples = t.U32(e + 4);
        f->bits = f->samples > 1 ? t.U16(t.U32(e + 8)) * f->samples : t.U16(e + 8);
        break;
      case 259:
        f->compression = EntryValue(t, e);
        break;
      case 273:
        f->stripOffset = EntryValue(t, e);
        break;
      case 282:
        f->xRes = RationalValue(t, e);
        break;
      case 283:
        f->yRes = RationalValue(t, e);
        break;
      default:
        break;
    }
  }
  return true;
}

// Returns the contents in a block that the caller releases with FreeMemory, or null. The size
// limit exists because AllocMemory takes a 32-bit size, and a read that returns fewer bytes than
// expected counts as a failure.
uint8_t* ReadWholeFile(const char* path, size_t* pSize) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  uint8_t* bytes = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= UINT32_MAX) {
    bytes = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(st.st_size), 0));
    if (bytes && read(fd, bytes, static_cast<size_t>(st.st_size)) != st.st_size) {
      FreeMemory(bytes);
      bytes = nullptr;
    }
    *pSize = static_cast<size_t>(st.st_size);
  }
  close(fd);
  return bytes;
}

// The pixel rows of a parsed file, copied out; null when the file does not hold them.
uint8_t* TakePixels(const TiffBytes& t, const TiffFields& f, NIDATA* pNi) {
  if (f.compression != 1) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Not support compression format.\n", PX_WHERE);
    return nullptr;
  }
  if (f.width == 0 || f.height == 0 || (f.bits != 1 && f.bits != 8 && f.bits != 24 && f.bits != 32))
    return nullptr;
  const uint64_t rowBytes = (static_cast<uint64_t>(f.width) * f.bits + 7) / 8;
  const uint64_t total = rowBytes * f.height;
  // The order counts: the limits on rowBytes and height ensure that total did not overflow before
  // Has uses it. As the file is at most UINT32_MAX bytes long, a total that fits in it also
  // survives the cast below.
  if (rowBytes > INT32_MAX || f.width > INT32_MAX || f.height > INT32_MAX || !t.Has(f.stripOffset, total))
    return nullptr;
  uint8_t* pixels = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(total), 0));
  if (!pixels) return nullptr;
  memcpy(pixels, t.data + f.stripOffset, total);
  // The image fields are filled only after every check and the allocation have succeeded, so a
  // refused file leaves pNi unchanged.
  pNi->InImage.Pixel = static_cast<int32_t>(f.width);
  pNi->InImage.Line = static_cast<int32_t>(f.height);
  pNi->InImage.BitsPerPixel = static_cast<uint8_t>(f.bits);
  pNi->InImage.BytesPerLine = static_cast<int32_t>(rowBytes);
  pNi->InImage.XRes = static_cast<uint16_t>(f.xRes);
  pNi->InImage.YRes = static_cast<uint16_t>(f.yRes);
  return pixels;
}

}  // namespace

// Returns tightly packed rows in a block of their own, to be released with FreeMemory. The file
// buffer is freed whether or not parsing succeeded.
uint8_t* tiffReadImage(const char* path, NIDATA* pNi) {
  if (!path || !pNi) return nullptr;
  size_t size = 0;
  uint8_t* file = ReadWholeFile(path, &size);
  if (!file) return nullptr;
  uint8_t* pixels = nullptr;
  const bool ii = size >= 8 && memcmp(file, "II", 2) == 0, mm = size >= 8 && memcmp(file, "MM", 2) == 0;
  if (ii || mm) {
    const TiffBytes t = {file, size, mm};
    TiffFields fields;
    if (t.U16(2) == 42 && ReadDirectory(t, &fields)) pixels = TakePixels(t, fields, pNi);
  }
  FreeMemory(file);
  return pixels;
}

// ---- Byte order ----

int32_t IsBigEndianHost() {
  // The lowest address holds 1 on a little-endian host and 0 on a big-endian one.
  const uint16_t probe = 1;
  uint8_t first;
  memcpy(&first, &probe, 1);
  return first == 0 ? 1 : 0;
}

int32_t IsLittleEndianHost() { return IsBigEndianHost() ? 0 : 1; }

// Files are written in the host's order, so a written file never needs swapping.
int32_t tiffHostNeedsSwap() { return 0; }

void tiffReverseBytes(uint8_t* buf, uint16_t n) {
  if (!buf) return;
  // j is one past the upper byte, so n = 0 ends at once without going below zero. For n = 4 the
  // pairs 0 and 3, then 1 and 2 are swapped; for an odd n the middle byte stays.
  for (uint16_t i = 0, j = n; i + 1 < j; ++i, --j) {
    uint8_t tmp = buf[i];
    buf[i] = buf[j - 1];
    buf[j - 1] = tmp;
  }
}

int32_t tiffByteOrderNone() { return 0; }

void tiffByteOrderInit() {}
