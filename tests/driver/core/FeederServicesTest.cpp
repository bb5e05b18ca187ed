// The paper-path services against the simulator's transcript: eject, multi-feed data, feeder and
// imprinter status, scan-length tuning, strip colour, speed mode, the convolution filter, the end
// of page, and the device guard of every service export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceServices.h"
#include "DriverLog.h"
#include "IOThread.h"
#include "ScanJobEngine.h"
#include "zelkapi_CCD.h"
#include "zelkapi_GeneralOperation.h"
#include "zelkapi_button.h"
#include "zelkapi_feeder.h"
#include "zelkapi_readscan.h"
#include "zelkapi_scan.h"


namespace {

// These settings are globals that outlive a test. A job flag left at 1 would make GetADFStatus
// answer from the kept status, and TuneScanLength and SwitchStrip would hold on to their old
// values.
class FeederServicesTest : public DeviceServicesTest {
 protected:
  void SetUp() override {
    DeviceServicesTest::SetUp();
    blAPJobWorking = 0;
    bLastADFStatus = 0;
    memset(bAccessoriyState, 0, sizeof bAccessoriyState);
    memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
  }
  void TearDown() override {
    blAPJobWorking = 0;
    wStripColor = 0;
    memset(wTuneScanLength, 0, sizeof wTuneScanLength);
    memset(wTuneScanDirection, 0, sizeof wTuneScanDirection);
    memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
    DeviceServicesTest::TearDown();
  }
  void SetItem(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name.c_str(), bytes.data(), static_cast<int>(bytes.size())))
        << usbsim_error();
  }
};

TEST_F(FeederServicesTest, EjectAfterScanSendsTheModeBits) {
  // 0x1A is split over two bytes: its low four bits go out as 0x0A in the first, and its 0x10 bit
  // as 1 in the second.
  ASSERT_EQ(1, DoEjectPaperAfterScan(0x1A));
  EXPECT_EQ((std::vector<std::string>{"2a 00 99 00 00 00 00 00 04 00"}), Blocks());
  EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x01, 0x00, 0x00}), Sent(0));
  // A failed SEND is the export's failure.
  Rule(std::string("on SEND dt=0x99: ") + kFailingOutcome);
  EXPECT_EQ(0, DoEjectPaperAfterScan(0x0F));
  ExpectBusFailure();
}

TEST_F(FeederServicesTest, MultiFeedStateAndResetSendEightZerosAndSucceedEvenWhenRefused) {
  // Unlike DoEjectPaperAfterScan, both calls return 1 when the SEND is refused, so a caller finds
  // the failure in the status words, not in the result.
  const struct {
    int (*call)();
    uint8_t dataType;
    uint16_t qualifier;
  } cases[] = {{SaveIntelligentMultiFeedState, 0xAB, 1}, {ResetIntelligentMultiFeedData, 0xA5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataType);
    usbsim_log_clear(device);
    ClearStatusWords();
    ASSERT_EQ(1, c.call());
    EXPECT_EQ((std::vector<std::string>{SendBlock(c.dataType, c.qualifier, 8)}), Blocks());
    EXPECT_EQ(std::vector<uint8_t>(8, 0), Sent(0));
    ExpectStatus(0, 0);
    char rule[64];
    snprintf(rule, sizeof rule, "on SEND dt=0x%02X: %s", c.dataType, kFailingOutcome);
    Rule(rule);
    EXPECT_EQ(1, c.call());
    ExpectBusFailure();
  }
}

TEST_F(FeederServicesTest, ManageMultiFeedDataWritesReadsOrOnlyLocks) {
  // Write: the first word goes big-endian, in the caller's block too.
  uint32_t block[4] = {0x11223344, 0x55667788, 0, 0x01020304};
  ASSERT_EQ(1, ManageIntelligentMultiFeedData(1, sizeof block, reinterpret_cast<uint8_t*>(block)));
  EXPECT_EQ((std::vector<std::string>{SendBlock(0x8D, 0, 16)}), Blocks());
  const std::vector<uint8_t> sent = Sent(0);
  ASSERT_EQ(16u, sent.size());
  EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x88, 0x77, 0x66, 0x55}),
            std::vector<uint8_t>(sent.begin(), sent.begin() + 8));
  EXPECT_EQ(0, memcmp(block, sent.data(), 16));

  // Read: the first word (the block's size) in host order; 4 or less reads as 0.
  ScopedDriverLog log(1);
  // The rows sit on both sides of the limit: 00 00 01 20 gives 0x120, 4 gives 0, and 5 is the
  // smallest size that is passed on.
  const struct {
    uint8_t first[4];
    uint32_t expected;
  } reads[] = {{{0, 0, 0x01, 0x20}, 0x120}, {{0, 0, 0, 4}, 0}, {{0, 0, 0, 5}, 5}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.expected);
    SetItem("read.0x8D", {r.first[0], r.first[1], r.first[2], r.first[3], 0xAA, 0xBB});
    usbsim_log_clear(device);
    // The buffer starts with sevens and the scripted reply has six bytes, so the 12-byte READ must
    // leave zeros after them: AA BB reads as 0xBBAA in the second word, and the third is 0.
    uint32_t data[3] = {7, 7, 7};
    ASSERT_EQ(1, ManageIntelligentMultiFeedData(0, sizeof data, reinterpret_cast<uint8_t*>(data)));
    EXPECT_EQ((std::vector<std::string>{ReadBlock(0x8D, 0x0A0D, 12)}), Blocks());
    EXPECT_EQ(r.expected, data[0]);
    EXPECT_EQ(0xBBAAu, data[1]);
    EXPECT_EQ(0u, data[2]);
  }
  EXPECT_EQ(1, log.Count("Read Size = 288"));
  EXPECT_EQ(3, log.Count("Mode = 0 Size = 12"));

  // Any other mode moves nothing.
  usbsim_log_clear(device);
  // In mode 2 the first word is not turned round either, so the caller's block stays as it was.
  uint32_t untouched[2] = {0x12345678, 9};
  ASSERT_EQ(1, ManageIntelligentMultiFeedData(2, sizeof untouched, reinterpret_cast<uint8_t*>(untouched)));
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(0x12345678u, untouched[0]);

  // A refused exchange still answers 1.
  Rule(std::string("on READ dt=0x8D: ") + kFailingOutcome);
  EXPECT_EQ(1, ManageIntelligentMultiFeedData(0, sizeof untouched, reinterpret_cast<uint8_t*>(untouched)));
  ExpectBusFailure();
}

TEST_F(FeederServicesTest, ADFStatusFromTheJobTheAccessoryOrAMediaCheck) {
  // The feeder counts as not attached only when three things agree: feature 46, bit 0x80 of
  // INQUIRY byte 93, and accessory state 0. The answer is then 0 with no exchange. If one of them
  // is missing, a MEDIA CHECK asks the scanner, which has paper here and gives 1.
  const struct {
    const char* name;
    bool job;
    bool feature46;
    uint8_t inquiry93;
    uint8_t accessory;
    bool exchange;
    uint8_t expected;
  } cases[] = {
      {"during a job: the last status", true, false, 0, 0, false, 0x5A},
      {"accessory feeder not attached", false, true, 0x80, 0x00, false, 0},
      {"accessory feeder attached", false, true, 0x80, 0x01, true, 1},
      {"accessory feeder without INQUIRY bit", false, true, 0x00, 0x00, true, 1},
      {"no accessory feature", false, false, 0x80, 0x00, true, 1},
  };
  ASSERT_EQ(0, usbsim_set_value(device, "paper", 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseModel(c.feature46 ? std::vector<Device_Features>{46} : std::vector<Device_Features>{});
    ScopedInquiry inquiry(InquiryBuilder().byte(93, c.inquiry93));
    bAccessoriyState[0] = c.accessory;
    blAPJobWorking = c.job ? 1 : 0;
    // 0x5A differs from the 0 and 1 expected elsewhere, so the job case shows that the kept status
    // is returned, and the exchange cases show that it is replaced by 1.
    bLastADFStatus = 0x5A;
    usbsim_log_clear(device);
    uint8_t status = 0xEE;
    ASSERT_EQ(1, GetADFStatus(&status));
    EXPECT_EQ(c.expected, status);
    const std::vector<std::string> blocks = Blocks();
    ASSERT_EQ(c.exchange ? 1u : 0u, blocks.size());
    if (c.exchange) {
      EXPECT_EQ("08 00 00 00 01", blocks[0].substr(0, 14));
      EXPECT_EQ(1, bLastADFStatus);
    }
  }
  // A failed MEDIA CHECK is the export's failure, and the kept status reads as no paper.
  Rule(std::string("on MEDIA_CHECK: ") + kFailingOutcome);
  // The job flag is 0 from the last table row, so this call does reach the scanner.
  uint8_t status = 0xEE;
  EXPECT_EQ(0, GetADFStatus(&status));
  ExpectBusFailure();
  EXPECT_EQ(0, bLastADFStatus);
}

TEST_F(FeederServicesTest, ImprinterStatusOnlyThroughAnEndorser) {
  uint8_t status = 0xEE;
  ASSERT_EQ(1, GetImprinterStatus(&status));
  EXPECT_EQ(0, status);
  EXPECT_TRUE(io->imprinterCalls.empty());
  EXPECT_TRUE(Blocks().empty());

  io->endorserStatus = 1;
  // The status is the top bit of the first reply byte: 0x80 and 0xC1 give 1, 0x7F gives 0. Without
  // an endorser, as above, the call succeeds with 0 and sends nothing.
  for (uint8_t first : {0x80, 0x7F, 0xC1}) {
    SCOPED_TRACE(first);
    io->reply = {first};
    io->imprinterCalls.clear();
    ASSERT_EQ(1, GetImprinterStatus(&status));
    EXPECT_EQ(first >> 7, status);
    ASSERT_EQ(1u, io->imprinterCalls.size());
    EXPECT_EQ("28 00 46 00 00 00 00 00 2b 00", io->imprinterCalls[0].command);
  }
  EXPECT_TRUE(Blocks().empty());
  io->imprinterCalls.clear();
  io->failAt = 0;
  EXPECT_EQ(0, GetImprinterStatus(&status));
  ExpectStatus(io->GetStatus(), 2002);
}

TEST_F(FeederServicesTest, ConvolutionFilterPacksSignAndMagnitudeNibbles) {
  // Each coefficient becomes a nibble: 8 for a negative sign plus the low three bits of its
  // magnitude, the first of a pair in the high half. -1 and 7 give 0x97; 9 and -128 lose their
  // upper bits and give 0x18; 8 and -8 give 0x08. Byte 0 is the mode, and 24 coefficients fill the
  // other 12.
  int8_t coefficients[24] = {-1, 7, 9, -128, 8, -8, 3, -3};
  ASSERT_EQ(1, Send2DConvolutionFilter(1, coefficients));
  const uint8_t expected[13] = {1, 0x97, 0x18, 0x08, 0x3B, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(expected, bD2ASICSend2DConvolutionData, 13));
  // Other modes change nothing; mode 0 clears the filter.
  ASSERT_EQ(1, Send2DConvolutionFilter(2, nullptr));
  EXPECT_EQ(0, memcmp(expected, bD2ASICSend2DConvolutionData, 13));
  ASSERT_EQ(1, Send2DConvolutionFilter(0, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(13, 0),
            std::vector<uint8_t>(bD2ASICSend2DConvolutionData, bD2ASICSend2DConvolutionData + 13));
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(FeederServicesTest, TuneScanLengthAndStripColourKeepTheirValuesDuringAJob) {
  ScopedDriverLog log(1);
  ASSERT_EQ(1, TuneScanLength(1, 300, 2));
  ASSERT_EQ(1, SwitchStrip(5));
  EXPECT_EQ(300, wTuneScanLength[2]);
  EXPECT_EQ(1, wTuneScanDirection[2]);
  EXPECT_EQ(5, wStripColor);
  // A portion above 3 is ignored.
  ASSERT_EQ(1, TuneScanLength(1, 77, 4));
  EXPECT_EQ((std::vector<uint16_t>{0, 0, 300, 0}),
            std::vector<uint16_t>(wTuneScanLength, wTuneScanLength + 4));

  blAPJobWorking = 1;
  // During a job none of these calls changes the stored 300 and 1, and the warning appears only
  // when direction and line both differ: {0, 300} and {1, 200} pass silently, {0, 200} is logged.
  // Clearing the log each turn keeps the counts apart.
  const struct {
    uint16_t direction, line;
    int warnings;
  } tunes[] = {{1, 300, 0}, {0, 300, 0}, {1, 200, 0}, {0, 200, 1}};
  for (const auto& t : tunes) {
    log.Clear();
    ASSERT_EQ(1, TuneScanLength(t.direction, t.line, 2));
    EXPECT_EQ(t.warnings, log.Count("WARNING: AP set different value in job processing"))
        << t.direction << t.line;
  }
  log.Clear();
  ASSERT_EQ(1, SwitchStrip(5));
  ASSERT_EQ(1, SwitchStrip(6));
  EXPECT_EQ(1, log.Count("WARNING: AP set different switch Color"));
  EXPECT_EQ(300, wTuneScanLength[2]);
  EXPECT_EQ(1, wTuneScanDirection[2]);
  EXPECT_EQ(5, wStripColor);
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(FeederServicesTest, SpeedModeSetsTheModelsQualityMode) {
  // The mode is reduced to on or off: 7 reaches the model as 1.
  ASSERT_EQ(1, SetSpeedMode(7));
  EXPECT_EQ(1, model->GetQualityMode());
  ASSERT_EQ(1, SetSpeedMode(0));
  EXPECT_EQ(0, model->GetQualityMode());
}

// The entry and exit lines that differ from the plain "=> name" and "<= name ret=%d".
TEST_F(FeederServicesTest, ServicesLogTheirOwnEntryAndExitLines) {
  ScopedDriverLog log(1);
  int8_t coefficients[24] = {};
  uint16_t value = 0;
  ASSERT_EQ(1, SetSpeedMode(1));
  ASSERT_EQ(1, Send2DConvolutionFilter(1, coefficients));
  ASSERT_EQ(1, GeneralOperation(1, 2, 3, 1, &value));
  ASSERT_EQ(1, GeneralOperation(2, 0x400B, 2, 1, &value));
  const std::vector<std::string> messages = log.Messages();
  // The texts must equal whole messages, odd spellings included, and the counts are exact.
  // GeneralOperation runs twice, once as a read and once as a send, so its entry and exit lines
  // are expected twice; tag 0x400B appears as 16395.
  const std::pair<const char*, int> lines[] = {{"=> SetSpeedMode Mode=1", 1},
                                               {"<= SetSpeedMode ret=1", 1},
                                               {"<=Send2DConvolutionFilter out = 1", 1},
                                               {"=>GeneralOprtaion", 2},
                                               {"Operation=1, Tag=2, DataType=3 , Data Count=1", 1},
                                               {"GeneralRead:Tag 2,DataType 3, Count1", 1},
                                               {"GeneralSend:Tag 16395,DataType 2, Count1", 1},
                                               {"Send Enable Micr data=0", 1},
                                               {"<=GeneralOprtaion ret=1", 2}};
  for (const auto& line : lines)
    EXPECT_EQ(line.second, std::count(messages.begin(), messages.end(), line.first)) << line.first;
}

TEST_F(FeederServicesTest, EndOfPageStatusIsTheReadPathsFlag) {
  // The flag is returned as it stands, without asking the scanner, and StartPage clears it for the
  // new page.
  ReadScanStatus.blEndOfPage = 1;
  EXPECT_EQ(1, GetEOPStatus());
  StartPage();
  EXPECT_EQ(0, GetEOPStatus());
  EXPECT_TRUE(Blocks().empty());
}

// Every service export answers "not find scanner" without a current device, before it touches
// the host's data or the scanner.
TEST_F(FeederServicesTest, EveryServiceNeedsACurrentDevice) {
  uint8_t bytes[300] = {};
  ImprinterSetting setting = {};
  UltraSonicConcernAreaParameter area = {};
  // info and buttons stay uninitialised, because the guard has to return before their contents
  // matter.
  BUTTONINFO info;
  READBUTTONINDEX buttons;
  const std::vector<std::function<int()>> calls = {
      [] { return GetEOPStatus(); },
      [] { return TuneScanLength(0, 1, 0); },
      [] { return SetSpeedMode(1); },
      [] { return SwitchStrip(1); },
      [] { return DoEjectPaperAfterScan(1); },
      [] { return SaveIntelligentMultiFeedState(); },
      [] { return ResetIntelligentMultiFeedData(); },
      [&] { return ManageIntelligentMultiFeedData(0, 8, bytes); },
      [&] { return GetImprinterStatus(bytes); },
      [&] { return GetADFStatus(bytes); },
      [&] { return Send2DConvolutionFilter(1, reinterpret_cast<int8_t*>(bytes)); },
      [&] { return SetImprinterParameter(&setting, bytes, bytes, bytes); },
      [&] { return SendUltraSonicConcernArea(&area); },
      [&] { return GeneralOperation(1, 1, 3, 1, bytes); },
      [&] { return InitialButton(&info); },
      [&] { return ReadPushButton(&buttons); },
      [&] { return SendRawDataControl(bytes); },
      [] { return ShadingCalibration(1); },
      [&] { return SendControlRawData(bytes, bytes + 32); },
      [&] { return ReadRawData(bytes, 16); },
      [&] { return ReadFlashRAMInfo(bytes); },
      [&] { return ReadFlashRAMData(bytes, 16); },
      [&] { return WriteFlashRAMData(bytes, 16, 0); },
      [&] { return ReadUltraSonicRawData(bytes, 16); },
      [] { return EraseIRBaseValue(); },
  };
  pIo = nullptr;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    // Without this clearing, the 129 and 2019 left by the call before would satisfy the check. The
    // fresh 0xA5 fill likewise shows up a call that wrote to the start of the host's data.
    ClearStatusWords();
    memset(bytes, 0xA5, sizeof bytes);
    // GetEOPStatus also returns 0 when no page has ended, so the status words are what tells a
    // refusal from a normal answer.
    EXPECT_EQ(0, calls[i]());
    ExpectStatus(129, 2019);
    EXPECT_EQ(0xA5, bytes[0]);
  }
  EXPECT_EQ(0, usbsim_exchange_count(device));
}

}  // namespace
