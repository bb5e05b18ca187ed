// The example host's job road through a multi-device job driver's exports: a host thread per
// device, each page collected from the driver's callback and written as a file.
#include "HostJobScan.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

namespace {

constexpr uint32_t kMaxJobDevices = 16;
constexpr uint64_t kMaxJobPageBytes = uint64_t{1} << 31;  // refuse a page that never ends
constexpr int32_t kSensorFeeder = 0;
constexpr uint8_t kPaperPresent = 0x01;
// The longest the host waits for the driver's next call while a page is under way.
constexpr std::chrono::seconds kPageStallLimit{60};

// What the callback gathers of the page under way.
struct PageData {
  std::vector<uint8_t> bytes;
  int32_t lines = 0;
  int32_t pixels = 0;
  std::string statusText = "0";
  bool ended = false;
  bool failed = false;
  bool tooLong = false;
};

// One device's job: its handle, its name as text, the page being gathered (written on the
// driver's read thread under calls().lock()) and its report lines; its pages go into the options'
// folder.
struct DeviceJob : JobPageSink {
  explicit DeviceJob(const HostOptions& o) : options(o) {}
  void StartPage() override {
    std::lock_guard<std::mutex> lock(calls().lock());
    page = PageData();
    calls().Reset();
  }
  std::string EndPage(uint32_t number, Side side) override;
  // Writes the page's file and its report line; "" or the failure.
  std::string SavePage(uint32_t number, Side side);

  const HostOptions& options;
  uint32_t index = 0;  // from 1: the context value of its calls and its files' prefix
  uint32_t handle = 0;
  std::string nameText;
  PageData page;
  std::vector<std::string> lines;
  std::string failure;
};

// The jobs by context value; filled before any driver thread runs and cleared after they ended.
DeviceJob* gJobs[kMaxJobDevices + 1];

// The first `pixelBytes` of each of `height` lines of `lineBytes` (the padding left out).
std::vector<uint8_t> PixelsOfLines(const std::vector<uint8_t>& lines, uint32_t height, uint32_t lineBytes,
                                   uint32_t pixelBytes) {
  std::vector<uint8_t> pixels(uint64_t{height} * pixelBytes);
  for (uint64_t y = 0; y < height; ++y)
    memcpy(pixels.data() + y * pixelBytes, lines.data() + y * lineBytes, pixelBytes);
  return pixels;
}

// What the callback does with one call: appends the block; the page ends with its end-of-page (or
// end of file) code, a status-only call with an error or an assembly error. The answer: 0 to go
// on, 1 to end the read thread.
int32_t TakeCall(PageData& page, uint8_t* data, uint32_t size, int32_t lines, int32_t pixels,
                 JobStatusList* list) {
  page.statusText = StatusListText(list);
  if (!data) {
    page.failed = true;
    return 1;
  }
  if (page.bytes.size() + size > kMaxJobPageBytes) {
    page.tooLong = true;
    return 1;
  }
  page.bytes.insert(page.bytes.end(), data, data + size);
  page.lines = lines;
  page.pixels = pixels;
  if (JobStatusHasError(list)) page.failed = true;
  if (JobStatusHas(list, kJobEndOfPageCode) || JobStatusHas(list, kJobEndOfFileCode)) page.ended = true;
  return 0;
}

// The driver's read callback, on the driver's read thread. The page's last call (an end, an error
// or an answer that ends the thread) wakes the device's host thread, which may end the page only
// then: ZELKStopScan(..., 0) stops the read thread where it is.
int32_t JobCallback(uint32_t context, uint32_t*, uint8_t* data, uint32_t size, int32_t lines, int32_t pixels,
                    JobStatusList* list) {
  if (context == 0 || context > kMaxJobDevices || !gJobs[context]) return 1;
  DeviceJob* job = gJobs[context];
  std::lock_guard<std::mutex> lock(job->calls().lock());
  const int32_t answer = TakeCall(job->page, data, size, lines, pixels, list);
  job->calls().Record(answer != 0 || IsLastPageCall(data, list));
  return answer;
}

std::string DeviceJob::EndPage(uint32_t number, Side side) {
  if (page.failed || page.tooLong || !page.ended)
    return "page " + std::to_string(number) + (page.tooLong ? " does not end" : " ended with status ") +
           page.statusText;
  return SavePage(number, side);
}

std::string DeviceJob::SavePage(uint32_t number, Side side) {
  const bool jpeg = options.jpeg;
  PageImage image;
  image.bits = options.bits;
  image.dpiX = image.dpiY = options.resolution;
  const JobScanParameter p = MakeJobScanParameter(options);
  image.width = jpeg ? static_cast<uint32_t>(page.pixels) : p.PixelNum;
  const uint64_t bytes = page.bytes.size();
  image.height = jpeg ? static_cast<uint32_t>(page.lines)
                      : static_cast<uint32_t>(p.BytesPerLine ? bytes / p.BytesPerLine : 0);
  const std::string name = JobPageFileName(index, number, side, image.bits, jpeg);
  std::vector<uint8_t> file;
  if (jpeg) {
    file.swap(page.bytes);
  } else {
    image.data = PixelsOfLines(page.bytes, image.height, p.BytesPerLine, PixelLineBytes(options));
    file = EncodePnm(image);
  }
  if (file.empty() || !WriteFileBytes(options.outDir + "/" + name, file))
    return "cannot write " + options.outDir + "/" + name;
  char line[512];
  snprintf(line, sizeof line, "%s page %u %s %u x %u %llu bytes status %s %s", nameText.c_str(), number,
           SideName(side), image.width, image.height, static_cast<unsigned long long>(bytes),
           page.statusText.c_str(), name.c_str());
  lines.push_back(line);
  return "";
}

class JobHostScan {
 public:
  JobHostScan(const JobDriverExports& d, const HostOptions& o) : d_(d), o_(o) {}
  HostResult Run();

 private:
  bool OpenDevices();
  bool EnsureOutDir();

  const JobDriverExports& d_;
  const HostOptions& o_;
  HostResult result_;
  std::vector<std::unique_ptr<DeviceJob>> jobs_;
  std::string outDirError_;
};

bool JobHostScan::EnsureOutDir() {
  if (mkdir(o_.outDir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  result_.failure = "cannot create the folder " + o_.outDir + ": " + strerror(errno);
  return false;
}

// Lists the devices and opens each (or each one named), in the list's order.
bool JobHostScan::OpenDevices() {
  JobDeviceList* list = nullptr;
  uint32_t count = 0;
  d_.GetDeviceList(0, &list, &count);
  std::vector<std::string> names;
  uint32_t listed = 0;
  for (const JobDeviceEntry* e = list ? list->pEntries : nullptr; e && listed < count;
       e = e->next, ++listed) {
    const std::string name = e->DeviceName ? e->DeviceName : "";
    printf("scanner %u: %s\n", listed + 1, SafeText(name.c_str(), 256).c_str());
    bool wanted = o_.devices.empty();
    for (const std::string& n : o_.devices) wanted = wanted || n == name;
    if (wanted) names.push_back(name);
  }
  if (names.empty()) {
    result_.noScanner = true;
    result_.failure = o_.devices.empty() ? "no scanner found" : "no scanner found of the names given";
    return false;
  }
  for (const std::string& name : names) {
    if (jobs_.size() == kMaxJobDevices) break;
    auto job = std::make_unique<DeviceJob>(o_);
    job->index = static_cast<uint32_t>(jobs_.size() + 1);
    job->nameText = SafeText(name.c_str(), 256);
    std::vector<char> target(name.begin(), name.end());
    target.push_back('\0');
    const int32_t code = d_.InitializeDevice(0, target.data(), &job->handle);
    if (code != 0) {
      result_.failure = "ZELKInitializeDevice of " + job->nameText + " failed, code " + std::to_string(code);
      return false;
    }
    jobs_.push_back(std::move(job));
  }
  return true;
}

HostResult JobHostScan::Run() {
  if (d_.InitializeDriver(o_.controllerId) != 0) {
    result_.failure = "ZELKInitializeDriver failed";
    return result_;
  }
  bool ok = OpenDevices() && EnsureOutDir();
  if (ok) {
    for (auto& job : jobs_) gJobs[job->index] = job.get();
    std::vector<std::thread> threads;
    for (auto& job : jobs_)
      threads.emplace_back([this, &job] {
        job->failure =
            RunJobPages(d_, job->index, &job->handle, MakeJobScanParameter(o_), JobCallback, job.get());
      });
    for (std::thread& t : threads) t.join();
    for (auto& job : jobs_) gJobs[job->index] = nullptr;
  }
  d_.TerminateDriver();
  std::string report;
  for (auto& job : jobs_) {
    for (const std::string& line : job->lines) {
      printf("%s\n", line.c_str());
      result_.reportLines.push_back(line);
      report += line + "\n";
    }
    if (!job->failure.empty() && result_.failure.empty())
      result_.failure = job->nameText + ": " + job->failure;
  }
  if (!result_.failure.empty()) {
    report += "failed: " + result_.failure + "\n";
    ok = false;
  }
  if (!jobs_.empty() &&
      !WriteFileBytes(o_.outDir + "/report.txt", std::vector<uint8_t>(report.begin(), report.end()))) {
    if (result_.failure.empty()) result_.failure = "cannot write " + o_.outDir + "/report.txt";
    ok = false;
  }
  result_.ok = ok;
  return result_;
}

}  // namespace

bool JobPageCalls::WaitForLast(std::chrono::seconds stall) {
  std::unique_lock<std::mutex> lock(lock_);
  uint64_t seen = calls_;
  while (!last_) {
    if (!called_.wait_for(lock, stall, [&] { return last_ || calls_ != seen; })) return false;
    seen = calls_;
  }
  return true;
}

std::string RunJobPages(const JobDriverExports& d, uint32_t context, uint32_t* handle,
                        JobScanParameter parameter, JobReadCallback callback, JobPageSink* sink) {
  int32_t code = d.StartJob(context, handle);
  if (code == 0) code = d.SetParameter(context, handle, &parameter);
  if (code != 0) {
    d.StopJob(context, handle);
    return "starting the job failed, code " + std::to_string(code);
  }
  std::string failure;
  const bool duplex = parameter.ScanMethod == kMethodDuplex;
  for (uint32_t number = 1; !parameter.JobPages || number <= parameter.JobPages; ++number) {
    const Side side = duplex && number % 2 == 0 ? Side::kRear : Side::kFront;
    if (number > 1 && side == Side::kFront) {
      int32_t sensor = kSensorFeeder;
      uint8_t status = 0;
      if (d.SensorStatus(context, handle, &sensor, &status) == 0 && !(status & kPaperPresent)) break;
    }
    sink->StartPage();
    code = d.StartScan(context, handle, callback, 0);
    if (code != 0) {
      // The feeder found empty at a sheet's start ends a feeder job normally.
      if (!(number > 1 && code == kJobNoPaperCode && parameter.ScanMethod != kMethodFlatbed))
        failure = "ZELKStartScan of page " + std::to_string(number) + " failed, code " + std::to_string(code);
      break;
    }
    const bool called = sink->calls().WaitForLast(kPageStallLimit);
    const int32_t stopped = d.StopScan(context, handle, 0);
    if (!called) {
      failure = "page " + std::to_string(number) + ": no data from the driver for " +
                std::to_string(kPageStallLimit.count()) + " s";
      break;
    }
    failure = sink->EndPage(number, side);  // the read thread has ended
    if (!failure.empty()) break;
    if (stopped != 0 && stopped != -2033 && stopped != -2039 && stopped != -3101) {
      failure = "ZELKStopScan of page " + std::to_string(number) + " failed, code " + std::to_string(stopped);
      break;
    }
    if (parameter.ScanMethod == kMethodFlatbed) break;
  }
  d.StopJob(context, handle);
  return failure;
}

bool JobStatusHas(const JobStatusList* list, int32_t code) {
  for (int32_t c : list->lStatusCode) {
    if (c == 0) return false;
    if (c == code) return true;
  }
  return false;
}

bool JobStatusHasError(const JobStatusList* list) {
  for (int32_t c : list->lStatusCode) {
    if (c == 0) return false;
    // End of page and of file are not errors; -2033, -2039 and -3101 are conditions the job goes on through.
    if (c != kJobEndOfPageCode && c != kJobEndOfFileCode && c != -2033 && c != -2039 && c != -3101)
      return true;
  }
  return false;
}

bool IsLastPageCall(const uint8_t* data, const JobStatusList* list) {
  return !data || JobStatusHasError(list) || JobStatusHas(list, kJobEndOfPageCode) ||
         JobStatusHas(list, kJobEndOfFileCode);
}

std::string JobPageFileName(uint32_t device, uint32_t pageNumber, Side side, uint32_t bits, bool jpeg) {
  const std::string page = PageFileName(pageNumber, side, bits, FileFormat::kPnm);
  char prefix[32];
  snprintf(prefix, sizeof prefix, "dev%u-", device);
  return prefix + (jpeg ? page.substr(0, page.rfind('.')) + ".jpg" : page);
}

std::string StatusListText(const JobStatusList* list) {
  std::string text;
  for (int32_t c : list->lStatusCode) {
    if (c == 0) break;
    text += (text.empty() ? "" : ",") + std::to_string(c);
  }
  return text.empty() ? "0" : text;
}

HostResult RunJobHostScan(const JobDriverExports& driver, const HostOptions& options) {
  return JobHostScan(driver, options).Run();
}

}  // namespace host
