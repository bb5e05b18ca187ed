// The log-name table of a fresh process: 50 names of at most 49 characters, in the order of
// first use; a name beyond them writes nothing while the registered names keep logging.
#include <gtest/gtest.h>

#include <string>

#include "PixtrelTestUtil.h"
#include "Public.h"
#include "TempDir.h"

namespace {

std::string NameOf(int i) {
  char name[32];
  snprintf(name, sizeof name, "n%02d.log", i);
  return name;
}

// This program holds no other test, so the table starts empty.
TEST(LogNameTable, FiftyNamesOfAtMost49Characters) {
  TempDir dir;
  ScopedDebug debug(1, dir.path());
  const std::string name50(50, 'L'), name49(49, 'K');
  LogMessage(1, name50.c_str(), "", "too long\n");
  EXPECT_FALSE(FileExists(dir.file(name50)));
  LogMessage(1, name49.c_str(), "", "fits\n");
  EXPECT_TRUE(FileExists(dir.file(name49)));

  for (int i = 1; i < 50; ++i) LogMessage(1, NameOf(i).c_str(), "", "first\n");
  LogMessage(1, NameOf(50).c_str(), "", "first\n");
  EXPECT_FALSE(FileExists(dir.file(NameOf(50)))) << "the 51st name writes nothing";

  LogMessage(1, NameOf(1).c_str(), "", "again\n");
  LogMessage(1, NameOf(49).c_str(), "", "again\n");
  LogMessage(1, name49.c_str(), "", "again\n");
  for (const std::string& name : {NameOf(1), NameOf(49), name49}) {
    const std::string text = ReadFileText(dir.file(name));
    EXPECT_EQ(text.size() - 6, text.rfind("again\n")) << name;
    EXPECT_EQ(1, CountInFile(dir.file(name), "Start time:")) << name;
  }
  LogMessage(1, NameOf(50).c_str(), "", "still not\n");
  EXPECT_FALSE(FileExists(dir.file(NameOf(50))));
}

}  // namespace
