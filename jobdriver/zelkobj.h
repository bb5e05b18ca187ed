// The job driver's status holder (the base of its bus and model objects), its status codes and the
// two tables of codes it exports for the host.
#pragma once

#include <cstdint>

#include "core/ZelkExport.h"

// The codes of the job driver's status table: 0, or negative (two rows are positive).
enum ZelkJobStatus : int32_t {
  kJobOK = 0,
  kJobScannerBusy = -2001,
  kJobHandShakeTimeOut = -2003,
  kJobParameterError = -2005,
  kJobOutOfMemory = -2006,
  kJobScannerLocked = -2008,
  kJobWarmUp = -2009,
  kJobReadAbort = -2010,
  kJobPaperJam = -2013,
  kJobCoverOpen = -2014,
  kJobNoPaper = -2015,
  kJobNoScanner = -2019,
  kJobHomeFailed = -2021,
  kJobEndOfPage = -2022,
  kJobSystemError = -2023,
  kJobWriteNvramError = -2024,
  kJobSkew = -2033,
  kJobCode2036 = -2036,
  kJobEndOfFile = -2038,
  kJobBlankPaper = -2039,
  kJobCode2040 = -2040,
  kJobUnknownError = -2999,
  kJobHomeSensorError = -3001,
  kJobFlatbedDramError = -3003,
  kJobAdfDramError = -3004,
  kJobFlatbedLampError = -3005,
  kJobAdfLampError = -3006,
  kJobCode3010 = -3010,
  kJobMultiFeed = -3101,
  kJobCode3211 = -3211,
  kJobEndOfPageMultiFeed = -60000,
  kJobEndOfPageBlankPaper = -60001,
  kJobStartOfPage = -64001,
  kJobMultipleSopEop = -64002,
  kJobMultipleEop = -64003,
};

enum : uint32_t {
  kErrorTextSize = 32,
  kErrorTableRows = 48,  // 47 codes, then the row of code 0xFFFF
  kMultipleErrorCodes = 6,
  kMultipleErrorTableRows = 3,  // two combined codes, then a row of zeros
};

#pragma pack(push, 1)
// A row of the status table: a code and its text, NUL-padded.
struct ZelkErrorRow {
  int32_t lCode;
  char szText[kErrorTextSize];
};
// A combined code and the codes it stands for.
struct ZelkMultipleErrorRow {
  int32_t lCode;
  int32_t lCount;
  int32_t lCodes[kMultipleErrorCodes];
};
#pragma pack(pop)
static_assert(sizeof(ZelkErrorRow) == 36, "status table rows are 36 bytes");
static_assert(sizeof(ZelkMultipleErrorRow) == 32, "combined-code rows are 32 bytes");

// Two words, both 0 after construction: the long status that a failing command leaves (0 or a
// negative code) and a word this driver does not use.
class ZELKObj {
 public:
  ZELKObj() : lLongStatus(0), dwReserved(0) {}

  int32_t lLongStatus;
  uint32_t dwReserved;

  // The codes of the job API with their texts, for the host; nothing in the driver looks codes up
  // in it. Ends with the row of code 0xFFFF and an empty text.
  ZELK_EXPORT_CXX static const ZelkErrorRow ErrorTable[kErrorTableRows];
};

// The combined codes of the status list and the codes each stands for; ends with a row of zeros.
ZELK_EXPORT const ZelkMultipleErrorRow MultipleErrorTable[kMultipleErrorTableRows];
