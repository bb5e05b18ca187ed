// The ability exports of a driver loaded by file name (the reference build, whose model lists
// features 29, 31 and 66): what they exchange, and the records' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ChildProcess.h"
#include "DriverHarness.h"
#include "SimScanner.h"
#include "UsbSimTranscript.h"

namespace {

// Both ability records of one scanner, read in the same driver session, so a check can compare how
// the short and the extended form present the same INQUIRY and NVM data.
struct Abilities {
  tagScannerAbility shortRecord;
  SCANNERABILITYEX extended;
};

// The abilities of one reference-build scanner with the INQUIRY reply and NVM image given.
void WithAbilities(const InquiryBuilder& inquiry, const NvmWireBuilder& nvm,
                   const std::function<void(const Abilities&)>& check) {
  // Runs in a child process, so the loaded library and simulator state of one call cannot affect
  // the next.
  EXPECT_IN_CHILD([&] {
    usbsim_reset();
    // The scanner has to be present before the driver is initialised, since its abilities come
    // from this INQUIRY reply and NVM image.
    AddSimScannerOf(ProfileOf(kDarul), inquiry, nvm);
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    Abilities a;
    // Neither zero nor text, so a zero found later in a record was written by the driver.
    memset(&a, 0x5A, sizeof a);
    ASSERT_EQ(1, api.GetScannerAbility(&a.shortRecord));
    ASSERT_EQ(1, api.GetScannerAbilityEx(&a.extended));
    // Works on the copies in `a` while the driver is still loaded.
    check(a);
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

// The serial is fixed, so images made here differ only in the formal name.
NvmWireBuilder Nvm(const char* formalName) { return NvmWireBuilder().serial("SER1").formalName(formalName); }

TEST(E2EAbility, UnitZeroSendsNothingAndUnitOneAsksThatUnit) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    int device = AddSimScannerOf(ProfileOf(kDarul), InquiryBuilder(), Nvm(""));
    InquiryBuilder unit1;
    unit1.product("UNITONE");
    // Unit 1 gets its own reply with another product name, which tells apart an answer from unit 1
    // and one from unit 0.
    ASSERT_EQ(0, usbsim_set_bytes(device, "inquiry.lun1", unit1.data(), 165));
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    // Drops the exchanges of the initialisation, so the count below covers the ability call alone.
    usbsim_log_clear(device);
    tagScannerAbility a;
    ASSERT_EQ(1, api.GetScannerAbility(&a));
    EXPECT_EQ(0, usbsim_exchange_count(device));
    // Eight bytes include the literal's terminating zero, so the field must hold seven letters and
    // a zero.
    EXPECT_EQ(0, memcmp("DOCSCAN", a.szProduct, 8));
    ASSERT_EQ(1, api.GetLogicalScannerAbility(&a, 1));
    // Two INQUIRY commands: 0x20 in the second byte is unit 1 in the top three bits, and the fifth
    // byte is the length asked for, first 5 bytes, then 0xA5, the full 165.
    const std::vector<std::string> expected = {"12 20 00 00 05 00 00 00 00 00",
                                               "12 20 00 00 a5 00 00 00 00 00"};
    EXPECT_EQ(expected, SimCommandBlocks(device));
    EXPECT_EQ(0, memcmp("UNITONE", a.szProduct, 8));
    // A unit that does not answer: 0 with the bus status, and a cleared record.
    ASSERT_EQ(0, usbsim_rule(device, "INQUIRY lun=2: fail data EIO")) << usbsim_error();
    SCANNERABILITYEX ex;
    // Filled first, so the comparison with zeros proves that the failed call cleared the record.
    memset(&ex, 0x5A, sizeof ex);
    EXPECT_EQ(0, api.GetLogicalScannerAbilityEx(&ex, 2));
    EXPECT_EQ(2023, api.LongStatus());
    const SCANNERABILITYEX zero{};
    EXPECT_EQ(0, memcmp(&zero, &ex, sizeof ex));
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2EAbility, ResolutionsFromTheOpticalByte) {
  // With byte 39 zero, the 6 in byte 38 yields 600 dpi for both axes and all four list entries.
  WithAbilities(InquiryBuilder().byte(39, 0).byte(38, 6), Nvm(""), [](const Abilities& a) {
    const uint16_t x = a.shortRecord.wXResolution, y = a.shortRecord.wYResolution;
    EXPECT_EQ(600, x);
    EXPECT_EQ(600, y);
    for (int i = 0; i < 4; ++i) {
      const uint16_t r = a.extended.wResolutions[i];
      EXPECT_EQ(600, r);
    }
  });
  // Four listed resolutions keep their order in the extended record, while the short one takes the
  // third for x and the fourth for y.
  WithAbilities(InquiryBuilder().resolutions(100, 200, 300, 1200), Nvm(""), [](const Abilities& a) {
    const uint16_t x = a.shortRecord.wXResolution, y = a.shortRecord.wYResolution;
    EXPECT_EQ(300, x);
    EXPECT_EQ(1200, y);
    const uint16_t expected[4] = {100, 200, 300, 1200};
    for (int i = 0; i < 4; ++i) {
      const uint16_t r = a.extended.wResolutions[i];
      EXPECT_EQ(expected[i], r);
    }
  });
}

TEST(E2EAbility, ColourTypeByte) {
  WithAbilities(InquiryBuilder(), Nvm(""),
                [](const Abilities& a) { EXPECT_EQ(0x89, a.shortRecord.bColorType); });
  // Zeroing byte 60 takes away only the lowest bit, 0x89 to 0x88.
  WithAbilities(InquiryBuilder().byte(60, 0), Nvm(""),
                [](const Abilities& a) { EXPECT_EQ(0x88, a.shortRecord.bColorType); });
}

// The short record takes 8 characters without a terminating zero; the extended record the whole
// name, never more than its 16 bytes, even when the NVM fields after it hold text.
TEST(E2EAbility, FormalNameReplacesTheProductName) {
  WithAbilities(InquiryBuilder(), Nvm("FORMAL1234"), [](const Abilities& a) {
    EXPECT_EQ(0, memcmp("FORMAL12", a.shortRecord.szProduct, 8));
    EXPECT_EQ(std::string("FORMAL1234"), std::string(a.extended.szProduct, 10));
    // The rest of the field must be zeroed, not left at the 0x5A fill.
    for (int i = 10; i < 20; ++i) EXPECT_EQ(0, a.extended.szProduct[i]) << i;
  });
  // A name filling all 16 bytes has no terminator, so copying up to a zero would run on into
  // "WXYZ".
  WithAbilities(InquiryBuilder(), Nvm("ABCDEFGHIJKLMNOP").text(118, "WXYZ", 4), [](const Abilities& a) {
    EXPECT_EQ(std::string("ABCDEFGHIJKLMNOP"), std::string(a.extended.szProduct, 16));
    for (int i = 16; i < 20; ++i) EXPECT_EQ(0, a.extended.szProduct[i]) << i;
  });
  WithAbilities(InquiryBuilder(), Nvm(""), [](const Abilities& a) {
    // The short form is cut to seven letters and a zero, while the extended one holds all of
    // DOCSCANNER.
    EXPECT_EQ(0, memcmp("DOCSCAN", a.shortRecord.szProduct, 8));
    EXPECT_STREQ("DOCSCANNER", a.extended.szProduct);
  });
}

TEST(E2EAbility, BytesFFFFAt87SetFlag0x400) {
  WithAbilities(InquiryBuilder().byte(87, 0xFF).byte(88, 0xFF), Nvm(""),
                [](const Abilities& a) { EXPECT_EQ(0x400u, a.extended.dwFlags68 & 0x400); });
  // One byte off 0xFF is enough to leave the flag clear, so both bytes count.
  WithAbilities(InquiryBuilder().byte(87, 0xFF).byte(88, 0xFE), Nvm(""),
                [](const Abilities& a) { EXPECT_EQ(0u, a.extended.dwFlags68 & 0x400); });
}

TEST(E2EAbility, UsbTexts) {
  WithAbilities(InquiryBuilder(), Nvm(""), [](const Abilities& a) {
    // A string comparison also needs a terminating zero, which the 0x5A fill does not supply.
    EXPECT_STREQ("USB", a.extended.szLinkText);
    EXPECT_STREQ("USB", a.extended.szBusText);
  });
}

}  // namespace
