// Simulated paper: a sheet of a physical size holding a picture (the demo page, or an image file of
// the scenario), scanned at the window's resolutions, area and form, as a real scanner sends it.
#include "SimPaper.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

namespace usbsim {

namespace {

enum : size_t { kHeader = 8 };
enum : uint32_t { kWhite = 255, kLineartThreshold = 128 };

uint32_t BE(const Bytes& w, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | w[kHeader + at + i];
  return v;
}

long PaperValue(const Device& d, long number, const char* what) {
  auto it = d.values.find("page." + std::to_string(number) + ".paper_" + what);
  if (it != d.values.end() && it->second > 0) return it->second;
  it = d.values.find(std::string("feeder.paper_") + what);
  return it != d.values.end() && it->second > 0 ? it->second : 0;
}

// The image of "paper.image": binary PNM (P4 line art, P5 gray, P6 colour, maxval 255) as RGB.
ZELK_PRIVATE_PIXELS bool DecodePnm(const Bytes& file, PaperPicture* out) {
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < file.size() && (isspace(file[at]) || file[at] == '#')) {
      if (file[at] == '#')
        while (at < file.size() && file[at] != '\n') ++at;
      else
        ++at;
    }
  };
  auto number = [&](uint32_t* v) {
    skipSpace();
    uint64_t n = 0;
    size_t digits = 0;
    for (; at < file.size() && isdigit(file[at]) && digits < 9; ++at, ++digits) n = n * 10 + (file[at] - '0');
    *v = static_cast<uint32_t>(n);
    return digits > 0;
  };
  if (file.size() < 3 || file[0] != 'P' || file[1] < '4' || file[1] > '6') return false;
  const char kind = static_cast<char>(file[1]);
  at = 2;
  uint32_t width = 0, height = 0, maxval = 1;
  if (!number(&width) || !number(&height) || (kind != '4' && !number(&maxval))) return false;
  if (width == 0 || height == 0 || width > 20000 || height > 30000 || maxval != (kind == '4' ? 1u : 255u))
    return false;
  ++at;  // the one white space character before the raster
  const uint64_t row = kind == '4' ? (width + 7) / 8 : kind == '5' ? width : 3 * uint64_t{width};
  if (at > file.size() || file.size() - at < row * height) return false;
  out->width = width;
  out->height = height;
  out->rgb.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = file.data() + at + y * row;
    uint8_t* px = &out->rgb[size_t{y} * width * 3];
    for (uint32_t x = 0; x < width; ++x, px += 3) {
      if (kind == '6') {
        memcpy(px, in + 3 * x, 3);
      } else {
        const uint8_t v = kind == '5' ? in[x] : (in[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
        px[0] = px[1] = px[2] = v;
      }
    }
  }
  return true;
}

// For each pixel of the window along one axis, the picture pixel under its centre, or -1 off the
// picture (the paper beyond it, or the scanner's white backing beyond the paper).
ZELK_PRIVATE_PIXELS std::vector<int32_t> PictureIndexes(int64_t from1200, uint32_t res, uint32_t count,
                                                        uint32_t pictureDpi, uint32_t pictureSize) {
  std::vector<int32_t> at(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t position =
        from1200 + static_cast<int64_t>((2 * uint64_t{i} + 1) * (kPaperUnitsPerInch / 2) / res);
    const int64_t p = position < 0 ? -1 : position * pictureDpi / kPaperUnitsPerInch;
    at[i] = p >= 0 && p < pictureSize ? static_cast<int32_t>(p) : -1;
  }
  return at;
}

// The 8 x 8 ordered-dither thresholds of the scanner's halftone.
uint8_t HalftoneThreshold(uint32_t x, uint32_t y) {
  static const uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                       {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                       {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                       {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  return static_cast<uint8_t>(kBayer[y % 8][x % 8] * 4 + 2);
}

enum class Form { kNone, kLineart, kHalftone, kGray4, kGray8, kGray16, kColour24, kColour48 };

Form FormOf(const WindowForm& w) {
  if (w.compression != 0) return Form::kNone;
  if ((w.composition == 0 || w.composition == 1) && w.bits == 1)
    return w.composition == 0 ? Form::kLineart : Form::kHalftone;
  if (w.composition == 2)
    return w.bits == 4    ? Form::kGray4
           : w.bits == 8  ? Form::kGray8
           : w.bits == 16 ? Form::kGray16
                          : Form::kNone;
  if (w.composition == 5) return w.bits == 8 ? Form::kColour24 : w.bits == 16 ? Form::kColour48 : Form::kNone;
  if (w.composition == 0 && w.bits == 24) return Form::kColour24;
  return Form::kNone;
}

// The picture rows of the side's lines, each channel its own when the channels lag.
struct SideRows {
  std::vector<int32_t> rows;  // picture row of each line (and of the lines the lags reach back to)
  uint32_t lag[3] = {0, 0, 0};
  uint32_t maxLag = 0;
  int32_t Row(uint32_t line, int channel) const {
    return line + maxLag >= lag[channel] ? rows[line + maxLag - lag[channel]] : -1;
  }
};

SideRows RowsOf(const PaperPicture& p, const WindowForm& w, const SideOptics& o, uint32_t lines) {
  SideRows r;
  for (int c = 0; c < 3; ++c) r.maxLag = std::max(r.maxLag, r.lag[c] = o.channelLag[c]);
  const int64_t top = int64_t{w.top} - o.topShift - int64_t{r.maxLag} * kPaperUnitsPerInch / w.yRes;
  r.rows = PictureIndexes(top, w.yRes, lines + r.maxLag, p.dpi, p.height);
  return r;
}

// The byte offset in a picture row of each window pixel's picture pixel, or -1 off the picture.
std::vector<int64_t> ColumnOffsets(const std::vector<int32_t>& columns) {
  std::vector<int64_t> at(columns.size());
  for (size_t x = 0; x < columns.size(); ++x) at[x] = columns[x] < 0 ? -1 : 3 * int64_t{columns[x]};
  return at;
}

// One line of the window's pixels as RGB from the picture (white off the picture).
// Whether pixels [from, to) take successive picture pixels (the window at the picture's resolution).
bool OneRun(const std::vector<int64_t>& columns, size_t from, size_t to) {
  if (from >= to || columns[from] < 0) return false;
  for (size_t x = from + 1; x < to; ++x)
    if (columns[x] != columns[x - 1] + 3) return false;
  return true;
}

ZELK_PRIVATE_PIXELS void LineRgb(const PaperPicture& p, const SideRows& rows, uint32_t line,
                                 const std::vector<int64_t>& columns, uint8_t* out, size_t from, size_t to,
                                 bool run) {
  const size_t n = std::min(columns.size(), to) - from;
  const int64_t* cols = columns.data() + from;
  const int32_t r0 = rows.Row(line, 0), r1 = rows.Row(line, 1), r2 = rows.Row(line, 2);
  if (r0 == r1 && r1 == r2) {  // one picture row for all three channels
    if (r0 < 0) return static_cast<void>(memset(out, kWhite, 3 * n));
    const uint8_t* row = p.At(0, static_cast<uint32_t>(r0));
    if (run) {
      memcpy(out, row + cols[0], 3 * n);  // the picture's own resolution: one run of its row
      return;
    }
    for (size_t x = 0; x < n; ++x, out += 3) {
      if (cols[x] < 0)
        out[0] = out[1] = out[2] = kWhite;
      else
        memcpy(out, row + cols[x], 3);
    }
    return;
  }
  const int32_t channelRows[3] = {r0, r1, r2};
  for (int c = 0; c < 3; ++c) {
    const uint8_t* row = channelRows[c] < 0 ? nullptr : p.At(0, static_cast<uint32_t>(channelRows[c])) + c;
    for (size_t x = 0; x < n; ++x) out[3 * x + c] = row && cols[x] >= 0 ? row[cols[x]] : uint8_t{kWhite};
  }
}

// Window pixel q of a sensor line is raw pixel (three sections) or raw pixel of a section's
// plane (four sections) SensorPixel(q); -1 for a pixel no sensor pixel reads.
std::vector<int64_t> SensorPixels(const SideOptics& o, uint32_t pixels, uint32_t xRes) {
  std::vector<int64_t> at(pixels, -1);
  if (o.sections == 3) {
    const uint32_t n = xRes == 600 ? 1720 : 860;
    for (uint32_t q = 0; q < pixels && q < 3 * n; ++q) {
      const uint32_t r = o.reverse ? 3 * n - 1 - q : q;
      at[q] = 3 * int64_t{r % n} + r / n;
    }
    return at;
  }
  std::vector<int64_t> line;  // the sensor's pixels in image order, as 4x + section
  for (int k = 0; k < 4; ++k) {
    const uint8_t s = o.order[k] & 3;
    for (uint32_t x = o.unusedLeft[s]; x + o.unusedRight[s] < o.sectionPixels; ++x)
      line.push_back(4 * int64_t{x} + s);
  }
  if (o.reverse) std::reverse(line.begin(), line.end());
  for (uint32_t q = 0; q < pixels && q < line.size(); ++q) at[q] = line[q];
  return at;
}

// Puts window pixels [from, to) of `window` (`bytes` a pixel) into a white line in the sensor's
// order.
ZELK_PRIVATE_PIXELS void ToSensorOrder(const SideOptics& o, const std::vector<int64_t>& at, uint32_t bytes,
                                       const uint8_t* window, uint32_t from, uint32_t to, uint8_t* line,
                                       uint32_t lineBytes) {
  const uint64_t plane = uint64_t{o.sectionPixels} * 4;
  for (uint32_t q = from; q < to; ++q) {
    if (at[q] < 0) continue;
    for (uint32_t b = 0; b < bytes; ++b) {
      const uint64_t p = o.sections == 3 ? uint64_t(at[q]) * bytes + b : b * plane + uint64_t(at[q]);
      if (p < lineBytes) line[p] = window[size_t{q} * bytes + b];
    }
  }
}

// Pixels [from, to) of a line in the window's form from their RGB values, into a line that holds
// white (line art and halftone: 0 bits; gray 4: 0 bits, filled here).
ZELK_PRIVATE_PIXELS void PutLine(Form form, const uint8_t* rgb, uint32_t from, uint32_t to, uint32_t y,
                                 uint8_t* out) {
  for (uint32_t x = from; x < to; ++x, rgb += 3) {
    const uint8_t gray = PictureGray(rgb);
    switch (form) {
      case Form::kLineart:
      case Form::kHalftone:
        if (gray < (form == Form::kLineart ? uint32_t{kLineartThreshold} : HalftoneThreshold(x, y)))
          out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        break;
      case Form::kGray4:
        out[x / 2] |= static_cast<uint8_t>(x % 2 ? gray >> 4 : gray & 0xF0);
        break;
      case Form::kGray8:
        out[x] = gray;
        break;
      case Form::kGray16:
        out[2 * x] = out[2 * x + 1] = gray;  // v x 257, big-endian
        break;
      case Form::kColour24:
        memcpy(out + 3 * x, rgb, 3);
        break;
      case Form::kColour48:
        for (int c = 0; c < 3; ++c) out[6 * x + 2 * c] = out[6 * x + 2 * c + 1] = rgb[c];
        break;
      case Form::kNone:
        break;
    }
  }
}

// The scenario's image ("paper.image"), decoded once; null without one or when it is not a PNM
// file this reader knows.
std::shared_ptr<const PaperPicture> ImagePicture(const Device& d) {
  auto image = d.generators.find("paper.image");
  if (image == d.generators.end()) return nullptr;
  const auto key = std::make_tuple(0L, 0u, 0u);
  auto it = d.paperPictures.find(key);
  if (it != d.paperPictures.end()) return it->second;
  auto p = std::make_shared<PaperPicture>();
  const long dpi = d.Value("paper.image_dpi");
  p->dpi = dpi > 0 && dpi <= 4800 ? static_cast<uint32_t>(dpi) : kPictureDpi;
  if (!DecodePnm(image->second, p.get())) return nullptr;
  d.paperPictures[key] = p;
  return p;
}

}  // namespace

uint32_t WindowForm::Pixels() const {
  switch (FormOf(*this)) {
    case Form::kLineart:
    case Form::kHalftone:
      return bytesPerLine * 8;
    case Form::kGray4:
      return bytesPerLine * 2;
    case Form::kGray8:
      return bytesPerLine;
    case Form::kGray16:
      return bytesPerLine / 2;
    case Form::kColour48:
      return bytesPerLine / 6;
    default:
      return composition == 2 ? bytesPerLine : bytesPerLine / 3;
  }
}

WindowForm DecodeWindowForm(const Bytes& window) {
  WindowForm w;
  if (window.size() < kHeader + 71) return w;
  w.valid = true;
  w.xRes = BE(window, 2, 2);
  w.yRes = BE(window, 4, 2);
  w.left = BE(window, 6, 4);
  w.top = BE(window, 10, 4);
  w.width = BE(window, 14, 4);
  w.length = BE(window, 18, 4);
  w.composition = window[kHeader + 25];
  w.bits = window[kHeader + 26];
  w.pattern = static_cast<uint16_t>(BE(window, 27, 2));
  w.compression = window[kHeader + 32];
  w.compressionArgument = window[kHeader + 65];
  w.feeder = (window[kHeader + 42] & 0x80) != 0;
  w.rear = (window[kHeader + 57] & 0x08) != 0;
  w.duplex = (window[kHeader + 57] & 0x10) != 0;
  w.background = (window[kHeader + 63] & 0x40) != 0;
  w.bytesPerLine = BE(window, 45, 2) | (uint32_t{window[kHeader + 59]} << 16);
  w.lines = BE(window, 47, 2) | (uint32_t{window[kHeader + 60]} << 16);
  return w;
}

// The "cdb12" window data set (96 bytes): pixels at 27, lines at 31, bytes per line at 35, the
// scan method at 43 (1 feeder, 4 duplex feeder, 5 rear side). Its pages are the byte stream of
// those bytes per line and lines, the sides by the scan method; the form of a line is told by its
// bytes a pixel (3 colour, 1 gray, an eighth line art), for the demo pages; a JPEG transfer
// (transfer kind 3 or 4 at 45, the compression argument at 47) sends each side as a JPEG stream.
WindowForm DecodeWindowDataSet(const Bytes& window) {
  WindowForm w;
  if (window.size() < 96) return w;
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | window[at + i];
    return v;
  };
  const uint32_t method = be(43, 2);
  w.valid = true;
  w.feeder = method == 1 || method == 4 || method == 5;
  w.duplex = method == 4;
  w.rear = method == 5;
  w.bytesPerLine = be(35, 4);
  w.lines = be(31, 4);
  w.bits = 8;
  const uint64_t pixels = be(27, 4);
  if (pixels > 0 && w.bytesPerLine == 3 * pixels) w.composition = 5;
  if (pixels > 0 && w.bytesPerLine == pixels) w.composition = 2;
  if (pixels > 0 && w.bytesPerLine == (pixels + 7) / 8) w.bits = 1;
  const uint8_t transferKind = window[45];
  if (transferKind == 3 || transferKind == 4) w.compression = 2;
  w.compressionArgument = window[47];
  return w;
}

WindowForm WindowFormOf(const Device& d, const Bytes& window) {
  if (d.personality && strcmp(d.personality->Name(), "cdb12") == 0) return DecodeWindowDataSet(window);
  WindowForm w = DecodeWindowForm(window);
  auto it = d.values.find("feeder.byte_stream");
  if (it != d.values.end() && it->second != 0) w.xRes = w.yRes = 0;
  return w;
}

WindowForm DeviceWindowForm(const Device& d) { return WindowFormOf(d, d.window); }

int FeederDuplexScheme(const Device& d) {
  auto it = d.values.find("feeder.duplex");
  return it == d.values.end() || it->second < 0 || it->second > 5 ? -1 : static_cast<int>(it->second);
}

bool ServesSource(const Device& d, const WindowForm& w) {
  if (!w.Paper() || w.background) return true;
  auto inquiry = d.inquiry.find(0);
  const uint8_t sources = inquiry != d.inquiry.end() && inquiry->second.size() > 62 ? inquiry->second[62] : 0;
  if (!w.feeder) return sources == 0 || (sources & 0xA0) != 0;
  return !(w.duplex || w.rear) || FeederDuplexScheme(d) >= 0;
}

void SheetPaper(const Device& d, long number, uint32_t* width, uint32_t* length) {
  *width = static_cast<uint32_t>(PaperValue(d, number, "width"));
  *length = static_cast<uint32_t>(PaperValue(d, number, "length"));
  if (std::shared_ptr<const PaperPicture> image = ImagePicture(d)) {
    if (!*width) *width = static_cast<uint32_t>(uint64_t{image->width} * kPaperUnitsPerInch / image->dpi);
    if (!*length) *length = static_cast<uint32_t>(uint64_t{image->height} * kPaperUnitsPerInch / image->dpi);
  }
  if (!*width) *width = kA4Width1200;
  if (!*length) *length = kA4Length1200;
}

uint32_t PaperSideLines(const Device& d, const WindowForm& w, long number) {
  uint32_t lines = w.lines;
  const uint64_t lengthLines = uint64_t{w.length} * w.yRes / kPaperUnitsPerInch;
  if (w.duplex && lengthLines > 0 && lines >= 2 * lengthLines) lines /= 2;
  uint32_t paperWidth = 0, paperLength = 0;
  SheetPaper(d, number, &paperWidth, &paperLength);
  const uint32_t below = paperLength > w.top ? PaperPixels(paperLength - w.top, w.yRes) : 0;
  return std::min(lines, below);
}

std::shared_ptr<const PaperPicture> SidePicture(const Device& d, long number, long pageNumber) {
  if (d.generators.count("paper.image")) return ImagePicture(d);
  const bool chart = d.Value("feeder.chart") != 0;
  if (d.Value("feeder.demo") == 0 && !chart) return nullptr;
  uint32_t width = 0, length = 0;
  SheetPaper(d, number, &width, &length);
  const auto key = std::make_tuple(chart ? -pageNumber : pageNumber, width, length);
  auto it = d.paperPictures.find(key);
  if (it != d.paperPictures.end()) return it->second;
  // Without "feeder.keep_pages" only the pictures of the sheet under scan are kept.
  if (d.Value("feeder.keep_pages") == 0 && d.paperPictures.size() >= 2) d.paperPictures.clear();
  const uint32_t page = static_cast<uint32_t>(pageNumber);
  auto p = std::make_shared<PaperPicture>(chart ? ChartPaperPicture(width, length, page)
                                                : DemoPaperPicture(width, length, page));
  d.paperPictures[key] = p;
  return p;
}

SideOptics SideOpticsOf(const Device& d, const WindowForm& w, int side) {
  SideOptics o;
  if (side == 1) o.topShift = d.Value("feeder.rear_offset");
  const long lag = d.Value("sensor.line_lag");
  for (int c = 0; c < 3; ++c) o.channelLag[c] = static_cast<uint32_t>(lag >> (16 - 8 * c) & 0xFF);
  o.sections = static_cast<int>(d.Value("sensor.sections"));
  o.reverse = d.Value(!w.feeder ? "sensor.reverse_flatbed"
                      : side    ? "sensor.reverse_rear"
                                : "sensor.reverse_front") != 0;
  if (o.sections != 4) return o;
  auto inquiry = d.inquiry.find(0);
  Bytes q = inquiry != d.inquiry.end() ? inquiry->second : Bytes();
  q.resize(165, 0);
  const bool at600 = w.xRes == 600;
  const uint32_t full = at600 ? (q[100] << 8 | q[101]) : (q[98] << 8 | q[99]);
  o.sectionPixels = (full ? full : at600 ? 8064 : 4096) / 4;
  static const uint8_t kRight300[4] = {24, 24, 42, 24};
  const bool announced = (q[102] & 0x80) != 0;
  for (int k = 0; k < 4; ++k) {
    o.order[k] = announced ? (q[103] >> (6 - 2 * k) & 3) : static_cast<uint8_t>((k + 3) % 4);
    o.unusedLeft[k] = announced ? q[(at600 ? 112 : 104) + 2 * k] : 0;
    o.unusedRight[k] =
        announced ? q[(at600 ? 112 : 104) + 2 * k + 1] : static_cast<uint8_t>(kRight300[k] * (at600 ? 2 : 1));
  }
  if (announced && !(q[102] & 0x02))
    for (int k = 0; k < 4; ++k) o.order[k] = static_cast<uint8_t>(k);
  if (announced && !(q[102] & 0x04))
    for (int k = 0; k < 4; ++k) o.unusedLeft[k] = o.unusedRight[k] = 0;
  return o;
}

ZELK_PRIVATE_PIXELS bool ScanSide(const PaperPicture& picture, const WindowForm& w, const SideOptics& optics,
                                  uint32_t lines, Bytes* out) {
  const Form form = FormOf(w);
  if (form == Form::kNone || w.bytesPerLine == 0) return false;
  const uint32_t pixels = w.Pixels();
  const std::vector<int64_t> columns =
      ColumnOffsets(PictureIndexes(w.left, w.xRes, pixels, picture.dpi, picture.width));
  const SideRows rows = RowsOf(picture, w, optics, lines);
  const bool sensor = optics.sections && (form == Form::kGray8 || form == Form::kColour24);
  const std::vector<int64_t> sensorAt =
      sensor ? SensorPixels(optics, pixels, w.xRes) : std::vector<int64_t>();
  // Only the pixels over the picture are drawn; white is 0 bits in line art and halftone.
  uint32_t from = 0, to = pixels;
  if (form != Form::kGray4) {
    while (from < to && columns[from] < 0) ++from;
    while (to > from && columns[to - 1] < 0) --to;
  }
  const bool bits = form == Form::kLineart || form == Form::kHalftone || form == Form::kGray4;
  const bool run = OneRun(columns, from, to);
  out->assign(size_t{w.bytesPerLine} * lines, bits ? uint8_t{0} : uint8_t{kWhite});
  std::vector<uint8_t> rgb(size_t{pixels} * 3);
  Bytes window(sensor ? w.bytesPerLine : 0, kWhite);  // a sensor's line in window order
  for (uint32_t y = 0; y < lines; ++y) {
    if (from == to ||
        (rows.Row(y, 0) < 0 && rows.Row(y, 1) < 0 && rows.Row(y, 2) < 0 && form != Form::kGray4))
      continue;
    uint8_t* line = sensor ? window.data() : out->data() + size_t{y} * w.bytesPerLine;
    LineRgb(picture, rows, y, columns, rgb.data(), from, to, run);
    if (form == Form::kColour24)
      memcpy(line + 3 * from, rgb.data(),
             std::min<size_t>(3 * size_t{to - from}, w.bytesPerLine - 3 * size_t{from}));
    else
      PutLine(form, rgb.data(), from, to, y, line);
    if (sensor)
      ToSensorOrder(optics, sensorAt, form == Form::kColour24 ? 3 : 1, window.data(), from, to,
                    out->data() + size_t{y} * w.bytesPerLine, w.bytesPerLine);
  }
  return true;
}

ZELK_PRIVATE_PIXELS void ScanSidePixels(const PaperPicture& picture, const WindowForm& w,
                                        const SideOptics& optics, uint32_t pixels, uint32_t lines,
                                        int components, Bytes* out) {
  const std::vector<int64_t> columns =
      ColumnOffsets(PictureIndexes(w.left, w.xRes, pixels, picture.dpi, picture.width));
  const SideRows rows = RowsOf(picture, w, optics, lines);
  out->assign(size_t{pixels} * lines * components, 0);
  std::vector<uint8_t> rgb(size_t{pixels} * 3);
  const bool run = OneRun(columns, 0, pixels);
  for (uint32_t y = 0; y < lines; ++y) {
    LineRgb(picture, rows, y, columns, rgb.data(), 0, pixels, run);
    uint8_t* line = out->data() + size_t{y} * pixels * components;
    if (components == 3) {
      memcpy(line, rgb.data(), rgb.size());
      continue;
    }
    for (uint32_t x = 0; x < pixels; ++x) line[x] = PictureGray(&rgb[3 * x]);
  }
}

}  // namespace usbsim
