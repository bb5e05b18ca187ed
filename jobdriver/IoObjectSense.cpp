// The job driver's sense processing: the 44-byte sense data of a check condition turned into the
// long status, with the page-end size and image values it carries.
#include <cstdint>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/IoObject.h"

namespace {

struct SenseRow {
  uint16_t ascAscq;
  int32_t code;
};

// ASC (high byte) and ASCQ to the code; 0x0000 and 0x0006 leave the key's code. The page-end rows
// 0x800A to 0x800C are those of the page read's folding (start of page, several page ends).
const SenseRow kSenseTable[] = {
    {0x1502, kJobHomeSensorError},  {0x1504, kJobScannerLocked},      {0x1505, kJobCode2036},
    {0x1A00, kJobParameterError},   {0x2000, kJobParameterError},     {0x2600, kJobParameterError},
    {0x2601, kJobParameterError},   {0x2602, kJobParameterError},     {0x2C02, kJobParameterError},
    {0x4401, kJobFlatbedDramError}, {0x4402, kJobAdfDramError},       {0x4403, kJobWriteNvramError},
    {0x6001, kJobFlatbedLampError}, {0x6002, kJobAdfLampError},       {0x6003, kJobCode3010},
    {0x6200, kJobHomeFailed},       {0x8001, kJobPaperJam},           {0x8002, kJobCoverOpen},
    {0x8003, kJobNoPaper},          {0x8004, kJobEndOfPage},          {0x8005, kJobMultiFeed},
    {0x8009, kJobPaperJam},         {0x800A, kJobStartOfPage},        {0x800B, kJobMultipleSopEop},
    {0x800C, kJobMultipleEop},      {0x8016, kJobEndOfPageMultiFeed}, {0x801C, kJobSkew},
    {0x801D, kJobCode3211},         {0x8021, kJobBlankPaper},         {0x8022, kJobEndOfFile},
    {0x8023, kJobCode2040},         {0x9000, kJobScannerBusy},        {0xA001, kJobScannerBusy},
};

enum : uint8_t {
  kSenseResponse = 4,
  kSenseKey = 5,
  kSenseAsc = 7,
  kSenseAscq = 8,
  kSenseEopSize = 9,
  kSenseWidth = 19,
  kSenseHeight = 23,
  kSenseImageSize = 27,
  kSenseDri = 31,
  kSenseBytesPerLine = 33,
  kSenseScanMode = 37,
};

int32_t SenseKeyCode(uint8_t key) {
  switch (key) {
    case 2:
      return kJobWarmUp;
    case 3:
    case 4:
    case 6:
    case 9:
      return kJobHandShakeTimeOut;
    case 5:
      return kJobParameterError;
    case 11:
      return kJobReadAbort;
    default:  // 0, 1, 7, 8, 10, 12 to 15
      return kJobOK;
  }
}

int32_t AscAscqCode(uint16_t ascAscq) {
  for (const SenseRow& row : kSenseTable)
    if (row.ascAscq == ascAscq) return row.code;
  return kJobUnknownError;
}

}  // namespace

// Sense data (response code 0x70 or 0x7F) set the long status from the key, then from ASC/ASCQ;
// any other response leaves the status as the command left it. A condition keeps the page-end
// size and the image values of the sense; no condition clears them.
bool IoObject::ProcessSense() {
  DbgPrintf(2, "=>IoObject::ProcessSense() ");
  IoExchangeResults& r = Results();
  const uint8_t* s = r.bSenseData;
  uint16_t ascAscq = 0;
  const uint8_t response = s[kSenseResponse] & 0x7F;
  if (response == 0x70 || response == 0x7F) {
    r.lLongStatus = SenseKeyCode(s[kSenseKey] & 0x0F);
    ascAscq = GetBE16(s + kSenseAsc);
    if (ascAscq != 0x0000 && ascAscq != 0x0006) r.lLongStatus = AscAscqCode(ascAscq);
  }
  const bool noCondition = r.lLongStatus == 0;
  if (noCondition) {
    r.dwEOPSize = 0;
    r.ImageInformation = IoImageInformation{};
  } else {
    r.dwEOPSize = GetBE32(s + kSenseEopSize);
    r.ImageInformation.Width = GetBE32(s + kSenseWidth);
    r.ImageInformation.Height = GetBE32(s + kSenseHeight);
    r.ImageInformation.ImageSize = GetBE32(s + kSenseImageSize);
    r.ImageInformation.JPEGDRI = GetBE16(s + kSenseDri);
    r.ImageInformation.BytesPerLine = GetBE32(s + kSenseBytesPerLine);
    r.ImageInformation.ScanMode = GetBE32(s + kSenseScanMode);
  }
  DbgPrintf(1, "FW Sense data -- ASC & ASCQ=%x sense errorcode=%d, LLD long-error=%i", ascAscq,
            s[kSenseResponse], r.lLongStatus);
  DbgPrintf(2, "<=IoObject::ProcessSense() Ret=%d", noCondition);
  return noCondition;
}
