// The lamp check against the scanner simulator through the real bus object, checked on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IoObject.h"
#include "ScanInitial.h"
#include "SimScanner.h"
#include "zelkobj.h"

namespace {

using Blocks = std::vector<std::string>;

const char kReadLamp[] = "28 00 a0 00 00 00 00 00 01 00";
const char kLampOn[] = "2a 00 a0 00 00 00 00 00 01 00";

class LightCheckTest : public SimScannerTest {
 protected:
  void SetUp() override {
    SimScannerTest::SetUp();
    pIo = io.get();
    ClearStatusWords();
  }
  void TearDown() override {
    pIo = nullptr;
    ClearStatusWords();
    SimScannerTest::TearDown();
  }
  // A new simulator whose lamp reads `lamp`, with a fault rule when one is given.
  void Fresh(long lamp, const char* rule) {
    TearDown();
    SetUp();
    usbsim_set_value(device, "lamp", lamp);
    if (rule) Rule(rule);
  }
};

TEST_F(LightCheckTest, ReadsTheLampAndSwitchesItOnWhenOff) {
  struct Case {
    const char* name;
    long lamp;
    const char* rule;  // a fault on the wire, or null
    bool ready;
    Blocks blocks;
    uint32_t shortStatus;
    int32_t longStatus;
  } cases[] = {
      {"ready", 1, nullptr, true, {kReadLamp}, 0, 0},
      {"off", 0, nullptr, false, {kReadLamp, kLampOn}, 164, 2009},
      {"warming", 2, nullptr, false, {kReadLamp}, 164, 2009},
      // The scanner's sense says why the lamp stays off: its code stays.
      {"off, the scanner refuses the SEND",
       0,
       "on SEND dt=0xA0: status 2 sense key=3 asc=0x80 ascq=0x02",
       false,
       {kReadLamp, kLampOn, "03 00 00 00 16 00 00 00 00 00"},
       104,
       2014},
      {"off, the SEND's transfer fails", 0, "on SEND dt=0xA0: fail data EIO", false, {kReadLamp, kLampOn}, 164,
       2009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.lamp, c.rule);
    EXPECT_EQ(DoLightCheck(), c.ready);
    EXPECT_EQ(SimCommandBlocks(device), c.blocks);
    EXPECT_EQ(dwStatus, c.shortStatus);
    EXPECT_EQ(dwStatusLong, c.longStatus);
  }
}

TEST_F(LightCheckTest, TheLampSwitchedOnIsReadyAfterItsWarmUp) {
  usbsim_set_value(device, "lamp", 0);
  usbsim_set_value(device, "lamp.warmup_reads", 1);
  EXPECT_FALSE(DoLightCheck());
  std::vector<SimRecord> exchanges = SimExchanges(device);
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[1].dataOut, std::vector<uint8_t>{1});
  EXPECT_FALSE(DoLightCheck()) << "still warming";
  EXPECT_EQ(dwStatusLong, 2009);
  ClearStatusWords();
  EXPECT_TRUE(DoLightCheck());
  EXPECT_EQ(SimCommandBlocks(device), (Blocks{kReadLamp, kLampOn, kReadLamp, kReadLamp}));
}

// A READ that ends in a check condition leaves the bus object's own status.
TEST_F(LightCheckTest, AFailedReadLeavesTheBusObjectsStatus) {
  Rule("on READ dt=0xA0: status 2 sense key=2 asc=0x04 ascq=0x01");
  EXPECT_FALSE(DoLightCheck());
  EXPECT_NE(io->dwLongStatus, 0u);
  EXPECT_NE(io->dwLongStatus, 2009u);
  EXPECT_EQ(dwStatus, io->GetStatus());
  EXPECT_EQ(dwStatusLong, static_cast<int32_t>(io->dwLongStatus));
  Blocks blocks = SimCommandBlocks(device);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0], kReadLamp);
  for (const std::string& b : blocks) EXPECT_NE(b.substr(0, 2), "2a") << "no SEND after a failed READ";
}

TEST(LightCheck, WithoutADeviceReportsNoScanner) {
  IoObject* saved = pIo;
  pIo = nullptr;
  EXPECT_FALSE(DoLightCheck());
  EXPECT_EQ(dwStatus, 129u);
  EXPECT_EQ(dwStatusLong, 2019);
  ClearStatusWords();
  pIo = saved;
}

}  // namespace
