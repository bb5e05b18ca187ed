// The job driver's status holder (the base of its bus and model objects) and its status codes.
#pragma once

#include <cstdint>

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
  kJobStartOfPage = -64001,
  kJobMultipleSopEop = -64002,
  kJobMultipleEop = -64003,
};

// Two words, both 0 after construction: the long status that a failing command leaves (0 or a
// negative code) and a word this driver does not use.
class ZELKObj {
 public:
  ZELKObj() : lLongStatus(0), dwReserved(0) {}

  int32_t lLongStatus;
  uint32_t dwReserved;
};
