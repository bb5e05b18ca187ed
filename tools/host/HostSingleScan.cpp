// The example host's road through the single-model driver: InitializeDriver, InitializeScanner,
// GetScannerAbilityEx, SetScanParameter, SetGammaTable, then per page StartScan, ReadScan until
// the driver has no more data, StopScan (and from the second page on SetScanParameter first).
#include <cstring>

#include "HostOutput.h"
#include "HostScan.h"

namespace host {

namespace {

constexpr uint64_t kMaxPageBytes = uint64_t{1} << 31;  // refuse a page that never ends
constexpr int32_t kNoMoreData = 157;                   // ReadScan's end of the scanner's data
constexpr uint32_t kGammaEntries = 256;
constexpr uint32_t kGammaAllChannels = 0;

class SingleScan {
 public:
  SingleScan(const SingleDriverExports& d, const HostOptions& o) : d_(d), o_(o), out_(o, &result_) {}
  HostResult Run();

 private:
  bool Fail(const std::string& step);
  bool SendParameter();
  bool Prepare();
  bool ScanPage(uint32_t number);
  bool ReadPage(std::vector<uint8_t>* page);

  const SingleDriverExports& d_;
  const HostOptions& o_;
  HostResult result_;
  HostOutput out_;
  std::string deviceLine_;
};

// A driver call that failed, with the driver's status code and its text.
bool SingleScan::Fail(const std::string& step) {
  result_.failure = step + " failed, driver status " + StatusWithText(d_.Status());
  return false;
}

// The request; one the driver refuses is said beside its status.
bool SingleScan::SendParameter() {
  SingleScanParameter parameter = MakeSingleScanParameter(o_);
  if (d_.SetScanParameter(&parameter)) return true;
  Fail("SetScanParameter");
  result_.failure += "; the request sent: " + RequestText(o_);
  return false;
}

// The scanner, its abilities (for the report's device line), the request and a straight gamma
// table for all channels.
bool SingleScan::Prepare() {
  if (!d_.InitializeScanner()) return Fail("InitializeScanner");
  ScannerAbilityEx ability;
  memset(&ability, 0, sizeof ability);
  if (!d_.GetScannerAbilityEx(&ability)) return Fail("GetScannerAbilityEx");
  std::string product(ability.szProduct, strnlen(ability.szProduct, sizeof ability.szProduct));
  product.erase(product.find_last_not_of(' ') + 1);  // the scanner pads it with blanks
  deviceLine_ = "device " + SafeText(ability.szVendor, sizeof ability.szVendor) + " product " +
                SafeText(product.c_str(), product.size()) + " revision " +
                SafeText(ability.szRevision, sizeof ability.szRevision) + " width " +
                std::to_string(ability.wMaxWidth);
  if (!SendParameter()) return false;
  uint8_t gamma[kGammaEntries];
  for (uint32_t i = 0; i < kGammaEntries; ++i) gamma[i] = static_cast<uint8_t>(i);
  return d_.SetGammaTable(gamma, kGammaAllChannels) || Fail("SetGammaTable");
}

// A line at a time, so that every request the driver fills is one whole line; the request after
// the last line finds no more data (157). Any other failure ends the run.
bool SingleScan::ReadPage(std::vector<uint8_t>* page) {
  PageImage shape;
  shape.width = o_.resolution * uint32_t{o_.widthInch300} / 300 / 8 * 8;
  shape.bits = o_.bits;
  const uint32_t rowBytes = shape.RowBytes();
  std::vector<uint8_t> row(rowBytes);
  while (d_.ReadScan(nullptr, row.data(), rowBytes)) {
    page->insert(page->end(), row.begin(), row.end());
    if (page->size() > kMaxPageBytes) return result_.failure = "the page does not end", false;
  }
  return d_.Status().longCode == kNoMoreData || Fail("ReadScan");
}

bool SingleScan::ScanPage(uint32_t number) {
  // StopScan forgets the request's conversions (gray, halftone, line art): every further page
  // sets the request again.
  if (number > 1 && !SendParameter()) return false;
  if (!d_.StartScan()) return Fail("StartScan");
  std::vector<uint8_t> page;
  const bool read = ReadPage(&page);
  // The scan is stopped also after a failed read; the read's failure stays the one reported.
  const bool stopped = d_.StopScan() || (read && Fail("StopScan"));
  return read && stopped && out_.SavePage(number, Side::kFront, &page, d_.Status());
}

HostResult SingleScan::Run() {
  if (!d_.InitializeDriver()) {
    result_.noScanner = true;
    result_.failure =
        "no scanner found: InitializeDriver failed, driver status " + StatusWithText(d_.Status());
    return result_;
  }
  bool ok = Prepare();
  const uint32_t pages = o_.pages ? o_.pages : 1;
  for (uint32_t number = 1; ok && number <= pages; ++number) ok = ScanPage(number);
  d_.TerminateDriver();
  // Every run that found the scanner leaves a report, also one that failed before a page.
  const bool reported = out_.WriteReport(deviceLine_);
  result_.ok = ok && reported;
  return result_;
}

}  // namespace

HostResult RunSingleHostScan(const SingleDriverExports& driver, const HostOptions& options) {
  return SingleScan(driver, options).Run();
}

}  // namespace host
