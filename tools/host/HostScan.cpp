// The example host's road through the driver's exports: device list and selection, lifecycle,
// scan parameter, then page by page StartScan, ReadScanEx2 until the end of the page, StopScan.
#include "HostScan.h"

#include <cstdio>
#include <cstring>

#include "HostOutput.h"

namespace host {

namespace {

constexpr uint32_t kReadBufferBytes = 1u << 20;
constexpr uint64_t kMaxPageBytes = uint64_t{1} << 31;  // refuse a page that never ends

// The status pair of a page's report line, without its text.
std::string StatusPair(const DriverStatus& s) {
  char text[48];
  snprintf(text, sizeof text, "%u/%d", s.shortCode, s.longCode);
  return text;
}

// A condition a job continues through, which StopScan and the reads report with a 0 result.
bool IsMessage(const DriverStatus& s) { return s.shortCode == kShortMultiFeed || s.shortCode == kShortSkew; }

// One page's image bytes as ReadScanEx2 reports them with dwEffectiveSize and dwEffectiveOffset.
struct PageRead {
  std::vector<uint8_t> data;
  bool feederEmpty = false;  // the driver delivered nothing and ended no page: no more paper
};

class HostScan {
 public:
  HostScan(const DriverExports& d, const HostOptions& o) : d_(d), o_(o), out_(o, &result_) {}
  HostResult Run();

 private:
  bool Fail(const std::string& step);
  bool ChooseDevice();
  bool CheckAbilities();
  bool SendParameter();
  bool ScanPages();
  bool ReadPage(PageRead* page);

  const DriverExports& d_;
  const HostOptions& o_;
  HostResult result_;
  HostOutput out_;
  bool reachedDevice_ = false;  // the scanner asked for was listed, or it was initialised
  std::string deviceLine_;
};

// A driver call that failed, with the driver's status words and their text; a scanner that is not
// there is said in plain words first.
bool HostScan::Fail(const std::string& step) {
  const DriverStatus status = d_.Status();
  std::string lead;
  result_.noScanner = IsNoScanner(status);
  if (result_.noScanner)
    lead = o_.device.empty() ? "no scanner found: " : "no scanner found named \"" + o_.device + "\": ";
  result_.failure = lead + step + " failed, driver status " + StatusWithText(status);
  return false;
}

// Lists the connected scanners and selects the one asked for (or the first); the names are
// reported as text only, reduced to safe characters.
bool HostScan::ChooseDevice() {
  DeviceInformation* list = nullptr;
  uint32_t count = 0;
  if (!d_.GetDeviceList(&list, &count, 0)) return Fail("GetDeviceList");
  std::string chosen = o_.device;
  for (uint32_t i = 0; i < count; ++i) {
    const DeviceInformation& info = list[i];
    const std::string name = SafeText(info.szDeviceName, sizeof info.szDeviceName);
    printf("scanner %u: %s %s %s\n", i + 1, name.c_str(),
           SafeText(info.szVendor, sizeof info.szVendor).c_str(),
           SafeText(info.szProduct, sizeof info.szProduct).c_str());
    if (chosen.empty())
      chosen.assign(info.szDeviceName, strnlen(info.szDeviceName, sizeof info.szDeviceName));
    if (chosen == std::string(info.szDeviceName, strnlen(info.szDeviceName, sizeof info.szDeviceName))) {
      reachedDevice_ = true;
      deviceLine_ = "device " + name + " serial " +
                    SafeText(info.szSerialNumber, sizeof info.szSerialNumber) + " product " +
                    SafeText(info.szProduct, sizeof info.szProduct);
    }
  }
  if (list) d_.DestroyDeviceList(list);
  if (!chosen.empty() && !d_.SelectDevice(chosen.c_str())) return Fail("SelectDevice");
  return true;
}

// The scanner's abilities against the request, before the driver gets it: a resolution, mode,
// source or area the scanner does not take is a bad request.
bool HostScan::CheckAbilities() {
  ScannerAbilityEx ability;
  memset(&ability, 0, sizeof ability);
  if (!d_.GetScannerAbilityEx(&ability)) return Fail("GetScannerAbilityEx");
  if (ScannerTakes(o_, ScannerLimitsOf(ability), &result_.failure)) return true;
  result_.badRequest = true;
  return false;
}

// A request the driver still refuses is said beside its status.
bool HostScan::SendParameter() {
  ScanParameter parameter = MakeScanParameter(o_);
  if (d_.SetScanParameter(&parameter)) return true;
  Fail("SetScanParameter");
  result_.failure += "; the request sent: " + RequestText(o_);
  return false;
}

// Reads until the page's end: the image bytes are those the driver marks as effective; the
// padding after the end is not image.
bool HostScan::ReadPage(PageRead* page) {
  std::vector<uint8_t> buffer(kReadBufferBytes);
  for (;;) {
    ReadRequest r;
    memset(&r, 0, sizeof r);
    r.dwSize = sizeof r;
    r.dwFlags = kReadReportEffective;
    r.pBuffer = buffer.data();
    r.dwBufferSize = kReadBufferBytes;
    const int ret = d_.ReadScanEx2(&r);
    const uint8_t status = r.bStatus[0];
    if (r.dwEffectiveSize) {
      if (uint64_t{r.dwEffectiveOffset} + r.dwEffectiveSize > kReadBufferBytes)
        return result_.failure = "ReadScanEx2 reported image bytes beyond the buffer", false;
      page->data.insert(page->data.end(), buffer.begin() + r.dwEffectiveOffset,
                        buffer.begin() + r.dwEffectiveOffset + r.dwEffectiveSize);
    }
    // A 0 result that delivered nothing is an error; one that delivered data raised a message.
    if (ret == 0 && r.dwReturnsize == 0 && !(status & kPageEvent)) return Fail("ReadScanEx2");
    if (ret == 0 && !IsMessage(d_.Status())) return Fail("ReadScanEx2");
    if (status & kPageEnd) return true;
    if (ret == 1 && r.dwReturnsize == 0) return page->feederEmpty = true, true;
    if (page->data.size() > kMaxPageBytes) return result_.failure = "the page does not end", false;
  }
}

// Page by page until the job ends: after the last sheet the next StartScan finds the feeder
// empty ("No paper in ADF"), which ends a feeder scan normally; a flatbed scan is one page.
bool HostScan::ScanPages() {
  const bool feeder = o_.method != kMethodFlatbed;
  for (uint32_t number = 1; !o_.pages || number <= o_.pages; ++number) {
    if (!d_.StartScan()) {
      if (number > 1 && feeder && d_.Status().longCode == kLongNoPaper) return true;
      return Fail("StartScan");
    }
    PageRead read;
    if (!ReadPage(&read)) return false;
    if (!d_.StopScan() && !IsMessage(d_.Status())) return Fail("StopScan");
    if (read.feederEmpty) return true;
    // A duplex job delivers every sheet as its front page, then its rear page.
    const Side side = o_.method == kMethodDuplex && number % 2 == 0 ? Side::kRear : Side::kFront;
    if (!out_.SavePage(number, side, &read.data, d_.Status())) return false;
    if (!feeder) return true;
  }
  return true;
}

HostResult HostScan::Run() {
  if (!d_.InitializeDriver()) {
    Fail("InitializeDriver");
    return result_;
  }
  const bool initialised = ChooseDevice() && (d_.InitializeScanner() || Fail("InitializeScanner"));
  if (initialised) reachedDevice_ = true;
  result_.ok = initialised && CheckAbilities() && SendParameter() && ScanPages();
  d_.EndScanJob();
  d_.TerminateDriver();
  // Every run that got as far as a scanner leaves a report, also one that failed before a page.
  if (reachedDevice_ && !out_.WriteReport(deviceLine_)) result_.ok = false;
  return result_;
}

}  // namespace

std::string PageReportLine(uint32_t pageNumber, Side side, const PageImage& page, uint64_t bytes,
                           const DriverStatus& status, const std::string& fileName) {
  char line[256];
  snprintf(line, sizeof line, "page %u %s %u x %u %u bits %llu bytes status %s %s", pageNumber,
           SideName(side), page.width, page.height, page.bits, static_cast<unsigned long long>(bytes),
           StatusPair(status).c_str(), fileName.c_str());
  return line;
}

HostResult RunHostScan(const DriverExports& driver, const HostOptions& options) {
  return HostScan(driver, options).Run();
}

}  // namespace host
