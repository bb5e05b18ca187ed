// The job driver's model base: the per-side image-processing setters, the pixel boundaries of
// both sides, the window data set that SET WINDOW sends, and the job start's derivation call.
#include <cstring>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManager.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

// kDuplexMethod is compared with ScanMethod to turn job pages into sheets. kDefaultFWBoundary is
// the answer for a mode that has no boundary byte in the INQUIRY data.
enum : uint32_t { kWindowVersion = 2, kWindowBaseRes = 300, kDuplexMethod = 4, kDefaultFWBoundary = 16 };

// The INQUIRY byte that holds the pixel boundary of a mode (whole ScanMode), or 0 for none.
uint32_t PixelBoundaryByte(uint32_t scanMode, uint8_t bitsPerPixel) {
  switch (scanMode) {
    case kModeLineart:
    case kModeOneBit3:
      return 70;
    case kModeHalftone:
      return 73;
    case kModeGray:
      return bitsPerPixel == 4 ? 75 : 71;
    case kModeColor:
      return 72;
    case kModeOneBit5:
      return 74;
    default:
      return 0;
  }
}

// A null item gives a null model, so callers must test the result before using it.
CScanner* ModelOf(void* item) {
  return item ? static_cast<CScannerManagerScannerItem*>(item)->pScanner : nullptr;
}

// Kind 1 or 2 for YCC, 3 or 4 for JPEG, 5 or 6 for JBIG: the second of each with CtrlMode bit 1.
uint8_t TransferKindOf(const SCANPARAMETER_UNION& p) {
  const uint32_t format = TransferFormatOf(p.ScanMode);
  const uint8_t second = (p.CtrlMode & 0x02) ? 1 : 0;
  if (format == 1 || format == 2) return 1 + second;
  if (format >= 3 && format <= 6) return 3 + second;
  if (format == 7) return 5 + second;
  return 0;
}

// The mode is compared whole here, with no mask on its top byte as in ImageModeMaskOf. A mode
// outside the list gives 0.
uint8_t TransferFormatByteOf(uint32_t scanMode) {
  switch (scanMode) {
    case kModeYcc422:
    case kModeJpegColor3:
      return 1;
    case kModeYcc420:
    case kModeJpegColor4:
      return 2;
    case kModeJpegColor5:
      return 3;
    case kModeJpegGray:
      return 4;
    default:
      return 0;
  }
}

// Skew handling (ExtParam0 bits 6 to 8), multi-feed handling (bits 4 and 5), bit 3, and the
// page-by-page and continuous bits of CtrlMode.
uint8_t Control1Of(uint32_t e, uint16_t k) {
  // Indexes 4 to 7 all give 0x80, so bit 8 of ExtParam0 overrides bits 6 and 7. The table uses
  // only the top three bits, which leaves the lower five free for the flags ORed in below.
  static const uint8_t kSkew[8] = {0x00, 0xA0, 0xE0, 0xC0, 0x80, 0x80, 0x80, 0x80};
  uint8_t c = kSkew[(e >> 6) & 7];
  // A field value of 3 sets no bits, just like 0.
  const uint32_t multiFeed = (e >> 4) & 3;
  if (multiFeed == 1) c |= 0x0C;
  if (multiFeed == 2) c |= 0x08;
  if (e & 0x08) c |= 0x10;
  // CtrlMode bit 0 selects which other bits count: bit 3 when it is set, bits 2 and 4 when it is
  // clear. For example, 0x14 sets both 0x01 and 0x02, while 0x15 sets neither.
  if ((k & 0x01) && (k & 0x08)) c |= 0x02;
  if (!(k & 0x01) && (k & 0x04)) c |= 0x01;
  if ((k & 0x10) && !(k & 0x01)) c |= 0x02;
  return c;
}

uint8_t Control2Of(uint32_t e, uint16_t k) {
  uint8_t c = static_cast<uint8_t>((e & 7) << 5);
  if (e & (1u << 10)) c |= 0x10;
  if (e & (1u << 9)) c |= 0x08;
  c |= 0x04;
  // With CtrlMode bit 0 clear, exactly one of this bit and bit 0 of Control1Of is set, depending
  // on CtrlMode bit 2. With it set, both stay clear.
  if (!(k & 0x01) && !(k & 0x04)) c |= 0x01;
  return c;
}

}  // namespace

// Gives a single bit for the mode and depth, ignoring the top byte of scanMode. A depth that is
// not listed for grey or colour gives 0.
uint32_t ImageModeMaskOf(uint32_t scanMode, uint8_t bitsPerPixel) {
  switch (scanMode & 0xFFFFFF) {
    case kModeLineart:
    case kModeOneBit3:
      return 0x1;
    case kModeHalftone:
      return 0x2;
    case kModeOneBit5:
      return 0x4;
    case kModeGray:
      return bitsPerPixel == 4 ? 0x8 : bitsPerPixel == 8 ? 0x10 : bitsPerPixel == 16 ? 0x20 : 0;
    case kModeColor:
      return bitsPerPixel == 8    ? 0x40
             : bitsPerPixel == 24 ? 0x80
             : bitsPerPixel == 32 ? 0x100
             : bitsPerPixel == 48 ? 0x200
                                  : 0;
    default:
      return 0;
  }
}

// Side 0 writes both entries, side 1 entry 0 and side 2 entry 1; other values change nothing. The
// getter takes the array index instead, so side 1 is read back with index 0.
void CScanner::SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION* parameter, int side) {
  if (side == 0 || side == 1) APHWImageProcParam[0] = *parameter;
  if (side == 0 || side == 2) APHWImageProcParam[1] = *parameter;
}

void CScanner::GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION* out, int index) const {
  if (index == 0 || index == 1)
    *out = APHWImageProcParam[index];
  else
    memset(out, 0, sizeof *out);
}

void CScanner::TransformScanParameter(void* item) {
  InitializeNewScanParameter();
  InitializeImageVariables(item);
  InitializeBackgroundVariables(item);
}

// Never returns 0: a mode without a boundary byte and a byte that reads 0 both become 1.
uint32_t CScanner::HostModePixelBoundary() const {
  const uint32_t at = PixelBoundaryByte(APScanParameter.ScanMode, APScanParameter.BitsPerPixel);
  const uint8_t b = at ? InquiryByte(at) : 1;
  return b ? b : 1;
}

// Unlike HostModePixelBoundary, this passes a 0 from the INQUIRY byte through, and also gives 0
// for a null item when the mode has a byte.
uint32_t CScanner::GetPixelBoundaryFWSide(void* item, const SCANPARAMETER_UNION* p) {
  CScanner* model = ModelOf(item);
  const uint32_t at = PixelBoundaryByte(p->ScanMode, p->BitsPerPixel);
  if (!at) return kDefaultFWBoundary;
  return model ? model->InquiryByte(at) : 0;
}

// With the fixed-boundary feature, the result is the number of pixels that fills a whole byte: 8
// at one bit, 2 at four bits, otherwise 1. Without it, or without a model, the firmware side's
// rule applies.
uint32_t CScanner::GetPixelBoundaryAPSide(void* item, const SCANPARAMETER_UNION* p) {
  CScanner* model = ModelOf(item);
  if (!model || !model->GetFeature(kJobFeatureFixedPixelBoundary)) return GetPixelBoundaryFWSide(item, p);
  switch (p->ScanMode) {
    case kModeLineart:
    case kModeHalftone:
    case kModeOneBit3:
    case kModeOneBit5:
      return 8;
    case kModeGray:
      return p->BitsPerPixel == 4 ? 2 : 1;
    default:
      return 1;
  }
}

void CScanner::GetWindowDescriptor(void*, ZELK_WindowDataSet_VER2* out, const SCANPARAMETER_UNION* p) {
  DbgPrintf(1, "=>CScanner::GetWindowDescriptor");
  memset(out, 0, sizeof *out);
  const uint32_t format = TransferFormatOf(p->ScanMode);
  out->wCtrlID = HostToDeviceWORD(CScannerManager::GetCtrlID());
  out->bVersion = kWindowVersion;
  out->wDataSetLength = HostToDeviceWORD(sizeof *out);
  out->wBaseRes = HostToDeviceWORD(kWindowBaseRes);
  out->dwLeft = HostToDeviceDWORD(p->Left);
  out->dwTop = HostToDeviceDWORD(p->Top);
  out->dwWidth = HostToDeviceDWORD(p->Width);
  out->dwLength = HostToDeviceDWORD(p->Length);
  out->wXRes = HostToDeviceWORD(p->XRes);
  out->wYRes = HostToDeviceWORD(p->YRes);
  out->dwPixelNum = HostToDeviceDWORD(p->PixelNum);
  out->dwLineNum = HostToDeviceDWORD(p->LineNum);
  // The product is taken in 64 bits so that a wide line at a high depth cannot overflow before the
  // division. A partial byte is dropped: 2551 one-bit pixels give 318. The I/O thread computes its
  // line size the same way.
  out->dwBytesPerLine = HostToDeviceDWORD(static_cast<uint32_t>(uint64_t{p->BitsPerPixel} * p->PixelNum / 8));
  out->dwImageModeMask = HostToDeviceDWORD(ImageModeMaskOf(p->ScanMode, p->BitsPerPixel));
  out->wScanMethod = HostToDeviceWORD(p->ScanMethod);
  out->bTransferKind = TransferKindOf(*p);
  out->bTransferFormat = TransferFormatByteOf(p->ScanMode);
  out->bCompressionArgument = format >= 3 && format <= 6 ? static_cast<uint8_t>(p->Compression) : 0;
  // Moves a signed setting to an unsigned byte centred on 128: 0 is sent as 128 and -28 as 100.
  out->bContrast = static_cast<uint8_t>(p->Contrast + 128);
  out->bBrightness = static_cast<uint8_t>(p->Brightness + 128);
  out->bDitherIndex = p->DitherIndex;
  out->bHighlight = p->Highlight;
  out->bShadow = p->Shadow;
  // Speed starts at bit 5, the filter takes bits 1 to 4 and invert bit 0. Speed 1, filter 2 and
  // invert give 0x25.
  out->bSpeedFilterInvert =
      static_cast<uint8_t>((p->SpeedMode << 5) | ((p->ColorFilter & 15) << 1) | (p->Invert ? 1 : 0));
  out->bThreshold = p->Threshold;
  // Two pages a sheet in duplex, rounded up.
  const uint64_t sheets = p->ScanMethod == kDuplexMethod ? (uint64_t{p->JobPages} + 1) / 2 : p->JobPages;
  // Five duplex pages give (5 + 1) / 2 = 3 sheets, and 0 pages stay 0.
  out->wJobSheets = HostToDeviceWORD(static_cast<uint16_t>(sheets));
  out->bBackgroundLines = p->byBackgroundLines;
  // The test for 0 keeps an unset detect length from turning into a negative difference cut to 16
  // bits.
  const uint16_t extra = p->DetectFeedLength ? static_cast<uint16_t>(p->DetectFeedLength - p->Length) : 0;
  out->wDetectFeedExtra = HostToDeviceWORD(extra);
  out->bControl1 = Control1Of(p->ExtParam0, p->CtrlMode);
  out->bControl2 = Control2Of(p->ExtParam0, p->CtrlMode);
  // The two bits change order: ExtParam0 bit 11 goes to bit 7 and bit 12 to bit 6.
  out->bControl3 =
      static_cast<uint8_t>((((p->ExtParam0 >> 11) & 1) << 7) | (((p->ExtParam0 >> 12) & 1) << 6));
  // kModeOneBit3 shares its image mode mask with kModeLineart, so this byte tells the two apart.
  out->bMode3 = (p->ScanMode & 0xFFFFFF) == kModeOneBit3 ? 1 : 0;
  DbgPrintf(1, "<=CScanner::GetWindowDescriptor");
}

// The I/O thread calls this once in its set-up and sends the same block again for later pages, so
// a change to NewScanParameter after that does not reach the running job's window.
void CScanner::GetWindowDescriptor(void* item, ZELK_WindowDataSet_VER2* out) {
  GetWindowDescriptor(item, out, &NewScanParameter);
}
