// The simulated document feeder: sheets taken by START SCAN, their generated pages (the byte
// pattern of SimPagePattern.h, demo pages, or JPEG streams written with libjpeg-turbo), the end-of-page,
// continuous and several-page-end conditions of the image READs, and the paper and skew answers.
#include "SimFeeder.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "AnnexKTables.h"
#include "SimDemoPages.h"
#include "SimPagePattern.h"
#include "SimPaper.h"
#include "SyntheticPage.h"

namespace usbsim {

namespace {

enum : int { kSimplex = -1 };

// Bytes per line and lines of the last SET WINDOW, read in the personality's window form; false
// without one.
bool WindowGeometry(const Device& d, uint32_t* bytesPerLine, uint32_t* lines) {
  const WindowForm w = DeviceWindowForm(d);
  if (!w.valid) return false;
  *bytesPerLine = w.bytesPerLine;
  *lines = w.lines;
  return true;
}

long PageValue(const Device& d, long number, const char* what, long otherwise) {
  auto it = d.values.find("page." + std::to_string(number) + "." + what);
  return it == d.values.end() ? otherwise : it->second;
}

// The duplex scheme the sheet under scan travels in: the feeder's, for a duplex request (or a
// window without resolutions); a simplex, rear-side or flatbed request gets one side.
int DuplexMode(const Device& d) {
  const WindowForm w = DeviceWindowForm(d);
  if (w.Paper() && !w.duplex) return kSimplex;
  return FeederDuplexScheme(d);
}

// A rear-side request (window byte 57 bit 3 without the duplex bit): the one side sent is the rear.
bool RearOnly(const Device& d) {
  const WindowForm w = DeviceWindowForm(d);
  return w.Paper() && w.rear && !w.duplex;
}

bool Interleaved(const Device& d) { return DuplexMode(d) >= 1 && DuplexMode(d) <= 3; }
bool SuccessivePages(const Device& d) { return DuplexMode(d) == 4 || DuplexMode(d) == 5; }
// Pages follow each other under one START SCAN: continuous scan, or several page ends per block.
bool StreamOfPages(const Device& d) {
  return d.Value("feeder.continuous") != 0 || d.Value("feeder.multiple_eop") != 0;
}

// A gray (1 component) or colour (3) JPEG image of the side's pattern, or of `picture` (packed
// rows) when one is given, with the scanner's quantisation tables (luminance, then chrominance,
// 64 bytes each in natural order).
Bytes EncodeJpeg(long number, int side, uint32_t width, uint32_t height, int components, const Bytes& tables,
                 const Bytes* picture = nullptr) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  unsigned int table[64];
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < 64; ++i) table[i] = tables[64 * t + i];
    jpeg_add_quant_table(&c, t, table, 100, TRUE);
  }
  jpeg_start_compress(&c, TRUE);
  const uint64_t stride = uint64_t(width) * components;
  std::vector<uint8_t> row(stride);
  while (c.next_scanline < c.image_height) {
    for (uint64_t x = 0; x < stride; ++x) {
      const uint64_t i = c.next_scanline * stride + x;
      row[x] = picture ? (*picture)[i] : SimPageByte(number, side, i);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes stream(out, out + size);
  free(out);
  return stream;
}

// "page.K.damage": a run of 32 0xFF bytes from that offset on, which no Huffman code matches,
// kept short of the stream's end marker.
void DamageStream(long offset, Bytes* stream) {
  if (offset <= 0) return;
  for (size_t i = static_cast<size_t>(offset); i < static_cast<size_t>(offset) + 32 && i + 2 < stream->size();
       ++i)
    (*stream)[i] = 0xFF;
}

using KeptPictures = std::map<std::tuple<long, Bytes, size_t>, Bytes>;

// One demo side: taken from `kept` when it holds that page at this window, else drawn.
bool DemoSide(const Device& d, uint32_t bytesPerLine, uint32_t lines, long page, KeptPictures* kept,
              Bytes* out) {
  if (kept) {
    auto it = kept->find(std::make_tuple(page, d.window, size_t{bytesPerLine} * lines));
    if (it != kept->end()) {
      out->swap(it->second);
      kept->erase(it);
      return true;
    }
  }
  const WindowForm w = DeviceWindowForm(d);
  return w.valid && DemoPageSide(w.composition, w.bits, bytesPerLine, lines, page, out);
}

// Demo pages ("feeder.demo"): each side is a page of the shared demo generator, numbered by sheet
// and side; false (and no picture) when the window has a form it does not draw.
bool MakeDemoSides(const Device& d, long number, uint32_t bytesPerLine, uint32_t lines, SheetImage* s,
                   KeptPictures* kept) {
  const int sides = DuplexMode(d) == kSimplex ? 1 : 2;
  for (int side = 0; side < sides; ++side) {
    const long page = sides == 1 ? number : 2 * number - 1 + side;
    if (!DemoSide(d, bytesPerLine, lines, page, kept, &s->pictureSide[side])) {
      s->pictureSide[0].clear();
      s->pictureSide[1].clear();
      return false;
    }
    s->pictureNumber[side] = page;
    s->sideLength[side] = static_cast<uint32_t>(s->pictureSide[side].size());
  }
  s->pictureWindow = d.window;
  if (sides == 1) s->sideLength[1] = s->sideLength[0];
  return true;
}

// Everything besides the picture that a side's scan from paper depends on.
Bytes ScanKey(const Bytes& window, const SideOptics& o, uint32_t lines, int side) {
  Bytes key = window;
  auto put = [&key](uint64_t v) {
    for (int i = 0; i < 8; ++i) key.push_back(static_cast<uint8_t>(v >> 8 * i));
  };
  put(lines);
  put(static_cast<uint64_t>(side));
  put(static_cast<uint64_t>(o.topShift));
  for (uint32_t lag : o.channelLag) put(lag);
  put(static_cast<uint64_t>(o.sections));
  put(o.reverse);
  put(o.sectionPixels);
  for (int k = 0; k < 4; ++k)
    put(uint64_t{o.order[k]} | uint64_t{o.unusedLeft[k]} << 8 | uint64_t{o.unusedRight[k]} << 16);
  return key;
}

// One side scanned from paper: taken from the kept scans when they hold it, else scanned; the
// sheet notes what it was scanned from, so that it can be kept when the sheet is done.
bool PaperSide(const Device& d, const std::shared_ptr<const PaperPicture>& picture, const WindowForm& w,
               int side, uint32_t lines, std::map<std::pair<const PaperPicture*, Bytes>, KeptScan>* kept,
               SheetImage* s) {
  const SideOptics optics = SideOpticsOf(d, w, side);
  if (!kept) return ScanSide(*picture, w, optics, lines, &s->pictureSide[side]);
  Bytes key = ScanKey(d.window, optics, lines, side);
  auto it = kept->find({picture.get(), key});
  if (it != kept->end()) {
    s->pictureSide[side].swap(it->second.bytes);
    kept->erase(it);
  } else if (!ScanSide(*picture, w, optics, lines, &s->pictureSide[side])) {
    return false;
  }
  s->scanPicture[side] = picture;
  s->scanKey[side] = std::move(key);
  return true;
}

// Puts a finished sheet's drawn sides back for a later sheet that shows the same pages; paper
// sheets put back their scans with the pictures they show.
void KeepPictures(Device& d, SheetImage& s) {
  if (s.paper) {
    for (int side = 0; side < 2; ++side) {
      if (!s.scanPicture[side] || s.pictureSide[side].empty()) continue;
      KeptScan& k = d.keptScans[{s.scanPicture[side].get(), std::move(s.scanKey[side])}];
      k.picture = std::move(s.scanPicture[side]);
      k.bytes.swap(s.pictureSide[side]);
    }
    return;
  }
  KeptPictures* kept = &d.keptPictures;
  for (int side = 0; side < 2; ++side) {
    if (s.pictureSide[side].empty()) continue;
    const size_t length = s.pictureSide[side].size();
    (*kept)[std::make_tuple(s.pictureNumber[side], s.pictureWindow, length)].swap(s.pictureSide[side]);
  }
}

// The page number printed on a side: sheets of a duplex feeder carry pages 1, 2 on the first
// sheet, 3, 4 on the second; a simplex feeder's sheets are numbered 1, 2, ...
long SidePageNumber(const Device& d, long number, int side) {
  return FeederDuplexScheme(d) < 0 ? number : 2 * number - 1 + side;
}

// The sides a window scans: bit 0 the front, bit 1 the rear.
int RequestedSides(const WindowForm& w) {
  if (w.Flatbed()) return 1;
  return w.duplex ? 3 : w.rear ? 2 : 1;
}

// Sheet `number` scanned from paper at a window with resolutions: each side as many lines as the
// window asks for and the paper holds ("page.K.length" bytes when set), drawn from the side's
// picture in the window's form, or a JPEG stream of it when the window (or "feeder.jpeg") asks.
void MakePaperSheet(const Device& d, const WindowForm& w, long number, int sides, SheetImage* s,
                    std::map<std::pair<const PaperPicture*, Bytes>, KeptScan>* kept) {
  *s = SheetImage();
  s->number = number;
  s->paper = true;
  const long explicitLength = PageValue(d, number, "length", -1);
  const uint32_t lines = PaperSideLines(d, w, number);
  long components = d.Value("feeder.jpeg");
  if (w.Jpeg()) components = w.composition == 5 ? 3 : 1;
  s->jpeg = components == 1 || components == 3;
  for (int side = 0; side < 2; ++side) {
    if (!(sides & (1 << side))) continue;
    const std::shared_ptr<const PaperPicture> picture =
        SidePicture(d, number, SidePageNumber(d, number, side));
    if (s->jpeg) {
      s->width = w.bytesPerLine / static_cast<uint32_t>(components);
      s->height = lines;
      if (s->width == 0 || lines == 0) continue;
      Bytes pixels;
      if (picture)
        ScanSidePixels(*picture, w, SideOpticsOf(d, w, side), s->width, lines, static_cast<int>(components),
                       &pixels);
      s->jpegSide[side] = EncodeJpeg(number, side, s->width, lines, static_cast<int>(components),
                                     ScannerJpegTables(d), picture ? &pixels : nullptr);
      DamageStream(PageValue(d, number, "damage", 0), &s->jpegSide[side]);
      s->sideLength[side] = static_cast<uint32_t>(s->jpegSide[side].size());
      continue;
    }
    const uint32_t sideLines = explicitLength >= 0 && w.bytesPerLine
                                   ? static_cast<uint32_t>(explicitLength / w.bytesPerLine)
                                   : lines;
    if (picture && PaperSide(d, picture, w, side, sideLines, kept, s)) {
      s->sideLength[side] = static_cast<uint32_t>(s->pictureSide[side].size());
      continue;
    }
    s->pictureSide[side].clear();
    s->sideLength[side] =
        static_cast<uint32_t>(explicitLength >= 0 ? explicitLength : uint64_t{lines} * w.bytesPerLine);
  }
}

// Sheet `number` at the current window: "page.K.length" bytes a side (default lines x bytes per
// line), or in JPEG pages ("feeder.jpeg" 1 gray, 3 colour) each side's stream; from simulated
// paper when the window has resolutions (`sides` the sides to scan, 0: those the window asks).
// With `keep` (the device itself, under "feeder.keep_pages") kept sides serve the sheet.
bool MakeSheet(const Device& d, long number, SheetImage* s, Device* keep = nullptr, int sides = 0) {
  KeptPictures* kept = keep ? &keep->keptPictures : nullptr;
  uint32_t bytesPerLine = 0, lines = 0;
  if (!WindowGeometry(d, &bytesPerLine, &lines)) return false;
  const WindowForm w = DeviceWindowForm(d);
  if (w.Paper()) {
    MakePaperSheet(d, w, number, sides ? sides : RequestedSides(w), s, keep ? &keep->keptScans : nullptr);
    return true;
  }
  *s = SheetImage();
  s->number = number;
  long components = d.Value("feeder.jpeg");
  if (w.Jpeg()) components = w.composition == 5 ? 3 : 1;  // a byte-stream window that asks for JPEG
  if (components == 1 || components == 3) {
    s->jpeg = true;
    s->width = bytesPerLine / static_cast<uint32_t>(components);
    s->height = lines;
    const int sides = DuplexMode(d) == kSimplex ? 1 : 2;
    for (int side = 0; side < sides && s->width > 0 && lines > 0; ++side) {
      // With "feeder.demo" the stream holds the side's demo page, numbered as raw demo sides are.
      Bytes picture;
      if (d.Value("feeder.demo") != 0)
        picture =
            MakeDemoPage(static_cast<int>(s->width), static_cast<int>(lines), static_cast<int>(components),
                         static_cast<uint32_t>(sides == 1 ? number : 2 * number - 1 + side));
      s->jpegSide[side] = EncodeJpeg(number, side, s->width, lines, static_cast<int>(components),
                                     ScannerJpegTables(d), picture.empty() ? nullptr : &picture);
      DamageStream(PageValue(d, number, "damage", 0), &s->jpegSide[side]);
      s->sideLength[side] = static_cast<uint32_t>(s->jpegSide[side].size());
    }
    return true;
  }
  const long length = PageValue(d, number, "length", long(bytesPerLine) * lines);
  // A demo side is drawn in whole lines of the side's length, so that a scanner whose window
  // counts the lines of both sides (an interleaved duplex window) sends pages of one side's height.
  if (d.Value("feeder.demo") != 0 && length > 0 &&
      MakeDemoSides(d, number, bytesPerLine, static_cast<uint32_t>(length / bytesPerLine), s, kept))
    return true;
  s->sideLength[0] = s->sideLength[1] = static_cast<uint32_t>(length < 0 ? 0 : length);
  return true;
}

uint8_t SideByte(const SheetImage& s, int side, uint64_t i) {
  if (s.jpeg) return i < s.jpegSide[side].size() ? s.jpegSide[side][i] : 0;
  if (!s.pictureSide[side].empty()) return i < s.pictureSide[side].size() ? s.pictureSide[side][i] : 0;
  return SimPageByte(s.number, side, i);
}

// The interleaved stream of duplex modes 1 to 3: steps of one unit of each side, the rear unit
// first with "feeder.swap"; a short last step of r bytes a side has the rear part right after the
// front part (modes 1 and 2) or one whole unit after the step's start (mode 3, zero filler).
struct Interleave {
  uint64_t unit, steps, rest, full, total;
  int first, mode;
};

Interleave InterleaveOf(const Device& d, const SheetImage& s) {
  Interleave v;
  v.unit = FeederInterleaveUnit(d);
  v.mode = DuplexMode(d);
  v.first = d.Value("feeder.swap") != 0 ? 1 : 0;
  v.steps = s.sideLength[0] / v.unit;
  v.rest = s.sideLength[0] % v.unit;
  v.full = v.steps * 2 * v.unit;
  v.total = v.full + (v.rest == 0 ? 0 : v.mode == 3 ? v.unit + v.rest : 2 * v.rest);
  return v;
}

uint8_t InterleavedByte(const Interleave& v, const SheetImage& s, uint64_t p) {
  if (p < v.full) {
    uint64_t q = p % (2 * v.unit);
    return SideByte(s, q < v.unit ? v.first : 1 - v.first, (p / (2 * v.unit)) * v.unit + q % v.unit);
  }
  const uint64_t q = p - v.full, base = v.steps * v.unit, gap = v.mode == 3 ? v.unit : v.rest;
  if (q < v.rest) return SideByte(s, v.first, base + q);
  if (q < gap) return 0;
  return q < gap + v.rest ? SideByte(s, 1 - v.first, base + q - gap) : 0;
}

// The stream the next image READ takes from: its index in `offset`, its length, its bytes.
struct Stream {
  int index = 0;
  uint64_t length = 0;
  bool last = true;  // the sheet's data ends with this stream
  bool interleaved = false;
  Interleave layout{};
};

Stream CurrentStream(Device& d) {
  FeederState& f = d.feeder;
  Stream s;
  if (Interleaved(d)) {
    s.interleaved = true;
    s.layout = InterleaveOf(d, f.sheet);
    s.length = s.layout.total;
    return s;
  }
  if (DuplexMode(d) == 0) {
    s.index = static_cast<int>(f.reads % 2);
    s.last = s.index == 1;
  } else if (DuplexMode(d) == kSimplex) {
    s.index = RearOnly(d) ? 1 : 0;
  } else if (SuccessivePages(d)) {
    if (f.side == 0 && f.offset[0] >= f.sheet.sideLength[0]) f.side = 1;
    s.index = f.side;
    s.last = f.side == 1;
  }
  s.length = f.sheet.sideLength[s.index];
  return s;
}

// Bytes [i, i + n) of one side into `out`: a block copy from a drawn or JPEG side, byte by byte
// for the pattern, zeros past the side's bytes.
void CopySide(const SheetImage& s, int side, uint64_t i, uint64_t n, uint8_t* out) {
  const Bytes& held = s.jpeg ? s.jpegSide[side] : s.pictureSide[side];
  if (!s.jpeg && held.empty()) {
    for (uint64_t k = 0; k < n; ++k) out[k] = SimPageByte(s.number, side, i + k);
    return;
  }
  const uint64_t have = i < held.size() ? std::min<uint64_t>(n, held.size() - i) : 0;
  if (have) memcpy(out, held.data() + i, have);
  if (have < n) memset(out + have, 0, n - have);
}

// Bytes [p, p + n) of a stream into `out`, a unit's run at a time: the layout of InterleavedByte
// and the bytes of SideByte, without a call per byte (a page is tens of megabytes).
void CopyStream(const Device& d, const Stream& s, uint64_t p, uint64_t n, uint8_t* out) {
  const SheetImage& sheet = d.feeder.sheet;
  if (!s.interleaved) return CopySide(sheet, s.index, p, n, out);
  const Interleave& v = s.layout;
  while (n > 0 && p < v.full) {
    const uint64_t q = p % (2 * v.unit), inUnit = q % v.unit;
    const uint64_t run = std::min<uint64_t>(n, v.unit - inUnit);
    CopySide(sheet, q < v.unit ? v.first : 1 - v.first, (p / (2 * v.unit)) * v.unit + inUnit, run, out);
    p += run, n -= run, out += run;
  }
  for (uint64_t k = 0; k < n; ++k) out[k] = InterleavedByte(v, sheet, p + k);
}

// The bytes of [p, p + n) of a stream that its READ counts as valid: all of them, except that in
// mode 3 the filler between a short last step's front and rear parts is sent but not counted, so
// the step counts twice its bytes a side.
uint64_t CountedBytes(const Stream& s, uint64_t p, uint64_t n) {
  const Interleave& v = s.layout;
  if (!s.interleaved || v.mode != 3 || v.rest == 0) return n;
  const uint64_t from = std::max(p, v.full + v.rest), to = std::min(p + n, v.full + v.unit);
  return to > from ? n - (to - from) : n;
}

bool TakeSheet(Device& d) {
  FeederState& f = d.feeder;
  if (f.left <= 0) return false;
  Device* kept = d.Value("feeder.keep_pages") != 0 ? &d : nullptr;
  if (kept) KeepPictures(d, f.sheet);
  SheetImage next;
  if (!MakeSheet(d, f.taken + 1, &next, kept)) next.number = f.taken + 1;
  ++f.taken;
  --f.left;
  f.sheet = std::move(next);
  f.active = true;
  f.side = 0;
  f.reads = 0;
  f.offset[0] = f.offset[1] = 0;
  return true;
}

// "feeder.r2", the R2 end-of-page style: the rest of the block that ended a sheet carries the next
// sheet's first bytes, right after the valid ones; that sheet is taken now, and the next START
// SCAN goes on with it (simplex and interleaved duplex; the other layouts end their pages alone).
void CarryNextSheet(Device& d, Bytes& data, uint32_t valid) {
  FeederState& f = d.feeder;
  if (DuplexMode(d) == 0 || SuccessivePages(d) || !TakeSheet(d)) return;
  f.carried = true;
  const Stream next = CurrentStream(d);
  const uint64_t take = std::min<uint64_t>(next.length, data.size() - valid);
  CopyStream(d, next, 0, take, data.data() + valid);
  f.offset[next.index] = take;
}

void PutBE(uint8_t* p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

Sense ConditionSense(uint8_t ascq, uint32_t info) {
  Sense s;
  s.set = true;
  s.bytes[0] = 0x70;
  s.bytes[7] = kSenseLength - 8;
  s.bytes[12] = 0x80;
  s.bytes[13] = ascq;
  PutBE(s.bytes + 3, info, 4);
  return s;
}

// End of page (0x8004) after `valid` bytes; JPEG pages add the image's width, height and size.
Sense EndOfPageSense(const SheetImage& s, int side) {
  Sense sense = ConditionSense(0x04, 0);
  if (s.jpeg) {
    PutBE(sense.bytes + 22, s.width, 3);
    PutBE(sense.bytes + 25, s.height, 3);
    PutBE(sense.bytes + 28, s.jpegSide[side].size(), 4);
  }
  return sense;
}

Sense WithInfo(Sense s, uint32_t info) {
  PutBE(s.bytes + 3, info, 4);
  return s;
}

// Fills `data` from `pos` on with the streams of the following sheets (continuous scan and
// several page ends per block); returns the block offsets at which sheets ended.
std::vector<uint32_t> FillStreamOfPages(Device& d, Bytes& data, uint32_t pos, std::vector<long>* sheets,
                                        Stream* s) {
  FeederState& f = d.feeder;
  const uint32_t n = static_cast<uint32_t>(data.size());
  std::vector<uint32_t> ends;
  while (f.offset[s->index] >= s->length) {
    ends.push_back(pos);
    sheets->push_back(f.sheet.number);
    f.finishedSheet = f.sheet.number;
    if (pos >= n || !TakeSheet(d)) break;
    *s = CurrentStream(d);
    uint64_t take = s->length < n - pos ? s->length : n - pos;
    CopyStream(d, *s, 0, take, data.data() + pos);
    f.offset[s->index] = take;
    pos += static_cast<uint32_t>(take);
  }
  return ends;
}

// Several page ends in one block: 0x800C (or 0x800B, each value twice) and the list that READ
// 0x42 answers: the block offsets of the ends inside it, 0xFF008005 before the end of a sheet
// with "page.K.multifeed", then 0.
void QueueEndList(Device& d, const std::vector<uint32_t>& ends, const std::vector<long>& sheets, uint32_t n,
                  FeederReply* r) {
  const long ascq = d.Value("feeder.multiple_eop");
  Bytes list;
  auto put = [&list](uint32_t v) {
    uint8_t b[4];
    PutBE(b, v, 4);
    list.insert(list.end(), b, b + 4);
  };
  for (size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] >= n) continue;
    if (PageValue(d, sheets[i], "multifeed", 0) != 0) put(0xFF008005u);
    put(ends[i]);
    if (ascq == 0x0B) put(ends[i]);
  }
  if (list.empty()) return;
  put(0);
  d.lists[0x42] = list;
  r->check = true;
  r->sense = ConditionSense(static_cast<uint8_t>(ascq), 0);
}

}  // namespace

Bytes ScannerJpegTables(const Device& d) {
  static const Bytes kAnnexK = AnnexKTables();
  const WindowForm w = DeviceWindowForm(d);
  // "feeder.jpeg" pages keep quality 75 whatever the window asks.
  const uint8_t argument = d.Value("feeder.jpeg") != 0 ? 75 : w.valid ? w.compressionArgument : 0;
  auto sent = d.generators.find("jpeg.tables");
  if (argument >= 128 && argument <= 131)
    return sent != d.generators.end() && sent->second.size() >= 128
               ? Bytes(sent->second.begin(), sent->second.begin() + 128)
               : kAnnexK;
  // A quality of 1 to 100 scales the tables as the common encoders do; 0 asks for the default, 75.
  const int quality = argument >= 1 && argument <= 100 ? argument : 75;
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  Bytes tables(128);
  for (int i = 0; i < 128; ++i)
    tables[i] = static_cast<uint8_t>(std::min(255, std::max(1, (kAnnexK[i] * scale + 50) / 100)));
  return tables;
}

void FeederLoad(Device& d, long pages) {
  if (d.Value("feeder.keep_pages") != 0) KeepPictures(d, d.feeder.sheet);
  d.feeder = FeederState();
  d.feeder.loaded = true;
  d.feeder.left = pages < 0 ? 0 : pages;
}

bool FeederStartScan(Device& d) {
  if (DeviceWindowForm(d).Flatbed()) {
    // The flatbed holds a sheet of its own, the picture of the first sheet; the feeder stays.
    FeederState& f = d.feeder;
    SheetImage sheet;
    if (!MakeSheet(d, 1, &sheet)) sheet.number = 1;
    f.sheet = std::move(sheet);
    f.active = true;
    f.carried = false;
    f.side = 0;
    f.reads = 0;
    f.offset[0] = f.offset[1] = 0;
    return true;
  }
  if (!d.feeder.carried) return TakeSheet(d);
  d.feeder.carried = false;
  return true;
}

uint8_t FeederPaper(const Device& d) {
  const FeederState& f = d.feeder;
  if (f.left > 0 || f.carried) return 1;
  // In a stream of pages the sheet under scan still counts while its data has not ended.
  return StreamOfPages(d) && f.active && f.finishedSheet != f.sheet.number ? 1 : 0;
}

FeederReply FeederRead(Device& d, uint32_t length) {
  FeederReply r;
  FeederState& f = d.feeder;
  if (!f.active) {
    r.check = true;
    r.sense = ConditionSense(0x03, 0);  // no paper
    return r;
  }
  Stream s = CurrentStream(d);
  if (StreamOfPages(d) && f.offset[s.index] >= s.length && f.finishedSheet == f.sheet.number && TakeSheet(d))
    s = CurrentStream(d);
  ++f.reads;
  r.data.assign(length, 0);
  const uint64_t at = f.offset[s.index];
  const uint64_t left = s.length > at ? s.length - at : 0;
  const uint32_t valid = static_cast<uint32_t>(left < length ? left : length);
  CopyStream(d, s, at, valid, r.data.data());
  f.offset[s.index] = at + valid;
  const Sense endOfPage = EndOfPageSense(f.sheet, s.index);  // before a next sheet replaces it
  if (StreamOfPages(d)) {
    std::vector<long> sheets;
    std::vector<uint32_t> ends = FillStreamOfPages(d, r.data, valid, &sheets, &s);
    if (d.Value("feeder.multiple_eop") != 0) QueueEndList(d, ends, sheets, length, &r);
    if (!r.check && !ends.empty()) {
      r.check = true;
      r.sense = WithInfo(endOfPage, ends[0]);
    }
    return r;
  }
  if (f.offset[s.index] >= s.length && s.last) f.finishedSheet = f.sheet.number;
  if (valid < length) {
    f.offset[s.index] = s.length;
    r.check = true;
    r.sense = WithInfo(endOfPage, static_cast<uint32_t>(CountedBytes(s, at, valid)));
    if (d.Value("feeder.r2") != 0) CarryNextSheet(d, r.data, valid);
  }
  return r;
}

uint64_t FeederInterleaveUnit(const Device& d) {
  uint32_t bytesPerLine = 0, lines = 0;
  WindowGeometry(d, &bytesPerLine, &lines);
  const long unit = d.Value("feeder.unit") > 0 ? d.Value("feeder.unit") : bytesPerLine;
  return unit > 0 ? static_cast<uint64_t>(unit) : 1;
}

uint32_t FeederInterleaveUnitLines(const Device& d) {
  uint32_t bytesPerLine = 0, lines = 0;
  if (!WindowGeometry(d, &bytesPerLine, &lines) || bytesPerLine == 0) return 1;
  const uint64_t whole = FeederInterleaveUnit(d) / bytesPerLine;
  return whole == 0 ? 1 : whole > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(whole);
}

Bytes FeederSkewAngle(const Device& d) {
  const long number = d.feeder.finishedSheet ? d.feeder.finishedSheet : d.feeder.sheet.number;
  const long angle = PageValue(d, number, "skew_angle", number);
  return Bytes{static_cast<uint8_t>(angle >> 8), static_cast<uint8_t>(angle)};
}

bool FeederPageBytes(const Device& d, long number, int side, Bytes* out) {
  SheetImage s;
  if (!MakeSheet(d, number, &s, nullptr, side == 2 ? 0 : 1 << side)) return false;
  out->clear();
  if (side == 2 && Interleaved(d)) {
    const Interleave v = InterleaveOf(d, s);
    for (uint64_t p = 0; p < v.total; ++p) out->push_back(InterleavedByte(v, s, p));
    return true;
  }
  const int first = side == 1 || (side == 2 && RearOnly(d)) ? 1 : 0;
  const int last = side == 2 && SuccessivePages(d) ? 1 : first;
  for (int k = first; k <= last; ++k)
    for (uint64_t i = 0; i < s.sideLength[k]; ++i) out->push_back(SideByte(s, k, i));
  return true;
}

}  // namespace usbsim
