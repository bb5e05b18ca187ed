// The lifecycle exports of a driver loaded by file name: what InitializeScanner exchanges with the
// scanner, TerminateDriver and ResetScanner, the guard of the device exports, and the binding of
// the image library in the builds that use it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverHarness.h"
#include "DriverLog.h"
#include "SimScanner.h"
#include "TempDir.h"
#include "TestProfile.h"
#include "UsbSimTranscript.h"

namespace {

// Used in two ways: as the name to look up among the loaded libraries and as the text expected
// after "Pixtrel path=" in the driver log. It must therefore match the path the driver resolves,
// character for character.
const std::string kPixtrelFile = std::string(ZELK_PIXTREL_TEST_DIR) + "/libPixtrel.so.0.0.0";

// Returns the simulator's device number, which the usbsim calls and transcript helpers take. The
// serial number goes into the NVM contents, not the INQUIRY reply, so a test that replaces the
// INQUIRY bytes keeps the device's name.
int AddScanner(const char* build, const char* serial, const InquiryBuilder& inquiry = InquiryBuilder()) {
  return AddSimScannerOf(ProfileOf(build), inquiry, NvmWireBuilder().serial(serial));
}

// RTLD_NOLOAD yields a handle only if the library is already in the process, so asking never loads
// it. A handle obtained this way still counts as a reference. Without the dlclose, the probe
// itself would keep the library resident and the check after TerminateDriver would fail.
bool PixtrelLoaded() {
  void* handle = dlopen(kPixtrelFile.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(E2EInitializeScanner, ExchangesExactlyTheListingTheOpenAndTheDeviceInitialisation) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    int device = AddScanner(kDarul, "SER1");
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    // The lengths can be read from the blocks. Byte 4 of an INQUIRY is the reply size: 0x60 = 96,
    // then 0x05 for the head alone, then 0xa5 = 165, which is those 5 bytes plus an additional
    // length of 160. In the NVM reads, bytes 6 to 8 (00 00 80) give 128.
    const std::vector<std::string> expected = {
        // the listing: names and serial number
        "open",
        "reset",
        "configuration",
        "claim",
        "12 00 00 00 60 00 00 00 00 00",  // INQUIRY, 96 bytes
        "28 00 69 00 0a 0d 00 00 80 00",  // READ NVM, 128 bytes
        "release",
        "close",
        // the bus object: opened for good, the serial number matched
        "open",
        "reset",
        "configuration",
        "claim",
        "28 00 69 00 0a 0d 00 00 80 00",
        // the device initialisation: INQUIRY head and reply, NVM
        "12 00 00 00 05 00 00 00 00 00",
        "12 00 00 00 a5 00 00 00 00 00",
        "28 00 69 00 0a 0d 00 00 80 00",
    };
    // Compared before TerminateDriver, so the list ends with the device still claimed and open;
    // the only release and close in it belong to the listing.
    EXPECT_EQ(expected, SimTranscriptLines(device));
    EXPECT_EQ(0, usbsim_violations(device));
    EXPECT_EQ(1, api.TerminateDriver());
    UnloadDriver(&api);
  });
}

// CFosixPLUS lists feature 40: its device initialisation reads no NVM.
TEST(E2EInitializeScanner, FeatureFortyReadsNoNvm) {
  const char* build = "Furil-0.9.2015.423";
  EXPECT_IN_CHILD([&] {
    usbsim_reset();
    int device = AddScanner(build, "SER1");
    DriverApi api = LoadDriver(DeliverablePath(build));
    ASSERT_EQ(1, api.InitializeDriver());
    // Drops whatever InitializeDriver may have exchanged, so the blocks below come from
    // InitializeScanner alone.
    usbsim_log_clear(device);
    ASSERT_EQ(1, api.InitializeScanner());
    std::vector<std::string> blocks = SimCommandBlocks(device);
    ASSERT_GE(blocks.size(), 2u);
    // Only the last block is checked, because the listing and the open may still read the NVM for
    // the serial number. With feature 40 the sequence stops at the 165-byte INQUIRY, where the
    // reference build goes on to one more NVM read.
    EXPECT_EQ("12 00 00 00 a5 00 00 00 00 00", blocks.back());
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2EInitializeScanner, UltrasonicSensorCountFollowsTheInquiry) {
  // Bit 0 of byte 128 says whether there are sensors and byte 147 how many. With the bit set, a
  // count of 0 is reported as 1 and 3 stays 3; with the bit clear, the 3 is ignored and the result
  // is 0.
  const struct { uint8_t byte128, byte147, count; } cases[] = {{0x01, 0, 1}, {0x01, 3, 3}, {0x00, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte147));
    EXPECT_IN_CHILD([&] {
      usbsim_reset();
      AddScanner(kDarul, "SER1", InquiryBuilder().byte(128, c.byte128).byte(147, c.byte147).byte(133, 0x04));
      DriverApi api = LoadDriver(DeliverablePath(kDarul));
      ASSERT_EQ(1, api.InitializeDriver());
      ASSERT_EQ(1, api.InitializeScanner());
      SCANNERABILITYEX ability;
      ASSERT_EQ(1, api.GetScannerAbilityEx(&ability));
      EXPECT_EQ(c.count, ability.bUltraSonicSensorCount);
      api.TerminateDriver();
      ExpectNoLeaks();
      UnloadDriver(&api);
    });
  }
}

// The INQUIRY record is cleared before each device initialisation: a device with a 96-byte reply,
// selected after one with 165 bytes, shows none of the first device's bytes 96 to 164.
TEST(E2EInitializeScanner, ShorterInquiryKeepsNoBytesOfThePreviousDevice) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    InquiryBuilder full;
    full.byte(128, 0xF1).byte(129, 0x38).byte(133, 0xE7).byte(147, 2).byte(149, 0xFF).byte(153, 0xA9);
    full.byte(154, 0x88).byte(155, 0x03).byte(159, 0xB7).byte(160, 0x10).byte(164, 0x40);
    AddScanner(kDarul, "SER1", full);
    int shortDevice = AddScanner(kDarul, "SER2");
    InquiryBuilder shortReply;
    // The additional length excludes the 5-byte head: 91 + 5 = 96, the number of bytes handed to
    // the simulator below. The two must agree for the reply to be consistent.
    shortReply.additionalLength(91);
    ASSERT_EQ(0, usbsim_set_bytes(shortDevice, "inquiry", shortReply.data(), 96));
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    SCANNERABILITYEX a;
    ASSERT_EQ(1, api.GetScannerAbilityEx(&a));
    // The first device has to show non-zero values here; otherwise the zeros expected after
    // SelectDevice would not prove that anything was cleared.
    EXPECT_NE(0, a.bUltraSonicSensorCount);
    uint32_t flags133 = a.dwFlags133;  // packed fields are read by value
    EXPECT_NE(0x40000u | 0x8000000u, flags133);
    ASSERT_EQ(1, api.SelectDevice(UsbDeviceName(kDarul, "SER2").c_str()));
    ASSERT_EQ(1, api.GetScannerAbilityEx(&a));
    flags133 = a.dwFlags133;
    // Not 0, because these two flags are set by clear bits, and cleared bytes 159 and 160 have
    // both clear. The first device has 0x10 in byte 160, so bit 4 is set there and it cannot show
    // both flags; leftover bytes would change this value.
    EXPECT_EQ(0x40000u | 0x8000000u, flags133);  // only the flags of clear bits 159.6 and 160.4
    EXPECT_EQ(0, a.bUltraSonicSensorCount);
    EXPECT_EQ(0, a.bCompression);
    EXPECT_EQ(0, a.bValue137);
    EXPECT_EQ(0, a.bValue138);
    const uint16_t sources = a.wSources;
    EXPECT_EQ(0xA8, sources);
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2EInitializeScanner, WithoutAMatchingScannerFailsWithNotFound) {
  // Runs once with an empty bus and once with a scanner of another model. Both must end in the
  // same status, so a foreign scanner counts as none at all.
  for (bool otherDevice : {false, true}) {
    EXPECT_IN_CHILD([&] {
      usbsim_reset();
      if (otherDevice) AddScanner("Tivax-0.9.2015.820", "SER1");
      DriverApi api = LoadDriver(DeliverablePath(kDarul));
      ASSERT_EQ(1, api.InitializeDriver());
      EXPECT_EQ(0, api.InitializeScanner());
      EXPECT_EQ(2019, api.LongStatus());
      EXPECT_EQ(129, api.ShortStatus());
      api.TerminateDriver();
      UnloadDriver(&api);
    });
  }
}

// Every export that uses the device refuses with 129/2019 while none is current.
void ExpectDeviceExportsRefuse(const DriverApi& api) {
  tagScannerAbility ability;
  SCANNERABILITYEX abilityEx;
  tagScanParameter parameter{};
  uint8_t buffer[16];
  ReadScanExRecord record{buffer, sizeof buffer, 0, 0};
  IOStatus2 request{};
  request.pBuffer = buffer;
  request.dwBufferSize = sizeof buffer;
  // The initialiser list runs the calls in the order written. The status codes are read once,
  // after the last of them, so they do not tell which export set them.
  const int results[] = {
      api.GetScannerAbility(&ability),
      api.GetLogicalScannerAbility(&ability, 1),
      api.GetScannerAbilityEx(&abilityEx),
      api.GetLogicalScannerAbilityEx(&abilityEx, 1),
      api.SetScanParameter(&parameter),
      api.StartScan(),
      api.ReadScan(nullptr, buffer, sizeof buffer),
      api.ReadScanEx(&record),
      api.ReadScanEx2(&request),
  };
  for (int r : results) EXPECT_EQ(0, r);
  EXPECT_EQ(2019, api.LongStatus());
  EXPECT_EQ(129, api.ShortStatus());
}

TEST(E2ELifecycle, DeviceExportsRefuseWithoutACurrentDevice) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    int device = AddScanner(kDarul, "SER1");
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ExpectDeviceExportsRefuse(api);  // before InitializeScanner
    ASSERT_EQ(1, api.InitializeScanner());
    ASSERT_EQ(1, api.TerminateDriver());
    ExpectDeviceExportsRefuse(api);  // after TerminateDriver
    // After a failed InitializeScanner (the scanner answers no INQUIRY).
    ASSERT_EQ(1, api.InitializeDriver());
    // The rule is added only now because the first InitializeScanner above needs a working
    // INQUIRY.
    ASSERT_EQ(0, usbsim_rule(device, "INQUIRY: fail data EIO")) << usbsim_error();
    EXPECT_EQ(0, api.InitializeScanner());
    // Must be read before the refusal check, whose calls replace 2023 with 2019.
    EXPECT_EQ(2023, api.LongStatus());
    ExpectDeviceExportsRefuse(api);
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2ELifecycle, TerminateDriverFreesEverything) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    AddScanner(kDarul, "SER1");
    // A second scanner with different abilities gives the driver more than one device to free, and
    // selecting it moves the current device away from the first before the refresh.
    AddScanner(kDarul, "SER2", InquiryBuilder().byte(128, 0x01).byte(147, 2).byte(133, 0x04));
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    ASSERT_EQ(1, api.SelectDevice(UsbDeviceName(kDarul, "SER2").c_str()));
    ASSERT_EQ(1, api.InitializeScanner());  // a refresh deletes and opens every device again
    EXPECT_EQ(1, api.TerminateDriver());
    // Checked after TerminateDriver but before the unload, so the freeing has to be the work of
    // TerminateDriver.
    ExpectNoLeaks();
    UnloadDriver(&api);
  });
}

TEST(E2ELifecycle, ResetScannerTerminatesAndInitialisesAgain) {
  for (bool scanner : {true, false}) {
    EXPECT_IN_CHILD([&] {
      usbsim_reset();
      if (scanner) AddScanner(kDarul, "SER1");
      DriverApi api = LoadDriver(DeliverablePath(kDarul));
      ASSERT_EQ(1, api.InitializeDriver());
      // The result is not asserted, since the run without a scanner fails here as intended.
      api.InitializeScanner();
      // Started after the first initialisation, so the InitializeDriver entry found below can only
      // come from inside ResetScanner.
      ScopedDriverConfig log(1);
      EXPECT_EQ(scanner ? 1 : 0, api.ResetScanner());
      EXPECT_TRUE(log.Has("=> InitializeDriver "));
      EXPECT_TRUE(log.Has("<= ResetScanner ret=" + std::to_string(scanner ? 1 : 0)));
      if (!scanner) {
        EXPECT_EQ(2019, api.LongStatus());
      }
      api.TerminateDriver();
      UnloadDriver(&api);
    });
  }
}

// The builds that bind the image library load it from the search path and initialise it; the
// others never open it.
TEST(E2EImageLibrary, OnlyTheBindingBuildsLoadIt) {
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    const ZelkBuildProfile& p = kAllBuildProfiles[i];
    if (p.kind != kZelkKind_family) continue;
    SCOPED_TRACE(p.name);
    EXPECT_IN_CHILD([&] {
      usbsim_reset();
      ScopedDriverConfig log(1);
      DriverApi api = LoadDriver(DeliverablePath(p.name));
      EXPECT_EQ(1, api.InitializeDriver());
      // Comparing with the profile flag tests both directions: a binding build must have the
      // library loaded, and any other build must not.
      EXPECT_EQ(p.bindsImageLibrary, PixtrelLoaded());
      EXPECT_EQ(p.bindsImageLibrary, log.Has("*** Pixtrel path=" + kPixtrelFile));
      EXPECT_EQ(1, api.TerminateDriver());
      // Asked while the driver is still loaded, which shows that TerminateDriver itself lets go of
      // the library rather than the unloading of the driver.
      EXPECT_FALSE(PixtrelLoaded());
      UnloadDriver(&api);
    });
  }
}

// The library's own log, configured by "Pixtrel.ini" in the current folder, sees the count.
TEST(E2EImageLibrary, InitializeDriverAndTerminateDriverCountInTheLibrary) {
  for (const char* build : {kDarul, "Zutax-0.9.2015.327"}) {
    SCOPED_TRACE(build);
    EXPECT_IN_CHILD([&] {
      TempDir cwd, debug;
      WriteFileText(cwd.file("Pixtrel.ini"), "[Pixtrel]\nDEBUGLEVEL=1\nDEBUGPATH=" + debug.path() + "\n");
      // Has to precede InitializeDriver, because the library looks for its ini file in the current
      // folder. The change stays within the child process.
      ASSERT_EQ(0, chdir(cwd.path().c_str()));
      usbsim_reset();
      DriverApi api = LoadDriver(DeliverablePath(build));
      ASSERT_EQ(1, api.InitializeDriver());
      EXPECT_NE(std::string::npos, ReadFileText(debug.file("DebugLog.Log")).find("PXInitializeCount = 1"));
      EXPECT_EQ(1, api.TerminateDriver());
      // The log is read again from the start, so the earlier lines are still in it; the count of 0
      // is new text that appears once TerminateDriver has undone the single initialisation.
      EXPECT_NE(std::string::npos, ReadFileText(debug.file("DebugLog.Log")).find("nPXInitializeCount = 0"));
      // Leaves the temporary folder before its TempDir object goes out of scope.
      ASSERT_EQ(0, chdir("/"));
      UnloadDriver(&api);
    });
  }
}

TEST(E2EImageLibrary, MissingLibraryFailsInitializeDriverWithClearStatus) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    // Loading this driver still works without the image library, as the library is bound in
    // InitializeDriver. The failure shows only in the return value: both status codes stay 0.
    DriverApi api = LoadDriver(ZELK_DARUL_WITHOUT_PIXTREL);
    EXPECT_EQ(0, api.InitializeDriver());
    EXPECT_EQ(0, api.LongStatus());
    EXPECT_EQ(0, api.ShortStatus());
    EXPECT_FALSE(PixtrelLoaded());
    // TerminateDriver has to succeed and leave nothing allocated even when the initialisation
    // before it failed.
    EXPECT_EQ(1, api.TerminateDriver());
    ExpectNoLeaks();
    UnloadDriver(&api);
  });
}

}  // namespace
