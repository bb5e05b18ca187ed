// The single-model driver's unit-test fixture.
#include "SingleDriverFixture.h"

#include <chrono>
#include <thread>

#include "readscan.h"
#include "scanring.h"
#include "usbio.h"

// This string is the key that FindBuildProfile looks up for the profile under test.
const char kLamixPlus[] = "LamixPlus-0.9.2016.0524";

// The driver keeps its state in globals that outlive a test, so each one a test may change has to
// be put back here. Tests with several cases also call it between them.
void ResetSingleDriverState() {
  // The scan thread has to end before the scanner is released and the globals it may use are
  // cleared.
  if (IsValidZelkThread(&threadScanImage)) StopScan();
  ReleaseScanner();
  gErrCode = 0;
  lScanFlag = 0;
  bitUserCancel = 0;
  wiaflag = 0;
  OverScanFlag = 0;
  // The read limit goes back to its default, not to 0 like its neighbours.
  MaxSizeRead = kDefaultMaxSizeRead;
  memset(InquiryData, 0, sizeof InquiryData);
  memset(MyInquiryData, 0, sizeof MyInquiryData);
  memset(&gCopyParameter, 0, sizeof gCopyParameter);
  memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
  memset(wTuneScanLength, 0, sizeof wTuneScanLength);
  memset(wTuneScanDirection, 0, sizeof wTuneScanDirection);
  memset(SenseData, 0, sizeof SenseData);
  memset(&testInquiryData, 0, sizeof testInquiryData);
  memset(&gSaveScannerAbility, 0, sizeof gSaveScannerAbility);
  memset(&sacdimension, 0, sizeof sacdimension);
  scannermaxwidth = 0;
  gModelType = 0;
  bitBW = bitHafltone = bitTrueGray = bitOneChanelGray = bitCrop = 0;
  Imagestore = finalsize = 0;
  SetScanAllocator(nullptr);
  gDebugLevel = 0;
  snprintf(DebugFilePath, sizeof DebugFilePath, "/tmp/DrvLog/");
}

SingleDriverTest::SingleDriverTest() : profile(FindBuildProfile(kLamixPlus)) {
  nvm.serial("LP0001").formalName("LAMIX");
}

void SingleDriverTest::SetUp() {
  // A fatal assertion cannot be used in a constructor, so the lookup made there is checked here.
  ASSERT_NE(nullptr, FindBuildProfile(kLamixPlus));
  usbsim_reset();
  ResetSingleDriverState();
}

void SingleDriverTest::TearDown() {
  // The driver goes first, so a scan is stopped and the scanner released while the simulated
  // device still exists.
  ResetSingleDriverState();
  usbsim_reset();
}

// The device is built from inquiry and nvm as they stand at the call, so a test must change them
// beforehand.
void SingleDriverTest::AttachScanner() {
  device = AddSimScannerOf(BuildProfile(), inquiry, nvm);
  usbsim_log_clear(device);
}

// The bytes come straight from the simulator, which adds no exchange to the log.
std::vector<uint8_t> SingleDriverTest::DeviceNvm() const {
  std::vector<uint8_t> bytes(128);
  usbsim_get_bytes(device, "nvm", bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

tagScanParameter SingleParameter(uint16_t dpi, uint16_t width, uint16_t length) {
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = width;
  p.Length = length;
  // Width and length count in 1/300 inch. At 200 dpi a width of 2550 gives 510000 / 300 = 1700
  // pixels; fractions are cut off.
  p.PixelNum = static_cast<uint16_t>(uint32_t{width} * dpi / 300);
  p.LineNum = static_cast<uint16_t>(uint32_t{length} * dpi / 300);
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.XRes = p.YRes = dpi;
  return p;
}

// The condition is tested before the deadline, at least once, and about every millisecond for up
// to 20 seconds.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void SingleDriverTest::AttachPaperScanner(uint16_t maxWidth, uint16_t maxRead) {
  // The INQUIRY values must be in place before attaching, while the simulator settings below need
  // the attached device.
  inquiry.be16(81, maxWidth).be16(48, maxRead);
  AttachScanner();
  const uint8_t format[32] = {0, 0, 0, 0, 3};
  ASSERT_EQ(0, usbsim_set_bytes(device, "calibration.format", format, sizeof format));
  const uint8_t calibration[1] = {0x80};
  ASSERT_EQ(0, usbsim_set_bytes(device, "read.0x62", calibration, sizeof calibration));
  // The tests compare pages with the bytes fed: byte-stream sides, not scanned paper.
  ASSERT_EQ(0, usbsim_set_value(device, "feeder.byte_stream", 1));
  ASSERT_EQ(0, usbsim_set_value(device, "feeder.pages", 1));
}

std::vector<uint8_t> SingleDriverTest::PageFront(int sheet) const {
  const std::string item = "page." + std::to_string(sheet) + ".front";
  // The first call passes no buffer and only asks for the length; a result of 0 or less gives an
  // empty vector.
  const int length = usbsim_get_bytes(device, item.c_str(), nullptr, 0);
  std::vector<uint8_t> bytes(length > 0 ? length : 0);
  if (length > 0) usbsim_get_bytes(device, item.c_str(), bytes.data(), length);
  return bytes;
}

// Only READs with data type 0 count. Bytes 6 to 8 form the length, high byte first, so 00 80 00 is
// 32768.
std::vector<uint32_t> SingleDriverTest::ImageReadLengths() const {
  std::vector<uint32_t> lengths;
  for (const SimRecord& r : Exchanges())
    if (r.command[0] == 0x28 && r.command[2] == 0x00)
      lengths.push_back((uint32_t{r.command[6]} << 16) | (r.command[7] << 8) | r.command[8]);
  return lengths;
}
