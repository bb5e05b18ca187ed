// The job driver's device data services: the push-button record, raw image, flash and ultrasonic
// data, the raw-data control record, the raw-data command exchange (SEND 0x93, READ 0x99) and the
// shading calibration built from the control record, and the flash information summary.
#include <cstring>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : uint8_t {
  kDataTypeRawCommand = 0x93,
  kDataTypeRawReply = 0x99,
  kDataTypeRawImage = 0x9A,
  kDataTypeUltraSonic = 0x9C,
};

enum : uint32_t {
  kButtonDataSize = 16,
  kFlashInfoSize = 44,
  kRawReplyValues = 5,
  kRawReplyWireSize = 36,
};

uint16_t HostWordAt(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void PutHostWord(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }
void PutHostLong(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// A record or buffer the host must pass: null is refused (a buffer of 0 bytes may be null).
void Require(const void* p, uint32_t size = 1) {
  if (!p && size) FailWithCode(kJobParameterError);
}

// The version and size head of the driver's records.
void PutRecordHead(uint8_t* record, uint16_t size) {
  PutHostWord(record, kJobRecordVersion);
  PutHostWord(record + 2, size);
}

int32_t ReadPushButtonBody(CScannerManagerScannerItem* item) {
  uint8_t* record = item->PushButtonRecord;
  if (item->blAPJobWorking) {
    memset(record, 0, kPushButtonRecordSize);
    return kJobOK;
  }
  DeviceCheck check(item);
  if (!item->pIo->GetButtonStatus(record + 4)) FailCommand(item);
  memset(record + 4 + 8, 0, kButtonDataSize - 8);
  PutRecordHead(record, kPushButtonRecordSize);
  return kJobOK;
}

// The bytes a line of the flash data: the shading reply's pixels, an eighth of them for the line
// art modes (0 and 1) and three times as many for the colour modes (3 and 4).
uint32_t FlashBytesPerLine(const CScannerManagerScannerItem* item) {
  const uint32_t pixels = HostWordAt(item->ShadingReply + 4);
  switch (item->RawDataControl[20]) {
    case 0:
    case 1:
      return pixels / 8;
    case 3:
    case 4:
      return pixels * 3;
    default:
      return pixels;
  }
}

// SEND 0x93 of the command's value (big-endian) and bytes 6-19, then READ 0x99, whose five values
// go into the item's reply record.
int32_t ExchangeRawCommand(CScannerManagerScannerItem* item, const uint8_t* command, uint8_t* reply) {
  if (HostWordAt(command) == kJobRecordVersion) memcpy(item->RawDataCommand, command, kRawDataCommandSize);
  uint8_t wire[kRawDataCommandSize] = {0, 0, 1, kRawDataCommandSize};
  PutBE16(wire + 4, HostWordAt(command + 4));
  memcpy(wire + 6, command + 6, kRawDataCommandSize - 6);
  DeviceCheck check(item);
  if (!item->pIo->Send(wire, sizeof wire, kDataTypeRawCommand)) FailCommand(item);
  uint8_t answer[kRawReplyWireSize] = {};
  if (!item->pIo->Read(answer, sizeof answer, kDataTypeRawReply)) FailCommand(item);
  PutRecordHead(item->RawDataReply, kRawDataCommandSize);
  for (uint32_t i = 0; i < kRawReplyValues; ++i)
    PutHostWord(item->RawDataReply + 4 + 2 * i, GetBE16(answer + 4 + 2 * i));
  memcpy(reply, item->RawDataReply, kRawDataReplySize);
  return kJobOK;
}

// The command of a shading calibration, built from the stored control record.
void BuildShadingCommand(const CScannerManagerScannerItem* item, uint8_t mode, uint8_t* command) {
  const uint8_t* control = item->RawDataControl;
  memset(command, 0, kRawDataCommandSize);
  PutRecordHead(command, kRawDataCommandSize);
  memcpy(command + 4, control + 4, 8);
  command[12] = control[20];
  command[13] = mode;
  command[14] = 1;
  const uint8_t source = control[21];
  command[15] = source == 0 || source == 1 || source == 5 ? source : 1;
}

}  // namespace

// During a job the record is handed out zeroed, without asking the device. An unknown handle sets
// the host's pointer to null.
ZELK_JOB_EXPORT int32_t ZELKReadPushButton(uint32_t, uint32_t* handle, uint8_t** record) {
  bool known = false;
  const int32_t code =
      RunHandleExport({"=> ZELKReadPushButton -------> HDevice = %d", "<= ZELKReadPushButton ret=%d"}, handle,
                      [&](CScannerManagerScannerItem* item) {
                        Require(record);
                        known = true;
                        *record = item->PushButtonRecord;
                        return ReadPushButtonBody(item);
                      });
  if (!known && record && code == kJobNoScanner) *record = nullptr;
  return code;
}

ZELK_JOB_EXPORT int32_t ZELKReadRawData(uint32_t, uint32_t* handle, uint8_t* buffer, uint32_t size) {
  return RunHandleExport(
      {"=> ReadRawData -------> HDevice = %d", "<= ReadRawData ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) {
        Require(buffer, size);
        DeviceCheck check(item);
        uint32_t received = 0;
        if (!item->pIo->ReadImage(item, buffer, nullptr, size, kDataTypeRawImage, &received))
          FailCommand(item);
        return static_cast<int32_t>(kJobOK);
      });
}

ZELK_JOB_EXPORT int32_t ZELKReadFlashRAMData(uint32_t context, uint32_t* handle, uint8_t* buffer,
                                             uint32_t size) {
  return RunHandleExport({"=> ReadFlashRAMData -------> HDevice = %d", "<= ReadFlashRAMData ret=%d"}, handle,
                         [&](CScannerManagerScannerItem*) {
                           Require(buffer, size);
                           if (size) memset(buffer, 0, size);
                           if (ZELKReadRawData(context, handle, buffer, size) != kJobOK) FailStep();
                           return static_cast<int32_t>(kJobOK);
                         });
}

// No device I/O: the record from the stored control record and the last shading reply.
ZELK_JOB_EXPORT int32_t ZELKReadFlashRAMInfo(uint32_t, uint32_t* handle, uint8_t* info) {
  return RunHandleExport({"=> ReadFlashRAMInfo -------> HDevice = %d", "<= ReadFlashRAMInfo ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           Require(info);
                           uint8_t record[kFlashInfoSize] = {};
                           PutRecordHead(record, kFlashInfoSize);
                           record[4] = 1;
                           record[5] = 4;
                           PutHostLong(record + 10, 0x00AABBCC);
                           PutHostLong(record + 14, FlashBytesPerLine(item));
                           memcpy(info, record, sizeof record);
                           return static_cast<int32_t>(kJobOK);
                         });
}

ZELK_JOB_EXPORT int32_t ZELKSendRawDataControl(uint32_t, uint32_t* handle, uint8_t* control) {
  return RunHandleExport(
      {"=> ZELKSendRawDataControl -------> HDevice = %d", "<= ZELKSendRawDataControl ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) {
        Require(control);
        const uint16_t version = HostWordAt(control);
        if (version != kJobRecordVersion) {
          DbgPrintf(1, "Not support version = %d", version);
          FailWithCode(kJobParameterError);
        }
        memcpy(item->RawDataControl, control, kRawDataControlSize);
        return static_cast<int32_t>(kJobOK);
      });
}

// A command of another version than 200 is sent all the same, but not kept.
ZELK_JOB_EXPORT int32_t ZELKSendControlRawData(uint32_t, uint32_t* handle, uint8_t* command, uint8_t* reply) {
  return RunHandleExport({"=> SendControlRawData -------> HDevice = %d", "<= SendControlRawData ret=%d"},
                         handle, [&](CScannerManagerScannerItem* item) {
                           Require(command);
                           Require(reply);
                           return ExchangeRawCommand(item, command, reply);
                         });
}

ZELK_JOB_EXPORT int32_t ZELKShadingCalibration(uint32_t context, uint32_t* handle, uint8_t mode) {
  return RunHandleExport({"=> ShadingCalibration -------> HDevice = %d", "<= ShadingCalibration ret=%d"},
                         handle, [&](CScannerManagerScannerItem* item) {
                           uint8_t command[kRawDataCommandSize];
                           BuildShadingCommand(item, mode, command);
                           return ZELKSendControlRawData(context, handle, command, item->ShadingReply);
                         });
}

// An unknown handle leaves the buffer as it was.
ZELK_JOB_EXPORT int32_t ZELKReadUltraSonicRawData(uint32_t, uint32_t* handle, uint8_t* buffer,
                                                  uint32_t size) {
  return RunHandleExport(
      {"=> ZELKReadUltraSonicRawData -------> HDevice = %d", "<= ZELKReadUltraSonicRawData ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) {
        Require(buffer, size);
        if (size) memset(buffer, 0, size);
        DeviceCheck check(item);
        if (!item->pIo->Read(buffer, size, kDataTypeUltraSonic)) FailCommand(item);
        return static_cast<int32_t>(kJobOK);
      });
}
