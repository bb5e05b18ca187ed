// The IO thread's page loop against the scanner simulator: per scenario the commands the scanner
// saw and the packets a reader took from the IO pipes, each scenario one row of a table; then the
// cases that need a second thread (cancel, the host's early page end, the batch hold).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "JobFixture.h"
#include "UsbIOLibUsb.h"

namespace {

enum : uint16_t {
  kContinueInMultiFeed = 0x0400,
  kContinuousScan = 0x2000,
  kPreview = 0x4000,
};
constexpr uint32_t kContinueInSkew = 0x08000000u;

// 1,000 bytes per line and 100 lines: with the 64 KiB transfer size a page is READs of 65,000
// and 35,000 bytes.
ScanParameterBuilder Page(uint8_t method = 1) {
  ScanParameterBuilder b;
  b.mode(2, 8).pixels(1000).lines(100).method(method);
  return b;
}

struct Scenario {
  const char* name;
  tagScanParameter param;
  std::vector<std::string> rules;
  const char* commands;
  const char* packets;
};

const char kEop[] = "sense asc=0x80 ascq=0x04 info=";
std::string Eop(int size) { return kEop + std::to_string(size); }

const Scenario kScenarios[] = {
    {"exact page, batch off: single page mode",
     Page().batch(0),
     {"image 65000 fill=ramp", "image 35000 fill=ramp"},
     "RU SS R65000 R35000 L0",
     "D65000 D35000* E S!"},
    {"flatbed: not ADF mode", Page(0).batch(1), {"image 65000", "image 35000"}, "RU SS R65000 R35000 L0",
     "D65000 D35000* E S!"},
    {"preview releases with control 1", Page(0).ext(kPreview), {"image 65000", "image 35000"},
     "RU SS R65000 R35000 L1", "D65000 D35000* E S!"},
    {"batch on: MEDIA CHECK after each page, the page limit ends the job",
     Page().batch(1).pages(2),
     {"image 65000", "image 35000", "image 65000", "image 35000"},
     "RU SS R65000 R35000 L0 M RU SS R65000 R35000 L0",
     "D65000 D35000* E S D65000 D35000* E S!"},
    {"short page: the end-of-page block carries whole lines",
     Page().batch(0),
     {"image 65000", "image 30500 " + Eop(30500)},
     "RU SS R65000 R35000 RS L0",
     "D65000 D30000* E S!"},
    {"multi-feed at a READ stops the job",
     Page().batch(0),
     {"image 65000 sense asc=0x80 ascq=0x15 info=65000"},
     "RU SS R65000 RS L0",
     "X187/3101 E S187/3101!"},
    {"multi-feed page end with the continue bit: the page comes whole with the message",
     Page().batch(0).ext(kContinueInMultiFeed),
     {"image 65000", "image 35000 sense asc=0x80 ascq=0x15 info=35000"},
     "RU SS R65000 R35000 RS L0",
     "D65000 D35000*m187 E S!"},
    {"multi-feed mid-page with the continue bit",
     Page().batch(0).ext(kContinueInMultiFeed),
     {"image 65000 sense asc=0x80 ascq=0x05", "image 35000"},
     "RU SS R65000 RS R35000 L0",
     "D65000m187 D35000* E S!"},
    {"skew at a READ stops the job",
     Page().batch(0),
     {"image 65000 sense asc=0x80 ascq=0x1C"},
     "RU SS R65000 RS L0",
     "X253/2033 E S253/2033!"},
    {"skew with the continue bit is a message",
     Page().batch(0).ext2(kContinueInSkew),
     {"image 65000 sense asc=0x80 ascq=0x1C", "image 35000"},
     "RU SS R65000 RS R35000 L0",
     "D65000m253 D35000* E S!"},
    {"multi-feed at RELEASE UNIT fails the page",
     Page().batch(0),
     {"image 65000", "image 35000", "RELEASE_UNIT: status 2 sense asc=0x80 ascq=0x05"},
     "RU SS R65000 R35000 L0 RS",
     "D65000 D35000* E S187/3101!"},
    {"multi-feed at RELEASE UNIT with the continue bit is a message",
     Page().batch(0).ext(kContinueInMultiFeed),
     {"image 65000", "image 35000", "RELEASE_UNIT: status 2 sense asc=0x80 ascq=0x05"},
     "RU SS R65000 R35000 L0 RS",
     "D65000 D35000* E Sm187!"},
    {"skew at RELEASE UNIT fails the page",
     Page().batch(0),
     {"image 65000", "image 35000", "RELEASE_UNIT: status 2 sense asc=0x80 ascq=0x1C"},
     "RU SS R65000 R35000 L0 RS",
     "D65000 D35000* E S253/2033!"},
    {"multi-feed at MEDIA CHECK fails the page",
     Page().batch(1).pages(3),
     {"image 65000", "image 35000", "MEDIA_CHECK #2: status 2 sense asc=0x80 ascq=0x05"},
     "RU SS R65000 R35000 L0 M RS",
     "D65000 D35000* E S187/3101!"},
    {"skew at MEDIA CHECK with the continue bit: the next page carries the message",
     Page().batch(1).pages(2).ext2(kContinueInSkew),
     {"image 65000", "image 35000", "image 65000", "image 35000", "MEDIA_CHECK #2: status 2 sense asc=0x80 ascq=0x1C"},
     "RU SS R65000 R35000 L0 M RS RU SS R65000 R35000 L0",
     "D65000 D35000* E Sm253 D65000 D35000* E S!"},
    {"hardware cancel: RELEASE UNIT 1 and the cancel packet",
     Page().batch(0),
     {"image 65000", "image 35000 sense key=11"},
     "RU SS R65000 R35000 RS L1",
     "D65000 X159/2010 X159/2010! E S159/2010!"},
    {"several page ends in one block", Page().batch(1).pages(3), {}, "", ""},
};

class PageLoopTest : public JobTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PageLoopTest, CommandsAndPackets) {
  const Scenario& s = GetParam();
  if (!*s.commands) GTEST_SKIP() << "needs the simulator's page features";
  Job(s.param);
  Rules(s.rules);
  usbsim_log_clear(device);
  bool started = false;
  const std::vector<RecordedPacket> packets = RunJob(&started);
  ASSERT_TRUE(started) << dwStatus << "/" << dwStatusLong;
  EXPECT_EQ(PacketTrace(packets), s.packets);
  EXPECT_EQ(CommandTrace(device), s.commands);
  EXPECT_EQ(usbsim_violations(device), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PageLoopTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

using PacketsTest = JobTest;

// The payload of the data packets is the scanner's page, byte for byte.
TEST_F(PacketsTest, PayloadIsThePageData) {
  Job(Page().batch(0));
  Rules({"image 65000 fill=ramp", "image 30500 fill=7 " + Eop(30500)});
  const std::vector<RecordedPacket> packets = RunJob();
  ASSERT_GE(packets.size(), 2u);
  std::vector<uint8_t> first(65000), second(30000, 7);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(packets[0].payload, first);
  EXPECT_EQ(packets[1].payload, second);
  // The data carry the feeder status of the paper check; the single page mode clears it at the end.
  EXPECT_EQ(packets[0].header.bADFStatus, 1);
  EXPECT_EQ(packets.back().header.bADFStatus, 0);
}

}  // namespace
