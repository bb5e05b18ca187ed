// The single-model driver's logs: the configuration, what each level writes and deletes, the
// exact parameter and gamma logs, and the refusals of unsafe paths.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>

#include "FixedClock.h"
#include "SingleDriverFixture.h"
#include "TempDir.h"
#include "ZelkClock.h"
#include "apiprocess.h"

namespace {

// Runs the driver's logging against real files in temporary folders and compares what ends up on
// disk. A test writes a configuration file, has the driver read it, calls a log function or an
// export, then reads the folder back. The level and the folder live in the driver's globals
// gDebugLevel and DebugFilePath, so the configuration has to be read before the calls it is to
// govern. Exports run against an attached simulated scanner, which lets a test check that their
// results do not depend on logging.
class DebugLogTest : public SingleDriverTest {
 protected:
  void SetUp() override {
    SingleDriverTest::SetUp();
    // With the time fixed, the Start lines of the logs end in a known 13:5:9 and can be compared
    // as whole strings. TearDown removes the source before the base class cleans up, in the
    // reverse order of this setup.
    SetZelkLocalTimeSource(FixedServicesClock);
  }
  void TearDown() override {
    SetZelkLocalTimeSource(nullptr);
    SingleDriverTest::TearDown();
  }
  // Writes the configuration file and reads it as DebugInitialize does.
  int Configure(const std::string& text, int mode = 0600) {
    WriteFileText(config_, text, mode);
    // The mode given at creation is cut by the umask, and a file that already exists keeps its old
    // mode. Without this call 0622 could become 0600 under a umask of 022, and the refusal of a
    // writable file would not be tested.
    chmod(config_.c_str(), mode);
    return DebugInitializeFrom(config_.c_str());
  }
  int ConfigureLevel(int level) {
    return Configure("DebugLevel " + std::to_string(level) + "\nSavePath " + folder.path() + "\n");
  }
  std::string Log(const char* name) const {
    // The marker keeps a log that was never created apart from one that exists but is empty.
    return FileExists(folder.file(name)) ? ReadFileText(folder.file(name)) : std::string("<none>");
  }
  std::vector<std::string> LogLines(const char* name) const {
    std::vector<std::string> lines = SplitLines(Log(name), "\n");
    // The newline that ends the last log line can leave an empty piece after the split; dropping
    // it makes the size the number of lines written.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  TempDir folder;
  TempDir configFolder;
  // Members are initialized in the order of their declaration, so this one must stay below
  // configFolder. The configuration has a folder of its own, apart from the logs.
  std::string config_ = configFolder.file("Debug.conf");
};

tagScanParameter FixtureParameter() {
  tagScanParameter p;
  // Clears whatever the assignments below do not set. Most values differ from each other, so that
  // two fields swapped in the log show up.
  memset(&p, 0, sizeof p);
  p.Left = 1;
  p.Top = 2;
  p.Width = 2550;
  p.Length = 3300;
  p.PixelNum = 2551;
  p.LineNum = 3301;
  p.ScanMode = 4;
  p.ScanMethod = 5;
  p.BitPerPixel = 24;
  p.ScanSpeed = 6;
  p.Contrast = 7;
  p.Brightness = 8;
  p.HTPatternNo = 3;
  p.Highlight = 9;
  p.Shadow = 10;
  p.ColorFilter = 2;
  p.Invert = 1;
  p.IntelligentMultiFeedStyle = 11;
  p.ExtScanParam = 0x40;
  p.RExposure = 12;
  p.GExposure = 13;
  p.BExposure = 14;
  p.XRes = 300;
  p.YRes = 301;
  p.RGain = 15;
  p.GGain = 16;
  p.BGain = 17;
  // A negative value shows that the field is logged as signed.
  p.lensPosition = -18;
  p.byBackgroundLines = 19;
  // The expected log has this 20 twice, under byPagesThisJob and again under MaxPaperScan, a name
  // this function does not set.
  p.byPagesThisJob = 20;
  p.CompressionArgument = 21;
  p.HiWordLength = 22;
  p.HiWordLineNum = 23;
  p.UltraSonicIntension = 24;
  // The top bit is set, so the log must print all eight hex digits without a sign.
  p.ExtScanParam2 = 0xABCD0001;
  p.EnableBatchScan = 1;
  p.wPaperLength = 25;
  p.ExtIndex = 26;
  p.ExtSize = 27;
  return p;
}

TEST_F(DebugLogTest, TheParameterLogListsEveryField) {
  ConfigureLevel(2);
  WriteParameterLog(FixtureParameter());
  const std::vector<std::string> expected = {
      "======Parameter Debug Output Start========13:5:9",
      "AP.ScanParameter.Left = 1",
      "AP.ScanParameter.Top = 2",
      "AP.ScanParameter.Width = 2550",
      "AP.ScanParameter.Length = 3300",
      "AP.ScanParameter.PixelNum = 2551",
      "AP.ScanParameter.LineNum = 3301",
      "AP.ScanParameter.ScanMode = 4",
      "AP.ScanParameter.ScanMethod = 5",
      "AP.ScanParameter.BitPerPixel = 24",
      "AP.ScanParameter.ScanSpeed = 6",
      "AP.ScanParameter.Contrast = 7",
      "AP.ScanParameter.Brightness = 8",
      "AP.ScanParameter.HTPatternNo = 3",
      "AP.ScanParameter.Highlight = 9",
      "AP.ScanParameter.Shadow = 10",
      "AP.ScanParameter.ColorFilter = 2",
      "AP.ScanParameter.Invert = 1",
      "AP.ScanParameter.IntelligentMultiFeedStyle = 11",
      "AP.ScanParameter.ExtScanParam = 0x40",
      "AP.ScanParameter.RExposure = 12",
      "AP.ScanParameter.GExposure = 13",
      "AP.ScanParameter.BExposure = 14",
      "AP.ScanParameter.XRes = 300",
      "AP.ScanParameter.YRes = 301",
      "AP.ScanParameter.RGain = 15",
      "AP.ScanParameter.GGain = 16",
      "AP.ScanParameter.BGain = 17",
      "AP.ScanParameter.lensPosition = -18",
      "AP.ScanParameter.byBackgroundLines = 19",
      "AP.ScanParameter.byPagesThisJob = 20",
      "AP.ScanParameter.EnableBatchScan = 1",
      "AP.ScanParameter.wPaperLength = 25",
      "AP.ScanParameter.ExtIndex = 26",
      "AP.ScanParameter.ExtSize = 27",
      "AP.ScanParameter.MaxPaperScan = 20",
      "AP.ScanParameter.UltraSonicIntension = 24",
      "AP.ScanParameter.CompressionArgument = 21",
      "AP.ScanParameter.HiWordLength = 22",
      "AP.ScanParameter.HiWordLineNum = 23",
      "AP.ScanParameter.ExtScanParam2 = 0xABCD0001",
      "======Parameter Debug Output End==========",
  };
  // Comparing whole vectors also fixes the order and rules out extra lines.
  EXPECT_EQ(expected, LogLines(kParameterLog));
  // Checks the literal above, not the log: 6 signs, 26 characters of text and 10 signs make 42.
  EXPECT_EQ(42u, expected.back().size());
}

TEST_F(DebugLogTest, TheGammaLogHoldsTheBytesSent) {
  AttachScanner();
  ConfigureLevel(2);
  gCopyParameter.ScanMode = 4;
  uint8_t table[256];
  // Each entry equals its index, so a byte in the dump tells which entry it came from.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(1, SetGammaTable(table, 0));
  const std::vector<std::string> lines = LogLines(kGammaLog);
  // The 256 entries go out as two bytes each, high byte first: 512 bytes at 16 a row give 32 rows,
  // plus the Start and End lines.
  ASSERT_EQ(34u, lines.size());
  EXPECT_EQ("======GammaTable Debug Output Start=======13:5:9", lines[0]);
  EXPECT_EQ("0000 : 00 00 00 01 00 02 00 03 00 04 00 05 00 06 00 07 ", lines[1]);
  EXPECT_EQ("0010 : 00 08 00 09 00 0a 00 0b 00 0c 00 0d 00 0e 00 0f ", lines[2]);
  // The last row starts at byte 31 x 16 = 496 = 0x1f0, which is entry 248 = 0xf8.
  EXPECT_EQ("01f0 : 00 f8 00 f9 00 fa 00 fb 00 fc 00 fd 00 fe 00 ff ", lines[32]);
  EXPECT_EQ("======GammaTable Debug Output End==========", lines[33]);
}

// What each level writes and deletes, with the logs of an earlier run in the folder.
TEST_F(DebugLogTest, EachLevelWritesAndDeletesItsShare) {
  const struct {
    int level;  // -1: no configuration file
    bool functionLines, transportLines, otherLogs, dump, deletesOld;
  } cases[] = {
      {-1, false, false, false, false, false}, {0, false, false, false, false, false},
      {2, true, false, true, false, false},    {3, true, true, true, false, false},
      {6, true, true, true, false, false},     {7, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    usbsim_reset();
    ResetSingleDriverState();
    AttachScanner();
    // A folder for each case, so that no case sees another's files. The "old" line put into each
    // file tells later whether it was kept, appended to or replaced.
    TempDir run;
    for (const char* name :
         {kFunctionLog, kParameterLog, kGammaLog, kVariableLog, kImageThreadLog, kRawImageFile})
      WriteFileText(run.file(name), "old\n");
    if (c.level < 0) {
      EXPECT_EQ(0, DebugInitializeFrom(configFolder.file("missing.conf").c_str()));
    } else {
      EXPECT_EQ(1, Configure("DebugLevel " + std::to_string(c.level) + "\nSavePath " + run.path() + "\n"));
    }
    DeleteOldLogFiles();
    uint8_t table[256] = {};
    gCopyParameter.ScanMode = 4;
    EXPECT_EQ(1, SetGammaTable(table, 0));
    NVMDATA record;
    EXPECT_EQ(1, ReadNVMData(&record));
    WriteParameterLog(FixtureParameter());
    // The answer is 1 at every level, also where no dump is written; only the file's content tells
    // the difference.
    EXPECT_EQ(1, ImageOutput(kRawImageFile, "RAW", 3));

    const std::string dll = ReadFileText(run.file(kFunctionLog));
    EXPECT_EQ(c.functionLines, dll.find("In   0 : SetGammaTable :\n") != std::string::npos);
    EXPECT_EQ(c.functionLines, dll.find("Out  1 : SetGammaTable :\n") != std::string::npos);
    EXPECT_EQ(c.functionLines, dll.find("Out  1 : ReadNVMData :") != std::string::npos);
    EXPECT_EQ(c.transportLines, dll.find("In   0 : DoIo : Code = 0x2A 0x00 0x81\n") != std::string::npos);
    EXPECT_EQ(c.transportLines, dll.find("Out  1 : DoIo :\n") != std::string::npos);
    EXPECT_EQ(c.transportLines, dll.find("In   0 : DoIo : Code = 0x28 0x00 0x69\n") != std::string::npos);
    EXPECT_EQ(c.transportLines, dll.find("In   0 : StartLock :\nOut  1 : StartLock :") != std::string::npos);
    EXPECT_EQ(std::string::npos, dll.find("Find New Device!"));
    for (const char* other : {kParameterLog, kGammaLog})
      EXPECT_EQ(c.otherLogs, ReadFileText(run.file(other)).find("Output End") != std::string::npos) << other;
    // "old" at position 0 means the earlier log is still there, with any new lines appended after
    // it. Once deleted, the file starts with this run's lines.
    for (const char* name : {kFunctionLog, kParameterLog, kGammaLog})
      EXPECT_EQ(c.deletesOld, ReadFileText(run.file(name)).find("old\n") != 0) << name;
    EXPECT_EQ(c.deletesOld, !FileExists(run.file(kVariableLog)));
    EXPECT_EQ(c.deletesOld, !FileExists(run.file(kImageThreadLog)));
    EXPECT_EQ(c.dump ? "RAW" : "old\n", ReadFileText(run.file(kRawImageFile)));
  }
}

// Keys match exactly; a later line wins; a '/' ends the folder.
TEST_F(DebugLogTest, ConfigurationKeys) {
  const struct {
    const char* text;
    int32_t level;
    const char* path;
  } cases[] = {
      {"DebugLevel 4\nSavePath /x/y\n", 4, "/x/y/"},
      {"SavePath /x/y/\n", 0, "/x/y/"},
      {"debuglevel 5\nsavepath /q\nDEBUGLEVEL 6\n", 0, "/tmp/DrvLog/"},
      {"DebugLevel\nSavePath\n", 0, "/tmp/DrvLog/"},
      {"DebugLevel 3abc\n", 3, "/tmp/DrvLog/"},
      {"DebugLevel abc\n", 0, "/tmp/DrvLog/"},
      {"DebugLevel 2\nDebugLevel 6\nSavePath /a\nSavePath /b\n", 6, "/b/"},
      {"  DebugLevel \t 5 more\nOther 1\n", 5, "/tmp/DrvLog/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A text without a valid DebugLevel line leaves the level alone, so the 4 of the first case
    // would otherwise carry into the second. The folder needs no such reset: the third case
    // expects the default right after /x/y/, so reading a configuration restores it.
    gDebugLevel = 0;
    EXPECT_EQ(1, Configure(c.text));
    EXPECT_EQ(c.level, gDebugLevel);
    EXPECT_STREQ(c.path, DebugFilePath);
  }
}

// A missing file, or one that another user could have written, leaves the level as it was and the
// default folder.
TEST_F(DebugLogTest, AMissingOrUntrustedConfigurationIsNotRead) {
  // A level other than 0 shows that a refused file leaves it alone instead of resetting it.
  gDebugLevel = 4;
  EXPECT_EQ(0, DebugInitializeFrom(configFolder.file("none.conf").c_str()));
  EXPECT_EQ(4, gDebugLevel);
  EXPECT_STREQ("/tmp/DrvLog/", DebugFilePath);
  // Mode 0622 lets group and others write, so neither the level nor the folder is taken from the
  // file.
  EXPECT_EQ(0, Configure("DebugLevel 7\nSavePath /tmp/elsewhere\n", 0622));
  EXPECT_EQ(4, gDebugLevel);
  EXPECT_STREQ("/tmp/DrvLog/", DebugFilePath);
}

TEST_F(DebugLogTest, AMissingFolderWritesNothingAndTheExportsGoOn) {
  AttachScanner();
  Configure("DebugLevel 7\nSavePath " + folder.file("absent") + "\n");
  EXPECT_EQ(0, LogOutput(kFunctionLog, "line", 4, 2));
  EXPECT_EQ(1, ImageOutput(kRawImageFile, "x", 1));
  EXPECT_EQ(0, DeleteLogFile(kFunctionLog));
  uint8_t table[256] = {};
  gCopyParameter.ScanMode = 4;
  // At level 7 this call would log, but the failed writes must not change its result.
  EXPECT_EQ(1, SetGammaTable(table, 0));
  struct stat st;
  EXPECT_NE(0, stat(folder.file("absent").c_str(), &st));  // the driver creates no folder
}

// A folder too long for a path, or a path that would pass 259 characters, writes nothing.
TEST_F(DebugLogTest, OverlongPathsWriteNothing) {
  // The slash and 258 letters make 259 characters; the ending '/' would be the 260th, so the
  // folder is left empty and both log functions answer 0.
  Configure("DebugLevel 2\nSavePath /" + std::string(258, 'a') + "\n");
  EXPECT_STREQ("", DebugFilePath);
  EXPECT_EQ(0, LogOutput(kFunctionLog, "x", 1, 2));
  EXPECT_EQ(0, LogPrintf(kFunctionLog, 2, "x"));
  std::string deep = folder.path();
  // Each step adds 11 characters, so the loop ends between 245 and 255. With the '/' that is at
  // most 256, which leaves room for "a", and at least 246, where a name of more than 13 characters
  // no longer fits. mkdir makes one level at a time, hence the call in each step.
  while (deep.size() < 245) {
    deep += "/dddddddddd";
    mkdir(deep.c_str(), 0700);
  }
  Configure("DebugLevel 2\nSavePath " + deep + "\n");
  EXPECT_EQ(deep + "/", DebugFilePath);
  EXPECT_EQ(1, LogOutput("a", "x", 1, 2));        // fits
  EXPECT_EQ(0, LogOutput(kGammaLog, "x", 1, 2));  // passes 259 characters
  EXPECT_TRUE(FileExists(deep + "/a"));
}

TEST_F(DebugLogTest, LogFilesAreNotFollowedThroughLinks) {
  // Level 7 turns on both the logs and the image dump, so both links are really tried.
  ConfigureLevel(7);
  const std::string target = configFolder.file("target");
  WriteFileText(target, "keep");
  ASSERT_EQ(0, symlink(target.c_str(), folder.file(kFunctionLog).c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), folder.file(kRawImageFile).c_str()));
  EXPECT_EQ(0, LogOutput(kFunctionLog, "line", 4, 2));
  // ImageOutput answers 1 even when it writes nothing, so the target's content is the real check.
  EXPECT_EQ(1, ImageOutput(kRawImageFile, "raw", 3));
  EXPECT_EQ("keep", ReadFileText(target));
  LogPrintf(kParameterLog, 2, "x");
  struct stat st;
  ASSERT_EQ(0, stat(folder.file(kParameterLog).c_str(), &st));
  // A log the driver creates itself can be read and written by its owner only.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(DebugLogTest, LinesAreBoundedAndSkippedLinesClearTheBuffer) {
  ConfigureLevel(2);
  const std::string longText(600, 'z');
  EXPECT_EQ(1, LogPrintf(kFunctionLog, 2, "%s", longText.c_str()));
  EXPECT_EQ(std::vector<std::string>{std::string(259, 'z')}, LogLines(kFunctionLog));
  // A level 3 line at level 2 is skipped, which still counts as success.
  EXPECT_EQ(1, LogPrintf(kFunctionLog, 3, "hidden"));
  // The length is passed because the buffer holds zero bytes, at which a plain C string would end;
  // the whole buffer must be cleared, not just its first byte.
  EXPECT_EQ(std::string(kDebugStringSize, '\0'), std::string(DebugString, kDebugStringSize));
  EXPECT_EQ(1u, LogLines(kFunctionLog).size());
  // The deletions answer 1 below level 7, and at level 7 whether the file was there.
  EXPECT_EQ(1, DeleteLogFile(kFunctionLog));
  // The 1 above did not mean a deletion: below level 7 the file stays.
  EXPECT_TRUE(FileExists(folder.file(kFunctionLog)));
  ConfigureLevel(7);
  EXPECT_EQ(1, DeleteLogFile(kFunctionLog));
  // No raw image was written in this test, so there is nothing to delete.
  EXPECT_EQ(0, DeleteImageFile(kRawImageFile));
}

}  // namespace
