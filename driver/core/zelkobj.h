// The status holder of the bus and model objects, the status table and the status words.
#pragma once

#include <cstdint>

struct ZELK_ERROR_ENTRY {
  uint32_t shortCode;
  uint32_t longCode;
  char text[32];
};

class ZELKObj {
 public:
  ZELKObj();
  ~ZELKObj();

  // The short code of the held long code (3301 to 3399, a jam with a detail number, gives 103).
  uint32_t GetStatus() const;
  // The short code by the table alone; 123 when no row matches.
  static uint32_t GetShortStatusFromLong(uint32_t longCode);
  // The table text of the held long code ("Paper Jam" for 3301 to 3399, "Unknown" without a row).
  const char* GetDescription() const;

  static const ZELK_ERROR_ENTRY ErrorTable[];
  static const uint32_t kErrorTableRows;  // rows before the terminator

  uint32_t dwLongStatus;
  uint32_t dwReserved;
};

// Short codes the driver sets directly.
enum : uint32_t {
  kShortUnknown = 123,
  kShortPaperJam = 103,
};

// The status words of the current device: the error pair stops a job, the message pair does not.
extern uint32_t dwStatus;
extern int32_t dwStatusLong;
extern uint32_t dwMessageStatus;
extern int32_t dwMessageStatusLong;

// Sets the error pair from a long code, with the short code from the status table.
void SetErrorStatusLong(uint32_t longCode);
void ClearStatusWords();

// The two probes that GetLastStatusCode runs to re-ask the scanner about conditions that end by
// themselves. Each returns false when the command failed and then fills its long status.
struct ZelkStatusProbes {
  // Lamp state: 1 ready, 2 warming.
  bool (*getLightStatus)(void* context, uint8_t* state, uint32_t* failedLong);
  // Calibration: sends the request when `sendRequest`; *busy tells whether it still runs.
  bool (*doCalibrationData)(void* context, bool sendRequest, bool* busy, uint32_t* failedLong);
  void* context;
};

extern bool gblCalibration_AlreadySendCmdToFW;
extern bool gblCalibration_Success;

// The logic of GetLastStatusCode: writes the refreshed long code into *longCode.
void LastStatusCodeWithProbes(const ZelkStatusProbes& probes, int32_t* longCode);
