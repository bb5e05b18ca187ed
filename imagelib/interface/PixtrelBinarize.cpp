// The binarisation and colour exports: lThreshold, a gray or colour page to 1 bit by the fixed threshold
// (mode 0) or the dynamic threshold, optionally coded as G4; GrayQuality, a page to 8-bit gray in
// document or photo mode; MultiStream, the gray and 1-bit forms of a page into the output queue;
// AdvColorDrop and AdvColorKeep, one ink colour removed or kept; AdvColorDrop2, the same or a whole
// colour family dropped automatically; AutoColorDetection, whether a page needs colour at all.
#include <algorithm>
#include <cstring>
#include <new>

#include "AdvColorDrop.h"
#include "AutoColor.h"
#include "AutoColorDropout.h"
#include "BPstatistics.h"
#include "GrayDocument.h"
#include "MultiStream.h"
#include "PGheader.h"
#include "PixtrelExports.h"
#include "Public.h"
#include "lThreshold.h"

namespace {

// Scan-mode bits of the page kinds the export takes: gray, RGB, RGBX, XRGB.
constexpr uint8_t kPageKindBits = 0x02 | 0x04 | 0x08 | 0x10;
constexpr uint8_t kModeXrgb = 0x10;
constexpr uint8_t kScanModeBits = 0x7F;

struct Outcome {
  MSGOut result;
  int32_t status;
};

// An engine run with nothing thrown past the export.
template <class Body>
Outcome Guarded(Body body) {
  return PXGuardedCall<Outcome>(body, SS_LOWMEMORY, SS_PROCESSFAILED);
}

// What an export accepts: whether it writes through *ppDes, the status of a scan mode 0 or 1,
// whether the scan mode must name a page kind, the depths it takes and the bytes a pixel that its
// engines read.
struct CallRules {
  bool needsOutput;
  bool (*refusesMode)(uint8_t scanMode);
  int32_t modeStatus;
  bool needsKindBits;
  bool (*acceptsDepth)(uint8_t bits);
  int32_t (*pixelBytes)(const NIDATA* pNi);
};

bool ModeWithoutKind(uint8_t scanMode) {
  const uint8_t mode = scanMode & kScanModeBits;
  return mode == 0 || mode == 1;
}
// The colour exports take no BW, gray or unnamed scan mode, bit 7 counted.
bool ModeNotColour(uint8_t scanMode) { return scanMode <= 3; }
bool DepthOfThreshold(uint8_t bits) { return bits == 8 || bits == 24 || bits == 32; }
bool DepthOfGray(uint8_t bits) { return bits == 8 || bits == 24; }
int32_t BytesOfDepth(const NIDATA* pNi) { return pNi->InImage.BitsPerPixel / 8; }

constexpr CallRules kThresholdRules{true, ModeWithoutKind,  SS_MODEUNSUPPORTED,
                                    true, DepthOfThreshold, BytesOfDepth};
// GrayDocument reads colour pixels of 4 bytes unless the scan mode is RGB.
constexpr CallRules kGrayQualityRules{true,  ModeWithoutKind, SS_MODEUNSUPPORTED,
                                      false, DepthOfGray,     GrayDocumentPixelBytes};
constexpr CallRules kMultiStreamRules{false, ModeWithoutKind, SS_NOIMAGE,
                                      false, DepthOfGray,     GrayDocumentPixelBytes};

// The refusals, in the order the exports make them; the status 0 for a page that passes them.
Outcome CheckCall(const uint8_t* pSrc, uint8_t** ppDes, const NIDATA* pNi, const CallRules& rules) {
  if (!pSrc) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  if (!pNi) return {ERR_BADVALUE, SS_NULLPOINTER};
  // The engines write through *ppDes: the host supplies the output buffer.
  if (rules.needsOutput && (!ppDes || !*ppDes)) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  const NIInImage& in = pNi->InImage;
  if (rules.refusesMode(in.ScanMode)) return {ERR_BADVALUE, rules.modeStatus};
  if (rules.needsKindBits && !(in.ScanMode & kPageKindBits)) return {ERR_BADVALUE, SS_BITSUNSUPPORTED};
  if (!rules.acceptsDepth(in.BitsPerPixel)) return {ERR_BADVALUE, SS_BITSUNSUPPORTED};
  // A page that no allocator could hold, or of a negative size, is out of memory before anything
  // is read.
  if (in.Pixel < 0 || in.Line < 0 ||
      static_cast<uint64_t>(in.Pixel) * static_cast<uint64_t>(in.Line) > UINT32_MAX)
    return {ERR_LOWMEMORY, SS_LOWMEMORY};
  // Rows shorter than their pixels would be read past the host's buffer.
  if (in.Line > 0 && static_cast<int64_t>(in.Pixel) * rules.pixelBytes(pNi) > in.BytesPerLine)
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  return {0, SS_SUCCESS};
}

// The page as packed rows of 1 byte (gray) or 3 bytes (colour) a pixel: the source itself when it
// is so already, else a copy (the colour bytes of 32-bit pixels by the scan mode). Null when the
// copy cannot be had.
const uint8_t* PackedRows(const uint8_t* pSrc, const NIDATA* pNi, uint8_t** pCopy) {
  const NIInImage& in = pNi->InImage;
  const int32_t bytes = in.BitsPerPixel == 8 ? 1 : 3;
  const size_t row = static_cast<size_t>(in.Pixel) * bytes;
  if (in.BitsPerPixel != 32 && static_cast<size_t>(in.BytesPerLine) == row) return pSrc;
  const uint64_t size = static_cast<uint64_t>(row) * static_cast<uint64_t>(in.Line);
  if (size > UINT32_MAX) return nullptr;
  *pCopy = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(std::max<uint64_t>(size, 1)), 0));
  if (!*pCopy) return nullptr;
  const int32_t first = (in.BitsPerPixel == 32 && (in.ScanMode & kModeXrgb)) ? 1 : 0;
  for (int32_t y = 0; y < in.Line; ++y) {
    const uint8_t* s = pSrc + static_cast<ptrdiff_t>(y) * in.BytesPerLine;
    uint8_t* d = *pCopy + y * row;
    if (in.BitsPerPixel != 32) {
      memcpy(d, s, row);
      continue;
    }
    for (int32_t x = 0; x < in.Pixel; ++x, d += 3) memcpy(d, s + 4 * x + first, 3);
  }
  return *pCopy;
}

// Threshold mode 0: every pixel against BW.Threshold, gray pages by value, colour pages by
// BW.ColorFilter.
Outcome FixedThreshold(const uint8_t* pSrc, uint8_t* pDst, NIDATA* pNi) {
  NIInImage& in = pNi->InImage;
  NIOutBW& bw = pNi->OutImage.BW;
  if (bw.BytesPerLine == 0) bw.BytesPerLine = static_cast<uint16_t>(in.Pixel / 8);
  uint8_t* copy = nullptr;
  const uint8_t* rows = PackedRows(pSrc, pNi, &copy);
  if (!rows) return {ERR_LOWMEMORY, SS_LOWMEMORY};
  if (in.BitsPerPixel == 8)
    Gray2BW(pDst, rows, in.Line, in.Pixel, bw.BytesPerLine, bw.Threshold, bw.BackgroundColor);
  else
    Color2BW(pDst, rows, in.Line, in.Pixel * 3, bw.BytesPerLine, bw.Threshold, bw.BackgroundColor,
             bw.ColorFilter);
  FreeMemory(copy);
  pNi->OutImage.ImageWidth = bw.BytesPerLine * 8;
  pNi->OutImage.ImageHeight = in.Line;
  return {0, SS_SUCCESS};
}

Outcome Binarise(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  Outcome o{0, SS_SUCCESS};
  if (pNi->OutImage.BW.ThresholdMode == 0) {
    o = FixedThreshold(pSrc, *ppDes, pNi);
  } else {
    o.result = DynamicThreshold(*ppDes, pSrc, pNi, pNi->InImage.Line, &o.status, 0);
  }
  // Only a finished page is coded: the G4 coder replaces the host's buffer with the code.
  const uint8_t compression = pNi->OutImage.BW.Compression;
  if (o.result != 0 || (compression != kBPCompressionG4Tiff && compression != kBPCompressionG4Bare)) return o;
  // The size fields lie unaligned in the packed record: the coder reads copies.
  const int32_t width = pNi->OutImage.ImageWidth, height = pNi->OutImage.ImageHeight;
  o.result = SaveBWToG4Tiff(*ppDes, &width, &height, pNi->OutImage.BW.BytesPerLine, pNi->InImage.XRes,
                            pNi->InImage.YRes, pNi, ppDes);
  if (o.result != 0) o.status = o.result == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_CONVERTFAILED;
  return o;
}

}  // namespace

MSGOut lThreshold(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/, int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  Outcome o = CheckCall(pSrc, ppDes, pNi, kThresholdRules);
  if (o.result == 0) o = Guarded([&] { return Binarise(pSrc, ppDes, pNi); });
  if (pStatus) *pStatus = o.status;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out=%d\n", PX_WHERE, o.result);
  return o.result;
}

namespace {

constexpr uint32_t kGrayLogLevel = 1;
constexpr uint32_t kGrayLogDetail = 2;
constexpr uint8_t kGrayMethodDocument = 0;
constexpr uint8_t kGrayMethodPhoto = 1;
constexpr uint8_t kColorFilterCustom = 4;
// The document mode's share of the highlight and shadow targets and its neutral tone settings.
constexpr uint16_t kDocumentPercent = 100;
constexpr int32_t kNeutralTone = 100;

void DumpGrayOut(const uint8_t* pDes, const NIDATA* pNi) {
  const NIOutImage& out = pNi->OutImage;
  DumpDebugImage(1, pDes, out.ImageWidth, out.ImageHeight, out.ImageWidth, 2, pNi->InImage.XRes,
                 pNi->InImage.YRes, "gray_out.tif");
}

// Photo mode: the page as gray (colour through Color2Gray, with the record describing the gray
// image), toned by PhotoGray into the host's buffer.
Outcome PhotoMode(const uint8_t* pSrc, uint8_t* pDes, NIDATA* pNi) {
  LogMessage(kGrayLogLevel, "", "", "[%s:%d] Photo Mode\n", __FILE_NAME__, __LINE__);
  NIInImage& in = pNi->InImage;
  // The custom colour drop-out would leave a colour page, which the tone step cannot take.
  if (in.BitsPerPixel == 24 && pNi->OutImage.Gray.ColorFilter == kColorFilterCustom) {
    LogMessage(kGrayLogLevel, "", "", "[%s:%d] %s not support\n", PX_WHERE);
    return {ERR_NOTSUPPORT, SS_SUCCESS};
  }
  const uint8_t mode = in.ScanMode, bits = in.BitsPerPixel, channels = in.Channels;
  const int32_t bytesPerLine = in.BytesPerLine;
  const uint8_t* source = pSrc;
  if (bits == 24) {
    Color2Gray(pDes, pSrc, pNi);
    source = pDes;
    in.ScanMode = 2;
    in.BitsPerPixel = 8;
    in.Channels = 1;
    in.BytesPerLine = in.Pixel;
  }
  LogMessage(kGrayLogDetail, "", "", "[%s:%d] pDest=%p,pSrc=%p,width=%d,height=%d\n", __FILE_NAME__, __LINE__,
             static_cast<void*>(pDes), static_cast<const void*>(source), in.Pixel, in.Line);
  const int32_t tone =
      GrayPhotoTone(pDes, source, static_cast<uint32_t>(in.Pixel), static_cast<uint32_t>(in.Line));
  pNi->OutImage.ImageHeight = in.Line;
  pNi->OutImage.ImageWidth = in.Pixel;
  in.ScanMode = mode & kScanModeBits;
  in.BitsPerPixel = bits;
  in.Channels = channels;
  in.BytesPerLine = bytesPerLine;
  if (tone == kPGDone) {
    LogMessage(kGrayLogLevel, "", "", "[%s:%d] %s out(Success)\n", PX_WHERE);
    DumpGrayOut(pDes, pNi);
    return {0, SS_SUCCESS};
  }
  if (tone == kPGNoMemory) {
    LogMessage(kGrayLogLevel, "", "", "[%s:%d] %s out of memory(Fail)\n", PX_WHERE);
    return {ERR_LOWMEMORY, SS_SUCCESS};
  }
  LogMessage(kGrayLogLevel, "", "", "[%s:%d] %s out(Fail)\n", PX_WHERE);
  return {ERR_DATAERROR, SS_SUCCESS};
}

Outcome GrayByMethod(const uint8_t* pSrc, uint8_t* pDes, NIDATA* pNi) {
  switch (pNi->OutImage.Gray.Method) {
    case kGrayMethodDocument: {
      LogMessage(kGrayLogLevel, "", "", "[%s:%d] Document Mode\n", __FILE_NAME__, __LINE__);
      const int32_t result =
          GrayDocument(pSrc, pDes, pNi, kDocumentPercent, kNeutralTone, kNeutralTone, kNeutralTone);
      if (result != 0) return {result, SS_LOWMEMORY};
      DumpGrayOut(pDes, pNi);
      return {0, SS_SUCCESS};
    }
    case kGrayMethodPhoto:
      return PhotoMode(pSrc, pDes, pNi);
    default:
      return {Color2Gray(pDes, pSrc, pNi), SS_SUCCESS};
  }
}

}  // namespace

MSGOut GrayQuality(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/, int32_t* pStatus) {
  LogMessage(kGrayLogLevel, "", "", "[%s:%d] %s in \n", PX_WHERE);
  Outcome o = CheckCall(pSrc, ppDes, pNi, kGrayQualityRules);
  if (o.result == 0) {
    // Only a page that passed the checks is dumped, and only as the kind its depth holds: the dump
    // reads its rows by the kind.
    const NIInImage& in = pNi->InImage;
    const int32_t kind = in.ScanMode & kScanModeBits;
    if ((kind == 2 && in.BitsPerPixel == 8) || (kind == 4 && in.BitsPerPixel == 24))
      DumpDebugImage(1, pSrc, in.Pixel, in.Line, in.BytesPerLine, kind, in.XRes, in.YRes, "gray_in.tif");
    o = Guarded([&] { return GrayByMethod(pSrc, *ppDes, pNi); });
  }
  if (pStatus) *pStatus = o.status;
  return o.result;
}

MSGOut MultiStream(const uint8_t* pSrc, uint8_t** /*ppDes*/, NIDATA* pNi, void* /*pReserved*/,
                   int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  Outcome o = CheckCall(pSrc, nullptr, pNi, kMultiStreamRules);
  if (o.result == 0)
    o = Guarded([&] {
      Outcome built{0, SS_SUCCESS};
      built.result = MultiStreamBuild(pSrc, nullptr, pNi, &built.status);
      return built;
    });
  if (pStatus) *pStatus = o.status;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out=%d\n", PX_WHERE, o.result);
  return o.result;
}

namespace {

constexpr uint32_t kColourLog = 1;
constexpr uint8_t kOutModeBW = 1;
constexpr uint8_t kOutModeGray = 2;
constexpr uint8_t kCustomFilter = 4;
constexpr uint8_t kFilterTolerance = 20;

bool DepthOfColour(uint8_t bits) { return bits == 24; }
int32_t BytesOfPackedColour(const NIDATA*) { return 3; }
// The workers check the output buffer themselves; the colour detection may run for the decision
// alone.
constexpr CallRules kColourRules{false, ModeNotColour, SS_NOTCOLORINPUT,
                                 false, DepthOfColour, BytesOfPackedColour};

// The drop-out and keep exports: which worker, and the names of their log lines and dumps.
struct ColourExport {
  const char* name;
  const char* inDump;
  const char* outDump;
  bool keep;
};
constexpr ColourExport kDropExport{"AdvColorDrop", "AdvColorDrop_in.tif", "AdvColorDrop_out.tif", false};
constexpr ColourExport kKeepExport{"AdvColorKeep", "AdvColorKeep_in.tif", "AdvColorKeep_out.tif", true};

// The keep export's plain filters 1-3 as the custom colours red, green and blue with tolerance 20,
// left in the host's record.
template <class Group>
void FilterAsCustomColour(Group& g) {
  static const uint8_t kColours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  g.AdvDrop = 1;
  if (g.ColorFilter < 1 || g.ColorFilter > 3) return;
  const uint8_t* c = kColours[g.ColorFilter - 1];
  g.ColorFilter = kCustomFilter;
  g.DropR = c[0];
  g.DropG = c[1];
  g.DropB = c[2];
  g.DropTolerance = kFilterTolerance;
}

Outcome RunColourWorker(const ColourExport& e, const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  NIOutImage& out = pNi->OutImage;
  const NIInImage& in = pNi->InImage;
  DumpDebugImage(1, pSrc, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode, in.XRes, in.YRes, e.inDump);
  if (e.keep && out.OutMode == kOutModeBW) FilterAsCustomColour(out.BW);
  if (e.keep && out.OutMode == kOutModeGray) FilterAsCustomColour(out.Gray);
  Outcome o{0, SS_SUCCESS};
  uint8_t* none = nullptr;
  uint8_t** target = ppDes ? ppDes : &none;
  uint8_t* const given = *target;
  o.result =
      e.keep ? DoAdvColorKeep(pSrc, target, pNi, &o.status) : DoAdvColorDrop(pSrc, *target, pNi, &o.status);
  LogMessage(kColourLog, "", "", "[%s:%d] %s out(Success) \n", __FILE_NAME__, __LINE__, e.name);
  // Only a finished page in the host's own buffer is dumped: after a failure the size fields may
  // describe more than the buffer holds, and a G4-coded output is no longer a raster.
  if (o.result == 0 && out.OutMode == kOutModeBW && *target && *target == given)
    DumpDebugImage(1, *target, out.ImageWidth, out.ImageHeight, (out.ImageWidth + 7) / 8, 1, in.XRes, in.YRes,
                   e.outDump);
  if (o.result == 0 && out.OutMode == kOutModeGray && *target)
    DumpDebugImage(1, *target, out.ImageWidth, out.ImageHeight, out.ImageWidth, 2, in.XRes, in.YRes,
                   e.outDump);
  const uint8_t compression = out.BW.Compression;
  // The drop-out export codes its 1-bit page itself, and only a finished one.
  if (!e.keep && out.OutMode == kOutModeBW && o.result == 0 &&
      (compression == kBPCompressionG4Tiff || compression == kBPCompressionG4Bare)) {
    const int32_t width = out.ImageWidth, height = out.ImageHeight;
    o.result = SaveBWToG4Tiff(*target, &width, &height, out.BW.BytesPerLine, in.XRes, in.YRes, pNi, target);
    if (o.result != 0) o.status = o.result == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_CONVERTFAILED;
  }
  return o;
}

// The end of a drop-out or keep export: the refusal's log line, or the worker run with nothing
// thrown past the export; the status written when the host gave a word for it.
template <class Run>
MSGOut FinishColourCall(const char* name, Outcome o, Run run, int32_t* pStatus) {
  if (o.result == ERR_ILLEGALINPUTBUFFER)
    LogMessage(kColourLog, "", "", "[%s:%d] %s out(Fail-ERR_ILLEGALINPUTBUFFER) \n", __FILE_NAME__, __LINE__,
               name);
  else if (o.status == SS_NOTCOLORINPUT)
    LogMessage(kColourLog, "", "", "[%s:%d] %s out(Fail-ERR_BADVALUE) \n", __FILE_NAME__, __LINE__, name);
  if (o.result == 0) o = Guarded(run);
  if (pStatus) *pStatus = o.status;
  return o.result;
}

MSGOut ColourExportCall(const ColourExport& e, const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi,
                        int32_t* pStatus) {
  LogMessage(kColourLog, "", "", "[%s:%d] %s in: \n", __FILE_NAME__, __LINE__, e.name);
  return FinishColourCall(
      e.name, CheckCall(pSrc, ppDes, pNi, kColourRules), [&] { return RunColourWorker(e, pSrc, ppDes, pNi); },
      pStatus);
}

}  // namespace

MSGOut AdvColorDrop(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/,
                    int32_t* pStatus) {
  return ColourExportCall(kDropExport, pSrc, ppDes, pNi, pStatus);
}

MSGOut AdvColorKeep(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/,
                    int32_t* pStatus) {
  return ColourExportCall(kKeepExport, pSrc, ppDes, pNi, pStatus);
}

namespace {

constexpr uint8_t kDropModeClassic = 1;
constexpr uint8_t kDropModeFast = 0x41;
constexpr uint8_t kDropModeQuality = 0x81;
constexpr int32_t kEngineFast = 2;

bool DepthOfDrop2(uint8_t bits) { return bits == 24 || bits == 32; }
constexpr CallRules kDrop2Rules{false, ModeNotColour, SS_NOTCOLORINPUT, false, DepthOfDrop2, BytesOfDepth};

void LogDrop2(const char* name, const char* text) {
  LogMessage(kColourLog, "", "", text, __FILE_NAME__, __LINE__, name);
}

// The pixel size the automatic engine reads by scan mode must be the page's: RGB 3 bytes, RGBX
// and XRGB 4.
bool Drop2LayoutMatches(const NIInImage& in) {
  const uint8_t mode = in.ScanMode & kScanModeBits;
  if (mode == 4) return in.BitsPerPixel == 24;
  if (mode == 8 || mode == 16) return in.BitsPerPixel == 32;
  return false;
}

Outcome RunDrop2(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, const void* pCustom) {
  NIOutImage& out = pNi->OutImage;
  const NIInImage& in = pNi->InImage;
  const bool bw = out.OutMode == kOutModeBW, gray = out.OutMode == kOutModeGray;
  const uint8_t dropMode = bw ? out.BW.AdvDrop : gray ? out.Gray.AdvDrop : 0;
  Outcome o{0, SS_SUCCESS};
  const char* name = "AdvColorDrop2-DoAdvColorDrop";
  if (dropMode == kDropModeClassic) {
    LogDrop2(name, "[%s:%d] %s in: \n");
    o.result = DoAdvColorDrop(pSrc, ppDes ? *ppDes : nullptr, pNi, &o.status);
  } else {
    const int32_t filter = bw ? out.BW.ColorFilter : gray ? out.Gray.ColorFilter : 0;
    if (dropMode != 0)
      LogMessage(kColourLog, "", "",
                 "[%s:%d] %s : IsFastMode = %d, mode = %d , BW.AdvDrop= %d , Gray.AdvDrop= %d "
                 ",OutImage.OutMode= %d, "
                 "OutImage.BW.DropThreshold= %d, OutImage.Gray.DropThreshold= %d  \n",
                 __FILE_NAME__, __LINE__, "AdvColorDrop2", 0, filter, out.BW.AdvDrop, out.Gray.AdvDrop,
                 out.OutMode, out.BW.DropThreshold, out.Gray.DropThreshold);
    if ((!bw && !gray) || (dropMode != kDropModeFast && dropMode != kDropModeQuality)) {
      LogDrop2("AdvColorDrop2", "[%s:%d] %s out(Fail-ERR_NOTSUPPORT) \n");
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
    }
    if (!Drop2LayoutMatches(in)) return {ERR_BADVALUE, SS_MODEUNSUPPORTED};
    if (!ppDes) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
    const bool fast = dropMode == kDropModeFast;
    name = fast ? "AdvColorDrop2-AutoColorDropout-Fast Mode" : "AdvColorDrop2-AutoColorDropout-Quality Mode";
    LogDrop2(name, "[%s:%d] %s in: \n");
    // The record is packed: the output size goes through aligned words into its fields.
    int32_t width = out.ImageWidth, height = out.ImageHeight;
    o.result =
        DoAutoColorDropout(pSrc, in.Pixel, in.Line, in.XRes, filter, fast ? kEngineFast : 0,
                           static_cast<const uint8_t*>(pCustom), ppDes, &width, &height, pNi, &o.status);
    out.ImageWidth = width;
    out.ImageHeight = height;
    // Memory the engine's callees ran out of without a status of their own.
    if (o.result == ERR_LOWMEMORY && o.status == SS_SUCCESS) o.status = SS_LOWMEMORY;
  }
  LogDrop2(name, "[%s:%d] %s out: \n");
  LogDrop2("AdvColorDrop2", "[%s:%d] %s out(Success) \n");
  uint8_t* const result = ppDes ? *ppDes : nullptr;
  if (o.result == 0 && bw && result) {
    DumpDebugImage(1, result, out.ImageWidth, out.ImageHeight, (out.ImageWidth + 7) / 8, 1, in.XRes, in.YRes,
                   "AdvColorDrop2_out.tif");
    // Only a finished page is coded.
    const uint8_t compression = out.BW.Compression;
    if (compression == kBPCompressionG4Tiff || compression == kBPCompressionG4Bare) {
      const int32_t width = out.ImageWidth, height = out.ImageHeight;
      o.result = SaveBWToG4Tiff(result, &width, &height, out.BW.BytesPerLine, in.XRes, in.YRes, pNi, ppDes);
      if (o.result != 0) o.status = o.result == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_CONVERTFAILED;
    }
  }
  if (o.result == 0 && gray && result)
    DumpDebugImage(1, result, out.ImageWidth, out.ImageHeight, out.ImageWidth, 2, in.XRes, in.YRes,
                   "AdvColorDrop2_out.tif");
  return o;
}

}  // namespace

MSGOut AdvColorDrop2(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pCustom, int32_t* pStatus) {
  LogDrop2("AdvColorDrop2", "[%s:%d] %s in: \n");
  const Outcome o = CheckCall(pSrc, ppDes, pNi, kDrop2Rules);
  if (pSrc && pNi) {
    const NIInImage& in = pNi->InImage;
    DumpDebugImage(1, pSrc, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode & kScanModeBits, in.XRes, in.YRes,
                   "AdvColorDrop2_in.tif");
  }
  return FinishColourCall(
      "AdvColorDrop2", o, [&] { return RunDrop2(pSrc, ppDes, pNi, pCustom); }, pStatus);
}

MSGOut AutoColorDetection(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/,
                          int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  Outcome o{0, SS_SUCCESS};
  if (!pSrc)
    o = {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  else if (!pNi)
    o = {ERR_BADVALUE, SS_ILLEGALDATA};
  else
    o = CheckCall(pSrc, ppDes, pNi, kColourRules);
  if (o.result == 0) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s ACThreshold=%d\n", PX_WHERE, pNi->OutImage.ACThreshold);
    uint8_t* none = nullptr;
    uint8_t** target = ppDes ? ppDes : &none;
    o = Guarded([&] {
      Outcome detected{0, SS_SUCCESS};
      detected.result = AutoColor(pSrc, target, pNi, pNi->OutImage.ACThreshold, &detected.status);
      if (detected.result < 0) detected.result = ERR_DATAERROR;
      const NIInImage& in = pNi->InImage;
      if (detected.status == SS_COLOR && *target)
        memcpy(*target, pSrc, static_cast<size_t>(in.Line) * static_cast<size_t>(in.BytesPerLine));
      return detected;
    });
  }
  if (pStatus) *pStatus = o.status;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out=%d, Status=%d\n", PX_WHERE, o.result, o.status);
  return o.result;
}
