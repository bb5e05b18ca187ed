// The JPEG page crop and re-encoding: a page given whole is decoded, cropped and deskewed by the
// crop engine's exports and encoded again (or, when it is very long or memory is short, cut by the
// projection crop); a page held in a slot is handed out whole or strip by strip.
#include <cstring>

#include "JPGCommon.h"
#include "JPGJpegLib.h"
#include "JPGPXJpegCrop.h"
#include "JPGZELKJpegCrop.h"
#include "PixtrelArea.h"
#include "PixtrelExports.h"

int32_t jpgCropSkipLines[2][kJPGCropMaxId + 1] = {};

namespace {

// The codec exports count their stream sizes in an unsigned long.
template <MSGOut (*Export)(const uint8_t*, uint8_t**, NIDATA*, unsigned long*, int32_t*)>
MSGOut CallCodecExport(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, uint32_t* pulSize,
                       int32_t* pStatus) {
  unsigned long size = pulSize ? *pulSize : 0;
  const MSGOut result = Export(pSrc, ppDes, pNi, pulSize ? &size : nullptr, pStatus);
  if (pulSize) *pulSize = static_cast<uint32_t>(size);
  return result;
}

// The crop engine's exports are not in the library yet.
MSGOut PageCallMissing(const uint8_t*, uint8_t**, NIDATA*, void*, int32_t* pStatus) {
  if (pStatus) *pStatus = SS_MODEUNSUPPORTED;
  return ERR_NOTSUPPORT;
}
MSGOut ContCallMissing(const uint8_t*, uint8_t**, NIDATA*, float*, int32_t* pStatus, int32_t*) {
  if (pStatus) *pStatus = SS_MODEUNSUPPORTED;
  return ERR_NOTSUPPORT;
}
MSGOut ContImageCallMissing(const uint8_t*, uint8_t**, NIDATA*, const uint8_t*, int32_t* pStatus, int32_t) {
  if (pStatus) *pStatus = SS_MODEUNSUPPORTED;
  return ERR_NOTSUPPORT;
}

}  // namespace

JPGCropCalls jpgCropDefaultCalls() {
  return {CallCodecExport<JpegDecoder>,
          CallCodecExport<JpegEncoder>,
          PageCallMissing,
          ContCallMissing,
          ContImageCallMissing,
          PageCallMissing};
}

JPGCropCalls gJPGCropCalls = jpgCropDefaultCalls();

namespace {

constexpr uint32_t kLogPage = 0x80000003u;
constexpr uint8_t kJpegBit = 0x80;
constexpr double kProjectionFromInches = 42.0;
constexpr int32_t kWholeDeskewLines = 32768;

struct Outcome {
  int32_t result, status;
};

Outcome Logged(Outcome o) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!! Out=%d, Status=%d\n", PX_WHERE, o.result, o.status);
  return o;
}

// ---- Layouts ----

// Bits and channel sequence of an image.
struct Layout {
  int32_t bits = 8, sequence = 0;
  int32_t Bytes() const { return bits / 8; }
  // The offsets of R, G, B (all 0 for gray); false when one lies outside the pixel.
  bool Order(int32_t* order) const {
    order[0] = order[1] = order[2] = order[3] = 0;
    if (bits == 8) return true;
    if (jpgGetRGBChannelSequence(Bytes(), sequence, order) != JPGMsg_Ok) return false;
    return order[0] < Bytes() && order[1] < Bytes() && order[2] < Bytes();
  }
};

// The output kind that names a layout: 2 gray, 4 RGB, 8 a 4-byte pixel with R first, 16 XRGB.
uint8_t KindOf(const Layout& l) {
  if (l.bits == 8) return 2;
  if (l.bits == 24) return 4;
  return l.sequence == 5 ? 16 : 8;
}

int64_t LineLength(const Layout& l, int32_t width) { return (static_cast<int64_t>(l.bits) * width + 7) / 8; }

// Copies or converts `lines` lines of `width` pixels. In one buffer (the same start) lines go forward
// when the target's lines are not longer, else backward, and each line is converted from a copy of
// it; a source that overlaps the target elsewhere is copied whole first.
bool ConvertLines(const uint8_t* src, int64_t srcLine, const Layout& in, uint8_t* dst, int64_t dstLine,
                  const Layout& out, int32_t width, int32_t lines) {
  int32_t io[4], oo[4];
  if (!in.Order(io) || !out.Order(oo)) return false;
  if (lines < 1) return true;
  const bool same = out.bits == in.bits && (out.bits == 8 || out.sequence == in.sequence);
  const int64_t tight = LineLength(in, width);
  const int64_t copyBytes = tight < srcLine ? tight : srcLine;
  const uintptr_t s0 = reinterpret_cast<uintptr_t>(src), d0 = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t sEnd = s0 + static_cast<uintptr_t>((lines - 1) * srcLine + copyBytes);
  const uintptr_t dEnd = d0 + static_cast<uintptr_t>((lines - 1) * dstLine + LineLength(out, width));
  const bool overlap = s0 < dEnd && d0 < sEnd;
  uint8_t* whole = nullptr;
  if (overlap && s0 != d0) {
    const uint64_t bytes = sEnd - s0;
    whole = static_cast<uint8_t*>(jpgSysAlloc(bytes));
    if (!whole) return false;
    memcpy(whole, src, static_cast<size_t>(bytes));
    src = whole;
  }
  uint8_t* scratch = nullptr;
  if (overlap && s0 == d0 && !same) {
    scratch = static_cast<uint8_t*>(jpgSysAlloc(static_cast<uint64_t>(tight)));
    if (!scratch) return false;
  }
  const bool backward = dstLine > srcLine;
  const int32_t ib = in.Bytes(), ob = out.Bytes(), spare = 6 - oo[0] - oo[1] - oo[2];
  for (int32_t k = 0; k < lines; ++k) {
    const int32_t y = backward ? lines - 1 - k : k;
    const uint8_t* s = src + y * srcLine;
    uint8_t* d = dst + y * dstLine;
    if (same) {
      if (d != s) memmove(d, s, static_cast<size_t>(copyBytes));
      continue;
    }
    if (scratch) {
      memcpy(scratch, s, static_cast<size_t>(tight));
      s = scratch;
    }
    for (int32_t x = 0; x < width; ++x, s += ib, d += ob) {
      const uint8_t r = s[io[0]], g = s[io[1]], b = s[io[2]];
      if (ob == 4) d[spare] = 0;
      d[oo[0]] = r, d[oo[1]] = g, d[oo[2]] = b;
    }
  }
  jpgSysFree(scratch);
  jpgSysFree(whole);
  return true;
}

// ---- The page crop of a page given whole ----

struct PageCrop {
  // The call.
  int32_t contScan = 0, directJpeg = 0;
  const uint8_t* src = nullptr;
  uint32_t size = 0;
  const uint8_t* request = nullptr;
  uint32_t requestSize = 0;
  int32_t requestLines = 0;
  bool requestJpeg = false;
  uint8_t** pDes = nullptr;
  uint32_t* pulSize = nullptr;
  NIDATA* ni = nullptr;
  // The page and the output.
  bool inJpeg = false, outJpeg = false, pending = false;
  Layout in, out;
  int32_t width = 0, height = 0, xRes = 0, yRes = 0;
  int64_t srcLine = 0;
  uint8_t quality = 0, kind = 0, id = 0;
  int32_t side = 0;
  // What the call frees.
  uint8_t* decoded = nullptr;  // the decoded page (SysAllocMemory)
  uint8_t* target = nullptr;   // a crop output of the engine (AllocMemory) or of our own (SysAllocMemory)
  bool targetOwn = false;
  ~PageCrop() {
    jpgSysFree(decoded);
    if (targetOwn)
      jpgSysFree(target);
    else
      FreeMemory(target);
  }
};

// The side of a page: rear for ScanType 3, and for ScanType 2 on even pages.
int32_t SideOf(const NIInImage& in) {
  return in.ScanType == 3 || (in.ScanType == 2 && in.CurPages % 2 == 0) ? 1 : 0;
}

// The channel sequence that a raw page's scan mode names.
int32_t SequenceOfMode(uint8_t scanMode) {
  const int32_t mode = scanMode & 0x7F;
  if (mode == 8) return 2;
  if (mode == 16) return 5;
  return 1;
}

Outcome ReadJpegInput(PageCrop& c) {
  NIDATA& ni = *c.ni;
  if (c.size == 0 || (c.contScan && c.request && c.requestSize == 0)) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: ulSrcJFIFSize=%u\n", PX_WHERE, c.size);
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  }
  int32_t bits = 0, status = 0;
  const int32_t result = jpgGetJFIFImageInfo(c.src, c.size, &bits, &c.width, &c.height, &c.xRes, &c.yRes,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, &status);
  if (result != 0) return Logged({result, status});
  if (bits != 8 && bits != 24) return Logged({ERR_NOTSUPPORT, SS_NOTSUPPORT});
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.ScanMode = static_cast<uint8_t>((ni.InImage.ScanMode & kJpegBit) | (bits == 8 ? 2 : 4));
  ni.InImage.Channels = static_cast<uint8_t>(bits / 8);
  ni.InImage.XOffset = ni.InImage.YOffset = 0;
  ni.InImage.Pixel = c.width, ni.InImage.Line = c.height;
  ni.InImage.XRes = static_cast<uint16_t>(c.xRes), ni.InImage.YRes = static_cast<uint16_t>(c.yRes);
  c.in = {bits, bits == 8 ? 0 : 1};
  c.srcLine = LineLength(c.in, c.width);
  return {0, SS_SUCCESS};
}

// A raw page starts at the origin of its area; the engines then see offsets 0 (put back at the end).
Outcome ReadRawInput(PageCrop& c) {
  NIInImage& in = c.ni->InImage;
  const int32_t bits = in.BitsPerPixel;
  if ((in.ScanMode & 7) == 1 || (bits != 8 && bits != 24 && bits != 32)) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Unsupport: ScanMode=%d\n", PX_WHERE, in.ScanMode);
    return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
  }
  c.in = {bits, bits == 8 ? 0 : SequenceOfMode(in.ScanMode)};
  c.width = in.Pixel, c.height = in.Line, c.xRes = in.XRes, c.yRes = in.YRes;
  const PXSourceArea area = PXLocateSource(c.src, in);
  int32_t order[4];
  if (c.width < 1 || c.height < 1 || area.stride > INT32_MAX || !c.in.Order(order))
    return Logged({ERR_BADVALUE, SS_ILLEGALDATA});
  c.src = area.origin;
  c.srcLine = area.stride;
  return {0, SS_SUCCESS};
}

// The output: JPEG (kind 2 gray or 4 RGB) by the compression of the input's kind, else raw in the
// kind OutMode names (another kind keeps the input's layout). The kind goes into OutMode.
Outcome ChooseOutput(PageCrop& c) {
  NIDATA& ni = *c.ni;
  const int32_t kind = ni.OutImage.OutMode & 0x7F;
  if (c.in.bits == 8) {
    c.out = {8, 0};
  } else if (kind == 8) {
    c.out = {32, 2};
  } else if (kind == 16) {
    c.out = {32, 5};
  } else if (kind == 4) {
    c.out = {24, 1};
  } else {
    c.out = c.in;
  }
  if (c.in.bits == 8 && ni.OutImage.Gray.Compression == 2) {
    c.outJpeg = true, c.quality = ni.OutImage.Gray.JpegQuality;
  } else if (c.in.bits != 8 && ni.OutImage.Color.Compression == 2) {
    c.outJpeg = true, c.quality = ni.OutImage.Color.JpegQuality, c.out = {24, 1};
  }
  if (c.outJpeg && !c.pulSize) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad pointer: pulDesJFIFSize=%p\n", PX_WHERE,
            static_cast<void*>(c.pulSize));
    return {ERR_BADVALUE, SS_NULLPOINTER};
  }
  int32_t order[4];
  if (!c.out.Order(order)) return Logged({ERR_NOTSUPPORT, SS_MODEUNSUPPORTED});
  c.kind = KindOf(c.out);
  ni.OutImage.OutMode = static_cast<uint16_t>((ni.OutImage.OutMode & ~0x7F) | c.kind);
  return {0, SS_SUCCESS};
}

// A block for raw output lines: *pDes when it holds one, else a new one for the host.
Outcome TakeOutputBlock(PageCrop& c, int64_t bytes) {
  if (*c.pDes) return {0, SS_SUCCESS};
  *c.pDes = static_cast<uint8_t*>(jpgAllocOutput(static_cast<uint64_t>(bytes)));
  if (*c.pDes) return {0, SS_SUCCESS};
  JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory. Size=%u\n", PX_WHERE, static_cast<uint32_t>(bytes));
  return {ERR_LOWMEMORY, SS_LOWMEMORY};
}

// Step 6: no crop and no change of form. Returns true when the page was handled.
bool PlainCopy(PageCrop& c, Outcome* o) {
  NIDATA& ni = *c.ni;
  if (ni.CropFlags != 0 || ni.MultiCropMode != 0 || c.inJpeg != c.outJpeg) return false;
  if (c.inJpeg && !c.directJpeg) return false;
  ni.OutImage.ImageWidth = c.width, ni.OutImage.ImageHeight = c.height;
  if (c.inJpeg) {
    ni.InImage.BytesPerLine = static_cast<int32_t>(c.srcLine);
    *o = TakeOutputBlock(c, c.size);
    if (o->result != 0) return true;
    if (*c.pDes != c.src) memcpy(*c.pDes, c.src, c.size);
    ni.OutImage.OutMode |= kJpegBit;
    *c.pulSize = c.size;
    return true;
  }
  const int64_t outLine = LineLength(c.out, c.width);
  *o = TakeOutputBlock(c, outLine * c.height);
  if (o->result != 0) return true;
  if (!ConvertLines(c.src, c.srcLine, c.in, *c.pDes, outLine, c.out, c.width, c.height))
    *o = {ERR_LOWMEMORY, SS_LOWMEMORY};
  return true;
}

// Step 8: a JPEG page decoded whole into a block of its own (or, when the page needs neither crop
// nor conversion, straight into the output block). Memory running short marks the page for the
// projection crop.
Outcome DecodePage(PageCrop& c, uint8_t** into) {
  NIDATA& ni = *c.ni;
  const uint64_t bytes = static_cast<uint64_t>(c.height) * static_cast<uint64_t>(c.srcLine);
  if (!*into) *into = static_cast<uint8_t*>(into == c.pDes ? jpgAllocOutput(bytes) : jpgSysAlloc(bytes));
  if (!*into) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory. Size=%u\n", PX_WHERE, static_cast<uint32_t>(bytes));
    c.pending = true;
    return {0, SS_SUCCESS};
  }
  const uint16_t outMode = ni.OutImage.OutMode, posY = ni.Jpeg.PosY, lines = ni.Jpeg.JPEGDecodeLines;
  ni.OutImage.OutMode = static_cast<uint16_t>((outMode & ~0x7F) | (c.in.bits == 8 ? 2 : 4));
  // The decoder takes a codec slot of its own and decodes the whole page.
  ni.Jpeg.ImageId = 0, ni.Jpeg.PosY = 0, ni.Jpeg.JPEGDecodeLines = 0;
  uint32_t size = c.size;
  int32_t status = 0;
  const MSGOut result = gJPGCropCalls.JpegDecoder(c.src, into, &ni, &size, &status);
  ni.OutImage.OutMode = outMode, ni.Jpeg.PosY = posY, ni.Jpeg.JPEGDecodeLines = lines, ni.Jpeg.ImageId = c.id;
  if (result == ERR_LOWMEMORY) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory.\n", PX_WHERE);
    c.pending = true;
    return {0, SS_SUCCESS};
  }
  if (result != 0) return Logged({result, status});
  if (ni.InImage.Pixel != c.width || ni.InImage.Line != c.height || ni.InImage.BytesPerLine != c.srcLine)
    return Logged({ERR_DATAERROR, SS_ILLEGALDATA});
  return {0, SS_SUCCESS};
}

// The first lines of the next page, which the continuous crop asked for: a JPEG request decoded
// (and its codec slot released), a raw one as it is. Its lines must have the page's shape.
struct Request {
  const uint8_t* lines = nullptr;
  uint8_t* decoded = nullptr;
  int32_t count = 0;
  ~Request() { FreeMemory(decoded); }
};

Outcome TakeRequest(PageCrop& c, int32_t needed, Request& r) {
  if (!c.requestJpeg) {
    if (c.requestLines >= 1 && c.request)
      r.lines = c.request, r.count = needed < c.requestLines ? needed : c.requestLines;
    return {0, SS_SUCCESS};
  }
  if (needed <= 0 || !c.request || c.requestSize == 0) return {0, SS_SUCCESS};
  NIDATA local{};
  // The lines asked for in whole multiples of 16 (0: the whole strip).
  const int64_t lines = (static_cast<int64_t>(needed) + 15) / 16 * 16;
  local.Jpeg.JPEGDecodeLines = static_cast<uint16_t>(lines > 65520 ? 0 : lines);
  uint32_t size = c.requestSize;
  int32_t status = 0;
  const MSGOut result = gJPGCropCalls.JpegDecoder(c.request, &r.decoded, &local, &size, &status);
  uint32_t none = 0;
  int32_t ignored = 0;
  gJPGCropCalls.JpegDecoder(nullptr, nullptr, &local, &none, &ignored);
  if (result == ERR_LOWMEMORY) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory.\n", PX_WHERE);
    c.pending = true;
    return {0, SS_SUCCESS};
  }
  if (result != 0) return Logged({result, status});
  if (!r.decoded || local.InImage.Pixel != c.width || local.InImage.BitsPerPixel != c.in.bits)
    return {0, SS_SUCCESS};
  const int32_t asked = local.Jpeg.JPEGDecodeLines;
  const int32_t decoded = asked != 0 && asked < local.InImage.Line ? asked : local.InImage.Line;
  r.lines = r.decoded;
  r.count = needed < decoded ? needed : decoded;
  return {0, SS_SUCCESS};
}

// An engine call's failure: low memory marks the page for the projection crop.
Outcome EngineOutcome(PageCrop& c, MSGOut result, int32_t status) {
  c.ni->Jpeg.ImageId = c.id;
  if (result == 0) return {0, status};
  if (result == ERR_LOWMEMORY) {
    FreeMemory(c.target);
    c.target = nullptr;
    JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory.\n", PX_WHERE);
    c.pending = true;
    return {0, SS_SUCCESS};
  }
  return Logged({result, status});
}

// The continuous crop: the page from its side's skip count on, then the request lines the engine
// asked for; the lines it took become the side's skip count.
Outcome ContinuousCrop(PageCrop& c, const uint8_t* page, uint8_t** target) {
  NIDATA& ni = *c.ni;
  int32_t skip = jpgCropSkipLines[c.side][c.id];
  if (skip < 0) skip = 0;
  if (skip >= c.height) skip = c.height - 1;  // at least one line of the page stays
  const int32_t line = ni.InImage.Line;
  ni.InImage.Line = c.height - skip;
  const uint8_t* from = page + skip * c.srcLine;
  int32_t status = 0, needed = 0;
  MSGOut result = gJPGCropCalls.DeskewCropCont(from, target, &ni, nullptr, &status, &needed);
  Outcome o = EngineOutcome(c, result, status);
  if (result == 0) {
    Request r;
    o = TakeRequest(c, needed, r);
    if (o.result == 0 && !c.pending) {
      result = gJPGCropCalls.GetDeskewCropContImage(from, target, &ni, r.lines, &status, r.count);
      o = EngineOutcome(c, result, status);
      if (result == 0) jpgCropSkipLines[c.side][c.id] = r.count;
    }
  }
  ni.InImage.Line = line;
  return o;
}

// Step 9 without crop flags: the page's lines in the output's layout.
Outcome ConvertPage(PageCrop& c, const uint8_t* page, uint8_t** target) {
  NIDATA& ni = *c.ni;
  ni.OutImage.ImageWidth = c.width, ni.OutImage.ImageHeight = c.height;
  const int64_t outLine = LineLength(c.out, c.width);
  const uint64_t bytes = static_cast<uint64_t>(outLine) * static_cast<uint64_t>(c.height);
  if (!*target) {
    *target = static_cast<uint8_t*>(target == c.pDes ? jpgAllocOutput(bytes) : jpgSysAlloc(bytes));
    if (!*target) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory. Size=%u\n", PX_WHERE, static_cast<uint32_t>(bytes));
      c.pending = true;
      return {0, SS_SUCCESS};
    }
    c.targetOwn = target != c.pDes;
  }
  if (!ConvertLines(page, c.srcLine, c.in, *target, outLine, c.out, c.width, c.height))
    return Logged({ERR_LOWMEMORY, SS_LOWMEMORY});
  return {0, SS_SUCCESS};
}

// A JPEG output: the image (the crop's target) encoded by JpegEncoder.
Outcome EncodeTarget(PageCrop& c, const uint8_t* image) {
  NIDATA& ni = *c.ni;
  NIDATA local = ni;
  local.Jpeg.ImageId = 0;
  local.InImage.XOffset = local.InImage.YOffset = 0;
  local.InImage.BitsPerPixel = static_cast<uint8_t>(c.out.bits);
  local.InImage.Channels = static_cast<uint8_t>((c.out.bits + 7) / 8);
  local.InImage.Pixel = ni.OutImage.ImageWidth, local.InImage.Line = ni.OutImage.ImageHeight;
  local.InImage.BytesPerLine = static_cast<int32_t>(LineLength(c.out, ni.OutImage.ImageWidth));
  local.InImage.ScanMode = c.out.bits == 8 ? 2 : c.out.sequence == 2 ? 8 : c.out.sequence == 5 ? 16 : 4;
  local.OutImage.OutMode =
      static_cast<uint16_t>((local.OutImage.OutMode & ~0x7F) | (c.out.bits == 8 ? 2 : 4));
  uint32_t size = 0;
  int32_t status = 0;
  const MSGOut result = gJPGCropCalls.JpegEncoder(image, c.pDes, &local, &size, &status);
  if (result != 0) return Logged({result, status});
  ni.OutImage.OutMode = local.OutImage.OutMode;
  *c.pulSize = size;
  return {0, SS_SUCCESS};
}

// Steps 8 and 9: decode, crop (or convert), encode.
Outcome DecodeCropEncode(PageCrop& c) {
  NIDATA& ni = *c.ni;
  const bool crop = ni.CropFlags != 0 || ni.MultiCropMode != 0;
  // A JPEG page in the output's layout and without crop needs no copy: the decoded lines are the
  // raw output, or what is encoded.
  const bool asDecoded = !crop && c.inJpeg && c.in.bits == c.out.bits && c.in.sequence == c.out.sequence;
  const uint8_t* page = c.src;
  if (c.inJpeg) {
    const Outcome o = DecodePage(c, asDecoded && !c.outJpeg ? c.pDes : &c.decoded);
    if (o.result != 0 || c.pending) return o;
    page = asDecoded && !c.outJpeg ? *c.pDes : c.decoded;
  }
  if (asDecoded) {
    ni.OutImage.ImageWidth = c.width, ni.OutImage.ImageHeight = c.height;
    return c.outJpeg ? EncodeTarget(c, page) : Outcome{0, SS_SUCCESS};
  }
  uint8_t** target = c.outJpeg ? &c.target : c.pDes;
  Outcome o{0, SS_SUCCESS};
  if (crop) {
    if (c.contScan) {
      o = ContinuousCrop(c, page, target);
    } else {
      int32_t status = 0;
      const MSGOut result = gJPGCropCalls.DeskewCrop(page, target, &ni, nullptr, &status);
      o = EngineOutcome(c, result, status);
    }
  } else {
    o = ConvertPage(c, page, target);
  }
  if (o.result != 0 || c.pending) return o;
  if (c.outJpeg) {
    const Outcome e = EncodeTarget(c, c.target);
    return e.result != 0 ? e : o;
  }
  return o;
}

// Step 10: the projection crop, for long pages and where memory was short.
Outcome ProjectionCrop(PageCrop& c, int32_t* rawLine) {
  NIDATA& ni = *c.ni;
  jpgLockEncoder();
  jpgLockDecoder();
  uint32_t size = 0;
  int32_t width = 0, height = 0, bpl = 0, status = 0;
  const int32_t result =
      JPGZELKJpegCrop(1, ni.CropFlags & 1, c.inJpeg ? 1 : 0, c.src, c.size, c.in.bits, c.in.sequence, c.width,
                      c.height, static_cast<int32_t>(c.srcLine), c.xRes, c.yRes, c.outJpeg ? 1 : 0, c.quality,
                      c.pDes, &size, c.out.sequence, &width, &height, &bpl, &status);
  jpgUnlockEncoder();
  jpgUnlockDecoder();
  if (result != 0) return Logged({result, status});
  if (c.outJpeg) {
    ni.OutImage.OutMode |= kJpegBit;
    *c.pulSize = size;
  }
  ni.OutImage.ImageWidth = width, ni.OutImage.ImageHeight = height;
  *rawLine = bpl;
  return {0, status};
}

// Step 11: the margins of a raw output cleaned by EdgeCleanup (mode 2).
int32_t jpgCropEdgeCleanup(NIDATA* pNi, uint8_t** pDes, int32_t kind, int32_t bits, int32_t sequence,
                           int32_t lineLength, int32_t* pStatus) {
  const NIDATA& ni = *pNi;
  NIDATA local{};
  local.InImage.ScanType = ni.InImage.ScanType;
  local.InImage.ScanMode = static_cast<uint8_t>(kind);
  const bool four = sequence == 2 || sequence == 4 || sequence == 5;
  local.InImage.BitsPerPixel = static_cast<uint8_t>(four && bits != 8 ? 32 : bits);
  local.InImage.Channels = static_cast<uint8_t>(four && bits != 8 ? 4 : (bits + 7) / 8);
  local.InImage.Pixel = ni.OutImage.ImageWidth, local.InImage.Line = ni.OutImage.ImageHeight;
  local.InImage.CurPages = ni.InImage.CurPages;
  local.InImage.DocumentTag = ni.InImage.DocumentTag;
  local.InImage.XRes = ni.InImage.XRes, local.InImage.YRes = ni.InImage.YRes;
  local.InImage.BytesPerLine = lineLength;
  local.InImage.Background = ni.InImage.Background;
  local.OutImage.BW.BackgroundColor = ni.OutImage.BW.BackgroundColor;
  local.OutImage.Gray.BackgroundColor = ni.OutImage.Gray.BackgroundColor;
  local.OutImage.Color.BackgroundR = ni.OutImage.Color.BackgroundR;
  local.OutImage.Color.BackgroundG = ni.OutImage.Color.BackgroundG;
  local.OutImage.Color.BackgroundB = ni.OutImage.Color.BackgroundB;
  local.OutImage.OutMode = static_cast<uint16_t>(kind);
  local.EdgeCleanupMode = ni.EdgeCleanupMode;
  local.EdgeCleanupLeft = ni.EdgeCleanupLeft, local.EdgeCleanupTop = ni.EdgeCleanupTop;
  local.EdgeCleanupRight = ni.EdgeCleanupRight, local.EdgeCleanupBottom = ni.EdgeCleanupBottom;
  JPG_LOG(0x80000004u, "[%s:%d] %s Call EdgeCleanup().\n", PX_WHERE);
  const MSGOut result = gJPGCropCalls.EdgeCleanup(*pDes, pDes, &local, nullptr, pStatus);
  if (result != 0)
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!! Out=%d, Status=%d\n", PX_WHERE, result, pStatus ? *pStatus : 0);
  return result;
}

Outcome CleanEdges(PageCrop& c, int32_t lineLength) {
  if (c.outJpeg || c.ni->EdgeCleanupMode != 2) return {0, SS_SUCCESS};
  int32_t status = 0;
  const int32_t result =
      jpgCropEdgeCleanup(c.ni, c.pDes, c.kind, c.out.bits, c.out.sequence, lineLength, &status);
  return {result, status};
}

// The checks and steps of jpgPXJpegCrop; the caller puts back the record's id and offsets.
Outcome CropPageSteps(PageCrop& c) {
  NIDATA& ni = *c.ni;
  if (ni.Jpeg.ImageId > kJPGCropMaxId) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal image Id: byId=%d\n", PX_WHERE, ni.Jpeg.ImageId);
    return {ERR_UNKNOWN, SS_PROCESSFAILED};
  }
  if (!c.pDes || !c.src) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", PX_WHERE,
            static_cast<const void*>(c.src), static_cast<void*>(c.pDes));
    return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  }
  c.id = ni.Jpeg.ImageId;
  c.side = SideOf(ni.InImage);
  if (ni.InImage.CurPages < 2) jpgCropSkipLines[0][c.id] = jpgCropSkipLines[1][c.id] = 0;
  c.inJpeg = (ni.InImage.ScanMode & kJpegBit) != 0;
  Outcome o = c.inJpeg ? ReadJpegInput(c) : ReadRawInput(c);
  if (o.result == 0) o = ChooseOutput(c);
  if (o.result != 0) return o;
  const int64_t outLine = LineLength(c.out, c.width);
  if (PlainCopy(c, &o)) return o.result != 0 ? o : CleanEdges(c, static_cast<int32_t>(outLine));
  const bool longPage = c.yRes > 0 && c.height >= kProjectionFromInches * c.yRes;
  if (!longPage) {
    o = DecodeCropEncode(c);
    if (o.result != 0) return o;
    if (!c.pending) {
      const bool converted = ni.CropFlags == 0 && ni.MultiCropMode == 0;
      return converted ? CleanEdges(c, static_cast<int32_t>(outLine)) : o;
    }
  }
  // What the other road took is given back before the projection crop runs.
  jpgSysFree(c.decoded);
  c.decoded = nullptr;
  if (c.targetOwn)
    jpgSysFree(c.target);
  else
    FreeMemory(c.target);
  c.target = nullptr;
  int32_t rawLine = 0;
  o = ProjectionCrop(c, &rawLine);
  if (o.result != 0) return o;
  const Outcome e = CleanEdges(c, rawLine);
  return e.result != 0 ? e : o;
}

Outcome CropPage(PageCrop& c) {
  NIDATA& ni = *c.ni;
  const uint8_t id = ni.Jpeg.ImageId;
  const uint16_t xOffset = ni.InImage.XOffset, yOffset = ni.InImage.YOffset;
  const bool raw = (ni.InImage.ScanMode & kJpegBit) == 0;
  uint8_t* const given = c.pDes ? *c.pDes : nullptr;
  Outcome o = CropPageSteps(c);
  if (raw) ni.InImage.XOffset = xOffset, ni.InImage.YOffset = yOffset;
  ni.Jpeg.ImageId = id;
  if (o.result == 0 && c.pending) o.status = SS_JPEGCROPPENDING;
  // A failed call gives back an output block that it made.
  if (o.result != 0 && c.pDes && *c.pDes != given) {
    FreeMemory(*c.pDes);
    *c.pDes = given;
  }
  return o;
}

}  // namespace

namespace {

// jpgPXJpegCrop with the request's form given: JPEG with a JPEG page, and also where a JPEG slot's
// page was decoded and is cropped as raw lines.
int32_t JpegCropWith(bool requestJpeg, int32_t lIsContScan, int32_t lDoDirectJpegOutput, const uint8_t* pSrc,
                     uint32_t ulSrcJFIFSize, const uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                     int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize, NIDATA* pNi,
                     int32_t* pStatus) {
  JPG_LOG(kLogPage,
          "[%s:%d] %s In: lIsContScan=%d, lDoDirectJpegOutput=%d, pSrc=%p, ulSrcJFIFSize=%u, pNi=%p\n",
          PX_WHERE, lIsContScan, lDoDirectJpegOutput, static_cast<const void*>(pSrc), ulSrcJFIFSize,
          static_cast<void*>(pNi));
  Outcome o{0, SS_SUCCESS};
  if (!pNi) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: pNi=%p\n", PX_WHERE, static_cast<void*>(pNi));
    o = {ERR_BADVALUE, SS_NULLPOINTER};
  } else {
    PageCrop c{};
    c.contScan = lIsContScan, c.directJpeg = lDoDirectJpegOutput;
    c.src = pSrc, c.size = ulSrcJFIFSize;
    c.request = pSrcRequest, c.requestSize = ulSrcRequestJFIFSize, c.requestLines = lSrcRequestLines;
    c.requestJpeg = requestJpeg;
    c.pDes = pDes, c.pulSize = pulDesJFIFSize, c.ni = pNi;
    o = CropPage(c);
  }
  if (pStatus) *pStatus = o.status;
  JPG_LOG(kLogPage, "[%s:%d] %s MSGOut: %d, Status: %d\n", PX_WHERE, o.result, o.status);
  return o.result;
}

}  // namespace

int32_t jpgPXJpegCrop(int32_t lIsContScan, int32_t lDoDirectJpegOutput, const uint8_t* pSrc,
                      uint32_t ulSrcJFIFSize, const uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                      int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize, NIDATA* pNi,
                      int32_t* pStatus) {
  const bool requestJpeg = pNi && (pNi->InImage.ScanMode & kJpegBit) != 0;
  return JpegCropWith(requestJpeg, lIsContScan, lDoDirectJpegOutput, pSrc, ulSrcJFIFSize, pSrcRequest,
                      ulSrcRequestJFIFSize, lSrcRequestLines, pDes, pulDesJFIFSize, pNi, pStatus);
}

// ---- A page held in a slot ----

namespace {

struct StripCall {
  int32_t contScan;
  const uint8_t* request;
  uint32_t requestSize;
  int32_t requestLines;
  uint8_t** pDes;
  uint32_t* pulSize;
  int32_t* stripHeight;
  NIDATA* ni;
  int32_t* pStatus;
};

// The scan mode's low bits that name the slot's layout.
uint8_t ModeOfSlot(const JPGCrop& slot) {
  const int32_t seq = slot.nChannelSeq;
  return slot.nChannels == 1 ? 2 : seq == 2 ? 8 : seq == 5 ? 16 : 4;
}

// The slot's description in a record: depth, channels, offsets 0, size, line length, resolutions.
void DescribeSlot(const JPGCrop& slot, NIDATA& ni) {
  ni.InImage.Channels = static_cast<uint8_t>(slot.nChannels);
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(slot.nChannels * slot.nDepth);
  ni.InImage.XOffset = ni.InImage.YOffset = 0;
  ni.InImage.Pixel = slot.nImageWidth, ni.InImage.Line = slot.nImageHeight;
  ni.InImage.BytesPerLine = slot.nImageWidthStep;
  ni.InImage.XRes = static_cast<uint16_t>(slot.nResolutionX);
  ni.InImage.YRes = static_cast<uint16_t>(slot.nResolutionY);
}

// A copy of the record describing the page (the slot's node, or its nodes decoded), cropped whole
// by jpgPXJpegCrop; its results go back (with the slot's description for a node).
Outcome CropAsWhole(const StripCall& s, const JPGCrop& slot, const uint8_t* page, uint32_t size, bool node,
                    int32_t direct) {
  NIDATA copy = *s.ni;
  DescribeSlot(slot, copy);
  const bool jpegPage = node && slot.nIsJpeg;
  copy.InImage.ScanMode = static_cast<uint8_t>(ModeOfSlot(slot) | (jpegPage ? kJpegBit : 0));
  int32_t status = 0;
  const int32_t result = JpegCropWith(slot.nIsJpeg != 0, s.contScan, direct, page, size, s.request,
                                      s.requestSize, s.requestLines, s.pDes, s.pulSize, &copy, &status);
  if (result != 0) return {result, status};
  if (node) {
    DescribeSlot(slot, *s.ni);
    s.ni->InImage.ScanMode = static_cast<uint8_t>((s.ni->InImage.ScanMode & kJpegBit) | ModeOfSlot(slot));
  }
  s.ni->OutImage.OutMode = copy.OutImage.OutMode;
  s.ni->OutImage.ImageWidth = copy.OutImage.ImageWidth;
  s.ni->OutImage.ImageHeight = copy.OutImage.ImageHeight;
  *s.stripHeight = copy.OutImage.ImageHeight;
  return {0, status};
}

// Step 2: the nodes of a JPEG slot decoded one after another into one page, deskewed whole.
bool DeskewWhole(const StripCall& s, const JPGCrop& slot, Outcome* o) {
  const uint64_t bytes =
      static_cast<uint64_t>(slot.nImageHeight) * static_cast<uint64_t>(slot.nImageWidthStep);
  uint8_t* page = static_cast<uint8_t*>(jpgSysAlloc(bytes));
  int32_t decoded = 0, nodes = 0;
  for (const JPGCropImage* n = slot.pFirst; n && page; n = n->pNextImage, ++nodes) {
    int32_t bits = 0, width = 0, height = 0, status = 0;
    if (jpgGetJFIFImageInfo(n->pMemory, static_cast<uint32_t>(n->nImageSize), &bits, &width, &height, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status) != 0 ||
        width != slot.nImageWidth || height != n->nImageLines || bits != slot.nChannels * 8 ||
        decoded + static_cast<int64_t>(height) > slot.nImageHeight)
      break;
    NIDATA local{};
    uint8_t* at = page + static_cast<int64_t>(decoded) * slot.nImageWidthStep;
    uint32_t size = static_cast<uint32_t>(n->nImageSize);
    if (gJPGCropCalls.JpegDecoder(n->pMemory, &at, &local, &size, &status) != 0) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Jpeg failed! Don't support single cropping and deskewing.\n",
              PX_WHERE);
      break;
    }
    decoded += height;
  }
  bool done = false;
  if (page && decoded == slot.nImageHeight) {
    *o = CropAsWhole(s, slot, page, 0, false, 0);
    done = o->result == 0;
  }
  if (!done) JPG_LOG(kJPGLogError, "[%s:%d] %s Don't support single cropping and deskewing.\n", PX_WHERE);
  jpgSysFree(page);
  return done;
}

// The output of strip output: JPEG for the held depth's compression, else raw in the kind OutMode
// names (a 1-channel slot gray).
struct StripOutput {
  bool jpeg = false;
  uint8_t quality = 0;
  Layout out;
  uint8_t kind = 2;
};

Outcome ChooseStripOutput(const StripCall& s, const JPGCrop& slot, StripOutput& o) {
  NIDATA& ni = *s.ni;
  if (slot.nChannels == 1 && ni.OutImage.Gray.Compression == 2)
    o.jpeg = true, o.quality = ni.OutImage.Gray.JpegQuality;
  else if (slot.nChannels != 1 && ni.OutImage.Color.Compression == 2)
    o.jpeg = true, o.quality = ni.OutImage.Color.JpegQuality;
  if (o.jpeg && !s.pulSize) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: pulDesJFIFSize=%p\n", PX_WHERE,
            static_cast<void*>(s.pulSize));
    return {ERR_BADVALUE, SS_NULLPOINTER};
  }
  const int32_t kind = ni.OutImage.OutMode & 0x7F;
  if (slot.nChannels == 1)
    o.out = {8, 0}, o.kind = 2;
  else if (kind == 8)
    o.out = {32, 2}, o.kind = 8;
  else if (kind == 16)
    o.out = {32, 5}, o.kind = 16;
  else
    o.out = {24, 1}, o.kind = 4;
  ni.OutImage.OutMode = static_cast<uint16_t>((ni.OutImage.OutMode & ~0x7F) | o.kind);
  return {0, SS_SUCCESS};
}

// Step 6: the held strips handed out as they are, one node per call.
Outcome PassThrough(const StripCall& s, JPGCrop& slot, const StripOutput& so, int32_t* lines,
                    int32_t* rawLine) {
  if (slot.nOutPosY == 0) {
    slot.nCropTop = slot.nCropLeft = 0;
    slot.nCropRight = slot.nOutWidth = slot.nImageWidth;
    slot.nCropBottom = slot.nOutHeight = slot.nImageHeight;
    slot.nOutWidthStep = slot.nImageWidthStep;
  }
  JPGCropImage* node = slot.pFirst;
  int32_t nodeStart = 0;
  while (node && slot.nOutPosY >= nodeStart + node->nImageLines)
    nodeStart += node->nImageLines, node = node->pNextImage;
  if (!node || !node->pMemory || node->nImageSize < 1) return Logged({ERR_BADVALUE, SS_ILLEGALDATA});
  const int32_t first = slot.nOutPosY - nodeStart, count = node->nImageLines - first;
  if (slot.nIsJpeg) {
    if (!*s.pDes)
      *s.pDes = static_cast<uint8_t*>(jpgAllocOutput(static_cast<uint64_t>(node->nImageSize) + 1024));
    if (!*s.pDes) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory!! Size=%u\n", PX_WHERE, node->nImageSize + 1024);
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    }
    memcpy(*s.pDes, node->pMemory, static_cast<size_t>(node->nImageSize));
    *s.pulSize = static_cast<uint32_t>(node->nImageSize);
  } else {
    const Layout held{slot.nChannels * 8, slot.nChannels == 1 ? 0 : slot.nChannelSeq};
    const int64_t outLine = LineLength(so.out, slot.nImageWidth);
    if (!*s.pDes) *s.pDes = static_cast<uint8_t*>(jpgAllocOutput(static_cast<uint64_t>(count + 1) * outLine));
    if (!*s.pDes) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory!! Size=%u\n", PX_WHERE,
              static_cast<uint32_t>((count + 1) * outLine));
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    }
    const uint8_t* from = node->pMemory + static_cast<int64_t>(first) * slot.nImageWidthStep;
    if (!ConvertLines(from, slot.nImageWidthStep, held, *s.pDes, outLine, so.out, slot.nImageWidth, count))
      return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
    *rawLine = static_cast<int32_t>(outLine);
  }
  *lines = count;
  slot.nOutPosY += count;
  if (slot.nOutPosY < slot.nOutHeight) return {0, SS_MORESTRIPS};
  slot.nOutPosY = slot.nOutHeight;
  return {0, SS_SUCCESS};
}

// Steps 4 to 7: one output strip.
Outcome StripOut(const StripCall& s, JPGCrop& slot) {
  NIDATA& ni = *s.ni;
  DescribeSlot(slot, ni);
  StripOutput so;
  Outcome o = ChooseStripOutput(s, slot, so);
  if (o.result != 0) return o;
  int32_t lines = 0, rawLine = 0;
  const bool held = slot.nIsJpeg != 0;
  if (held != so.jpeg || (ni.CropFlags & 1) || (held && so.jpeg && !slot.nDoDirectJpegOut)) {
    jpgLockEncoder();
    jpgLockDecoder();
    uint32_t size = 0;
    int32_t width = 0, height = 0;
    const int32_t result = JPGZELKJpegCropStrip(
        1, ni.CropFlags & 1, slot.nIsJpeg, &slot, so.jpeg ? 1 : 0, so.jpeg ? 65520 : 0, so.quality, s.pDes,
        &size, so.out.sequence, &lines, &width, &height, &rawLine, &o.status);
    jpgUnlockEncoder();
    jpgUnlockDecoder();
    if (result != 0) return Logged({result, o.status});
    if (so.jpeg) *s.pulSize = size;
  } else {
    o = PassThrough(s, slot, so, &lines, &rawLine);
    if (o.result != 0) return o;
  }
  *s.stripHeight = lines;
  ni.OutImage.ImageWidth = slot.nOutWidth, ni.OutImage.ImageHeight = slot.nOutHeight;
  if (so.jpeg) {
    ni.OutImage.OutMode |= kJpegBit;
  } else if (ni.EdgeCleanupMode == 2 && lines > 0 && lines == slot.nOutHeight) {
    int32_t status = 0;
    const int32_t result =
        jpgCropEdgeCleanup(&ni, s.pDes, so.kind, so.out.bits, so.out.sequence, rawLine, &status);
    if (result != 0) return {result, status};
  }
  return o;
}

Outcome CropStripSteps(const StripCall& s) {
  NIDATA& ni = *s.ni;
  if (ni.Jpeg.ImageId > kJPGCropMaxId) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal image Id: byId=%d\n", PX_WHERE, ni.Jpeg.ImageId);
    return {ERR_UNKNOWN, SS_PROCESSFAILED};
  }
  const bool crop = ni.CropFlags != 0 || ni.MultiCropMode != 0;
  if (crop && (ni.InImage.ScanType < 1 || ni.InImage.ScanType > 3)) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Wrong parameters.\n", PX_WHERE);
    return {ERR_NOTSUPPORT, SS_ILLEGALDATA};
  }
  JPGCrop& slot = jpgCropSlots[ni.Jpeg.ImageId];
  if (!s.pDes || !s.stripHeight) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p\n", PX_WHERE,
            slot.nImageStripNum, static_cast<void*>(s.pDes));
    return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  }
  Outcome o{0, SS_SUCCESS};
  if (crop && slot.nIsJpeg && slot.pFirst && slot.pFirst->pNextImage &&
      slot.nImageHeight <= kWholeDeskewLines && DeskewWhole(s, slot, &o))
    return o;
  const bool single = slot.pFirst && !slot.pFirst->pNextImage && slot.nOutPosY == 0 &&
                      slot.nResolutionY > 0 && slot.nImageHeight < kProjectionFromInches * slot.nResolutionY;
  if (single) {
    const JPGCropImage* node = slot.pFirst;
    o = CropAsWhole(s, slot, node->pMemory, static_cast<uint32_t>(node->nImageSize), true,
                    slot.nDoDirectJpegOut);
    if (o.result == 0) return o;
    JPG_LOG(kJPGLogError, "[%s:%d] %s Don't support long page cropping on single strip.\n", PX_WHERE);
  }
  return StripOut(s, slot);
}

}  // namespace

int32_t jpgPXJpegCropStrip(int32_t lIsContScan, const uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                           int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize,
                           int32_t* plDesStripHeight, NIDATA* pNi, int32_t* pStatus) {
  JPG_LOG(kLogPage, "[%s:%d] %s In: lIsContScan=%d, pDes=%p, pNi=%p\n", PX_WHERE, lIsContScan,
          static_cast<void*>(pDes), static_cast<void*>(pNi));
  Outcome o{0, SS_SUCCESS};
  if (!pNi) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: pNi=%p\n", PX_WHERE, static_cast<void*>(pNi));
    o = {ERR_BADVALUE, SS_NULLPOINTER};
  } else {
    const uint8_t id = pNi->Jpeg.ImageId;
    const StripCall s{lIsContScan,      pSrcRequest, ulSrcRequestJFIFSize,
                      lSrcRequestLines, pDes,        pulDesJFIFSize,
                      plDesStripHeight, pNi,         pStatus};
    uint8_t* const given = pDes ? *pDes : nullptr;
    o = CropStripSteps(s);
    pNi->Jpeg.ImageId = id;
    // A failed call gives back an output block that it made.
    if (o.result != 0 && pDes && *pDes != given) {
      FreeMemory(*pDes);
      *pDes = given;
    }
  }
  if (pStatus) *pStatus = o.status;
  JPG_LOG(kLogPage, "[%s:%d] %s MSGOut: %d, Status: %d\n", PX_WHERE, o.result, o.status);
  return o.result;
}
