// The calibration, lamp, power, date, learning-status and scan-to-test services, and
// GetLastStatusCode with its two probes, against the simulator's lamp and calibration counters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DeviceServices.h"
#include "DriverLog.h"
#include "zelkapi_extend.h"

namespace {

// Commands are kept as hex text, the way Blocks() reports them. The first byte is 2a for a SEND or
// 28 for a READ, the third is the data type, and the ninth holds the length in these short
// transfers: 04 is four bytes.
const std::string kCalibrationStart = "2a 00 60 00 00 00 00 00 04 00";
const std::string kCalibrationState = "28 00 6d 00 0a 0d 00 00 04 00";
const std::string kLampState = "28 00 a0 00 0a 0d 00 00 01 00";

// The two calibration flags are globals outside the simulated device, so a test that finishes a
// calibration would change the next one. They are cleared on both sides of each test.
class ExtendServicesTest : public DeviceServicesTest {
 protected:
  void SetUp() override {
    DeviceServicesTest::SetUp();
    gblCalibration_AlreadySendCmdToFW = false;
    gblCalibration_Success = false;
  }
  void TearDown() override {
    gblCalibration_AlreadySendCmdToFW = false;
    gblCalibration_Success = false;
    DeviceServicesTest::TearDown();
  }
  int32_t LastStatus() {
    // The odd start value shows up in the expectations if GetLastStatusCode returns 1 without
    // writing a code. The call is not a plain read: with a pending condition it talks to the
    // scanner and may change the status words.
    int32_t code = 12345;
    EXPECT_EQ(1, GetLastStatusCode(nullptr, &code));
    return code;
  }
  void SetItem(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name, bytes.data(), static_cast<int>(bytes.size())))
        << usbsim_error();
  }
};

// The result follows the success flag: while it is false the call returns 0 and leaves 3011
// pending, which is the code that makes the next GetLastStatusCode ask for the calibration state.
TEST_F(ExtendServicesTest, DoCalibrationDataFailsUntilACalibrationFinished) {
  EXPECT_EQ(0, DoCalibrationData());
  ExpectStatus(254, 3011);
  gblCalibration_Success = true;
  ClearStatusWords();
  EXPECT_EQ(1, DoCalibrationData());
  ExpectStatus(0, 0);
}

TEST_F(ExtendServicesTest, CalibrationCycleThroughGetLastStatusCode) {
  // Two busy polls give -2002 twice and 0 on the third call. The failed DoCalibrationData must
  // come first, since it sets the pending 3011.
  ASSERT_EQ(0, usbsim_set_value(device, "calibration.busy_polls", 2));
  ASSERT_EQ(0, DoCalibrationData());
  // The first call starts the calibration and finds it busy.
  EXPECT_EQ(-2002, LastStatus());
  EXPECT_EQ((std::vector<std::string>{kCalibrationStart, kCalibrationState}), Blocks());
  EXPECT_EQ(std::vector<uint8_t>(4, 0), Sent(0));
  ExpectStatus(254, 3011);
  // Later calls only poll.
  usbsim_log_clear(device);
  EXPECT_EQ(-2002, LastStatus());
  EXPECT_EQ(0, LastStatus());
  EXPECT_EQ((std::vector<std::string>{kCalibrationState, kCalibrationState}), Blocks());
  ExpectStatus(0, 0);
  EXPECT_EQ(1, DoCalibrationData());
  // A reset starts a new cycle with the start command again.
  uint16_t value = 0;
  // The reset undoes both flags: DoCalibrationData fails again, and the next poll sends the start
  // command before it asks for the state.
  ASSERT_EQ(1, ResetCalibrationData(&value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(0, DoCalibrationData());
  usbsim_log_clear(device);
  EXPECT_EQ(-2002, LastStatus());
  EXPECT_EQ((std::vector<std::string>{kCalibrationStart, kCalibrationState}), Blocks());
}

TEST_F(ExtendServicesTest, WarmUpThroughGetLastStatusCode) {
  ASSERT_EQ(0, usbsim_set_value(device, "lamp.warmup_reads", 2));
  // The lamp is switched on before the log is cleared, so the transcript holds the three state
  // READs alone: two that find it warming up and one that finds it ready. 2009 stays pending until
  // the ready answer clears both words, which is why the later calls probe again.
  ASSERT_EQ(1, LampOn());
  usbsim_log_clear(device);
  SetErrorStatusLong(2009);
  EXPECT_EQ(-2000, LastStatus());
  ExpectStatus(164, 2009);
  EXPECT_EQ(-2000, LastStatus());
  EXPECT_EQ(0, LastStatus());
  ExpectStatus(0, 0);
  EXPECT_EQ((std::vector<std::string>{kLampState, kLampState, kLampState}), Blocks());
  // Without a pending condition the long code passes unchanged, with no exchange.
  usbsim_log_clear(device);
  SetErrorStatusLong(2013);
  EXPECT_EQ(2013, LastStatus());
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(ExtendServicesTest, AFailingProbePutsItsStatusIntoTheErrorWords) {
  // Each pending code leads to a different READ: 2009 to the lamp state, 3011 to the calibration
  // state. When that READ fails, its own long status replaces the pending one and is returned as
  // the code.
  const struct {
    uint32_t pending;
    const char* rule;
  } cases[] = {{2009, "on READ dt=0xA0: "}, {3011, "on READ dt=0x6D: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pending);
    Rule(std::string(c.rule) + kFailingOutcome);
    SetErrorStatusLong(c.pending);
    const int32_t code = LastStatus();
    EXPECT_EQ(static_cast<int32_t>(io->dwLongStatus), code);
    ExpectBusFailure();
  }
  // Without a current device the probes fail with "not find scanner".
  pIo = nullptr;
  SetErrorStatusLong(2009);
  EXPECT_EQ(2019, LastStatus());
  ExpectStatus(129, 2019);
}

TEST_F(ExtendServicesTest, LampCommandsSendOneByte) {
  // Clearing the log each turn makes Sent(0) this turn's command. The READ that follows must give
  // back the byte just sent, 5 for the dimmed lamp as well.
  const struct {
    int (*call)();
    uint8_t value;
  } cases[] = {{LampOn, 1}, {LampOff, 0}, {LampDim, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.value));
    usbsim_log_clear(device);
    EXPECT_EQ(1, c.call());
    EXPECT_EQ(std::vector<std::string>{"2a 00 a0 00 00 00 00 00 01 00"}, Blocks());
    EXPECT_EQ(std::vector<uint8_t>{c.value}, Sent(0));
    uint8_t state = 0xEE;
    EXPECT_EQ(1, GetLightStatus(&state));
    EXPECT_EQ(c.value, state);
  }
  // On a failing device they still return 1, with the failure in the status words.
  Rule(std::string("on SEND dt=0xA0: ") + kFailingOutcome);
  Rule(std::string("on READ dt=0xA0: ") + kFailingOutcome);
  for (const auto& c : cases) {
    ClearStatusWords();
    EXPECT_EQ(1, c.call());
    ExpectBusFailure();
  }
  uint8_t state = 0;
  ClearStatusWords();
  EXPECT_EQ(1, GetLightStatus(&state));
  ExpectBusFailure();
}

TEST_F(ExtendServicesTest, SendDateTimeSendsTheLocalTime) {
  UseModel({59});
  ASSERT_EQ(1, SendDateTime());
  EXPECT_EQ(std::vector<std::string>{"2a 00 a8 00 00 00 00 00 09 00"}, Blocks());
  // The expected bytes are constants, so the test relies on a fixed clock. The first four are one
  // number, highest byte first: 0x07DF is 2015.
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x07, 0xDF, 7, 7, 13, 5, 9}), Sent(0));
  // Without feature 59 the scanner takes no date.
  UseModel({});
  usbsim_log_clear(device);
  ScopedDriverLog log(1);
  EXPECT_EQ(1, SendDateTime());
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(1, log.Count("Current scanner can not receieve SendDateTime. Skip this command."));
}

TEST_F(ExtendServicesTest, PowerTimesGoBigEndian) {
  ASSERT_EQ(1, SendPowerOffTime(240));
  ASSERT_EQ(1, SetPowerSaveTime(0x1234));
  // The argument is wider than the two bytes sent: 0x00055678 keeps its low half, 0x5678.
  // SetPowerSaveTime and SetPowerSavingTime share data type 0xA2.
  ASSERT_EQ(1, SetPowerSavingTime(0x00055678));
  EXPECT_EQ((std::vector<std::string>{"2a 00 a9 00 00 00 00 00 02 00", "2a 00 a2 00 00 00 00 00 02 00",
                                      "2a 00 a2 00 00 00 00 00 02 00"}),
            Blocks());
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0xF0}), Sent(0));
  EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34}), Sent(1));
  EXPECT_EQ((std::vector<uint8_t>{0x56, 0x78}), Sent(2));
  EXPECT_TRUE(io->calls.empty());
}

TEST_F(ExtendServicesTest, PowerOffTimeGoesToAnEndorserThatTakesIt) {
  // With 0x20 the command goes through io->calls and the scanner sees nothing; with 0x10 it goes
  // to the scanner, and io->calls still holds just the earlier entry.
  AttachEndorser(0x20);
  ASSERT_EQ(1, SendPowerOffTime(240));
  EXPECT_TRUE(Blocks().empty());
  ASSERT_EQ(1u, io->calls.size());
  EXPECT_EQ("2a 00 a9 00 00 00 00 00 02 00", io->calls[0].command);
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0xF0}), io->calls[0].sent);
  AttachEndorser(0x10);
  ASSERT_EQ(1, SendPowerOffTime(10));
  EXPECT_EQ(1u, Blocks().size());
  EXPECT_EQ(1u, io->calls.size());
}

TEST_F(ExtendServicesTest, CalibrationFileAndLearningStatusPassTheirBytes) {
  std::vector<uint8_t> reply(64);
  // The answer is byte 25 of the 64-byte reply; the other bytes are zero here, so reading a
  // neighbouring place would give 0.
  reply[25] = 1;
  SetItem("read.0xAD", reply);
  uint8_t exists = 0xEE;
  ASSERT_EQ(1, IsCalibrationDataFileExist(&exists));
  EXPECT_EQ(1, exists);
  const std::vector<uint8_t> learning = {9, 8, 7, 6, 5};
  SetItem("read.0xAA", learning);
  uint8_t buffer[5] = {};
  ASSERT_EQ(1, ReadLearningStatus(5, buffer));
  EXPECT_EQ(learning, std::vector<uint8_t>(buffer, buffer + 5));
  uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(1, SendLearningStatus(3, data));
  EXPECT_EQ((std::vector<std::string>{"28 00 ad 00 0a 0d 00 00 40 00", "28 00 aa 00 00 00 00 00 05 00",
                                      "2a 00 aa 00 00 00 00 00 03 00"}),
            Blocks());
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Sent(2));
  // A failing READ leaves the byte unchanged.
  Rule(std::string("on READ dt=0xAD: ") + kFailingOutcome);
  exists = 0xEE;
  EXPECT_EQ(0, IsCalibrationDataFileExist(&exists));
  EXPECT_EQ(0xEE, exists);
  ExpectBusFailure();
}

TEST_F(ExtendServicesTest, ScanToTestNeedsFeatureSixty) {
  std::vector<uint8_t> command(36);
  for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i + 1);
  SetItem("read.0xA8", command);
  SetItem("read.0xA9", {4, 5, 6});
  uint8_t buffer[36];
  // The fill of 0xAA shows that a skipped command leaves the caller's buffer alone although it
  // returns 1.
  memset(buffer, 0xAA, sizeof buffer);
  {
    ScopedDriverLog log(1);
    EXPECT_EQ(1, ScanToTestCommand(buffer));
    EXPECT_EQ(1, ReadScanToTestData(3, buffer));
    EXPECT_EQ(2, log.Count("Current scanner can not receieve ScanToTest. Skip this command."));
  }
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(std::vector<uint8_t>(36, 0xAA), std::vector<uint8_t>(buffer, buffer + 36));
  UseModel({60});
  ASSERT_EQ(1, ScanToTestCommand(buffer));
  // The first word arrives with its highest byte first and is handed over in host order: bytes 01
  // 02 03 04 read as 0x01020304. The other 32 bytes keep their order.
  uint32_t first;
  memcpy(&first, buffer, 4);
  EXPECT_EQ(0x01020304u, first);
  EXPECT_EQ(std::vector<uint8_t>(command.begin() + 4, command.end()),
            std::vector<uint8_t>(buffer + 4, buffer + 36));
  ASSERT_EQ(1, ReadScanToTestData(3, buffer));
  EXPECT_EQ((std::vector<uint8_t>{4, 5, 6}), std::vector<uint8_t>(buffer, buffer + 3));
  EXPECT_EQ((std::vector<std::string>{"28 00 a8 00 00 00 00 00 24 00", "28 00 a9 00 00 00 00 00 03 00"}),
            Blocks());
}

TEST_F(ExtendServicesTest, DeviceServicesRefuseWithoutACurrentDevice) {
  uint8_t byte = 0;
  uint8_t buffer[64] = {};
  uint32_t s = 0, l = 0;
  // The lambdas run after pIo is set to null. The Internal_ calls are given their own s and l, yet
  // the check for 129 and 2019 does not look at these two; it is the same one as for the other
  // calls.
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"Internal_DoCalibrationData", [&] { return Internal_DoCalibrationData(&byte, 1, &s, &l); }},
      {"Internal_GetLightStatus", [&] { return Internal_GetLightStatus(&byte, &s, &l); }},
      {"GetLightStatus", [&] { return GetLightStatus(&byte); }},
      {"LampOn", [] { return LampOn(); }},
      {"IsCalibrationDataFileExist", [&] { return IsCalibrationDataFileExist(&byte); }},
      {"SendLearningStatus", [&] { return SendLearningStatus(4, buffer); }},
      {"SetPowerSaveTime", [] { return SetPowerSaveTime(5); }},
      {"SendPowerOffTime", [] { return SendPowerOffTime(5); }},
      {"SendDateTime", [] { return SendDateTime(); }},
      {"ScanToTestCommand", [&] { return ScanToTestCommand(buffer); }},
  };
  pIo = nullptr;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first);
    ClearStatusWords();
    EXPECT_EQ(0, c.second());
    ExpectStatus(129, 2019);
  }
  // The calibration flags and the transparency light need no device.
  uint16_t value = 0;
  EXPECT_EQ(1, ResetCalibrationData(&value));
  EXPECT_EQ(1, FlatbedTransLightSwitch());
}

}  // namespace
