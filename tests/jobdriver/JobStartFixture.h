// A simulated scanner opened through the job API for the job start and end tests, the host
// parameter of a small feeder page, and stand-ins for the job's workers: an I/O thread that writes
// the job's final packet, and stage threads that pass packets on until the end packet, each
// recording what it read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EngineFaults.h"
#include "JobPipePackets.h"
#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/JobStart.h"

// What the stand-in workers did, per item: "image: <packet>", "dedup: <packet>", "io".
class WorkerRecords {
 public:
  static void Add(const void* item, const std::string& line) {
    std::lock_guard<std::mutex> lock(Lock());
    Records()[item].push_back(line);
  }
  static std::vector<std::string> Of(const void* item) {
    std::lock_guard<std::mutex> lock(Lock());
    return Records()[item];
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Lock());
    Records().clear();
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::map<const void*, std::vector<std::string>>& Records() {
    static std::map<const void*, std::vector<std::string>> r;
    return r;
  }
};

// The status that the stand-in I/O thread puts into the job's final packet.
inline std::atomic<int32_t>& StandInFinalStatus() {
  static std::atomic<int32_t> status{0};
  return status;
}

// Passes packets from `in` to `out` until the end packet (which it passes on too).
inline void PassPackets(CScannerManagerScannerItem* item, const char* name, CExtPipe* in, CExtPipe* out) {
  for (;;) {
    const JobPipePacket p = ReadJobPacket(in);
    WorkerRecords::Add(item, std::string(name) + ": " + DescribeJobPacket(p));
    if (out) WriteJobPacket(out, p.header, p.payload.empty() ? nullptr : p.payload.data());
    if (IsJobEnd(p.header)) return;
  }
}

inline void* StandInImageThread(void* argument) {
  auto* item = static_cast<CScannerManagerScannerItem*>(argument);
  PassPackets(item, "image", item->pImageInputPipe, item->pImageOutputPipe);
  return nullptr;
}

inline void* StandInDeDuplexThread(void* argument) {
  auto* item = static_cast<CScannerManagerScannerItem*>(argument);
  PassPackets(item, "dedup", item->pIOPipe, item->pDeDuplexOutputPipe);
  return nullptr;
}

// Ends the job at once: the final page result into the I/O pipe.
inline void* StandInIOThread(void* argument) {
  auto* item = static_cast<CScannerManagerScannerItem*>(argument);
  WorkerRecords::Add(item, "io");
  JobPacketHeader end = JobEndPacket();
  end.lStatusLong = StandInFinalStatus().load();
  WriteJobPacket(item->pIOPipe, end);
  return nullptr;
}

// The stand-ins in the worker table while the guard lives (each may be replaced by null).
class ScopedStandInWorkers {
 public:
  ScopedStandInWorkers() {
    for (uint32_t i = 0; i < kJobDriverThreadCount; ++i) saved_[i] = gJobDriverThreadEntries[i];
    gJobDriverThreadEntries[kJobDriverThreadImage] = StandInImageThread;
    gJobDriverThreadEntries[kJobDriverThreadDeDuplex] = StandInDeDuplexThread;
    gJobDriverThreadEntries[kJobDriverThreadIO] = StandInIOThread;
    WorkerRecords::Clear();
    StandInFinalStatus() = 0;
  }
  ~ScopedStandInWorkers() {
    for (uint32_t i = 0; i < kJobDriverThreadCount; ++i) gJobDriverThreadEntries[i] = saved_[i];
  }

 private:
  ZELK_THREAD_ROUTINE saved_[kJobDriverThreadCount];
};

// The job pipes read a report of 1,000,000 kB free while the guard lives.
class ScopedJobMeminfo {
 public:
  explicit ScopedJobMeminfo(const MeminfoFixture& report = MeminfoFixture::Values(600000, 150000, 250000))
      : report_(report), saved_(gJobMeminfoSource) {
    const PipeMemoryPolicy p = report_.Policy();
    gJobMeminfoSource = {p.ReadMeminfo, p.pMeminfoContext};
  }
  ~ScopedJobMeminfo() { gJobMeminfoSource = saved_; }

 private:
  MeminfoFixture report_;
  JobMeminfoSource saved_;
};

// A feeder page of gray 8 at 100 dpi, 8.5 x 2 inch: 850 pixels by 200 lines.
inline SCANPARAMETER_UNION SmallFeederPage() {
  SCANPARAMETER_UNION p = JobScanParameter();
  p.Length = 600;
  p.XRes = p.YRes = 100;
  p.PixelNum = p.BytesPerLine = 850;
  p.LineNum = 200;
  return p;
}

// Scanners opened through the job API, paper in the feeder, the stand-in workers in place.
class JobStartTest : public JobManagerTest {
 protected:
  // Adds a scanner of the job build (serial `serial`) with paper in its feeder.
  void Add(const char* serial = "S1", const std::vector<uint8_t>& nvm = {}) {
    JobInquiryBuilder inquiry;
    inquiry.scanMethods(0xFF).maxResolution(1200).maxVertical(1200, 1200).minResolution(50);
    const int d = AddScanner(serial, inquiry, nvm);
    devices.push_back(d);
    usbsim_set_value(d, "paper", 1);
  }
  // Lists the added scanners and opens the first; `item`, `handle` and `device` name it.
  void OpenFirst(const std::vector<uint8_t>& nvm = {}) {
    Add("S1", nvm);
    List();
    ASSERT_EQ(0, ZELKInitializeDevice(0, nullptr, &handle));
    item = ItemOf(handle);
    ASSERT_NE(nullptr, item);
    device = devices[0];
    SetHost(SmallFeederPage());
    usbsim_log_clear(device);
  }
  void SetHost(const SCANPARAMETER_UNION& p) { item->pScanner->SetAPScanParameter(&p); }
  void Item(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name, bytes.data(), static_cast<int>(bytes.size())))
        << usbsim_error();
  }
  // A test model of the features given in place of the item's, with its INQUIRY data.
  JobTestModel* UseModel(std::vector<Device_Features> features) {
    auto* model = new JobTestModel(std::move(features));
    model->InquiryData = item->pScanner->InquiryData;
    SCANPARAMETER_UNION p;
    item->pScanner->GetAPScanParameter(&p);
    model->SetAPScanParameter(&p);
    delete item->pScanner;
    item->pScanner = model;
    return model;
  }
  std::vector<std::string> Blocks() const { return SimCommandBlocks(device); }
  // Everything of the job is gone.
  void ExpectJobFreed(CScannerManagerScannerItem* it) const {
    for (CExtPipe* p : it->PipeCreated) EXPECT_EQ(nullptr, p);
    EXPECT_EQ(nullptr, it->pAllocBuffer);
    EXPECT_EQ(nullptr, it->pAPBuffer);
    EXPECT_EQ(nullptr, it->pIOBuffer);
    EXPECT_EQ(nullptr, it->pImageProcessObj);
    EXPECT_EQ(nullptr, it->pImageProcessRearObj);
    EXPECT_EQ(0u, it->threadIO);
    EXPECT_EQ(0u, it->threadDeMux);
    EXPECT_EQ(0u, it->threadImageProcess);
  }

  ScopedStandInWorkers workers;
  ScopedJobMeminfo meminfo;
  std::vector<int> devices;
  int device = 0;
  uint32_t handle = 0;
  CScannerManagerScannerItem* item = nullptr;
};

// Command blocks of the job start.
inline const char* const kReserveUnit2 = "e6 12 34 00 00 00 00 00 00 00 00 02";
inline const char* const kReleaseUnit2 = "e7 12 34 00 00 00 00 00 00 00 00 02";
inline const char* const kMediaCheck5 = "e8 12 34 00 00 00 00 00 00 00 05 00";
inline const char* const kLampRead5 = "a8 12 34 00 a0 00 00 00 00 00 05 00";
inline const char* const kSetWindow96 = "e4 12 34 00 00 00 00 00 00 00 60 00";
inline const char* const kDuplexModeRead = "a8 12 34 00 b2 00 00 00 00 00 07 00";
