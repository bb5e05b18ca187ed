// Child-process helpers for tests that need fresh process state or run a program.
#pragma once

#include <functional>
#include <string>
#include <vector>

// How a child ended: its exit code, or the signal that killed it, and what it printed.
struct ChildOutcome {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;
  std::string out;  // standard output (RunProgram only)
};

// Runs body in a forked child process. The child exits with 0 when body returns without a test
// failure, 1 after a failure and 2 when body throws; gtest prints the child's failures itself.
ChildOutcome RunInChild(const std::function<void()>& body);

// Starts body in a forked child process whose standard output and error go to `outputFile`, and
// returns its process id at once (-1 when it cannot fork); WaitForChild collects its outcome, with
// the child's exit code as RunInChild gives it.
int StartInChild(const std::function<void()>& body, const std::string& outputFile);
ChildOutcome WaitForChild(int pid);
// Waits for whichever child of the process ends first; its process id in `pid` (-1 when none is
// left).
ChildOutcome WaitForAnyChild(int* pid);

// Runs argv[0] with its arguments in folder cwd (empty: the current one) and collects its
// standard output. env entries "NAME=value" are set in the child, "NAME=" entries cleared.
ChildOutcome RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                        const std::vector<std::string>& env = {});

// The emulator that runs the i386 tree's programs where the kernel does not (the environment's
// ZELK_I386_EMULATOR, which the i386 tree sets for its tests; empty on a native run).
std::string I386Emulator();

// argv with the emulator put before a program that is a 32-bit ELF file, when an emulator is set;
// else argv unchanged. RunProgram starts every program this way; a test that hands a program to
// a shell builds its command line with it. A relative program path is looked up from cwd, the folder
// the program will run in (empty: the current one).
std::vector<std::string> ProgramCommand(const std::vector<std::string>& argv, const std::string& cwd = "");

// ProgramCommand's words, each quoted for /bin/sh, joined by spaces.
std::string ShellCommand(const std::vector<std::string>& argv);

// Expects body, run in a fresh child process, to finish without failure.
#define EXPECT_IN_CHILD(...)                                                                 \
  do {                                                                                       \
    ChildOutcome zelkChildOutcome_ = RunInChild(__VA_ARGS__);                                \
    EXPECT_EQ(0, zelkChildOutcome_.exitCode) << "child signal " << zelkChildOutcome_.signal; \
  } while (0)
