// Child-process helpers for tests that need fresh process state or run a program.
#include "ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A wait status holds either an exit or a signal, so at most one field is filled: exit code 1
// gives exitCode 1 and signal 0, while abort() leaves exitCode at -1 and sets signal to SIGABRT.
ChildOutcome OutcomeOf(int status) {
  ChildOutcome outcome;
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

// Retries when a signal interrupts the wait. Other errors, such as a child that was already
// collected, give the default outcome: exitCode -1, signal 0.
ChildOutcome WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ChildOutcome();
  }
  return OutcomeOf(status);
}

// Splits at the first '=', so "A=b=c" sets A to "b=c"; an entry without '=' is skipped. It changes
// the calling process, so it runs only after the fork.
void ApplyEnvironment(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
}

// A 32-bit ELF file: the magic and ELFCLASS32 in its fifth byte.
bool IsElf32(const std::string& path) {
  unsigned char ident[5] = {};
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool whole = fread(ident, 1, sizeof ident, f) == sizeof ident;
  fclose(f);
  // A file shorter than five bytes is no match. The magic is split in two literals because E is a
  // hex digit and would otherwise join the \x7f escape.
  return whole &&
         memcmp(ident,
                "\x7f"
                "ELF",
                4) == 0 &&
         ident[4] == 1;
}

}  // namespace

std::string I386Emulator() {
  const char* emulator = getenv("ZELK_I386_EMULATOR");
  return emulator ? emulator : "";
}

std::vector<std::string> ProgramCommand(const std::vector<std::string>& argv, const std::string& cwd) {
  const std::string emulator = I386Emulator();
  if (argv.empty() || emulator.empty()) return argv;
  const std::string& program = argv[0];
  // The child changes to cwd before it executes, so the file is examined from there: "./a" with
  // cwd "/t" is opened as "/t/./a", while the command keeps "./a".
  const bool relative = !cwd.empty() && !program.empty() && program[0] != '/';
  if (!IsElf32(relative ? cwd + "/" + program : program)) return argv;
  std::vector<std::string> command = {emulator};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::string ShellCommand(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : ProgramCommand(argv)) {
    if (!line.empty()) line += ' ';
    line += '\'';
    // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'.
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

namespace {

// In the child: runs body and exits with 0, 1 after a test failure, or 2 when body throws.
[[noreturn]] void RunBodyAndExit(const std::function<void()>& body) {
  int code = 0;
  try {
    body();
    // The child has a copy of the test's state, so a failure recorded before the fork also gives
    // 1.
    code = ::testing::Test::HasFailure() ? 1 : 0;
  } catch (...) {
    code = 2;
  }
  // _exit does not flush stdio, so buffered output would be lost without these calls.
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

}  // namespace

ChildOutcome RunInChild(const std::function<void()>& body) {
  // Text still buffered at the fork would be copied into the child and printed twice.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return ChildOutcome();
  if (pid == 0) RunBodyAndExit(body);
  return WaitFor(pid);
}

int StartInChild(const std::function<void()>& body, const std::string& outputFile) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  // Both the parent and a failed fork (-1) leave here; only the child goes on.
  if (pid != 0) return pid;
  const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  RunBodyAndExit(body);
}

// waitpid takes 0 and negative ids as groups or any child, so a failed start must not reach it.
ChildOutcome WaitForChild(int pid) { return pid > 0 ? WaitFor(pid) : ChildOutcome(); }

ChildOutcome WaitForAnyChild(int* pid) {
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
  }
  *pid = ended;
  return ended < 0 ? ChildOutcome() : OutcomeOf(status);
}

ChildOutcome RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::vector<std::string>& env) {
  ChildOutcome outcome;
  int fds[2];
  const std::vector<std::string> command = ProgramCommand(argv, cwd);
  if (command.empty() || pipe(fds) != 0) return outcome;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // Exit code 126 means that cwd could not be entered, 127 that execv failed.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    ApplyEnvironment(env);
    std::vector<char*> args;
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent holds a write end, read would never report end of file.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  // The pipe is drained before the wait, since a child blocked on a full pipe would never end.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) outcome.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  ChildOutcome ended = WaitFor(pid);
  ended.out = outcome.out;
  return ended;
}
