// The single-model driver's unit-test fixture.
#include "SingleDriverFixture.h"

#include "usbio.h"

const char kLamixPlus[] = "LamixPlus-0.9.2016.0524";

void ResetSingleDriverState() {
  ReleaseScanner();
  gErrCode = 0;
  lScanFlag = 0;
  bitUserCancel = 0;
  wiaflag = 0;
  OverScanFlag = 0;
  MaxSizeRead = kDefaultMaxSizeRead;
  memset(InquiryData, 0, sizeof InquiryData);
  memset(MyInquiryData, 0, sizeof MyInquiryData);
  memset(&gCopyParameter, 0, sizeof gCopyParameter);
  memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
  memset(wTuneScanLength, 0, sizeof wTuneScanLength);
  memset(wTuneScanDirection, 0, sizeof wTuneScanDirection);
  memset(SenseData, 0, sizeof SenseData);
  gDebugLevel = 0;
  snprintf(DebugFilePath, sizeof DebugFilePath, "/tmp/DrvLog/");
}

SingleDriverTest::SingleDriverTest() : profile(FindBuildProfile(kLamixPlus)) {
  nvm.serial("LP0001").formalName("LAMIX");
}

void SingleDriverTest::SetUp() {
  ASSERT_NE(nullptr, FindBuildProfile(kLamixPlus));
  usbsim_reset();
  ResetSingleDriverState();
}

void SingleDriverTest::TearDown() {
  ResetSingleDriverState();
  usbsim_reset();
}

void SingleDriverTest::AttachScanner() {
  device = AddSimScannerOf(BuildProfile(), inquiry, nvm);
  usbsim_log_clear(device);
}

std::vector<uint8_t> SingleDriverTest::DeviceNvm() const {
  std::vector<uint8_t> bytes(128);
  usbsim_get_bytes(device, "nvm", bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}
