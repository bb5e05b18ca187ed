// The paper-path services that talk to the scanner at once (eject, multi-feed data, imprinter and
// feeder status) or keep a setting for the next job start (scan-length tuning, strip colour,
// speed mode, 2-D convolution filter).
#include "zelkapi_feeder.h"

#include <cstring>

#include "CScanner.h"
#include "IOThread.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi_readscan.h"
#include "zelkapi_service.h"

namespace {

enum : uint8_t {
  kDataTypeMultiFeedData = 0x8D,
  kDataTypeEject = 0x99,
  kDataTypeMultiFeedReset = 0xA5,
  kDataTypeMultiFeedState = 0xAB,
  kMultiFeedRead = 0,
  kMultiFeedWrite = 1,
  kFeatureAccessory = 46,
};

enum : uint32_t { kImprinterStatusReply = 43, kMultiFeedBlockSize = 8 };

// The imprinter channel's READ of its status (data type 0x46, 43 bytes).
const uint8_t kImprinterReadStatus[kCommandBlockSize] = {0x28, 0, 0x46, 0, 0, 0, 0, 0, 0x2B, 0};

// A multi-feed SEND of 8 zero bytes; a failure shows only in the status words.
int SendMultiFeedZeros(uint8_t dataType, uint16_t qualifier) {
  uint8_t zeros[kMultiFeedBlockSize] = {};
  ServiceSend(zeros, sizeof zeros, dataType, qualifier);
  return 1;
}

// Mode 1 sends the caller's block with its first word big-endian; mode 0 reads it and turns the
// first word (the block's size) to host order, a size of 4 or less reading as 0. Any other mode
// only takes and releases the bus object.
void ExchangeMultiFeedData(uint8_t mode, uint32_t size, uint8_t* data) {
  if (mode == kMultiFeedWrite) {
    if (size > 3) {
      uint32_t first;
      memcpy(&first, data, sizeof first);
      PutBE32(data, first);
    }
    ServiceSend(data, size, kDataTypeMultiFeedData, 0);
  } else if (mode == kMultiFeedRead) {
    if (size) memset(data, 0, size);
    ServiceRead(data, size, kDataTypeMultiFeedData, kDefaultQualifier);
    if (size > 3) {
      uint32_t first = GetBE32(data);
      if (first <= 4) first = 0;
      memcpy(data, &first, sizeof first);
      DbgPrintf(1, "Read Size = %d", first);
    }
  } else {
    RunLocked([] { return true; });
  }
}

// The imprinter channel's status bit 7, asked only when the bus object reports an endorser.
int ImprinterStatusBody(uint8_t* status) {
  *status = 0;
  if (pIo->GetEndorserStatus() == 0) return 1;
  uint8_t reply[kImprinterStatusReply] = {};
  const bool ok = RunLocked([&] {
    uint8_t command[kCommandBlockSize];
    memcpy(command, kImprinterReadStatus, sizeof command);
    return pIo->ImprinterDoIo(command, reply, sizeof reply, 0);
  });
  if (!ok) return 0;
  *status = reply[0] >> 7;
  DbgPrintf(1, " imprinter status return status= %x", *status);
  return 1;
}

int ADFStatusBody(uint8_t* status) {
  if (JobRunning()) {
    *status = bLastADFStatus;
    DbgPrintf(1, " Job is working, return last status= %x", *status);
    return 1;
  }
  if (CurrentModelFeature(kFeatureAccessory) && (InquiryByte(93) & 0x80) && !(bAccessoriyState[0] & 0x01)) {
    DbgPrintf(1, " ADF not connected , return no paper");
    *status = 0;
    return 1;
  }
  // A failed check keeps "no paper", whatever its data phase brought.
  bLastADFStatus = 0;
  uint8_t answer = 0;
  if (!RunLocked([&] { return pIo->MediaCheck(0, 1, &answer); })) return 0;
  bLastADFStatus = answer;
  *status = bLastADFStatus;
  DbgPrintf(1, " media check return status= %x", *status);
  return 1;
}

void PackConvolutionFilter(const int8_t* coefficients) {
  bD2ASICSend2DConvolutionData[0] = 1;
  for (uint32_t j = 0; j < kConvolutionCoefficients / 2; ++j)
    bD2ASICSend2DConvolutionData[1 + j] = static_cast<uint8_t>((ConvolutionNibble(coefficients[2 * j]) << 4) |
                                                               ConvolutionNibble(coefficients[2 * j + 1]));
}

}  // namespace

uint32_t dwImprinterCountInitialValue = 0;
uint32_t dwImprinterCountLength = 0;
uint32_t dwImprinterCountYPosition = 0;
uint32_t dwImprinterDateTimeYPosition = 0;
uint32_t dwImprinterPrintOutYPosition = 0;

uint8_t ConvolutionNibble(int8_t coefficient) {
  const int value = coefficient;
  const uint8_t magnitude = static_cast<uint8_t>((value < 0 ? -value : value) % 8);
  return static_cast<uint8_t>((value < 0 ? 0x08 : 0) | magnitude);
}

ZELK_EXPORT int GetEOPStatus() {
  return LoggedService("GetEOPStatus", [] { return static_cast<int>(GetReadPathEndOfPage()); });
}

ZELK_EXPORT int TuneScanLength(uint16_t direction, uint16_t line, uint8_t portion) {
  return LoggedService("TuneScanLength", [&] {
    DbgPrintf(1, "Portion=%d Direction=%d line=%d", portion, direction, line);
    if (portion >= kTunePortions) return 1;
    if (!JobRunning()) {
      wTuneScanLength[portion] = line;
      wTuneScanDirection[portion] = direction;
    } else if (wTuneScanLength[portion] != line && wTuneScanDirection[portion] != direction) {
      DbgPrintf(1, "WARNING: AP set different value in job processing");
    }
    return 1;
  });
}

ZELK_EXPORT int SetSpeedMode(uint8_t mode) {
  DbgPrintf(1, "=> SetSpeedMode Mode=%d", mode);
  const int ret = RunServiceExport("SetSpeedMode", [&] {
    pScanner->SetQualityMode(mode != 0);
    return 1;
  });
  DbgPrintf(1, "<= SetSpeedMode ret=%d", ret);
  return ret;
}

ZELK_EXPORT int SwitchStrip(uint16_t color) {
  return LoggedService("SwitchStrip", [&] {
    DbgPrintf(1, " Color=%d", color);
    if (!JobRunning())
      wStripColor = color;
    else if (wStripColor != color)
      DbgPrintf(1, "WARNING: AP set different switch Color");
    return 1;
  });
}

ZELK_EXPORT int DoEjectPaperAfterScan(uint8_t mode) {
  return LoggedService("DoEjectPaperAfterScan", [&] {
    uint8_t data[4] = {static_cast<uint8_t>(mode & 0x0F), static_cast<uint8_t>((mode >> 4) & 0x01), 0, 0};
    return ServiceSend(data, sizeof data, kDataTypeEject, 0) ? 1 : 0;
  });
}

ZELK_EXPORT int SaveIntelligentMultiFeedState() {
  return LoggedService("SaveIntelligentMultiFeedState",
                       [] { return SendMultiFeedZeros(kDataTypeMultiFeedState, 1); });
}

ZELK_EXPORT int ResetIntelligentMultiFeedData() {
  return LoggedService("ResetIntelligentMultiFeedData",
                       [] { return SendMultiFeedZeros(kDataTypeMultiFeedReset, 0); });
}

ZELK_EXPORT int ManageIntelligentMultiFeedData(uint8_t mode, uint32_t size, uint8_t* data) {
  return LoggedService("ManageIntelligentMultiFeedData", [&] {
    DbgPrintf(1, "Mode = %d Size = %d", mode, size);
    if (!data && size) return ServiceBadParameter();
    ExchangeMultiFeedData(mode, size, data);
    return 1;  // a failure shows only in the status words
  });
}

ZELK_EXPORT int GetImprinterStatus(uint8_t* status) {
  return LoggedService("GetImprinterStatus",
                       [&] { return status ? ImprinterStatusBody(status) : ServiceBadParameter(); });
}

ZELK_EXPORT int GetADFStatus(uint8_t* status) {
  return LoggedService("GetADFStatus",
                       [&] { return status ? ADFStatusBody(status) : ServiceBadParameter(); });
}

ZELK_EXPORT int Send2DConvolutionFilter(uint8_t mode, const int8_t* coefficients) {
  DbgPrintf(1, "=> Send2DConvolutionFilter mode=%d", mode);
  const int ret = RunServiceExport("Send2DConvolutionFilter", [&] {
    if (mode == 0) memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
    if (mode != 1) return 1;
    if (!coefficients) return ServiceBadParameter();
    PackConvolutionFilter(coefficients);
    return 1;
  });
  DbgPrintf(1, "<=Send2DConvolutionFilter out = %i", ret);
  return ret;
}
