// The single-model driver's ability records from crafted INQUIRY replies: the short and the
// extended record byte by byte, every flag rule of the extended record's four words, MaxSizeRead,
// and what a failed read leaves.
#include "SingleDriverFixture.h"
#include "scanparameter.h"

namespace {

using AbilityTest = SingleDriverTest;

std::string Hex(const void* bytes, size_t n) { return HexText(static_cast<const uint8_t*>(bytes), n); }

// A reply with most fields set: four resolutions, a 4096-byte READ limit, the flatbed kind of
// byte 36, byte 128 bit 6.
InquiryBuilder ReplyA() {
  InquiryBuilder q;
  q.resolutions(100, 200, 300, 600).be16(48, 0x1000).byte(36, 0x10).byte(50, 0x08).byte(63, 6);
  q.be16(75, 0x0102).be16(77, 0x0304).be16(79, 0x0506).be16(81, 2550).be16(83, 3508);
  q.be16(85, 0x0100).be16(87, 0x0200).be16(89, 0x0300).byte(92, 0x11).byte(128, 0x40).byte(129, 0x08);
  return q;
}

// A reply with a vendor id without blanks, no resolution list, 0xFFFF at 87-88, a length below
// 12 at 83-84, byte 39 bit 7 and byte 128 bit 4 (over-scan).
InquiryBuilder ReplyB() {
  InquiryBuilder q;
  q.vendor("ABCDEFGH").product("LAMIXPLUS").revision("2.10").byte(36, 0x20).byte(39, 0x80).byte(60, 0);
  q.byte(51, 0x80)
      .byte(62, 0x28)
      .be16(81, 0x0100)
      .be16(83, 5)
      .be16(87, 0xFFFF)
      .be16(89, 0x0102)
      .byte(128, 0x10);
  return q;
}

TEST_F(AbilityTest, GoldenRecords) {
  const struct {
    const char* name;
    InquiryBuilder reply;
    const char* shortRecord;
    const char* extended;
    uint32_t maxSizeRead;
    int32_t overScan;
  } cases[] = {
      {"A", ReplyA(),
       "44 4f 43 53 43 41 4e 00 31 2e 30 00 00 03 2c 01 58 02 89 01 d0 a8 f6 09 a8 0d 00 01 00 02 00 06 00 "
       "00 "
       "04 03 06 05 00 00 00 00 00 00",
       "4d 41 4b 45 52 00 00 00 00 00 00 00 44 4f 43 53 43 41 4e 4e 45 52 20 20 20 20 20 20 00 00 00 00 "
       "31 2e 30 30 00 00 00 00 55 53 42 20 32 2e 30 00 00 00 00 00 55 53 42 00 00 00 00 00 01 02 03 04 "
       "05 00 00 00 05 80 31 03 f7 8b 41 83 00 00 00 00 f6 09 a8 0d 00 01 00 02 00 03 64 00 c8 00 2c 01 "
       "58 02 d0 00 a8 00 00 00 40 90 05 00 08 08 08 08 08 08 00 00 00 00 84 00 00 08 00 00 04 03 06 05 "
       "02 01 11 00 00 00 08 00 00 0a 00 00 00 00",
       0x1000, 0},
      {"B", ReplyB(),
       "4c 41 4d 49 58 50 4c 00 32 2e 31 00 02 01 58 02 58 02 88 01 a0 28 00 01 f9 ff 00 00 ff ff 00 00 01 "
       "01 "
       "00 00 00 00 00 00 00 00 00 00",
       "41 42 43 44 45 46 47 00 00 00 00 00 4c 41 4d 49 58 50 4c 55 53 20 20 20 20 20 20 20 00 00 00 00 "
       "32 2e 31 30 00 00 00 00 55 53 42 20 32 2e 30 00 00 00 00 00 55 53 42 00 00 00 00 00 01 02 03 04 "
       "05 00 00 00 02 84 7d 03 f7 8b 41 82 00 00 00 00 00 01 f9 ff 00 00 ff ff 02 01 58 02 58 02 58 02 "
       "58 02 a0 00 28 00 00 00 00 90 05 00 08 08 08 08 08 08 00 00 00 00 44 00 00 08 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 0a 00 00 00 00",
       0x80000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    ResetSingleDriverState();
    inquiry = c.reply;
    AttachScanner();
    tagScannerAbility shortRecord;
    memset(&shortRecord, 0xEE, sizeof shortRecord);
    EXPECT_EQ(1, GetScannerAbility(&shortRecord));
    EXPECT_EQ(c.shortRecord, Hex(&shortRecord, sizeof shortRecord));
    EXPECT_EQ(0, memcmp(&shortRecord, &gSaveScannerAbility, sizeof shortRecord));
    EXPECT_EQ(kDefaultMaxSizeRead, MaxSizeRead);  // only the extended read sets it
    SCANNERABILITYEX extended;
    memset(&extended, 0xEE, sizeof extended);
    EXPECT_EQ(1, GetScannerAbilityEx(&extended));
    EXPECT_EQ(c.extended, Hex(&extended, sizeof extended));
    EXPECT_EQ(c.maxSizeRead, MaxSizeRead);
    EXPECT_EQ(c.overScan, OverScanFlag);
    EXPECT_EQ(0, memcmp(MyInquiryData, c.reply.data(), kInquiryLength));
    const std::vector<std::string> blocks = Blocks();
    ASSERT_EQ(6u, blocks.size());
    EXPECT_EQ((std::vector<std::string>{"12 00 00 00 05 00 00 00 00 00", "12 00 00 00 a5 00 00 00 00 00",
                                        "28 00 69 00 0a 0d 00 00 80 00"}),
              std::vector<std::string>(blocks.begin() + 3, blocks.end()));
  }
}

// The four flag words from a reply whose flag bytes are all 0 (the "always" bits, the rules of
// clear bits), and what each bit changes on its own.
TEST_F(AbilityTest, EveryFlagRule) {
  const uint32_t always68 = 0x3000000 | 0x8000 | 0x210000, always116 = 0x40000, always120 = 0x800;
  const uint32_t base[4] = {always68 | 0x5 | 0x100000 | 0x4C0000, 0x82418BF7 | 0x1000000, always116,
                            always120};
  const struct {
    int byte;
    uint8_t bit;
    bool clearRule;  // the flags belong to the bit's being clear: setting it removes them
    uint32_t flags[4];
  } rules[] = {
      {39, 0x80, true, {0x5, 0x1000000, 0, 0}},
      {39, 0x40, true, {0x100000, 0, 0, 0}},
      {39, 0x10, false, {0, 0, 0x2, 0}},
      {39, 0x02, false, {0, 0, 0x200, 0}},
      {39, 0x01, false, {0, 0, 0x200, 0}},
      {50, 0x80, false, {0x10000000, 0x300000, 0, 0}},
      {50, 0x40, false, {0x800000, 0x78000000, 0, 0}},
      {50, 0x10, false, {0, 0x2000, 0x2, 0}},
      {50, 0x08, true, {0x4C0000, 0, 0, 0}},
      {50, 0x01, false, {0x4000000, 0, 0, 0}},
      {51, 0x80, false, {0x2, 0, 0, 0}},
      {51, 0x20, false, {0x100, 0, 0, 0}},
      {51, 0x10, false, {0x20000000, 0, 0, 0}},
      {51, 0x08, false, {0x9, 0, 0, 0}},
      {51, 0x02, false, {0, 0, 0x800, 0x1000}},
      {51, 0x01, false, {0, 0, 0x8, 0}},
      {52, 0x80, false, {0x10, 0, 0, 0}},
      {52, 0x40, false, {0x80, 0, 0, 0}},
      {52, 0x10, false, {0x1000, 0, 0, 0x1}},
      {52, 0x08, false, {0x2000, 0, 0, 0}},
      {52, 0x02, false, {0x4000, 0, 0, 0x80000000}},
      {52, 0x01, false, {0, 0, 0x80, 0x4}},
      {93, 0x80, false, {0, 0, 0x20, 0x8}},
      {93, 0x20, false, {0x10, 0, 0, 0}},
      {93, 0x10, false, {0, 0, 0, 0x430}},
      {93, 0x08, false, {0, 0, 0x60, 0x40}},
      {93, 0x04, false, {0, 0, 0x100, 0}},
      {93, 0x02, false, {0, 0, 0x400, 0x10}},
      {93, 0x01, false, {0, 0, 0x1000, 0}},
      {94, 0x40, false, {0, 0, 0x10, 0}},
      {94, 0x04, false, {0, 0, 0, 0x8080}},
      {94, 0x02, false, {0, 0, 0, 0x100}},
      {95, 0x40, false, {0, 0, 0, 0x4000}},
      {128, 0x40, false, {0, 0, 0x800000, 0}},
      {128, 0x20, false, {0, 0, 0x2000000, 0}},
      {128, 0x10, false, {0, 0, 0x400000, 0}},
      {87, 0xFF, false, {0x400, 0, 0, 0}},  // with byte 88 0xFF: a value of 0xFFFF
      {0, 0, false, {0, 0, 0, 0}},          // nothing set: the base words
  };
  uint8_t reply[kInquiryLength] = {};
  for (const auto& rule : rules) {
    SCOPED_TRACE(testing::Message() << "byte " << rule.byte << " bit 0x" << std::hex << int(rule.bit));
    memset(reply, 0, sizeof reply);
    reply[rule.byte] = rule.bit;
    if (rule.byte == 87) reply[88] = 0xFF;
    SCANNERABILITYEX record;
    InquiryToScannerAbilityEx(reply, &record);
    const uint32_t words[4] = {record.dwFlags68, record.dwFlags72, 0, 0};
    uint32_t w116 = 0, w120 = 0;
    memcpy(&w116, reinterpret_cast<const uint8_t*>(&record) + 116, 4);
    memcpy(&w120, reinterpret_cast<const uint8_t*>(&record) + 120, 4);
    const uint32_t got[4] = {words[0], words[1], w116, w120};
    for (int w = 0; w < 4; ++w) {
      const uint32_t expected = rule.clearRule ? base[w] & ~rule.flags[w] : base[w] | rule.flags[w];
      EXPECT_EQ(expected, got[w]) << "word " << w;
    }
  }
}

// A failed transfer: the extended record stays as the caller had it, the short one is cleared;
// both give 0 with the transfer's code.
TEST_F(AbilityTest, AFailedReadLeavesTheExtendedRecordAndClearsTheShortOne) {
  for (const char* rule : {"INQUIRY: status 8", "READ dt=0x69: fail data EIO"}) {
    SCOPED_TRACE(rule);
    usbsim_reset();
    ResetSingleDriverState();
    inquiry = ReplyA();
    AttachScanner();
    Rule(rule);
    SCANNERABILITYEX extended;
    memset(&extended, 0xEE, sizeof extended);
    EXPECT_EQ(0, GetScannerAbilityEx(&extended));
    EXPECT_EQ(2023, gErrCode);
    EXPECT_EQ(std::string(sizeof extended, char(0xEE)),
              std::string(reinterpret_cast<char*>(&extended), sizeof extended));
    EXPECT_EQ(kDefaultMaxSizeRead, MaxSizeRead);
    tagScannerAbility shortRecord;
    memset(&shortRecord, 0xEE, sizeof shortRecord);
    EXPECT_EQ(0, GetScannerAbility(&shortRecord));
    EXPECT_EQ(std::string(sizeof shortRecord, '\0'),
              std::string(reinterpret_cast<char*>(&shortRecord), sizeof shortRecord));
  }
  // During a scan both refuse with 162 before any transfer; the short record is cleared.
  lScanFlag = 1;
  SCANNERABILITYEX extended;
  memset(&extended, 0xEE, sizeof extended);
  tagScannerAbility shortRecord;
  memset(&shortRecord, 0xEE, sizeof shortRecord);
  usbsim_log_clear(device);
  EXPECT_EQ(0, GetScannerAbilityEx(&extended));
  EXPECT_EQ(162, gErrCode);
  EXPECT_EQ(0, GetScannerAbility(&shortRecord));
  EXPECT_EQ(0, shortRecord.bOne);
  EXPECT_EQ(0xEE, extended.bColorFlags);
  EXPECT_TRUE(Blocks().empty());
  lScanFlag = 0;
  EXPECT_EQ(0, GetScannerAbility(nullptr));
  EXPECT_EQ(2005, gErrCode);
  EXPECT_EQ(0, GetScannerAbilityEx(nullptr));
}

}  // namespace
