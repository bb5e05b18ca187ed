// Fuzz entry for the settings files: the image library's INI reader ("Pixtrel.ini"), its product
// settings and its reader of the driver configuration, and the driver's own "Debug.conf" readers
// (the log's settings and the configuration-key reader), each from a file written with the input.
//   byte 0       the reader: 0 ReadIniFile, 1 ReadScannerSettings, 2 ReadDebugConf,
//                3 DbgReadConfigValue, 4 the log's settings (InitializeDbgFrom), 5 ReadFdLine
//   byte 1       the value type (ReadIniFile and ReadScannerSettings: even 'i', odd 's';
//                ReadDebugConf: 'd', 'u' or 's' by the byte modulo 3), and for ReadFdLine the
//                read buffer's size
//   byte 2       the text value's capacity in bytes (0 too), and ReadFdLine's line size
//   then         the section (product, for ReadScannerSettings) and the key, each ending at a
//                zero byte (at most 64 bytes; missing: empty)
//   the rest     the file
// Text values go into a heap block of exactly the capacity, so that a write past it is caught.
// The log's settings may name a save folder only inside the fuzzers' folder, "/tmp/zelk-fuzz-settings".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BuildProfile.h"
#include "Public.h"
#include "dbg.h"

// No build's profile: the log is opened from the file given, never from a build's own path.
const ZelkBuildProfile* gpBuildProfile = nullptr;

namespace {

constexpr size_t kHeaderSize = 3;
constexpr size_t kMaxWord = 64;

enum Reader { kIni, kScannerSettings, kDebugConf, kDriverKey, kDriverLog, kFdLines, kReaders };

// The folder every fuzzing process works under; save folders of the log's settings must lie in it.
constexpr char kRoot[] = "/tmp/zelk-fuzz-settings";

// This process's own folder in it, made once.
const std::string& Folder() {
  static const std::string folder = [] {
    mkdir(kRoot, 0700);
    const std::string own = std::string(kRoot) + "/" + std::to_string(getpid());
    mkdir(own.c_str(), 0700);
    return own;
  }();
  return folder;
}

// The next word of the input: up to a zero byte, at most kMaxWord bytes.
std::string TakeWord(const uint8_t** data, size_t* size) {
  std::string word;
  while (*size && **data && word.size() < kMaxWord) {
    word += static_cast<char>(**data);
    ++*data, --*size;
  }
  if (*size && **data == 0) ++*data, --*size;
  return word;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool whole = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && whole;
}

// A save folder outside the fuzzers' folder (or climbing out of it) becomes a key no reader knows.
std::vector<uint8_t> KeepSavePathInside(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string key = "SavePath";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t value = at + key.size();
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    const size_t end = text.find_first_of("\r\n", value);
    const std::string path = text.substr(value, end == std::string::npos ? std::string::npos : end - value);
    const std::string root = std::string(kRoot) + "/";
    if (path.compare(0, root.size(), root) != 0 || path.find("..") != std::string::npos) text[at] = 'X';
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

void ReadLines(const std::string& path, uint8_t bufferSize, uint8_t lineSize) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> readBuf(bufferSize + 1u), line(lineSize + 1u);
  readBuf[0] = '\0';
  int32_t pos = 0;
  for (int lines = 0; lines < 100000; ++lines) {
    const int32_t n = ReadFdLine(fd, line.data(), static_cast<int32_t>(line.size()), readBuf.data(),
                                 static_cast<int32_t>(readBuf.size()), &pos);
    if (n < 0) break;
    // The piece fits its buffer with its terminating zero (a zero byte of the file may end it early).
    if (static_cast<size_t>(n) >= line.size() || line[static_cast<size_t>(n)] != '\0') abort();
  }
  close(fd);
}

void ReadDriverLogSettings(const std::string& path) {
  const std::string defaultSave = Folder() + "/log";
  InitializeDbgFrom(path.c_str(), defaultSave.c_str());
  // The save folder ends with '/' and fits the log file's name.
  const size_t n = strnlen(szSavePath, sizeof szSavePath);
  if (n == 0 || n >= sizeof szSavePath || szSavePath[n - 1] != '/') abort();
  if (strnlen(szLogFile, sizeof szLogFile) >= sizeof szLogFile) abort();
  DbgPrintf(1, "settings fuzz: level %u", gdwDebugLevel);
  unlink(szLogFile);
  TerminateDbg();
  gdwDebugLevel = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const int reader = data[0] % kReaders;
  const uint8_t typeByte = data[1], capacity = data[2];
  data += kHeaderSize, size -= kHeaderSize;
  const std::string section = TakeWord(&data, &size), key = TakeWord(&data, &size);
  const std::string path =
      Folder() + (reader == kIni || reader == kScannerSettings ? "/Pixtrel.ini" : "/Debug.conf");
  const std::vector<uint8_t> file =
      reader == kDriverLog ? KeepSavePathInside(data, size) : std::vector<uint8_t>(data, data + size);
  if (!WriteFile(path, file.data(), file.size())) return 0;

  const char iniType = typeByte % 2 ? 's' : 'i';
  const char confType = "dus"[typeByte % 3];
  const bool text = reader == kDebugConf ? confType == 's' : iniType == 's';
  const size_t bytes = text ? capacity : sizeof(int32_t);
  // Exactly the capacity, on the heap (one byte at least, so that a zero capacity has an address).
  char* value = static_cast<char*>(malloc(bytes ? bytes : 1));
  int32_t inOut = static_cast<int32_t>(bytes), result = -1;
  switch (reader) {
    case kIni:
      result = ReadIniFile(path.c_str(), section.c_str(), key.c_str(), value, &inOut, iniType);
      break;
    case kScannerSettings:
      result = ReadScannerSettings(path.c_str(), section.c_str(), key.c_str(), value, &inOut, iniType);
      break;
    case kDebugConf:
      result = ReadDebugConf(key.c_str(), confType, value, static_cast<int32_t>(bytes), path.c_str());
      break;
    case kDriverKey:
      if (DbgReadConfigValue(path.c_str(), key.c_str(), value, bytes) && strnlen(value, bytes) >= bytes)
        abort();
      break;
    case kDriverLog:
      ReadDriverLogSettings(path);
      break;
    case kFdLines:
      ReadLines(path, typeByte, capacity);
      break;
  }
  // A text value that was found ends within its block, its length as given back.
  if (result == 0 && text && strnlen(value, bytes) >= bytes) abort();
  if (result == 0 && text && reader != kDebugConf && static_cast<size_t>(inOut) != strlen(value)) abort();
  free(value);
  unlink(path.c_str());
  return 0;
}
