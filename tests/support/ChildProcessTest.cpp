// The child-process helpers: the emulator rule (only a 32-bit ELF program gets the emulator before
// it, and only when one is set; the shell form quotes every word) and waiting for any child.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

// Sets ZELK_I386_EMULATOR for one test and restores what was there.
class ScopedEmulator {
 public:
  explicit ScopedEmulator(const char* value) {
    const char* old = getenv("ZELK_I386_EMULATOR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv("ZELK_I386_EMULATOR", value, 1);
    else
      unsetenv("ZELK_I386_EMULATOR");
  }
  ~ScopedEmulator() {
    if (had_)
      setenv("ZELK_I386_EMULATOR", old_.c_str(), 1);
    else
      unsetenv("ZELK_I386_EMULATOR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ProgramCommand, EmulatorGoesBeforeA32BitProgramOnly) {
  TempDir dir;
  const std::string elf32 = dir.file("elf32"), elf64 = dir.file("elf64"), script = dir.file("script");
  WriteFileText(elf32, std::string("\x7f"
                                   "ELF\x01\x01\x01",
                                   7));
  WriteFileText(elf64, std::string("\x7f"
                                   "ELF\x02\x01\x01",
                                   7));
  WriteFileText(script, "#!/bin/sh\n");
  struct Case {
    const char* emulator;
    std::string program;
    bool emulated;
  } cases[] = {
      {"/bin/echo", elf32, true},   {"/bin/echo", elf64, false},
      {"/bin/echo", script, false}, {"/bin/echo", dir.file("missing"), false},
      {"", elf32, false},           {nullptr, elf32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " under " + (c.emulator ? c.emulator : "(unset)"));
    ScopedEmulator emulator(c.emulator);
    const std::vector<std::string> expected = c.emulated
                                                  ? std::vector<std::string>{c.emulator, c.program, "x"}
                                                  : std::vector<std::string>{c.program, "x"};
    EXPECT_EQ(expected, ProgramCommand({c.program, "x"}));
  }
}

TEST(ProgramCommand, RunProgramAndTheShellFormStartTheEmulator) {
  TempDir dir;
  const std::string elf32 = dir.file("it's elf32");
  WriteFileText(elf32, std::string("\x7f"
                                   "ELF\x01\x01\x01",
                                   7));
  ScopedEmulator emulator("/bin/echo");
  const ChildOutcome run = RunProgram({elf32, "one"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(elf32 + " one\n", run.out);
  // A relative program is found in the folder it runs in, not in the test's own.
  const ChildOutcome relative = RunProgram({"./it's elf32", "two"}, dir.path());
  EXPECT_EQ(0, relative.exitCode);
  EXPECT_EQ("./it's elf32 two\n", relative.out);
  EXPECT_EQ("'/bin/echo' '" + dir.file("it'\\''s elf32") + "' 'a b'", ShellCommand({elf32, "a b"}));
}

}  // namespace

// Children started without waiting end in any order: WaitForAnyChild gives each one's process id
// and outcome once (a failing body exits with 1, a signal is named), then -1 when none is left.
TEST(ChildProcesses, WaitForAnyChildReportsEachChildOnce) {
  TempDir dir;
  const int passes = StartInChild([] {}, dir.file("passes"));
  const int fails = StartInChild([] { ADD_FAILURE() << "in the child"; }, dir.file("fails"));
  const int killed = StartInChild([] { abort(); }, dir.file("killed"));
  ASSERT_GT(passes, 0);
  ASSERT_GT(fails, 0);
  ASSERT_GT(killed, 0);
  std::vector<int> seen;
  for (int n = 0; n < 3; ++n) {
    int pid = 0;
    const ChildOutcome outcome = WaitForAnyChild(&pid);
    seen.push_back(pid);
    if (pid == passes) {
      EXPECT_EQ(0, outcome.exitCode);
    } else if (pid == fails) {
      EXPECT_EQ(1, outcome.exitCode);
    } else if (pid == killed) {
      EXPECT_EQ(SIGABRT, outcome.signal);
    }
  }
  std::sort(seen.begin(), seen.end());
  std::vector<int> started = {passes, fails, killed};
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, seen);
  int none = 0;
  WaitForAnyChild(&none);
  EXPECT_EQ(-1, none);
}
