// The parameter exports of the job driver: ZELKSetParameter (with the lamp check and the
// parameter check), ZELKSetHWProcess and ZELKSetGamma. While a job runs they only compare what
// they get with what is stored and log the difference.
#include <cstring>
#include <optional>
#include <vector>

#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/zelkapi.h"

namespace {

// Takes scan settings, hardware image-processing settings and gamma tables from the host and puts
// them where the rest of the driver finds them. Each export hands its work to RunHandleExport,
// whose lambda gets the scanner item and calls the matching steps function. The two records are
// dumped, copied into a local union if their version fits, logged, and then stored in the item's
// model object. A gamma table is first brought to the device's table size and then copied into its
// slot in the item's pGammaTable. The item's blAPJobWorking decides between storing and merely
// comparing.
enum : uint16_t { kRecordVersion = 200 };
// A gamma set is four equal tables, one for each filter value 0 to 3. The second value is an index
// into the inquiry data; the upper four bits of that byte tell the entry width.
enum : uint32_t { kGammaTablesPerSet = 4, kGammaSizeByte = 120 };

// Copies the first two bytes instead of casting the pointer, so the host's record needs no
// particular alignment.
uint16_t VersionOf(const void* record) {
  uint16_t v;
  memcpy(&v, record, sizeof v);
  return v;
}

// The host's record as its head declares it, at most as long as the record of version 200.
void DumpRecord(const void* record, uint32_t known) {
  uint16_t size;
  memcpy(&size, static_cast<const uint8_t*>(record) + 2, sizeof size);
  DbgDump(1, record, size < known ? size : known);
}

// Leaves `out` untouched when the version is refused. The copy takes the full size of Record, not
// the size the host declares, so `in` must point to a whole record.
template <typename Record>
bool TransToUnion(Record* out, const void* in) {
  const uint16_t version = VersionOf(in);
  if (version != kRecordVersion) {
    DbgPrintf(1, "Not support version = %d", version);
    return false;
  }
  memcpy(out, in, sizeof *out);
  return true;
}

#define SCAN_FIELD(name) DbgPrintf(1, "AP.ScanParameter.%-7s = %i", #name, static_cast<int>(p.name))
// `form` is joined to the neighbouring texts by the preprocessor and compiler, so it must be a
// string literal.
#define SCAN_HEX(name, form) \
  DbgPrintf(1, "AP.ScanParameter.%-7s = " form, #name, static_cast<unsigned>(p.name))

void LogScanParameter(const SCANPARAMETER_UNION& p) {
  DbgPrintf(1, "======= Union version = %i =======", p.Version);
  SCAN_FIELD(Size);
  SCAN_FIELD(BaseRes);
  SCAN_FIELD(Left);
  SCAN_FIELD(Top);
  SCAN_FIELD(Width);
  SCAN_FIELD(Length);
  SCAN_FIELD(XRes);
  SCAN_FIELD(YRes);
  SCAN_FIELD(PixelNum);
  SCAN_FIELD(LineNum);
  SCAN_FIELD(BytesPerLine);
  SCAN_HEX(ScanMode, "0x%08X");
  SCAN_FIELD(ScanMethod);
  SCAN_HEX(Compression, "0x%04X");
  SCAN_FIELD(BitsPerPixel);
  SCAN_FIELD(SpeedMode);
  SCAN_FIELD(Contrast);
  SCAN_FIELD(Brightness);
  SCAN_FIELD(DitherIndex);
  SCAN_FIELD(Highlight);
  SCAN_FIELD(Shadow);
  SCAN_FIELD(ColorFilter);
  SCAN_FIELD(Invert);
  SCAN_FIELD(CtrlMode);
  SCAN_FIELD(CacheMode);
  SCAN_FIELD(CacheSize);
  SCAN_FIELD(JobPages);
  SCAN_FIELD(DetectFeedLength);
  SCAN_FIELD(byBackgroundLines);
  SCAN_FIELD(Threshold);
  SCAN_FIELD(TuneScanLengthBottom);
  SCAN_FIELD(TuneScanLengthTop);
  SCAN_FIELD(TuneScanLengthLeft);
  SCAN_FIELD(TuneScanLengthRight);
  SCAN_HEX(ExtParam0, "0x%08X");
  SCAN_HEX(ExtParam1, "0x%08X");
  SCAN_HEX(ExtParam2, "0x%08X");
  SCAN_HEX(ExtParam3, "0x%08X");
  SCAN_HEX(ExtParam4, "0x%08X");
}

#undef SCAN_FIELD
#undef SCAN_HEX

// A margin's size (bits 0 to 6), negative when bit 7 is set.
int SignedMargin(uint16_t margin) {
  // 0x05 gives 5 and 0x85 gives -5; 0x80 gives 0, and bits 8 to 15 are ignored.
  const int size = margin & 0x7F;
  return (margin & 0x80) ? -size : size;
}

// The value is separate from the name so that a margin can be logged decoded under its plain field
// name.
#define HW_FIELD(name, value) DbgPrintf(1, "AP.HWImageProcParam.%-22s = %i", #name, static_cast<int>(value))

void LogHWImageProcParam(const HWIMAGEPROCPARAMETER_UNION& p) {
  DbgPrintf(1, "======= Union version = %i =======", p.Version);
  HW_FIELD(AutoColor, p.AutoColor);
  HW_FIELD(BlurLevel, p.BlurLevel);
  HW_FIELD(SharpenLevel, p.SharpenLevel);
  HW_FIELD(RemoveBG, p.RemoveBG);
  HW_FIELD(BlankDetect, p.BlankDetect);
  HW_FIELD(Hori_MagSwitch, p.Hori_MagSwitch);
  HW_FIELD(Ver_MagSwitch, p.Ver_MagSwitch);
  HW_FIELD(WatermarkSwitch, p.WatermarkSwitch);
  HW_FIELD(ImageMode, p.ImageMode);
  HW_FIELD(AutoOrientation, p.AutoOrientation);
  HW_FIELD(CropDeskew, p.CropDeskew);
  HW_FIELD(CropDeskewMarginBottom, SignedMargin(p.CropDeskewMarginBottom));
  HW_FIELD(CropDeskewMarginRight, SignedMargin(p.CropDeskewMarginRight));
  HW_FIELD(CropDeskewMarginTop, SignedMargin(p.CropDeskewMarginTop));
  HW_FIELD(CropDeskewMarginLeft, SignedMargin(p.CropDeskewMarginLeft));
  HW_FIELD(Rotate, p.Rotate);
  HW_FIELD(ImageWidthResize, p.ImageWidthResize);
  HW_FIELD(ImageHeightResize, p.ImageHeightResize);
  HW_FIELD(CropBgPaddingR, p.CropBgPaddingR);
  HW_FIELD(CropBgPaddingG, p.CropBgPaddingG);
  HW_FIELD(CropBgPaddingB, p.CropBgPaddingB);
}

#undef HW_FIELD

// Any processing asked for: the fields AutoColor to CropDeskew, Rotate and the two resize values.
bool AsksForProcessing(const HWIMAGEPROCPARAMETER_UNION& p) {
  // Walks the bytes between the two fields, so the result depends on their order in the record: a
  // field placed between them counts as well. The margins and the padding colours do not count.
  const uint8_t* first = &p.AutoColor;
  for (const uint8_t* b = first; b <= &p.CropDeskew; ++b)
    if (*b) return true;
  return p.Rotate || p.ImageWidthResize || p.ImageHeightResize;
}

int32_t SetParameterSteps(CScannerManagerScannerItem* item, const void* parameter) {
  if (!parameter) return kJobParameterError;
  // Declared outside the block so that the check object, made only when no job runs, lives until
  // this function returns, past CheckScanParameter.
  std::optional<DeviceCheck> check;
  if (!item->blAPJobWorking) {
    check.emplace(item);
    if (!DoLightCheck(item)) FailStep();
  }
  DbgPrintf(1, "======= User set parameter version = %i =======", VersionOf(parameter));
  // Dumped before the version test, so a refused record still shows up in the log.
  DumpRecord(parameter, sizeof(SCANPARAMETER_UNION));
  SCANPARAMETER_UNION p;
  if (!TransToUnionScanParameter(&p, parameter)) return kJobParameterError;
  LogScanParameter(p);
  CScanner* model = item->pScanner;
  // The comparison covers the whole record, so a difference in any byte counts, even in a field
  // that is not logged.
  if (item->blAPJobWorking) {
    SCANPARAMETER_UNION stored;
    model->GetAPScanParameter(&stored);
    if (memcmp(&stored, &p, sizeof p) == 0)
      DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
    else
      DbgPrintf(
          1,
          "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
    // Success in both cases: the host's call does not fail, but differing values are dropped and
    // the job keeps its own.
    return kJobOK;
  }
  // Storing comes first because CheckScanParameter is given only the item, not the record.
  model->SetAPScanParameter(&p);
  return CheckScanParameter(item) ? kJobOK : kJobParameterError;
}

int32_t SetHWProcessSteps(CScannerManagerScannerItem* item, const void* parameter, uint32_t side) {
  if (!parameter || side > 2 || !item->blASICImageProcess) return kJobParameterError;
  DbgPrintf(1, "======= User set HW process parameter version = %i =======", VersionOf(parameter));
  DumpRecord(parameter, sizeof(HWIMAGEPROCPARAMETER_UNION));
  HWIMAGEPROCPARAMETER_UNION p;
  if (!TransToUnionHWImageProcParm(&p, parameter)) return kJobParameterError;
  LogHWImageProcParam(p);
  CScanner* model = item->pScanner;
  if (item->blAPJobWorking) {
    bool same = true;
    for (int index = 0; index < 2; ++index) {
      // Side 0 compares both stored records, side 1 only index 0 and side 2 only index 1. With
      // side 2, index 0 is skipped (2 is not 1) and index 1 is compared.
      if (side != 0 && side != static_cast<uint32_t>(index) + 1) continue;
      HWIMAGEPROCPARAMETER_UNION stored;
      model->GetAPHWImageProcParm(&stored, index);
      same = same && memcmp(&stored, &p, sizeof p) == 0;
    }
    if (same)
      DbgPrintf(1, "AP transfer same HW image process parameter, we bypass it");
    else
      DbgPrintf(
          1,
          "WARNING: AP transfer different HW image process parameter, we afread it will make error in the "
          "next steps.");
    return kJobOK;
  }
  // The test only picks the log text; a record of zeros is stored and flagged like any other.
  DbgPrintf(1, AsksForProcessing(p) ? " Turn on HW image process" : " Turn off HW image process");
  model->blHWImageProcSet = 1;
  // The setter takes the side as the host gave it, 0 to 2, whereas the getter above takes an index
  // of 0 or 1.
  model->SetAPHWImageProcParm(&p, static_cast<int>(side));
  return kJobOK;
}

// A table of another size than T is widened to T / 2 big-endian entries of the host's bytes; that
// needs 2-byte entries and T / 2 bytes of the host's.
int32_t SetGammaSteps(CScannerManagerScannerItem* item, const void* table, int size, int filter, int head) {
  // T is a quarter of the set: a set of 2048 bytes gives tables of 512.
  const uint32_t tableSize = item->wGammaSetSize / kGammaTablesPerSet;
  if (!table || !item->pGammaTable || tableSize == 0) return kJobParameterError;
  ZELK_InquiryData_UNION inquiry;
  item->pScanner->GetInquiryData(&inquiry);
  const bool twoByteEntries = (inquiry.bData[kGammaSizeByte] >> 4) == 1;
  const int deviceBits = twoByteEntries ? 16 : 8;
  if (size == static_cast<int>(tableSize))
    return IntenalSetGamma(item, table, static_cast<int>(tableSize), deviceBits, filter, head);
  // The casts keep the comparison signed, so a negative size is refused too. With T = 512, a size
  // of 300 passes, but only its first 256 bytes are used.
  if (!twoByteEntries || size < static_cast<int>(tableSize / 2)) return kJobParameterError;
  std::vector<uint8_t> widened(tableSize, 0);
  const uint8_t* host = static_cast<const uint8_t*>(table);
  // The high byte of each entry stays 0 from the vector's fill: host byte 255 with value 0xFF
  // becomes 00 FF at offsets 510 and 511.
  for (uint32_t i = 0; i < tableSize / 2; ++i) widened[2 * i + 1] = host[i];
  DbgPrintf(1, " Transform *** Size=%d   bits=%d   Filter=%d   head=%d", static_cast<int>(tableSize),
            deviceBits, filter, head);
  return IntenalSetGamma(item, widened.data(), static_cast<int>(tableSize), deviceBits, filter, head);
}

int32_t SetOneGammaTable(CScannerManagerScannerItem* item, const void* table, int size, int filter,
                         int head) {
  if (head != 1 && head != 2) {
    DbgPrintf(1, "Illegal head =%d", head);
    return kJobParameterError;
  }
  if (filter < 0 || filter > 3) {
    DbgPrintf(1, "Illegal Filter =%d", filter);
    return kJobParameterError;
  }
  // `size` must be T here, or the slots would not line up. With sets of 2048 and T = 512, head 2
  // and filter 3 give 2048 + 1536 = 3584, so the buffer holds two sets, head 1 first.
  uint8_t* slot = item->pGammaTable + (head - 1) * item->wGammaSetSize + filter * size;
  const bool differs = memcmp(slot, table, static_cast<size_t>(size)) != 0;
  if (item->blAPJobWorking) {
    if (differs) DbgPrintf(1, "WARNING: GammaTable set different value in job");
  } else if (differs) {
    memcpy(slot, table, static_cast<size_t>(size));
    // Set only when bytes really changed; sending the same table again does not mark it.
    item->blGammaTableChanged = 1;
  }
  return kJobOK;
}

}  // namespace

// Gives code outside this unnamed namespace a way to the template.
bool TransToUnionScanParameter(SCANPARAMETER_UNION* out, const void* in) { return TransToUnion(out, in); }

bool TransToUnionHWImageProcParm(HWIMAGEPROCPARAMETER_UNION* out, const void* in) {
  return TransToUnion(out, in);
}

// Head 0 sets both heads (filter 0 meaning filters 1 to 3); a filter out of range fails there too.
int32_t IntenalSetGamma(CScannerManagerScannerItem* item, const void* table, int size, int bits, int filter,
                        int head) {
  DbgPrintf(1, "=> IntenalSetGamma");
  DbgPrintf(1, " Size=%d   bits=%d   Filter=%d   head=%d", size, bits, filter, head);
  int32_t code = kJobOK;
  if (head == 0) {
    // Filter 0 with head 0 therefore never writes slot 0; that slot is reached only with head 1 or
    // 2.
    const int first = filter == 0 ? 1 : filter, last = filter == 0 ? 3 : filter;
    for (int h = 1; h <= 2; ++h)
      for (int f = first; f <= last; ++f) {
        // Recurses one level only, since h is 1 or 2. The first error is kept, yet the remaining
        // tables are still tried.
        const int32_t one = IntenalSetGamma(item, table, size, bits, f, h);
        if (code == kJobOK) code = one;
      }
  } else {
    code = SetOneGammaTable(item, table, size, filter, head);
  }
  DbgPrintf(1, "<= IntenalSetGamma");
  return code;
}

ZELK_JOB_EXPORT int32_t ZELKSetParameter(uint32_t, uint32_t* handle, void* parameter) {
  return RunHandleExport(
      {"=> ZELKSetParameter -------> HDevice = %d", "<= ZELKSetParameter ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) { return SetParameterSteps(item, parameter); });
}

ZELK_JOB_EXPORT int32_t ZELKSetHWProcess(uint32_t, uint32_t* handle, void* parameter, uint32_t side) {
  return RunHandleExport({"=> ZELKSetHWProcess -------> HDevice = %d", "<= ZELKSetHWProcess ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           // Logged before the range check, so a refused side is visible.
                           DbgPrintf(1, " Side=%d", static_cast<int>(side));
                           return SetHWProcessSteps(item, parameter, side);
                         });
}

ZELK_JOB_EXPORT int32_t ZELKSetGamma(uint32_t, uint32_t* handle, void* table, int size, int bits, int filter,
                                     int head) {
  return RunHandleExport({"=> ZELKSetGamma -------> HDevice = %d", "<= ZELKSetGamma ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           DbgPrintf(1, " Size=%d   bits=%d   Filter=%d   head=%d", size, bits, filter, head);
                           // `bits` is only logged: the entry width comes from the inquiry data.
                           return SetGammaSteps(item, table, size, filter, head);
                         });
}
