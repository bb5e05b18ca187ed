// The host's page files: PNM and baseline TIFF encoders, file names and safe texts.
#include "PageFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace host {

namespace {

// Builds a page file completely in memory and puts it on disk in a separate step, so a page that
// cannot be encoded shows as an empty vector before a file is opened. Both encoders first check
// the page with PageIsWhole and derive channels and sample size from the bit depth through the
// same small helpers. The naming side works in both directions: PageFileName makes the names, and
// ListedPageFiles takes back from a report only those that IsPageFileName accepts, so a change to
// the name pattern must be made in both. The functions share no state.
bool SupportedBits(uint32_t bits) { return bits == 1 || bits == 8 || bits == 16 || bits == 24 || bits == 48; }

uint32_t SamplesPerPixel(uint32_t bits) { return bits == 24 || bits == 48 ? 3 : 1; }

uint32_t BitsPerSample(uint32_t bits) { return bits / SamplesPerPixel(bits); }

// The size product is taken in 64 bits so a large page cannot wrap and pass. Surplus bytes are
// allowed, and the encoders leave them out. A height of 0 passes here; EncodeTiff rejects it
// itself.
bool PageIsWhole(const PageImage& page) {
  return SupportedBits(page.bits) && page.width > 0 &&
         page.data.size() >= uint64_t{page.RowBytes()} * page.height;
}

void Append(std::vector<uint8_t>* out, const uint8_t* p, size_t n) { out->insert(out->end(), p, p + n); }

}  // namespace

const char* SideName(Side side) { return side == Side::kFront ? "front" : "rear"; }

std::string PageFileName(uint32_t pageNumber, Side side, uint32_t bits, FileFormat format) {
  const char* ext = format == FileFormat::kTiff  ? "tif"
                    : bits == 1                  ? "pbm"
                    : SamplesPerPixel(bits) == 1 ? "pgm"
                                                 : "ppm";
  char name[64];
  // %03u is a minimum width: page 7 gives "page-007-front.pgm" and page 1000 keeps its four
  // digits.
  snprintf(name, sizeof name, "page-%03u-%s.%s", pageNumber, SideName(side), ext);
  return name;
}

std::vector<uint8_t> EncodePnm(const PageImage& page) {
  std::vector<uint8_t> out;
  if (!PageIsWhole(page)) return out;
  const char magic = page.bits == 1 ? '4' : SamplesPerPixel(page.bits) == 1 ? '5' : '6';
  char header[64];
  // P4 has no maximum-value line. Its bits are packed with 1 as black, as in PageImage, so they
  // are copied unchanged.
  int n = page.bits == 1 ? snprintf(header, sizeof header, "P4\n%u %u\n", page.width, page.height)
                         : snprintf(header, sizeof header, "P%c\n%u %u\n%u\n", magic, page.width, page.height,
                                    BitsPerSample(page.bits) == 16 ? 65535u : 255u);
  const size_t pixels = size_t{page.RowBytes()} * page.height;
  out.reserve(static_cast<size_t>(n) + pixels);
  Append(&out, reinterpret_cast<const uint8_t*>(header), static_cast<size_t>(n));
  // The header's length varies with the numbers in it, so the byte swap must start here and not at
  // a fixed place.
  const size_t start = out.size();
  Append(&out, page.data.data(), pixels);
  // PNM keeps 16-bit samples most significant byte first; the driver's are little-endian.
  if (BitsPerSample(page.bits) == 16)
    for (size_t i = start; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

namespace {

// A little-endian TIFF being assembled: the header, then the pixel strips, then the IFD.
class TiffBuilder {
 public:
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void Put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // One IFD entry of a single SHORT or LONG value, or of a value stored at an offset.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueOrOffset) {
    U16(tag);
    U16(type);
    U32(count);
    // A single SHORT takes the first two bytes of the four-byte value field and zeros fill the
    // rest, keeping each entry at 12 bytes. Three SHORTs need six bytes, so they go by offset.
    if (type == kShort && count == 1) {
      U16(static_cast<uint16_t>(valueOrOffset));
      U16(0);
    } else {
      U32(valueOrOffset);
    }
  }
  uint32_t Offset() const { return static_cast<uint32_t>(out.size()); }
  // TIFF wants offsets on even bytes; an odd amount of pixel data would otherwise misplace the
  // tables and the IFD.
  void Align() {
    if (out.size() & 1) out.push_back(0);
  }
  static constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
  std::vector<uint8_t> out;
};

constexpr uint32_t kStripTarget = 64 * 1024;  // bytes per strip, about

}  // namespace

std::vector<uint8_t> EncodeTiff(const PageImage& page) {
  if (!PageIsWhole(page) || page.height == 0) return {};
  const uint32_t rowBytes = page.RowBytes(), samples = SamplesPerPixel(page.bits);
  // With rows of 2480 bytes, 65536 / 2480 gives 26 rows per strip; 3508 rows then make 135 strips,
  // the last holding 24 rows. PageIsWhole has ruled out a width of 0, so the divisor is not zero.
  const uint32_t rowsPerStrip = rowBytes >= kStripTarget ? 1 : kStripTarget / rowBytes;
  const uint32_t strips = (page.height + rowsPerStrip - 1) / rowsPerStrip;
  const uint64_t pixels = uint64_t{rowBytes} * page.height;
  // The allowance covers the eight table bytes per strip and the IFD. Passing this check is what
  // lets the later offsets and counts be held in 32 bits.
  if (pixels + 64u * strips + 4096u > 0xFFFFFFFFu) return {};  // past what 32-bit offsets reach

  TiffBuilder t;
  t.out.reserve(static_cast<size_t>(pixels) + 8u * strips + 512u);
  t.Put('I', 1), t.Put('I', 1), t.U16(42), t.U32(0);  // IFD offset patched below
  const uint32_t dataStart = t.Offset();
  t.out.insert(t.out.end(), page.data.begin(), page.data.begin() + static_cast<std::ptrdiff_t>(pixels));
  t.Align();
  // Out-of-line values: strip offsets and counts, bits per sample, resolutions.
  const uint32_t offsetsAt = t.Offset();
  for (uint32_t s = 0; s < strips; ++s) t.U32(dataStart + s * rowsPerStrip * rowBytes);
  const uint32_t countsAt = t.Offset();
  for (uint32_t s = 0; s < strips; ++s)
    t.U32(static_cast<uint32_t>(uint64_t{rowBytes} * std::min(rowsPerStrip, page.height - s * rowsPerStrip)));
  const uint32_t bitsAt = t.Offset();
  for (int i = 0; i < 3; ++i) t.U16(static_cast<uint16_t>(BitsPerSample(page.bits)));
  const uint32_t xResAt = t.Offset();
  // A rational is a numerator and a denominator; an unset resolution of 0 is written as 300.
  t.U32(page.dpiX ? page.dpiX : 300), t.U32(1);
  const uint32_t yResAt = t.Offset();
  t.U32(page.dpiY ? page.dpiY : 300), t.U32(1);

  const uint32_t ifdAt = t.Offset();
  // Bytes 4 to 7 are the placeholder after "II" and 42, filled in now that the IFD's position is
  // known.
  for (int i = 0; i < 4; ++i) t.out[4 + i] = static_cast<uint8_t>(ifdAt >> (8 * i));
  const uint16_t photometric = page.bits == 1 ? 0 : samples == 3 ? 2 : 1;
  // One LONG fits in the entry itself, so a single strip's offset and length are stored directly
  // instead of pointing to the tables.
  const bool oneStrip = strips == 1;
  // Must equal the number of Entry calls below, which have to stay in ascending tag order; RGB
  // adds tag 284.
  const uint16_t entries = samples == 3 ? 13 : 12;
  t.U16(entries);
  t.Entry(256, TiffBuilder::kLong, 1, page.width);
  t.Entry(257, TiffBuilder::kLong, 1, page.height);
  if (samples == 3)
    t.Entry(258, TiffBuilder::kShort, 3, bitsAt);
  else
    t.Entry(258, TiffBuilder::kShort, 1, BitsPerSample(page.bits));
  t.Entry(259, TiffBuilder::kShort, 1, 1);  // no compression
  t.Entry(262, TiffBuilder::kShort, 1, photometric);
  t.Entry(273, TiffBuilder::kLong, strips, oneStrip ? dataStart : offsetsAt);
  t.Entry(277, TiffBuilder::kShort, 1, samples);
  t.Entry(278, TiffBuilder::kLong, 1, rowsPerStrip);
  t.Entry(279, TiffBuilder::kLong, strips, oneStrip ? static_cast<uint32_t>(pixels) : countsAt);
  t.Entry(282, TiffBuilder::kRational, 1, xResAt);
  t.Entry(283, TiffBuilder::kRational, 1, yResAt);
  if (samples == 3) t.Entry(284, TiffBuilder::kShort, 1, 1);  // chunky
  t.Entry(296, TiffBuilder::kShort, 1, 2);                    // inch
  t.U32(0);                                                   // no further IFD
  return std::move(t.out);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  int why = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so ENOSPC stands in to trigger the cleanup and give the
      // caller a reason.
      why = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Close can report a late write error, but an earlier one is kept.
  if (close(fd) != 0 && !why) why = errno;
  if (!why) return true;
  unlink(path.c_str());
  // Set after unlink, which may change errno itself.
  errno = why;
  return false;
}

// A read error midway returns the bytes read so far, and an empty file looks the same as one that
// cannot be opened.
std::string ReadFileHead(const std::string& path, size_t limit) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  while (text.size() < limit) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

bool IsPageFileName(const std::string& name) {
  const char* p = name.c_str();
  if (strncmp(p, "page-", 5) != 0) return false;
  p += 5;
  size_t digits = 0;
  while (p[digits] >= '0' && p[digits] <= '9') ++digits;
  // Three is the padding PageFileName applies, and ten is the length of the largest 32-bit number.
  if (digits < 3 || digits > 10) return false;
  p += digits;
  for (const char* side : {"-front.", "-rear."}) {
    const size_t n = strlen(side);
    if (strncmp(p, side, n) != 0) continue;
    for (const char* ext : {"pbm", "pgm", "ppm", "tif"})
      if (strcmp(p + n, ext) == 0) return true;
  }
  return false;
}

std::vector<std::string> ListedPageFiles(const std::string& report) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    if (line.rfind("page ", 0) != 0) continue;
    // The "page " prefix guarantees a blank to find; a line ending in a blank yields an empty
    // word, which is rejected.
    const std::string last = line.substr(line.find_last_of(' ') + 1);
    if (IsPageFileName(last)) names.push_back(last);
  }
  return names;
}

std::string SafeText(const char* text, size_t limit) {
  std::string out;
  // The limit is tested before the byte is read, so a fixed-size field without a terminator is not
  // overrun. Null gives an empty text, and "a b/c" becomes "a_b_c".
  for (size_t i = 0; text && i < limit && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '.' || c == ':' || c == '_' || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

}  // namespace host
