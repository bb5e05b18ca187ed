// The raw-data exchange of the PRNU models: the control block with the raw-data format it answers,
// and the raw-data read, whose colour planes the Kator colour pack turns into RGB pixels.
#include <cstring>
#include <initializer_list>
#include <memory>

#include "CImageProcess.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi_CCD.h"
#include "zelkapi_service.h"

uint8_t struControlRawData[kControlBlockSize] = {};
uint8_t struRawDataFormat[kRawDataFormatSize] = {};

namespace {

enum : uint8_t { kDataTypeControl = 0x93, kDataTypeRawFormat = 0x99, kDataTypeRawData = 0x9A };

void WordToHost(uint8_t* p) {
  const uint16_t v = GetBE16(p);
  memcpy(p, &v, sizeof v);
}

int ControlRawDataBody(const uint8_t* control, uint8_t* format) {
  memcpy(struControlRawData, control, sizeof struControlRawData);
  uint16_t first;
  memcpy(&first, control, sizeof first);
  PutBE16(struControlRawData, first);
  if (!RunLocked([] {
        return pIo->Send(struControlRawData, sizeof struControlRawData, kDataTypeControl, 0) &&
               pIo->Read(struRawDataFormat, sizeof struRawDataFormat, kDataTypeRawFormat, kDefaultQualifier,
                         0);
      }))
    return 0;
  for (uint32_t at : {0u, 2u, 4u, 6u, 8u}) WordToHost(struRawDataFormat + at);
  memcpy(format, struRawDataFormat, sizeof struRawDataFormat);
  return 1;
}

void CopyProcessorStatus(const CImageProcess& processor) {
  SetErrorStatus(processor.dwStatus, processor.dwStatusLong);
}

// The pack of colour planes into pixels a scanner with INQUIRY byte 94 bit 6 needs when the
// control block asked for format 4; null when none is needed, or (with the status set) when the
// pack region does not fit the destination or the processor cannot be set up.
bool MakeColourPack(uint32_t length, std::unique_ptr<CImageProcess>* processor, uint32_t* region) {
  *region = 0;
  if (!(InquiryByte(94) & 0x40) || struControlRawData[8] != 4) return true;
  uint16_t pixels;
  memcpy(&pixels, struRawDataFormat, sizeof pixels);
  const uint64_t bytes = uint64_t{pixels} * struControlRawData[10] * 3;
  if (bytes > length) {
    ServiceBadParameter();
    return false;
  }
  *region = static_cast<uint32_t>(bytes);
  CImageProcess_Parameter_Pixel parameter = {pixels};
  const CImageProcess_InitializeParameter stage = {kStageKatorColorPack, &parameter};
  processor->reset(new CImageProcess());
  if ((*processor)->Initialize(1, &stage)) return true;
  CopyProcessorStatus(**processor);
  return false;
}

}  // namespace

int ReadRawDataBody(uint8_t* destination, uint32_t length) {
  std::unique_ptr<CImageProcess> processor;
  uint32_t region = 0;
  if (!MakeColourPack(length, &processor, &region)) return 0;
  uint32_t delivered = 0;
  if (!RunLocked([&] { return pIo->ReadImage(destination, nullptr, length, kDataTypeRawData, &delivered); }))
    return 0;
  if (!processor) return 1;
  uint8_t* out = nullptr;
  uint32_t outSize = 0;
  if (!processor->Process(destination, region, &out, &outSize)) {
    CopyProcessorStatus(*processor);
    return 0;
  }
  if (outSize) memcpy(destination, out, outSize);
  return 1;
}

ZELK_EXPORT int SendControlRawData(const uint8_t* control, uint8_t* format) {
  return LoggedService("SendControlRawData", [&] {
    if (!control || !format) return ServiceBadParameter();
    return ControlRawDataBody(control, format);
  });
}

ZELK_EXPORT int ReadRawData(uint8_t* destination, uint32_t length) {
  return LoggedService("ReadRawData", [&] {
    if (!destination && length) return ServiceBadParameter();
    return ReadRawDataBody(destination, length);
  });
}
