// A job against the simulated scanner: a model whose derived parameter is the host's, the sync
// objects of the driver, a packet recorder for the IO pipes, and a compact text of the packets
// and of the commands the scanner saw, so that each scenario is one table row.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CExtPipe.h"
#include "DeviceStepFixture.h"
#include "IOThread.h"
#include "PipePacketHeader.h"
#include "ScanJob.h"
#include "zelkapi_readscan.h"
#include "ScanJobEngine.h"
#include "UsbIOLibUsb.h"
#include "zelkapi_background.h"

// A model that sends the host's parameter unchanged, with a chosen transfer size, duplex mode and
// stage lists.
class JobTestModel : public RecordingTestModel {
 public:
  explicit JobTestModel(std::vector<Device_Features> features = {})
      : RecordingTestModel(std::move(features)) {}
  uint32_t transfer = 0x10000;
  uint32_t lineBoundary = 1;
  bool r2 = false;
  std::vector<CImageProcess_InitializeParameter> front, rear;

  void InitializeNewScanParameter() override { NewScanParameter = ScanParameter; }
  void InitializeImageVariables() override {}
  void InitializeBackgroundVariables() override {}
  uint32_t GetTransferSize() override { return transfer; }
  uint32_t GetLineBoundary() override { return lineBoundary; }
  bool IsR2EOPStyle() override { return r2; }
  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override {
    if (index > 1) return RecordingTestModel::GetImageProcessVariable(index, count, list);
    std::vector<CImageProcess_InitializeParameter>& chosen = index == 0 ? front : rear;
    *count = static_cast<uint32_t>(chosen.size());
    *list = chosen.empty() ? nullptr : chosen.data();
  }
};

// The USB bus object with a hook after each image READ (it runs on the IO thread), so that a test
// can act at a chosen block.
class HookedUsbIO : public CUsbIO {
 public:
  std::function<void(int)> afterRead;  // called with the count of image READs so far
  bool ReadImage(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t dataType, uint32_t* sizeOut) override {
    const bool ok = CUsbIO::ReadImage(front, rear, size, dataType, sizeOut);
    ++reads_;
    if (afterRead) afterRead(reads_);
    return ok;
  }

 private:
  int reads_ = 0;
};

// One packet as a reader of the IO pipe saw it.
struct RecordedPacket {
  PipePacketHeader header;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> rear;  // the headerless rear bytes beside a data packet (duplex mode 0)
};

// Reads packets from `pipe` (and the rear bytes of each data packet from `rear`, when given)
// until a page status ends the job, counting each page out as the host's read path does.
inline std::vector<RecordedPacket> ReadPackets(CExtPipe* pipe, CExtPipe* rear) {
  std::vector<RecordedPacket> out;
  for (;;) {
    RecordedPacket p;
    if (!pipe->Read(sizeof p.header, reinterpret_cast<uint8_t*>(&p.header))) break;
    p.payload.resize(p.header.dwSize);
    if (p.header.dwSize) pipe->Read(p.header.dwSize, p.payload.data());
    if (rear && p.header.dwType == kPacketImage && p.header.dwSize) {
      p.rear.resize(p.header.dwSize);
      rear->Read(p.header.dwSize, p.rear.data());
    }
    if (p.header.dwType == kPacketEndOfPage) pipe->DecreasePageCount();
    out.push_back(std::move(p));
    if (out.back().header.dwType == kPacketPageStatus && out.back().header.blEndOfJob) break;
  }
  return out;
}

// The packets as words: "D<size>" data ("e<n>" effective size when it differs, "*" last packet
// of the page), "X<short>/<long>" a status-only packet, "J" JPEG information, "E" end of page,
// "S" page status (with "<short>/<long>" when it has a status); "m<short>" a message, "!" the end
// of the job.
inline std::string PacketTrace(const std::vector<RecordedPacket>& packets) {
  std::string out;
  char word[64];
  for (const RecordedPacket& p : packets) {
    const PipePacketHeader& h = p.header;
    int n = 0;
    switch (h.dwType) {
      case kPacketImage:
        if (h.dwSize == 0 && h.dwStatus != 0)
          n = snprintf(word, sizeof word, "X%u/%u", h.dwStatus, h.dwStatusLong);
        else
          n = snprintf(word, sizeof word, "D%u", h.dwSize);
        if (h.dwEffectiveSize != h.dwSize) n += snprintf(word + n, sizeof word - n, "e%u", h.dwEffectiveSize);
        if (h.blLastImagePacket) n += snprintf(word + n, sizeof word - n, "*");
        break;
      case kPacketEndOfPage:
        n = snprintf(word, sizeof word, "E");
        break;
      case kPacketJpegInfo:
        n = snprintf(word, sizeof word, "J");
        break;
      case kPacketPageStatus:
        n = snprintf(word, sizeof word, "S");
        if (h.dwStatus) n += snprintf(word + n, sizeof word - n, "%u/%u", h.dwStatus, h.dwStatusLong);
        break;
      default:
        n = snprintf(word, sizeof word, "?%u", h.dwType);
    }
    if (h.dwMessageStatus) n += snprintf(word + n, sizeof word - n, "m%u", h.dwMessageStatus);
    if (h.blEndOfJob) snprintf(word + n, sizeof word - n, "!");
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The page loop's commands as words: "W" SET WINDOW, "RU" RESERVE UNIT, "SS" START SCAN,
// "R<len>" an image READ, "R42"/"RAD" the page-end list and the skew angle, "L<control>" RELEASE
// UNIT, "M" MEDIA CHECK, "RS" REQUEST SENSE, "S<dt>" a SEND; from the first RESERVE UNIT on.
inline std::string CommandTrace(int device) {
  std::string out;
  bool started = false;
  char word[32];
  for (const SimRecord& r : SimExchanges(device)) {
    if (r.command.empty()) continue;
    const uint8_t* c = r.command.data();
    if (c[0] == 0x16) started = true;
    if (!started) continue;
    const uint32_t len = static_cast<uint32_t>(c[6]) << 16 | c[7] << 8 | c[8];
    switch (c[0]) {
      case 0x24:
        snprintf(word, sizeof word, "W");
        break;
      case 0x16:
        snprintf(word, sizeof word, "RU");
        break;
      case 0x1B:
        snprintf(word, sizeof word, "SS");
        break;
      case 0x17:
        snprintf(word, sizeof word, "L%u", c[5]);
        break;
      case 0x08:
        snprintf(word, sizeof word, "M");
        break;
      case 0x03:
        snprintf(word, sizeof word, "RS");
        break;
      case 0x28:
        if (c[2] == 0)
          snprintf(word, sizeof word, "R%u", len);
        else
          snprintf(word, sizeof word, "R%02X", c[2]);
        break;
      case 0x2A:
        snprintf(word, sizeof word, "S%02X", c[2]);
        break;
      default:
        snprintf(word, sizeof word, "%02X", c[0]);
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The simulated scanner with the driver's sync objects and a job model current; each test's job
// is ended (threads joined, everything released) at the latest in TearDown.
class JobTest : public DeviceStepTest {
 protected:
  void SetUp() override {
    DeviceStepTest::SetUp();
    OpenHooked();
    InitialInvalidZelkCondition(&condBackgroundComplete);
    InitialInvalidZelkMutex(&mutexBackgroundVars);
    InitialInvalidZelkCriticalSection(&csScanningStatus);
    ASSERT_TRUE(CreateZelkMutex(&mutexBackgroundVars));
    ASSERT_TRUE(CreateZelkCondition(&condBackgroundComplete));
    ASSERT_TRUE(CreateZelkCriticalSection(&csScanningStatus));
    blDriverSyncCreated = true;
    memcpy(savedEntries_, gJobThreadEntries, sizeof savedEntries_);
    savedBatch_ = gBatchScanParameter;
    memset(&gBatchScanParameter, 0, sizeof gBatchScanParameter);
    memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
    Value("lamp", 1);
    Value("paper", 1);
    Calibrated();
    UseJobModel({43});
  }
  // The scanner reports itself calibrated (format state 3): a calibration only reads the format.
  void Calibrated() {
    std::vector<uint8_t> format(32, 0);
    format[1] = 2, format[2] = 1, format[3] = 1, format[4] = 3;
    SetBytes("calibration.format", format);
  }
  // The bus object becomes a hooked one on the same simulated scanner.
  void OpenHooked() {
    io.reset();
    hooked = new HookedUsbIO();
    io.reset(hooked);
    ZelkDrvDeviceInformation record = UsbDeviceRecord();
    ASSERT_TRUE(hooked->InitializeDevice(&record));
    pIo = hooked;
    usbsim_log_clear(device);
  }
  // A fresh simulated scanner (empty image script, no rules), ready for the next job.
  void FreshScanner() {
    usbsim_reset();
    device = AddSimScanner("XA123", inquiry);
    OpenHooked();
    MakeInquiryCurrent();
    Value("lamp", 1);
    Value("paper", 1);
    Calibrated();
  }
  void TearDown() override {
    EndJob();
    memcpy(gJobThreadEntries, savedEntries_, sizeof savedEntries_);
    gBatchScanParameter = savedBatch_;
    blCancelFlag = 0;
    blDriverSyncCreated = false;
    DestroyZelkCriticalSection(&csScanningStatus);
    DestroyZelkCondition(&condBackgroundComplete);
    DestroyZelkMutex(&mutexBackgroundVars);
    DeviceStepTest::TearDown();
  }
  JobTestModel& UseJobModel(std::vector<Device_Features> features) {
    jobModel.reset(new JobTestModel(std::move(features)));
    pScanner = jobModel.get();
    return *jobModel;
  }
  void Rules(const std::vector<std::string>& rules) {
    for (const std::string& r : rules)
      ASSERT_EQ(0, usbsim_rule(device, r.c_str())) << r << ": " << usbsim_error();
  }
  // Starts the job and reads the IO pipes until the job's last page status, within 20 seconds.
  std::vector<RecordedPacket> RunJob(bool* started = nullptr) {
    const bool ok = StartJob();
    if (started) *started = ok;
    if (!ok) return {};
    CExtPipe* front = pIOPipe;
    CExtPipe* rear = pIOPipeRear;
    auto reader = std::async(std::launch::async, [front, rear] { return ReadPackets(front, rear); });
    if (reader.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the IO thread did not end the job";
      std::abort();
    }
    // The recorder read the job to its last page status, as a host reading on would.
    blReadPathEndOfJobSeen = true;
    return reader.get();
  }

  std::unique_ptr<JobTestModel> jobModel;
  HookedUsbIO* hooked = nullptr;

 private:
  ZELK_THREAD_ROUTINE savedEntries_[kJobThreadCount];
  BatchScanParameter savedBatch_;
};
