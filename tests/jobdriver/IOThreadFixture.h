// The I/O thread's test fixture: a simulated scanner opened through the job API with the real
// I/O thread as the job's I/O worker, the job run to its end and the I/O pipe's packets read back
// in place of the downstream workers; the commands in short form and the packets in short form.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "JobStartFixture.h"
#include "UsbSimTranscript.h"
#include "engine/CExtPipe.h"
#include "jobdriver/IOThread.h"

// The 36-byte calibration information of a scanner that needs no calibration data (`state` 3)
// or needs it (0): W, bytes per sample, L, state, then the three targets.
inline std::vector<uint8_t> CalibrationInformation(uint8_t state) {
  std::vector<uint8_t> f(36, 0);
  f[5] = 4, f[6] = 2, f[7] = 3, f[8] = state;
  for (int i = 0; i < 3; ++i) f[14 + 2 * i] = 200;
  return f;
}

// A command block as a short name: "READ 60", "SEND 81", "RESERVE 0", "RELEASE 0", "MEDIA",
// "WINDOW"; runs of image READs as "READ 00 xN".
inline std::vector<std::string> Commands(const std::vector<std::string>& blocks) {
  std::vector<std::string> out;
  int imageReads = 0;
  auto flush = [&] {
    if (imageReads) out.push_back("READ 00 x" + std::to_string(imageReads));
    imageReads = 0;
  };
  for (const std::string& b : blocks) {
    const unsigned op = std::stoul(b.substr(0, 2), nullptr, 16);
    const std::string dt = b.substr(12, 2);
    const std::string unit = std::to_string(std::stoul(b.substr(33, 2), nullptr, 16));
    if (op == 0xA8 && dt == "00") {
      ++imageReads;
      continue;
    }
    flush();
    if (op == 0xA8)
      out.push_back("READ " + dt);
    else if (op == 0xAA)
      out.push_back("SEND " + dt);
    else if (op == 0xE6)
      out.push_back("RESERVE " + unit);
    else if (op == 0xE7)
      out.push_back("RELEASE " + unit);
    else if (op == 0xE8)
      out.push_back("MEDIA");
    else if (op == 0xE4)
      out.push_back("WINDOW");
    else if (op == 0xE3)
      out.push_back("SENSE");
    else
      out.push_back(b);
  }
  flush();
  return out;
}

inline std::string Trace(const std::vector<JobPipePacket>& packets) {
  std::string t;
  for (const JobPipePacket& p : packets) t += DescribeJobPacket(p) + "\n";
  return t;
}

// The bytes the simulator's ramp fill answers to one READ of `n` bytes.
inline PacketBytes Ramp(uint32_t n) {
  PacketBytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// A packet in short form: "0:65536", "0:38928 last", "5", "2", "3 end", with status and message.
inline std::string Short(const JobPipePacket& p) {
  const JobPacketHeader& h = p.header;
  std::string s = std::to_string(h.type);
  if (h.type == kJobPacketImage) s += ":" + std::to_string(h.dwSize);
  if (h.type == kJobPacketImage && h.dwEffectiveSize != h.dwSize)
    s += " eff=" + std::to_string(h.dwEffectiveSize);
  if (h.lStatusLong) s += " status=" + std::to_string(h.lStatusLong);
  if (h.lMessageStatusLong) s += " msg=" + std::to_string(h.lMessageStatusLong);
  if (h.blLastImagePacket) s += " last";
  if (h.blEndFlag) s += " end";
  return s;
}

inline std::vector<std::string> Shorts(const std::vector<JobPipePacket>& packets) {
  std::vector<std::string> out;
  for (const JobPipePacket& p : packets) out.push_back(Short(p));
  return out;
}

// The bytes of the feeder's sheet k's `what` ("front", "rear", "stream") at the job's window.
inline PacketBytes SimSheet(int device, long k, const char* what) {
  const std::string name = "page." + std::to_string(k) + "." + what;
  PacketBytes b(static_cast<size_t>(usbsim_get_bytes(device, name.c_str(), nullptr, 0)));
  usbsim_get_bytes(device, name.c_str(), b.data(), static_cast<int>(b.size()));
  return b;
}

// The de-duplex worker of interleaved duplex jobs, out of the way: the tests read the I/O pipe.
inline void* NoDeDuplexThread(void*) { return nullptr; }

class IoThreadTest : public JobStartTest {
 protected:
  void SetUp() override {
    JobStartTest::SetUp();
    gJobDriverThreadEntries[kJobDriverThreadIO] = IOThread;
    gJobDriverThreadEntries[kJobDriverThreadDeDuplex] = NoDeDuplexThread;
  }
  // The first scanner opened for the host parameter `p`, image READs answered with a ramp.
  void Open(const SCANPARAMETER_UNION& p, uint8_t calibrationState = 3) {
    OpenFirst();
    SetHost(p);
    Item("calibration.format", CalibrationInformation(calibrationState));
    Item("calibration.columns", std::vector<uint8_t>(24, 0xC8));
    Rule("image 1048576 fill=ramp repeat=10000");
    usbsim_log_clear(device);
  }
  // The same with the simulator's feeder: `sheets` sheets in duplex scheme `scheme` (-1 simplex;
  // READ 0xB2 answers the job driver's mode of it), image READs answered from the sheets.
  void OpenFeeder(const SCANPARAMETER_UNION& p, long sheets, long scheme = -1) {
    OpenFirst();
    SetHost(p);
    Item("calibration.format", CalibrationInformation(3));
    Item("calibration.columns", std::vector<uint8_t>(24, 0xC8));
    usbsim_set_value(device, "feeder.duplex", scheme);
    usbsim_set_value(device, "feeder.pages", sheets);
    usbsim_log_clear(device);
  }
  PacketBytes Sheet(long k, const char* what) const { return SimSheet(device, k, what); }
  void Rule(const char* text) { ASSERT_EQ(0, usbsim_rule(device, text)) << text << ": " << usbsim_error(); }
  // Runs the job to its end; the packets of the I/O pipe.
  std::vector<JobPipePacket> Run() {
    EXPECT_EQ(1, StartJob(item)) << item->lStatusLong;
    std::vector<JobPipePacket> packets;
    if (item->pIOPipe) packets = ReadJobPacketsToEnd(item->pIOPipe);
    WithdrawnByTheTest();
    EndJob(item);
    return packets;
  }
  // The end of a continuous job withdraws the read pipe up to the job's page result: the test read
  // it already, so it stands in with the job's end.
  void WithdrawnByTheTest() {
    if (item->blContinuousScan && item->pReadPipe) WriteJobPacket(item->pReadPipe, JobEndPacket());
  }
  // The commands of the I/O thread: from after the job start's SET WINDOW to before EndJob's
  // RELEASE UNIT(2).
  std::vector<std::string> ThreadCommands() const {
    std::vector<std::string> all = Commands(SimCommandBlocks(device));
    size_t from = 0;
    while (from < all.size() && all[from] != "WINDOW") ++from;
    std::vector<std::string> out(all.begin() + static_cast<long>(from + 1), all.end());
    if (!out.empty() && out.back() == "RELEASE 2") out.pop_back();
    return out;
  }
};

// The image bytes of each page: the payloads of the image packets up to each type-2 packet.
inline std::vector<PacketBytes> PageBytes(const std::vector<JobPipePacket>& packets) {
  std::vector<PacketBytes> pages(1);
  for (const JobPipePacket& p : packets) {
    if (p.header.type == kJobPacketImage)
      pages.back().insert(pages.back().end(), p.payload.begin(), p.payload.end());
    else if (p.header.type == kJobPacketEndOfPage)
      pages.emplace_back();
  }
  pages.pop_back();
  return pages;
}

inline SCANPARAMETER_UNION Pages(uint32_t jobPages, uint16_t method = 1) {
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.JobPages = jobPages;
  p.ScanMethod = method;
  return p;
}

// A test-name of a case's name: letters and digits, other characters as '_'.
template <typename T>
std::string NameOf(const ::testing::TestParamInfo<T>& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}
