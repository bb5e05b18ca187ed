// The window a job sends through the models that the builds' device entries create: each row
// switches to a build, makes its device-table model current on a simulated scanner, starts a
// one-sheet feeder job and reads the SET WINDOW the IO thread sent, then ends the job.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "CBetixD2.h"
#include "CFosixPLUS.h"
#include "CRalunD2.h"
#include "CRinix.h"
#include "CRutal.h"
#include "CVenun.h"
#include "CVerun.h"
#include "CVevolPLUS.h"
#include "CZevaxE.h"
#include "ConfiguredBuild.h"
#include "JobFixture.h"
#include "ModelCatalogue.h"
#include "ScanJobState.h"
#include "TestProfile.h"

namespace {

// Offsets in the SET WINDOW data: an 8-byte header, then the window descriptor.
const size_t kDescriptor = 8;

void* IdleStage(void*) { return nullptr; }

// One checked byte run of the window descriptor (big-endian, as the scanner reads it).
struct WindowBytes {
  size_t at;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> BE16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> BE32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
WindowBytes Resolutions(uint16_t x, uint16_t y) {
  std::vector<uint8_t> b = BE16(x), yb = BE16(y);
  b.insert(b.end(), yb.begin(), yb.end());
  return {2, b};
}
WindowBytes Left(uint32_t v) { return {6, BE32(v)}; }
WindowBytes Width(uint32_t v) { return {14, BE32(v)}; }
WindowBytes Composition(uint8_t v) { return {25, {v}}; }

struct EntryRow {
  const char* build;
  std::type_index type;
  ScanParameterBuilder host;
  std::vector<WindowBytes> expected;
};

// A one-sheet feeder page, half an inch long, at `dpi` across the page's full 2550 units.
ScanParameterBuilder FeederPage(uint16_t dpi, uint8_t mode, uint8_t bits) {
  return ScanParameterBuilder()
      .resolution(dpi, dpi)
      .area(0, 0, 2550, 150)
      .pixels(static_cast<uint16_t>(2550u * dpi / 300 / 8 * 8))
      .lines(150u * dpi / 300)
      .mode(mode, bits)
      .method(1);
}

// The full 300-dpi width this scanner's INQUIRY reply announces to the contact-sensor models.
const uint16_t kSensorWidth300 = 5184;

class DeviceEntryWindowTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    inquiry.be16(98, kSensorWidth300);
    for (JobThread t : {kJobThreadImage, kJobThreadJpegDecode, kJobThreadDeMux})
      gJobThreadEntries[t] = IdleStage;
  }

  // The data of the first SET WINDOW in the transcript (empty when none went out).
  std::vector<uint8_t> SentWindow() {
    for (const SimRecord& r : SimExchanges(device))
      if (!r.command.empty() && r.command[0] == 0x24) return r.dataOut;
    return {};
  }

  void RunRow(const EntryRow& row) {
    SCOPED_TRACE(row.build);
    const ZelkBuildProfile* profile = FindBuildProfile(row.build);
    ASSERT_NE(nullptr, profile);
    ScopedBuildProfile entry(profile);
    ConfiguredBuild configured;  // the build with its configuration file in a temporary folder
    ScopedBuildProfile scoped(configured.profile());
    FreshScanner();
    ASSERT_EQ(1u, BuildProfile().deviceCount);
    ModelFactory create = FindModelFactory(BuildProfile().devices[0].modelClass);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CScanner> model(create());
    ASSERT_EQ(row.type, std::type_index(typeid(*model)));
    pScanner = model.get();
    Job(row.host);
    Value("feeder.pages", 1);
    usbsim_log_clear(device);
    bool started = false;
    const std::vector<RecordedPacket> packets = RunJob(&started);
    EXPECT_TRUE(started) << dwStatus << "/" << dwStatusLong;
    EXPECT_TRUE(EndJob());
    EXPECT_EQ(threadIO, 0u);
    EXPECT_EQ(pIOPipe, nullptr);
    EXPECT_EQ(pAllocBuffer, nullptr);
    EXPECT_EQ(pImageProcessObj, nullptr);
    EXPECT_EQ(0, usbsim_violations(device));
    pScanner = jobModel.get();
    if (!started) return;
    EXPECT_FALSE(packets.empty());
    const std::vector<uint8_t> window = SentWindow();
    ASSERT_GE(window.size(), kDescriptor + 26);
    for (const WindowBytes& w : row.expected) {
      ASSERT_LE(kDescriptor + w.at + w.bytes.size(), window.size());
      const auto from = window.begin() + static_cast<std::ptrdiff_t>(kDescriptor + w.at);
      EXPECT_EQ(w.bytes, std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(w.bytes.size())))
          << "descriptor bytes from " << w.at;
    }
  }
};

// The line-art builds of the Betix line scan 50-dpi line art as 100-dpi grey.
TEST_F(DeviceEntryWindowTest, LowResolutionLineArtOfTheBetixLine) {
  const ScanParameterBuilder lineart50 = FeederPage(50, 0, 1);
  const std::vector<WindowBytes> grey100 = {Resolutions(100, 100), Composition(2)};
  const EntryRow rows[] = {
      {"Vuvor-0.9.2015.423", typeid(CBetixD2), lineart50, grey100},
      {"Ninex-0.9.2015.423", typeid(CZevaxE), lineart50, grey100},
      {"Nitol+-0.9.2015.120", typeid(CVenun), lineart50, grey100},
      {"Vunar-0.9.2015.120", typeid(CRalunD2), lineart50, grey100},
  };
  for (const EntryRow& row : rows) RunRow(row);
}

// The Rutal build snaps 250 dpi to 300; the sensor builds scan 200-dpi colour at 300 dpi over the
// sensor's full width (in 1/1200 inch).
TEST_F(DeviceEntryWindowTest, ResolutionSnapAndSensorWidth) {
  const std::vector<WindowBytes> fullWidth = {Resolutions(300, 300), Left(0), Width(kSensorWidth300 * 4u)};
  const EntryRow rows[] = {
      {"Tivax-0.9.2015.820", typeid(CRutal), FeederPage(250, 2, 8), {Resolutions(300, 300)}},
      {"Rinix-0.9.2015.120", typeid(CRinix), FeederPage(200, 4, 24), fullWidth},
      {"Verun_x64-0.9.2015.120", typeid(CVerun), FeederPage(200, 4, 24), fullWidth},
  };
  for (const EntryRow& row : rows) RunRow(row);
}

// The Fosix builds scan 200-dpi colour from the feeder at 300 x 200 (300 x 300 in the build that
// turns 200 into 300); the Vevol build scans grey without a colour filter as colour over the
// 2580-pixel width.
TEST_F(DeviceEntryWindowTest, FeederRulesOfTheKetunLine) {
  const EntryRow rows[] = {
      {"Furil-0.9.2015.423", typeid(CFosixPLUS), FeederPage(200, 4, 24), {Resolutions(300, 200)}},
      {"VevolUB_x64-0.9.2015.710", typeid(CFosixPLUS), FeederPage(200, 4, 24), {Resolutions(300, 300)}},
      {"Vevol+_x64-0.9.2015.120",
       typeid(CVevolPLUS),
       FeederPage(300, 2, 8).filter(0),
       {Resolutions(300, 300), Left(0), Width(10320), Composition(5)}},
  };
  for (const EntryRow& row : rows) RunRow(row);
}

}  // namespace
