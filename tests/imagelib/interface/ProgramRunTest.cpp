// Run directly, libPixtrel.so.0.0.0 prints its version and exits with 0 without initialising the
// library (a Pixtrel.ini that would turn logging on is not read).
#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

TEST(PixtrelProgram, PrintsItsVersion) {
  TempDir dir;
  WriteFileText(dir.file("Pixtrel.ini"), "[Pixtrel]\nDEBUGLEVEL=5\nDEBUGPATH=" + dir.path() + "\n");
  ChildOutcome run = RunProgram({std::string(ZELK_LIB_DIR) + "/libPixtrel.so.0.0.0"}, dir.path());
  EXPECT_EQ(0, run.exitCode) << "signal " << run.signal;
  EXPECT_EQ("Pixtrel version:    1, 1, 183, 0\n", run.out);
  EXPECT_FALSE(FileExists(dir.file("DebugLog.Log")));

  ChildOutcome relative = RunProgram({"./libPixtrel.so.0.0.0"}, ZELK_LIB_DIR);
  EXPECT_EQ(0, relative.exitCode);
  EXPECT_EQ("Pixtrel version:    1, 1, 183, 0\n", relative.out);
}

}  // namespace
