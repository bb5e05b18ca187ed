// Scenario files: the shipped one read by a child process through USBSIM_SCENARIO, a broken one
// that fails every open with file and line on standard error, and loading in process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TestProfile.h"
#include "UsbSimTestKit.h"

namespace {

// Runs the probe with USBSIM_SCENARIO set; its standard output and error.
std::string RunProbe(const std::string& scenario) {
  // The variable is set for the child alone, so the simulator inside this test process is
  // unaffected. Standard error is merged in because that is where scenario errors are reported.
  std::string command = "USBSIM_SCENARIO='" + scenario + "' " + ShellCommand({USBSIM_PROBE}) + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  // A probe that cannot be started gives an empty text, which then fails the callers' searches.
  if (!p) return "";
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  return out;
}

// Uses the same format as the probe's output, four upper-case hex digits on each side, so that the
// result can be searched for in it.
std::string Ids(const ZelkDeviceRow& row) {
  char text[16];
  snprintf(text, sizeof text, "%04X:%04X", row.vendorId, row.productId);
  return text;
}

TEST(UsbSimScenario, ShippedScenarioServesAChildProcess) {
  std::string out = RunProbe(USBSIM_SCENARIO_DIR "/two-scanners.usbsim");
  // The expected ids are taken from the first device row of the build's profile, so the test
  // follows the build instead of fixing the numbers.
  const std::string ids = Ids(BuildProfile().devices[0]);
  EXPECT_NE(std::string::npos, out.find("records 2\n")) << out;
  EXPECT_NE(std::string::npos, out.find("record 0 usb " + ids +
                                        " vendor=\"MAKER\" product=\"DOCSCANNER A\" "
                                        "serial=\"XA123\" source=0xa8\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("record 1 usb " + ids +
                                        " vendor=\"MAKER\" product=\"DOCSCANNER B\" "
                                        "serial=\"B77\" source=0xa0\n"))
      << out;
  // Each record opens its own scanner again, by serial number.
  EXPECT_NE(std::string::npos, out.find("open 0 serial=\"XA123\"\n")) << out;
  // Together with the line above, this shows that two scanners with equal ids are told apart: the
  // serial printed here is read from the device just opened, not copied from its record.
  EXPECT_NE(std::string::npos, out.find("open 1 serial=\"B77\"\n")) << out;
}

TEST(UsbSimScenario, BrokenScenarioIsReportedAndFailsEveryOpen) {
  TempDir dir;
  std::string path = dir.file("broken.usbsim");
  WriteFileText(path,
                "usbsim 1\n[device one]\nids Darul-0.9.2015.707\ncolour red\n\n[printer two]\n"
                "on READ: explode\n");
  std::string out = RunProbe(path);
  EXPECT_NE(std::string::npos, out.find(path + ":4: unknown key 'colour'")) << out;
  EXPECT_NE(std::string::npos, out.find(path + ":6: unknown section '[printer two]'")) << out;
  // An unknown section does not continue the device before it, so the rule is reported as being
  // outside a device and not for its unknown outcome.
  EXPECT_NE(std::string::npos, out.find(path + ":7: 'on' outside a [device] section")) << out;
  // The device is still listed although it cannot be opened, so there is one record, with an empty
  // serial, and opening it again fails.
  EXPECT_NE(std::string::npos, out.find("records 1\n")) << out;
  EXPECT_NE(std::string::npos, out.find("serial=\"\"")) << out;  // never opened for its names
  EXPECT_NE(std::string::npos, out.find("open 0 failed\n")) << out;

  std::string missing = dir.file("missing.usbsim");
  out = RunProbe(missing);
  EXPECT_NE(std::string::npos, out.find(missing + ":0: cannot open the scenario")) << out;
}

// Loads a scenario into this process and checks, one after the other, what each kind of line
// produced: descriptors, stores, a rule and an image block.
TEST(UsbSimScenario, LoadInProcessWithFilesBuildNamesRulesAndImages) {
  usbsim_reset();
  TempDir dir;
  const uint8_t inquiry[5] = {0x06, 0, 0, 0, 0xA0};
  // The file name in the scenario is given without a directory, so it must be found beside the
  // scenario file.
  WriteFileText(dir.file("inq.bin"), std::string(reinterpret_cast<const char*>(inquiry), 5));
  WriteFileText(dir.file("one.usbsim"),
                "usbsim 1\n"
                "# comment\n"
                "[device one]\n"
                "ids Zutax-0.9.2015.327\n"
                "endpoints 3\n"
                "inquiry @inq.bin pad=165\n"
                "read 0x64 0102 03 \"AB\"\n"
                "read 0xAD.0x0004 ff\n"
                "value lamp.warmup_reads 2\n"
                "image 10 fill=0x11\n"
                "on READ dt=0x64 #2: status 1\n");
  // One device section gives 1 here; a scenario with errors gives -1.
  ASSERT_EQ(1, usbsim_load(dir.file("one.usbsim").c_str())) << usbsim_error();
  std::vector<struct usb_device*> devices = ScanBus();
  ASSERT_EQ(1u, devices.size());
  const ZelkDeviceRow& row = FindBuildProfile("Zutax-0.9.2015.327")->devices[0];
  EXPECT_EQ(row.vendorId, devices[0]->descriptor.idVendor);
  EXPECT_EQ(row.productId, devices[0]->descriptor.idProduct);
  EXPECT_EQ(2, devices[0]->config[0].interface[0].altsetting[0].bNumEndpoints);
  int h = 0;
  // Loading hands back no device handle, so small numbers are tried until one has a transcript. An
  // unused number gives a negative count, and h stays 0 if none is found.
  for (int i = 1; i < 1000 && h == 0; ++i)
    if (usbsim_exchange_count(i) >= 0) h = i;
  uint8_t bytes[200];
  // The file has 5 bytes and pad=165 extends it; byte 4 still shows the file's own 0xA0.
  EXPECT_EQ(165, usbsim_get_bytes(h, "inquiry", bytes, sizeof bytes));
  EXPECT_EQ(0xA0, bytes[4]);
  // Hex digits, spaces and quoted text are joined into one value: 01, 02, 03, then A and B, 5
  // bytes in all.
  EXPECT_EQ(5, usbsim_get_bytes(h, "read.0x64", bytes, sizeof bytes));
  // The literal is split because A and B are hex digits too and would otherwise be read as part of
  // the \x03 escape.
  EXPECT_EQ(std::string("\x01\x02\x03"
                        "AB"),
            std::string(reinterpret_cast<char*>(bytes), 5));
  EXPECT_EQ(1, usbsim_get_bytes(h, "read.0xAD.0x0004", bytes, sizeof bytes));
  RawDevice d(devices[0]);
  // The rule names occurrence #2, so the first read of type 0x64 passes and the second gets status
  // 1.
  EXPECT_EQ(0, d.Command(ReadBlock(0x64, 0x0A0D, 5), 5).statusByte);
  EXPECT_EQ(1, d.Command(ReadBlock(0x64, 0x0A0D, 5), 5).statusByte);
  EXPECT_EQ(std::vector<uint8_t>(10, 0x11), d.Command(ReadBlock(0, 0x0A0D, 10), 10).in);
  usbsim_reset();
}

// Each scenario has a single error, and its message must follow the path directly, beginning with
// the line number.
TEST(UsbSimScenario, ScenarioErrorsCarryFileAndLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"usbsim 2\n", ":1: the first line must be \"usbsim 1\""},
      {"usbsim 1\n[device a]\nids 1 2 3\n", ":3: 'ids' needs"},
      {"usbsim 1\n[device a]\nids NoSuchBuild\n", ":3: 'ids' needs"},
      {"usbsim 1\n[device a]\npersonality cdb99\n", ":3: unknown personality 'cdb99'"},
      {"usbsim 1\n[device a]\nnvm 0g\n", ":3: bad bytes"},
      {"usbsim 1\n[device a]\nnvm @nowhere.bin\n", ":3: cannot read"},
      {"usbsim 1\n[device a]\nvalue lamp.colour 1\n", ":3: unknown value item"},
      {"usbsim 1\n[device a]\nendpoints bulk-sideways\n", ":3: unknown endpoint"},
      {"usbsim 1\n[device a]\nimage ten\n", ":3: 'image' needs a length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the failure left by the previous row, so that each load is judged by itself.
    usbsim_reset();
    TempDir dir;
    std::string path = dir.file("s.usbsim");
    WriteFileText(path, c.text);
    // Capturing has to begin before the load, since the message is written to standard error while
    // the file is read.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, usbsim_load(path.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(path + c.message)) << err;
    // Every open fails from now on, until the simulator is reset.
    std::vector<struct usb_device*> devices = ScanBus();
    // A rejected scenario may leave no device on the bus, and then there is nothing to open.
    if (!devices.empty()) {
      EXPECT_EQ(nullptr, usb_open(devices[0]));
    }
  }
  // Without this, the last row's failure would go on refusing opens in later tests of the same
  // process.
  usbsim_reset();
}

}  // namespace
