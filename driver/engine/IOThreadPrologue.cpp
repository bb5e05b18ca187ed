// The IO thread's per-job values and its job prologue: background raster, SET WINDOW, scan-length
// tuning, JPEG tables, calibration, colour matrix, gamma, strip colour, convolution filter,
// ultrasonic areas and the padding values, in the order the scanner expects them.
#include <algorithm>
#include <cstring>

#include "CScanner.h"
#include "IOThread.h"
#include "IoObject.h"
#include "ScanDeviceData.h"
#include "ZelkWindowDescription.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_background.h"
#include "zelkapi_scan.h"

// Brings the scanner to a job's settings before pages are read. ComputeIoJobValues condenses the
// scan parameters into an IoJobValues, and RunJobPrologue hands that to a fixed series of steps.
// Each step decides from these values, scanner features and INQUIRY bits whether it has anything
// to do. Flags and a parameter copy that outlive the job let a later one skip an unchanged window
// or gamma table. A failed command throws, so the steps after it do not run.
uint16_t wStripColor = 0;
uint16_t wTuneScanLength[kTunePortions] = {};
uint16_t wTuneScanDirection[kTunePortions] = {};
uint32_t dwUltraSonicConcernAreaSize[kUltraSonicSensorsMax] = {};
uint8_t bDQT_Y[64] = {};
uint8_t bDQT_C[64] = {};

namespace {

enum : uint8_t {
  kDataJpegTables = 0x8B,
  kDataUltraSonicArea = 0x8C,
  kDataTuneFrontEnd = 0x95,
  kDataTuneMiddle = 0x96,
  kDataStripColor = 0x97,
  kDataConvolution = 0xC3,
};
enum : uint32_t { kWindowHeader = 8, kWindowBlock = kWindowHeader + kWindowDescriptorSentBytes };
constexpr uint16_t kJpegTableQualifier = 0x0D0A;
constexpr uint8_t kDriverTablesArgument = 0x80;

uint8_t InquiryByte(uint32_t index) { return reinterpret_cast<const uint8_t*>(&InquiryData)[index]; }

void Require(bool ok) {
  if (!ok) throw IOThreadStage{kStagePrologue};
}

void ScanBackgroundStep(const IoJobValues& v) {
  // Feature 14 decides when the background is taken: with it here, ahead of the window; without it
  // in BackgroundReadAndPaddingStep, after all other settings.
  if (!v.feeder || !pScanner->GetFeature(14) || v.param.byBackgroundLines == 0) return;
  DbgPrintf(1, "IOThread: ScanBackground");
  Require(ScanBackgroundToBuffer() != 0);
}

void SetWindowStep(const IoJobValues& v) {
  // The window is skipped only if one was sent before, every byte of the parameters matches it,
  // INQUIRY byte 50 has bit 1 set and feature 16 is absent.
  const bool kept = blHadSendScanParameter &&
                    memcmp(&gFirmwareScanParameter, &v.param, sizeof v.param) == 0 &&
                    (InquiryByte(50) & 0x02) && !pScanner->GetFeature(16);
  if (kept) return;
  uint8_t block[kWindowBlock];
  BuildWindowBlock(v.param, block);
  DbgPrintf(1, "Dump Window Descriptor");
  DbgDump(1, block, sizeof block);
  DbgPrintf(1, "IOThread:Set Window");
  Require(pIo->SetWindow(block, sizeof block));
  // Reached only after SetWindow succeeded, so a refused window is never recorded as the one the
  // scanner holds.
  blHadSendScanParameter = true;
  gFirmwareScanParameter = v.param;
  // A new window makes TablesStep send the gamma table again, which is why the window step must
  // run before it.
  blHadSendGammaTable = false;
}

// One SEND of two tuning portions: 2 bytes with the first portion's direction, or with INQUIRY
// byte 128 bit 4 all 4 bytes and the exclusive-or of both directions in qualifier bit 1.
void SendTunePair(uint8_t dataType, uint32_t first, uint32_t second) {
  // Lengths go high byte first: 0x1234 is sent as 12 34.
  uint8_t data[4] = {
      static_cast<uint8_t>(wTuneScanLength[first] >> 8), static_cast<uint8_t>(wTuneScanLength[first]),
      static_cast<uint8_t>(wTuneScanLength[second] >> 8), static_cast<uint8_t>(wTuneScanLength[second])};
  uint16_t qualifier = wTuneScanDirection[first] & 1;
  uint32_t length = 2;
  if (InquiryByte(128) & 0x10) {
    length = 4;
    // Directions 1 and 0 give qualifier 3, 1 and 1 give 1, 0 and 1 give 2.
    qualifier |= static_cast<uint16_t>(((wTuneScanDirection[first] ^ wTuneScanDirection[second]) & 1) << 1);
  }
  Require(pIo->Send(data, length, dataType, qualifier));
}

void TuneScanLengthStep(const IoJobValues& v) {
  if (!v.feeder || !(InquiryByte(94) & 0x04)) return;
  SendTunePair(kDataTuneFrontEnd, 0, 3);
  SendTunePair(kDataTuneMiddle, 1, 2);
}

void JpegTablesStep(const IoJobValues& v, uint8_t* tables) {
  if (!v.jpeg) return;
  // Either the driver's tables are sent, luminance first, or the scanner's are read; in both cases
  // the caller's buffer ends up with the tables of this job.
  if (v.param.CompressionArgument == kDriverTablesArgument) {
    memcpy(tables, bDQT_Y, 64);
    memcpy(tables + 64, bDQT_C, 64);
    Require(pIo->Send(tables, kJpegTableBytes, kDataJpegTables, kJpegTableQualifier));
  } else {
    Require(pIo->Read(tables, kJpegTableBytes, kDataJpegTables, 0));
  }
}

// The values are taken by copy because DoCalibration gets a pointer to the parameters; whatever it
// changes there stays out of the later steps.
void TablesStep(IoJobValues v) {
  if (!pScanner->GetFeature(43)) Require(DoCalibration(&v.param));
  if (v.param.ScanMode == 6 || pScanner->GetFeature(17)) Require(DoSendYCCMatrix());
  const bool kept = blHadSendGammaTable && blGammaTableChanged != 1 && (InquiryByte(50) & 0x04);
  if (kept) return;
  DbgPrintf(1, "IOThread:Send Gamma");
  Require(DoSendGammaTable());
  blHadSendGammaTable = true;
}

void DeviceSettingsStep(const IoJobValues& v) {
  if (v.feeder && (InquiryByte(94) & 0x02)) {
    uint8_t zero = 0;
    Require(pIo->Send(&zero, 1, kDataStripColor, wStripColor));
  }
  // The first byte only tells whether a filter is set and is not sent; the setting is the bytes
  // after it.
  if (bD2ASICSend2DConvolutionData[0] != 0) {
    uint8_t setting[kConvolutionDataSize - 1];
    memcpy(setting, bD2ASICSend2DConvolutionData + 1, sizeof setting);
    Require(pIo->Send(setting, sizeof setting, kDataConvolution, 0));
  }
}

// One SEND per sensor: its stored record with the length it was stored with, or an empty record.
void UltraSonicAreasStep(const IoJobValues& v) {
  if (!v.feeder || !(v.param.ExtScanParam & 0x10) || !(InquiryByte(133) & 0x04)) return;
  for (uint32_t i = 0; i < bUltraSonicSensorCount; ++i) {
    uint8_t* record =
        ppUltraSonicConcernAreaParameterArray ? ppUltraSonicConcernAreaParameterArray[i] : nullptr;
    const uint32_t size = dwUltraSonicConcernAreaSize[i];
    // A missing record, or one under 4 bytes, is replaced by the sensor index, high byte first,
    // and two zeros: sensor 2 sends 00 02 00 00.
    if (record && size >= 4) {
      Require(pIo->Send(record, size, kDataUltraSonicArea, 0));
    } else {
      uint8_t empty[4] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0, 0};
      Require(pIo->Send(empty, sizeof empty, kDataUltraSonicArea, 0));
    }
  }
}

void BackgroundReadAndPaddingStep(const IoJobValues& v) {
  if (!v.feeder) return;
  if (!pScanner->GetFeature(14) && v.param.byBackgroundLines != 0) {
    DbgPrintf(1, "IOThread: ReadBackground");
    Require(GetBackgroundToBuffer() != 0);
  }
  DbgPrintf(1, "IOThread: Counting Padding Values");
  Require(CountingPaddingValues() != 0);
  // For ScanMethod 4 the first three padding values trade places with the next three, which has to
  // wait until CountingPaddingValues has succeeded.
  if ((InquiryByte(158) & 0x01) && v.param.ScanMethod == 4) {
    std::swap_ranges(bPaddingValues, bPaddingValues + 3, bPaddingValues + 3);
  }
}

}  // namespace

IoJobValues ComputeIoJobValues(const tagScanParameter& p, uint32_t duplexMode, uint8_t quality, bool r2Style,
                               bool feature38, int64_t fullImageSize) {
  IoJobValues v;
  v.param = p;
  // Multiplying before dividing keeps sub-byte depths right; a partial last byte is dropped, so
  // 2550 pixels of 1 bit give 318.
  v.bytesPerLine = static_cast<uint32_t>(p.PixelNum) * p.BitPerPixel / 8;
  v.twoLineBytes = 2 * v.bytesPerLine;
  v.feeder = p.ScanMethod == 1 || p.ScanMethod == 4 || p.ScanMethod == 5;
  v.rearPath = p.ScanMethod == 5 || p.ScanMethod == 12;
  v.preview = (p.ExtScanParam & 0x4000) != 0;
  v.quality = quality;
  v.jpeg = p.ScanMode >= 7 && p.ScanMode <= 11;
  v.r2Style = r2Style;
  v.pageLimit = p.byPagesThisJob;
  v.expectedPageSize = fullImageSize;
  const bool duplexMethod = p.ScanMethod == 4 || p.ScanMethod == 13;
  const bool continuous = (p.ExtScanParam & 0x2000) != 0;
  if (duplexMethod) {
    v.duplexMode = duplexMode;
    static const IoReadScheme kSchemes[] = {kReadTwoTransfers,     kReadInterleaved, kReadInterleavedWhole,
                                            kReadInterleavedWhole, kReadSuccessive,  kReadSuccessiveHeld};
    // Modes 2 and 3 share a scheme; a mode of 6 or more leaves the default in place.
    if (duplexMode < 6) v.scheme = kSchemes[duplexMode];
    v.rearPath = false;
  }
  if (v.scheme == kReadTwoTransfers || v.scheme == kReadInterleaved || v.scheme == kReadInterleavedWhole) {
    // These schemes count two sides as one, rounded up: 5 pages become 3, and 0 stays 0.
    v.pageLimit = (v.pageLimit + 1) / 2;
  }
  if (v.scheme == kReadInterleaved || v.scheme == kReadInterleavedWhole)
    v.expectedPageSize = 2 * fullImageSize;
  if (v.scheme == kReadSuccessive || v.scheme == kReadSuccessiveHeld) v.pagesPerStart = 2;
  // Feature 38 matters only outside the duplex methods; within them the scheme alone decides.
  v.carryRemainder = continuous && (duplexMethod ? v.scheme != kReadInterleavedWhole : !feature38);
  return v;
}

void BuildWindowBlock(const tagScanParameter& p, uint8_t block[kWindowBlock]) {
  memset(block, 0, kWindowBlock);
  ZELK_WindowDescription window;
  CScanner::GetWindowDescriptor(&window, &p);
  block[6] = 0;
  // The header's last byte holds the descriptor length, without the 8 header bytes.
  block[7] = kWindowDescriptorSentBytes;
  memcpy(block + kWindowHeader, &window, kWindowDescriptorSentBytes);
}

// Throws IOThreadStage at the first failure. The table buffer is written only in JPEG jobs.
void RunJobPrologue(const IoJobValues& v, uint8_t jpegTables[kJpegTableBytes]) {
  ScanBackgroundStep(v);
  SetWindowStep(v);
  TuneScanLengthStep(v);
  JpegTablesStep(v, jpegTables);
  TablesStep(v);
  DeviceSettingsStep(v);
  UltraSonicAreasStep(v);
  BackgroundReadAndPaddingStep(v);
}
