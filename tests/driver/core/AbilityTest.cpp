// The ability records: three INQUIRY fixtures against golden bytes written down from the record
// tables (together they set and clear every flag of every flag word), the accessory rule, the
// model rules, and what the exports add: the formal name and the bus texts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "SimScanner.h"
#include "TestModel.h"
#include "zelkapi.h"
#include "zelkapi_ability.h"

// Feeds built INQUIRY data through the ability conversions and compares the 44-byte and 142-byte
// records with expected bytes written out by offset. Use installs a TestModel whose feature list
// steers the model rules, and ShortOf and ExtendedOf then run the two conversions, so Use has to
// come first. Sensor count, endorser and accessory state are globals outside the INQUIRY data,
// which the fixture clears after each test. The export tests go through the two extern "C"
// functions instead and fill InquiryData, NvmScanner and pIo beforehand.
extern "C" int GetScannerAbility(tagScannerAbility*);
extern "C" int GetScannerAbilityEx(SCANNERABILITYEX*);

namespace {

using Short = std::array<uint8_t, 44>;
using Extended = std::array<uint8_t, 142>;

template <size_t N>
void Text(std::array<uint8_t, N>& g, size_t at, const char* s) {
  // Copies no terminator; the expected record is zeroed when it is declared, which supplies the
  // padding.
  memcpy(g.data() + at, s, strlen(s));
}
template <size_t N>
void Le16(std::array<uint8_t, N>& g, size_t at, uint16_t v) {
  // Low byte first: 0x1213 at offset 12 puts 0x13 in byte 12 and 0x12 in byte 13.
  g[at] = static_cast<uint8_t>(v);
  g[at + 1] = static_cast<uint8_t>(v >> 8);
}
template <size_t N>
void Le32(std::array<uint8_t, N>& g, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) g[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Short ShortOf(const InquiryBuilder& q) {
  tagScannerAbility a;
  // The fill makes a byte that the conversion leaves unwritten stand out, since the expected
  // records start from zeros.
  memset(&a, 0x5A, sizeof a);
  InquiryToScannerAbility(reinterpret_cast<const ZELK_InquiryData*>(q.data()), &a);
  Short out;
  // Copies the size of the record, so the array type must be at least as large as the structure.
  memcpy(out.data(), &a, sizeof a);
  return out;
}

Extended ExtendedOf(const InquiryBuilder& q) {
  SCANNERABILITYEX a;
  memset(&a, 0x5A, sizeof a);
  InquiryToScannerAbilityEx(reinterpret_cast<const ZELK_InquiryData*>(q.data()), &a);
  Extended out;
  memcpy(out.data(), &a, sizeof a);
  return out;
}

// Byte-by-byte comparison that names the offsets that differ.
template <size_t N>
void ExpectBytes(const std::array<uint8_t, N>& expected, const std::array<uint8_t, N>& actual) {
  // The casts make a failure print numbers; uint8_t would print as a character.
  for (size_t i = 0; i < N; ++i) EXPECT_EQ(int(expected[i]), int(actual[i])) << "byte " << i;
}

class AbilityTest : public ::testing::Test {
 protected:
  // The fixture owns the model and pScanner only borrows it, so a further call to Use replaces
  // both together.
  void Use(std::vector<Device_Features> features) {
    model = std::make_unique<TestModel>(std::move(features));
    pScanner = model.get();
  }
  void TearDown() override {
    // Cleared here because the model itself goes later, with the fixture object.
    pScanner = nullptr;
    bUltraSonicSensorCount = 0;
    bEndorserStatus = 0;
    memset(EndorserInquiryData, 0, sizeof EndorserInquiryData);
    memset(bAccessoriyState, 0, sizeof bAccessoriyState);
  }
  std::unique_ptr<TestModel> model;
};

// A colour duplex feeder with resolutions in bytes 40 to 47; every flag condition holds, and the
// model lists features 7, 12, 14 and 49.
InquiryBuilder FeederInquiry() {
  InquiryBuilder q;
  q.byte(36, 0x10).resolutions(100, 200, 300, 600).setBits(39, 0x12);
  q.byte(50, 0xD1).byte(51, 0xFF).byte(52, 0xDB);
  q.granule(0, 3).granule(1, 1).granule(2, 2).granule(3, 8).granule(4, 16).granule(5, 32);
  q.byte(63, 2).byte(64, 1).byte(65, 1).byte(66, 2);
  // The INQUIRY fields are big-endian and the records little-endian. The value 0x0A0B from byte
  // 81, for example, is expected at offset 22 of the short record and 80 of the extended one, low
  // byte first.
  q.be16(75, 0x0102).be16(77, 0x0304).be16(79, 0x0506);
  q.be16(81, 0x0A0B).be16(83, 0x0C0D).be16(85, 0x0E0F).be16(87, 0x1011).be16(89, 0x1213);
  q.byte(92, 0x5A).byte(93, 0x2D).byte(94, 0x7E).byte(95, 0x64).byte(96, 0x03);
  q.byte(128, 0xF1).byte(129, 0x38).byte(133, 0xE7).byte(148, 0x80).byte(149, 0xFF);
  q.byte(153, 0xA9).byte(154, 0x88).byte(155, 0x03).byte(156, 0x0C).byte(157, 0x09);
  q.byte(159, 0xB7).byte(160, 0x00).byte(164, 0x40);
  return q;
}

TEST_F(AbilityTest, ColourDuplexFeeder) {
  Use({7, 12, 14, 49});
  bUltraSonicSensorCount = 2;
  const InquiryBuilder q = FeederInquiry();

  Short s{};
  // Seven characters of "DOCSCANNER" and a zero fill the eight bytes before the version, which is
  // likewise cut from "1.00" to "1.0".
  Text(s, 0, "DOCSCAN");
  Text(s, 8, "1.0");
  Le16(s, 12, 0x1213);
  // The short record carries just the last two of the listed resolutions, 300 and 600; the
  // extended one has the four of them from offset 90.
  Le16(s, 14, 300);
  Le16(s, 16, 600);
  s[18] = 0x89;
  s[19] = 1;
  s[20] = 0x80 | 0x40 | 0x10;  // always; device class 0x10; feature 7
  s[21] = 0xA8;
  Le16(s, 22, 0x0A0B);
  Le16(s, 24, 0x0C0D);
  Le16(s, 26, 0x0E0F);
  Le16(s, 28, 0x1011);
  s[31] = 2;
  s[32] = s[33] = 1;  // byte 50 bit 3 clear
  Le16(s, 34, 0x0304);
  Le16(s, 36, 0x0506);
  ExpectBytes(s, ShortOf(q));

  Extended e{};
  Text(e, 0, "MAKER");
  Text(e, 12, "DOCSCANNER");
  Text(e, 32, "1.00");
  e[60] = 1;
  e[61] = 2;
  // One term per condition, joined by OR because some share bits: 0x5 and 0x9 both contain bit 0
  // and together give 0xD, where a sum would give 0xE.
  Le32(e, 68,
       0x5 | 0x100000 | 0x10000000 | 0x800000 | 0x4C0000 | 0x3000000 | 0x4000000 | 0x2 | 0x200 | 0x100 |
           0x20000000 | 0x9 | 0x10 | 0x80 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x210000);
  Le32(e, 72, 0x82418BF7 | 0x1000000 | 0x300000 | 0x78000000 | 0x2000 | 0x8);
  Le16(e, 80, 0x0A0B);
  Le16(e, 82, 0x0C0D);
  Le16(e, 84, 0x0E0F);
  Le16(e, 86, 0x1011);
  Le16(e, 88, 0x1213);
  Le16(e, 90, 100);
  Le16(e, 92, 200);
  Le16(e, 94, 300);
  Le16(e, 96, 600);
  Le16(e, 98, 0xD0);
  Le16(e, 100, 0xA8 | 0x100 | 0x200);
  e[104] = 0x40;
  e[105] = 0x90;
  e[106] = 2;
  e[107] = 1;
  // The record orders the boundaries by modes 3, 1, 0, 4, 5, 2. The granules 3, 1, 2, 8, 16, 32
  // set for modes 0 to 5 therefore come out as 8, 1, 3, 16, 32, 2.
  const uint8_t boundaries[6] = {8, 1, 3, 16, 32, 2};
  memcpy(e.data() + 108, boundaries, 6);
  Le32(e, 114,
       0x2 | 0x200 | 0x800 | 0x8 | 0x20 | 0x80 | 0x40000000 | 0x100 | 0x1000 | 0x10 | 0x2000 | 0x4000 |
           0x8000 | 0x20000 | 0x40000 | 0x80000 | 0x1000000 | 0x800000 | 0x2000000 | 0x400000 | 0x4000000 |
           0x8000000 | 0x10000000 | 0x20000000 | 0x100000 | 0x200000 | 0x80000000);
  Le32(e, 118, 0x1000 | 0x1 | 0x80000000 | 0x4 | 0x30 | 0x80 | 0x80000 | 0x10000 | 0x100 | 0x800 | 0x4000);
  Le16(e, 122, 0x0304);
  Le16(e, 124, 0x0506);
  Le16(e, 126, 0x0102);
  e[128] = 0x5A;
  e[131] = 0x38 | 0x80;
  e[132] = 2;
  Le32(e, 133,
       0x1 | 0x2 | 0x8 | 0x10 | 0x40 | 0x80 | 0x200 | 0x400 | 0x800 | 0x4 | 0x20000 | 0x40000 | 0x100000 |
           0x200000 | 0x400000 | 0x800000 | 0x8000000 | 0x20);
  e[137] = 2 * 8 + 8 + 1 + 1;
  e[138] = 0x10 + 1;
  ExpectBytes(e, ExtendedOf(q));
}

// A flatbed without listed resolutions (byte 38 = 6): every flag condition fails; the model lists
// features 29 and 31.
TEST_F(AbilityTest, FlatbedWithOpticalResolution) {
  Use({29, 31});
  InquiryBuilder q;
  q.byte(36, 0x50).byte(39, 0xC0).byte(50, 0x08).byte(60, 0x00).byte(62, 0x80);
  q.byte(63, 3).byte(64, 2).byte(65, 7).byte(66, 8);
  q.byte(87, 0xFF).byte(88, 0xFF).byte(129, 0xF0);
  q.byte(153, 0x07).byte(154, 0x99).byte(155, 0x02).byte(156, 0x04).byte(159, 0x40).byte(160, 0x10);

  Short s{};
  Text(s, 0, "DOCSCAN");
  Text(s, 8, "1.0");
  // With no resolutions listed, byte 38 = 6 stands for 600 in both fields here and in the four
  // slots from offset 90 of the extended record.
  Le16(s, 14, 600);
  Le16(s, 16, 600);
  s[18] = 0x88;
  s[19] = 1;
  s[20] = 0x80 | 0x20;  // device class 0x50
  s[21] = 0x80;
  Le16(s, 28, 0xFFFF);
  s[31] = 3;
  ExpectBytes(s, ShortOf(q));

  Extended e{};
  Text(e, 0, "MAKER");
  Text(e, 12, "DOCSCANNER");
  Text(e, 32, "1.00");
  // The model rule replaces what the INQUIRY data says: bytes 63 and 65 give a count of 3 starting
  // with pattern 7, but five patterns numbered from 1 are expected, with the count 5 at offset
  // 106.
  const uint8_t patterns[8] = {1, 2, 3, 4, 5, 0, 0, 0};  // feature 31
  memcpy(e.data() + 60, patterns, 8);
  Le32(e, 68, 0x3000000 | 0x8000 | 0x400 | 0x210000);
  Le32(e, 72, 0x82418BF7);
  Le16(e, 86, 0xFFFF);
  for (int i = 0; i < 4; ++i) Le16(e, 90 + 2 * i, 600);
  Le16(e, 98, 0xA0);
  Le16(e, 100, 0x80 | 0x100);
  e[104] = 0x00;
  e[105] = 0x90;
  e[106] = 5;
  e[107] = 1;
  const uint8_t boundaries[6] = {8, 1, 1, 8, 8, 2};  // feature 29, halftones 8 and 8 by feature 31
  memcpy(e.data() + 108, boundaries, 6);
  Le32(e, 114, 0x80000);
  Le32(e, 118, 0x80000 | 0x800);
  e[131] = 0xF0;
  e[138] = 0x20 + 2;
  ExpectBytes(e, ExtendedOf(q));
}

// An accessory model (feature 46) whose accessory is absent, with an endorser; the conditions that
// have a second form hold only through it. Features 1, 12, 14, 36, 39, 46, 49, 57 and 66.
TEST_F(AbilityTest, AccessoryModelWithoutItsAccessory) {
  Use({1, 12, 14, 36, 39, 46, 49, 57, 66});
  // The endorser is described by these two globals, not by the INQUIRY block built below.
  bEndorserStatus = 1;
  EndorserInquiryData[42] = 0x30;
  InquiryBuilder q;
  q.product("ACCESSORYMODEL").byte(36, 0x20).byte(38, 3).resolutions(150, 150, 300, 300).setBits(39, 0x01);
  q.byte(50, 0x10).byte(62, 0xE8).byte(93, 0xA0).byte(96, 0x01).byte(129, 0x3C).byte(133, 0x04);
  // With the same granule for the six modes, a boundary other than 4 can only come from a model
  // rule; here that is the 8 at offset 112.
  for (int mode = 0; mode < 6; ++mode) q.granule(mode, 4);
  q.byte(63, 3).byte(64, 2).byte(65, 1).byte(66, 2).byte(67, 3);
  // The values at 85 and 87 are set so that their absence shows: without the accessory, offsets 26
  // and 28 of the short record stay zero.
  q.be16(81, 0x2122).be16(83, 0x2324).be16(85, 0x0102).be16(87, 0xFFFF);

  Short s{};
  Text(s, 0, "ACCESSO");
  Text(s, 8, "1.0");
  Le16(s, 14, 300);
  Le16(s, 16, 300);
  s[18] = 0x89;
  s[19] = 1;
  s[20] = 0x80 | 0x20 | 0x10;  // device class 0x20; feature 1
  // Byte 62 is 0xE8. Its 0xA0 bits give 0x80, the 0x08 is kept and the 0x40 is dropped, which
  // makes 0x88.
  s[21] = 0x80 | 0x08;         // no accessory: 0x80 for bits 0xA0, and 0x08
  Le16(s, 22, 0x2122);
  Le16(s, 24, 0x2324);
  s[31] = 3;
  s[32] = s[33] = 1;
  ExpectBytes(s, ShortOf(q));

  Extended e{};
  Text(e, 0, "MAKER");
  Text(e, 12, "ACCESSORYMODEL");
  Text(e, 32, "1.00");
  Le32(e, 68, 0x5 | 0x100000 | 0x4C0000 | 0x3000000 | 0x10 | 0x8000 | 0x210000);  // 0x400 cleared
  Le32(e, 72, 0x82418BF7 | 0x1000000 | 0x2000);                                   // 0x8 cleared
  Le16(e, 80, 0x2122);
  Le16(e, 82, 0x2324);
  Le16(e, 90, 150);
  Le16(e, 92, 150);
  Le16(e, 94, 300);
  Le16(e, 96, 300);
  Le16(e, 98, 0xB0);
  Le16(e, 100, 0x88);
  e[104] = 0x40;
  e[105] = 0x90;
  e[106] = 0;  // feature 57: no patterns
  e[107] = 1;
  const uint8_t boundaries[6] = {4, 4, 4, 4, 8, 4};  // feature 39: special halftone 8
  memcpy(e.data() + 108, boundaries, 6);
  Le32(e, 114, 0x2 | 0x200 | 0x20 | 0x40000 | 0x80000 | 0x1000000 | 0x800000 | 0x100000);
  Le32(e, 118, 0x8 | 0x80000 | 0x800);
  e[131] = 0x30 | 0x80;  // feature 66: high nibble of 0x3C
  Le32(e, 133, 0x1 | 0x200 | 0x800 | 0x40000 | 0x8000000);
  ExpectBytes(e, ExtendedOf(q));
}

// Traces the source byte for feature 46 with accessory state 0. From 0xE0 the 0xA0 bits give 0x80
// and 0x40 is dropped; 0x28 gives 0x80 plus 0x08. From 0x40 nothing would be left, so the byte is
// kept whole, and with it the second-source values and both flags.
TEST_F(AbilityTest, AccessoryRule) {
  const struct {
    std::vector<Device_Features> features;
    uint8_t byte62, state0;
    uint8_t sources;
    bool values;
    bool flag8;
  } cases[] = {
      {{46}, 0xE0, 0, 0x80, false, false},  // absent: 0x80, no second-source values
      {{46}, 0x28, 0, 0x88, false, false},
      {{46}, 0x40, 0, 0x40, true, true},  // nothing left: byte 62 stands again
      {{46}, 0xE0, 1, 0xE0, true, true},  // present
      {{}, 0xE0, 0, 0xE0, true, true},    // not an accessory model
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte62));
    Use(c.features);
    bAccessoriyState[0] = c.state0;
    InquiryBuilder q;
    q.byte(93, 0x80).byte(62, c.byte62).be16(85, 0x0102).be16(87, 0xFFFF);
    const Short s = ShortOf(q);
    const Extended e = ExtendedOf(q);
    EXPECT_EQ(c.sources, s[21]);
    EXPECT_EQ(c.sources, e[100]);
    // Low bytes of the two values set at 85 and 87: 0x02 from 0x0102, and 0xFF from 0xFFFF.
    EXPECT_EQ(c.values ? 0x02 : 0, s[26]);
    EXPECT_EQ(c.values ? 0xFF : 0, s[28]);
    EXPECT_EQ(c.values ? 0xFF : 0, e[86]);
    EXPECT_EQ(c.flag8, (e[72] & 0x8) != 0);
    // The word at 68 is little-endian, so its flag 0x400 is bit 2 of byte 69.
    EXPECT_EQ(c.values, (e[69] & 0x04) != 0);  // flag 0x400 of word 68
  }
}

// Without features, bytes 63, 64 and 65 pass through as count 3, special 2 and first pattern 9,
// and a byte 91 of 7 or 8 turns special to 0. Feature 39 gives special 1 and boundary 8, and
// feature 58 gives five patterns from 1. Feature 57 empties the patterns even beside 58, but
// yields to 31.
TEST_F(AbilityTest, HalftoneModelRules) {
  const struct {
    std::vector<Device_Features> features;
    uint8_t byte91;
    uint8_t count, special, firstPattern, specialBoundary;
  } cases[] = {
      {{}, 0, 3, 2, 9, 6},   {{}, 7, 3, 0, 9, 6},       {{}, 8, 3, 0, 9, 6},       {{39}, 7, 3, 1, 9, 8},
      {{58}, 7, 5, 0, 1, 6}, {{57, 58}, 7, 0, 1, 0, 6}, {{31, 57}, 0, 5, 1, 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.features) + " " + std::to_string(c.byte91));
    Use(c.features);
    InquiryBuilder q;
    // Mode 5 is the one that lands at offset 112, so its granule 6 is the special boundary unless
    // feature 39 or 31 makes it 8.
    q.byte(63, 3).byte(64, 2).byte(65, 9).byte(91, c.byte91).granule(5, 6);
    const Extended e = ExtendedOf(q);
    EXPECT_EQ(c.count, e[106]);
    EXPECT_EQ(c.special, e[107]);
    EXPECT_EQ(c.firstPattern, e[60]);
    EXPECT_EQ(c.specialBoundary, e[112]);
  }
}

// What the exports add to the conversion: the formal name of the NVM (not with feature 40) and
// the bus object's texts ("USB" for a USB link with feature 36).
class AbilityExportTest : public SimScannerTest {
 protected:
  void SetUp() override {
    // The base fixture has to run first, since it supplies the io object and the inquiry data used
    // next.
    SimScannerTest::SetUp();
    pIo = io.get();
    memcpy(&InquiryData, inquiry.data(), sizeof InquiryData);
    memset(&NvmScanner, 0, sizeof NvmScanner);
  }
  void TearDown() override {
    // pIo only borrows the base fixture's object, so it is cleared before the base tears down.
    pIo = nullptr;
    pScanner = nullptr;
    memset(&NvmScanner, 0, sizeof NvmScanner);
    SimScannerTest::TearDown();
  }
};

TEST_F(AbilityExportTest, FormalNameAndBusTexts) {
  // The rows show when a text is replaced. An empty formal name or feature 40 leaves the product
  // name of the INQUIRY data. Feature 36 shortens "usb2.0 high" to "USB" but leaves "Serial"
  // alone, while the bus text is "USB" in each row.
  const struct {
    std::vector<Device_Features> features;
    const char* formalName;
    const char* link;
    const char* shortName;  // 8 bytes
    const char* longName;
    const char* linkText;  // 8 bytes
    const char* busText;
  } cases[] = {
      {{}, "FORMAL1234", "USB", "FORMAL12", "FORMAL1234", "USB", "USB"},
      {{40}, "FORMAL1234", "USB", "DOCSCAN", "DOCSCANNER", "USB", "USB"},
      {{}, "", "usb2.0 high", "DOCSCAN", "DOCSCANNER", "usb2.0 h", "USB"},
      {{36}, "", "usb2.0 high", "DOCSCAN", "DOCSCANNER", "USB", "USB"},
      {{36}, "", "Serial", "DOCSCAN", "DOCSCANNER", "Serial", "USB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TestModel model(c.features);
    pScanner = &model;
    // Clears the previous row's name, because the copy below brings no terminator and an empty
    // name would copy nothing.
    memset(NvmScanner.FormalName, 0, sizeof NvmScanner.FormalName);
    memcpy(NvmScanner.FormalName, c.formalName, strlen(c.formalName));
    snprintf(io->szLinkText, sizeof io->szLinkText, "%s", c.link);
    tagScannerAbility s;
    SCANNERABILITYEX e;
    ASSERT_EQ(1, GetScannerAbility(&s));
    ASSERT_EQ(1, GetScannerAbilityEx(&e));
    // Compares only the length of the expected text: "FORMAL12" fills the eight bytes and leaves
    // no room for a terminator.
    EXPECT_EQ(0, memcmp(c.shortName, s.szProduct, strlen(c.shortName)));
    EXPECT_EQ(std::string(c.longName), std::string(e.szProduct, strnlen(e.szProduct, 20)));
    // Bounded by the field size for the same reason; "usb2.0 high" is cut to the eight characters
    // "usb2.0 h".
    EXPECT_EQ(std::string(c.linkText), std::string(e.szLinkText, strnlen(e.szLinkText, 8)));
    EXPECT_EQ(std::string(c.busText), std::string(e.szBusText, strnlen(e.szBusText, 8)));
  }
  // The exports answer from the stored INQUIRY and NVM data, so the scanner must have seen no
  // command.
  EXPECT_EQ(0, usbsim_exchange_count(device));
}

}  // namespace
