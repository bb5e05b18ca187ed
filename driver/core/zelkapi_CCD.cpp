// The raw-data control, the shading calibration, the flash information, data and writes, the
// ultrasonic raw data and the infrared base value.
#include "zelkapi_CCD.h"

#include <cstring>

#include "CScanner.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi_service.h"

// Keeps the host's raw-data control record and derives from it the blocks that a shading
// calibration sends. SendRawDataControl comes first: it stores the record and settles blUsePRNU,
// which picks between two paths in the calibration and in the flash information and data reads.
// With the flag set, ShadingCalibration fills PrnuRawDataFormat, from which ReadFlashRAMInfo later
// computes the line size; with it clear, both flash reads ask the device. The exports check their
// pointers and leave the bus exchange to the bodies above them or to the service helpers.
uint8_t SavedRawDataControl[kRawDataControlSize] = {};
uint8_t blUsePRNU = 1;
uint8_t PrnuRawDataFormat[kRawDataFormatSize] = {};

namespace {

enum : uint8_t {
  kDataTypeFlashWrite = 0x86,
  kDataTypeOffset = 0x88,
  kDataTypeControl = 0x93,
  kDataTypeUltraSonicRaw = 0x9C,
  kDataTypeEraseIR = 0xA3,
  kDataTypeFlashInfo = 0x6A,
  kDataTypeFlashData = 0x6B,
  kDataTypeCaliFormat = 0x70,
  kFeaturePRNU = 37,
};

enum : uint32_t { kPrnuFlashSize = 0xAABBCC, kFlashSizeAt = 6, kLineBytesAt = 10 };

uint32_t MinPiece(uint32_t left) { return left < kFlashPieceSize ? left : kFlashPieceSize; }

int ShadingBody(uint8_t mode) {
  uint8_t control[kControlBlockSize];
  BuildControlBlock(mode, control);
  if (blUsePRNU) return SendControlRawData(control, PrnuRawDataFormat);
  uint8_t offset[kOffsetBlockSize];
  BuildOffsetBlock(offset);
  // BuildControlBlock leaves this value in host order. This path sends the block itself, so it
  // must turn the value big-endian first.
  uint16_t first;
  memcpy(&first, control, sizeof first);
  PutBE16(control, first);
  // One lock covers both blocks, and the offset goes out only after the control block was
  // accepted.
  return RunLocked([&] {
    return pIo->Send(control, sizeof control, kDataTypeControl, 0) &&
           pIo->Send(offset, sizeof offset, kDataTypeOffset, 0);
  })
             ? 1
             : 0;
}

void PutHost32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// With PRNU the flash is not read: its size is the fixed 0xAABBCC and a calibration line holds the
// kept format's pixels in the raw-data format's packing.
int PrnuFlashInfo(uint8_t* info) {
  // Apart from byte 0, bit 2 of byte 1 and bytes 6 to 13, the caller's buffer keeps its contents.
  info[0] = 1;
  info[1] |= 0x04;
  uint32_t lineBytes;
  uint16_t pixels;
  memcpy(&pixels, PrnuRawDataFormat, sizeof pixels);
  // The packing comes from the latest control record, the pixel count from the last calibration's
  // format. With 5100 pixels, formats 0 and 1 give 637 bytes (the division drops the remainder), 3
  // and 4 give 15300, and others 5100.
  const uint8_t format = SavedRawDataControl[16];
  lineBytes = pixels;
  if (format <= 1)
    lineBytes /= 8;
  else if (format == 3 || format == 4)
    lineBytes *= 3;
  PutHost32(info + kFlashSizeAt, kPrnuFlashSize);
  PutHost32(info + kLineBytesAt, lineBytes);
  return 1;
}

int FlashInfoBody(uint8_t* info) {
  if (blUsePRNU) return PrnuFlashInfo(info);
  uint8_t format[kRawDataFormatSize] = {};
  if (!RunLocked([&] {
        return pIo->Read(info, kFlashInfoSize, kDataTypeFlashInfo, kDefaultQualifier, 0) &&
               pIo->Read(format, sizeof format, kDataTypeCaliFormat, kDefaultQualifier, 0);
      }))
    return 0;
  const uint32_t flashSize = GetBE32(info + kFlashSizeAt);
  PutHost32(info + kFlashSizeAt, flashSize);
  const uint16_t pixels = GetBE16(format);
  const uint8_t bytesPerChannel = format[2];
  info[0] = bytesPerChannel;
  // Three channels per pixel: 5100 pixels at 2 bytes per channel give 30600. The result replaces
  // bytes 10 to 13 of the device's reply.
  const uint32_t lineBytes = pixels * 3u * bytesPerChannel;
  PutHost32(info + kLineBytesAt, lineBytes);
  info[1] |= 0x04;
  DbgPrintf(1, "flash size[1]=%d [2]=%d", flashSize, lineBytes);
  DbgPrintf(1, "califormat pixelPerline=%d byteperchannel=%d", pixels, bytesPerChannel);
  return 1;
}

// READ 0x6B in pieces of at most 32768 bytes, with the model's flash sensor type as read type.
int FlashDataBody(uint8_t* destination, uint32_t length) {
  // Clearing first leaves zeros, not old data, in the pieces that a failed read never reaches.
  if (length) memset(destination, 0, length);
  if (blUsePRNU) return ReadRawDataBody(destination, length);
  const uint8_t sensorType = pScanner->GetFlashRAMCCDType();
  return RunLocked([&] {
    if (!pIo->PrepareReadImage()) return false;
    // A length of 70000 is read as 32768, 32768 and 4464 bytes. A length of 0 reads nothing but
    // still runs the prepare and finish calls.
    for (uint32_t done = 0; done < length;) {
      const uint32_t piece = MinPiece(length - done);
      DbgPrintf(1, "read 0x6b type %d size=%d", sensorType, piece);
      if (!pIo->Read(destination + done, piece, kDataTypeFlashData, kDefaultQualifier, sensorType))
        return false;
      done += piece;
    }
    return pIo->FinishReadImage();
  })
             ? 1
             : 0;
}

int FlashWriteBody(uint8_t* data, uint32_t length, uint8_t qualifier) {
  if (length == 0) return 1;
  return RunLocked([&] {
    for (uint32_t done = 0; done < length;) {
      const uint32_t piece = MinPiece(length - done);
      // Each piece carries the same qualifier and no offset. A failure stops the loop with the
      // earlier pieces already sent.
      if (!pIo->Send(data + done, piece, kDataTypeFlashWrite, qualifier)) return false;
      done += piece;
    }
    return true;
  })
             ? 1
             : 0;
}

}  // namespace

void BuildControlBlock(uint8_t mode, uint8_t block[kControlBlockSize]) {
  memset(block, 0, kControlBlockSize);
  memcpy(block, SavedRawDataControl, 8);
  block[8] = SavedRawDataControl[16];
  block[9] = mode;
  block[10] = 1;
  const uint8_t modeCode = SavedRawDataControl[17];
  // Mode codes other than 0, 1 and 5 are sent as 1.
  block[11] = (modeCode == 0 || modeCode == 1 || modeCode == 5) ? modeCode : 1;
}

// Bytes 2 to 4: the sign in bit 7 of byte 2, then 23 bits of the magnitude, big-endian.
void BuildOffsetBlock(uint8_t block[kOffsetBlockSize]) {
  int32_t value;
  memcpy(&value, SavedRawDataControl + 8, sizeof value);
  // Negating in unsigned arithmetic keeps the most negative value from overflowing. For example,
  // -300 has magnitude 0x12C and yields bytes 80 01 2C; magnitude bits above the 23rd are dropped.
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  memset(block, 0, kOffsetBlockSize);
  block[2] = static_cast<uint8_t>((value < 0 ? 0x80 : 0) | ((magnitude >> 16) & 0x7F));
  block[3] = static_cast<uint8_t>(magnitude >> 8);
  block[4] = static_cast<uint8_t>(magnitude);
}

ZELK_EXPORT int SendRawDataControl(const uint8_t* control) {
  return LoggedService("SendRawDataControl", [&] {
    if (!control) return ServiceBadParameter();
    // The flag is fixed here, not looked up per call, so later services follow it until the next
    // control record. A null record changes neither it nor the saved one.
    blUsePRNU = CurrentModelFeature(kFeaturePRNU) ? 1 : 0;
    memcpy(SavedRawDataControl, control, sizeof SavedRawDataControl);
    return 1;
  });
}

ZELK_EXPORT int ShadingCalibration(uint8_t mode) {
  return LoggedService("ShadingCalibration", [&] { return ShadingBody(mode); });
}

ZELK_EXPORT int ReadFlashRAMInfo(uint8_t* info) {
  return LoggedService("ReadFlashRAMInfo",
                       [&] { return info ? FlashInfoBody(info) : ServiceBadParameter(); });
}

ZELK_EXPORT int ReadFlashRAMData(uint8_t* destination, uint32_t length) {
  return LoggedService("ReadFlashRAMData", [&] {
    // A null pointer is accepted when the length is 0.
    if (!destination && length) return ServiceBadParameter();
    return FlashDataBody(destination, length);
  });
}

ZELK_EXPORT int WriteFlashRAMData(uint8_t* data, uint32_t length, uint8_t qualifier) {
  return LoggedService("WriteFlashRAMData", [&] {
    if (!data && length) return ServiceBadParameter();
    return FlashWriteBody(data, length, qualifier);
  });
}

ZELK_EXPORT int ReadUltraSonicRawData(uint8_t* buffer, uint32_t length) {
  return LoggedService("ReadUltraSonicRawData", [&] {
    if (!buffer && length) return ServiceBadParameter();
    if (length) memset(buffer, 0, length);
    return ServiceRead(buffer, length, kDataTypeUltraSonicRaw, kDefaultQualifier) ? 1 : 0;
  });
}

ZELK_EXPORT int EraseIRBaseValue() {
  return LoggedService("EraseIRBaseValue", [] {
    uint8_t zeros[8] = {};
    return ServiceSend(zeros, sizeof zeros, kDataTypeEraseIR, 0) ? 1 : 0;
  });
}
