// The library's shared services: log, timer and debug dumps; allocator and array helpers; INI
// reader, library folder and product settings; pixel-format converters; image rotation.
#include "Public.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "Interface.h"
#include "tiff.h"

// ======================================================================================
// Log, timer and debug dumps
// ======================================================================================

namespace {

// Used when a caller passes a null or empty log name, so such messages collect in one file of the
// debug folder.
constexpr char kDefaultLogName[] = "DebugLog.Log";
constexpr off_t kLogRestartSize = 268435456;  // 256 MiB: a larger log is emptied at first use
// JoinDebugPath refuses a path that does not fit, so an overlong folder plus name drops the
// message instead of writing to a file with a cut name.
constexpr size_t kLogPathSize = 600;
constexpr size_t kDataPathSize = 280;

// The log names in the order of first use, and the name used last. Hosts call the library from
// several threads at once: gLogLock guards the table and keeps each message whole in its file.
std::mutex gLogLock;
// Each row has room for the longest accepted name and its NUL; LogMessage turns longer names away
// first, so two names cannot become equal by being cut.
char gLogNames[kPXMaxLogNames][kPXMaxLogNameLength + 1];
int gLogNameCount = 0;
// Index into gLogNames, or -1 until the first name has been registered.
int gLastLogName = -1;
// The answer of the latest RegisterLogName call. LogMessage reads it under the same lock, before
// another thread can change it.
bool gLogContinuation = false;

// The low 28 bits are compared as a number, so nDebugLevel 5 lets levels 0 to 5 through. A more
// detailed message still passes when both words carry the category flag.
bool MessagePasses(uint32_t level) {
  if ((nDebugLevel & 0x0FFFFFFFu) >= (level & 0x0FFFFFFFu)) return true;
  return (nDebugLevel & kPXLogCategory) && (level & kPXLogCategory);
}

// Finds name (the last one first, then the whole table) or appends it. False when the table is
// full; gLogContinuation tells whether the name was there already.
bool RegisterLogName(const char* name) {
  // Runs of messages mostly go to one log, so testing the last name first avoids scanning the
  // table.
  if (gLastLogName >= 0 && strcmp(gLogNames[gLastLogName], name) == 0) {
    gLogContinuation = true;
    return true;
  }
  for (int i = 0; i < gLogNameCount; ++i) {
    if (strcmp(gLogNames[i], name) == 0) {
      gLastLogName = i;
      gLogContinuation = true;
      return true;
    }
  }
  // A full table refuses only new names; logs already registered keep working.
  if (gLogNameCount >= kPXMaxLogNames) return false;
  snprintf(gLogNames[gLogNameCount], sizeof gLogNames[0], "%s", name);
  // The new entry's index is the count before it is raised.
  gLastLogName = gLogNameCount++;
  gLogContinuation = false;
  return true;
}

// folder + '/' (when the folder is not empty) + name; false when it does not fit.
bool JoinDebugPath(char* out, size_t size, const char* name, bool slashAfterSlash) {
  size_t n = strlen(strDebugFolder);
  // With slashAfterSlash, folder "/tmp/" and name "a" give "/tmp//a", otherwise "/tmp/a"; both
  // name the same file. An empty folder leaves the name relative to the working directory.
  bool slash = n > 0 && (slashAfterSlash || strDebugFolder[n - 1] != '/');
  // snprintf returns the length the whole text would need, so a result equal to size already means
  // that the end was cut off.
  int written = snprintf(out, size, "%s%s%s", strDebugFolder, slash ? "/" : "", name);
  return written >= 0 && static_cast<size_t>(written) < size;
}

// Files in the debug folder are never reached through a symbolic link and are private.
FILE* OpenPrivateFile(const char* path, int flags, const char* mode) {
  // O_CLOEXEC keeps the descriptor out of programs the host starts, and O_NOCTTY keeps a terminal
  // device from becoming the process's controlling terminal. Callers add O_APPEND or O_TRUNC
  // through flags.
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | flags, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  // fdopen takes the descriptor over only when it succeeds; after a failure it must be closed here
  // or it leaks.
  if (!f) close(fd);
  return f;
}

// Opens the log for appending; at a name's first use a log above 256 MiB is emptied first and
// the start-time header is written.
FILE* OpenLogFile(const char* path, bool firstUse) {
  FILE* f = OpenPrivateFile(path, O_APPEND, "a");
  if (!f || !firstUse) return f;
  struct stat st;
  // The size is looked at once per name and process, so a log may grow past the limit during a run
  // and is emptied at the next process's first message. A log of exactly 256 MiB is kept.
  if (fstat(fileno(f), &st) == 0 && st.st_size > kLogRestartSize) {
    fclose(f);
    // Reopening with O_TRUNC empties the file, while O_APPEND keeps later writes at its end.
    f = OpenPrivateFile(path, O_APPEND | O_TRUNC, "a");
    if (!f) return nullptr;
    fputs("Delete the previous log data.\n", f);
  }
  time_t now = time(nullptr);
  struct tm local;
  // The fallback when the local time cannot be had. asctime_r's text also ends in a newline, so
  // the header is followed by a blank line in both cases.
  char stamp[64] = "\n";
  if (localtime_r(&now, &local)) asctime_r(&local, stamp);
  fprintf(f, "\nStart time:\t%s\n", stamp);
  return f;
}

// Image dumps need their own flag in nDebugLevel as well as a high enough level, and here only the
// low 16 bits count as the level.
bool DumpGatePasses(uint32_t level) {
  return (nDebugLevel & kPXDebugImageBit) && (nDebugLevel & 0xFFFFu) >= (level & 0xFFFFu);
}

// The kinds use the same numbers as ScanMode: 1 BW, 2 gray, 4 RGB. They select the bits per pixel
// and samples per pixel for the TIFF writer; another kind writes nothing.
void WriteDumpImage(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine, int32_t kind,
                    int32_t xRes, int32_t yRes, const char* name) {
  if (!name || name[0] == '\0') return;
  char path[kLogPathSize];
  if (!JoinDebugPath(path, sizeof path, name, false)) return;
  switch (kind) {
    case 1:
      tiffWriteImage(data, width, height, bytesPerLine, 1, 1, xRes, yRes, path);
      break;
    case 2:
      tiffWriteImage(data, width, height, bytesPerLine, 8, 1, xRes, yRes, path);
      break;
    case 4:
      tiffWriteImage(data, width, height, bytesPerLine, 24, 3, xRes, yRes, path);
      break;
    default:
      break;
  }
}

}  // namespace

// The tests that need no shared state come first, so a filtered message costs neither the lock nor
// a file access. From the name lookup to fclose the lock is held, which keeps the prefix and text
// of one message together. Opening and closing the file for each message hands its text to the
// system before the call returns.
void LogMessage(uint32_t level, const char* logName, const char* prefix, const char* format, ...) {
  if (nDebugLevel == 0 || !format) return;
  const char* name = (logName && logName[0]) ? logName : kDefaultLogName;
  // strnlen stops one character past the limit, so an overlong name is recognised without reading
  // all of it.
  if (strnlen(name, kPXMaxLogNameLength + 1) > kPXMaxLogNameLength) return;
  if (!MessagePasses(level)) return;
  char path[kLogPathSize];
  if (!JoinDebugPath(path, sizeof path, name, true)) return;
  std::lock_guard<std::mutex> hold(gLogLock);
  if (!RegisterLogName(name)) return;
  // Only a name that is new to this process gets the size check and the start-time header.
  FILE* f = OpenLogFile(path, !gLogContinuation);
  if (!f) return;
  // The prefix is indentation: it is written as it stands.
  if (prefix) fputs(prefix, f);
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fclose(f);
}

// With logging off the caller's variable is left untouched, so a time read this way means
// something only while nDebugLevel is not 0.
void GetTimeMs(int32_t* pMs) {
  if (nDebugLevel == 0 || !pMs) return;
  struct timespec ts;
  // The monotonic clock does not jump when the system time is set, so differences between two
  // readings stay meaningful.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    *pMs = 0;
    return;
  }
  // 12 s and 345678901 ns give 12345. Only the low 32 bits are stored, which wrap after about 49.7
  // days; a difference taken in unsigned arithmetic survives one wrap.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  *pMs = static_cast<int32_t>(static_cast<uint32_t>(ms));
}

// Expects the image as one block with rows bytesPerLine apart; DumpDebugImage2D serves images held
// as a table of row pointers.
void DumpDebugImage(uint32_t level, const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine,
                    int32_t kind, int32_t xRes, int32_t yRes, const char* name) {
  if (width <= 0 || height <= 0 || bytesPerLine <= 0 || !data || !DumpGatePasses(level)) return;
  WriteDumpImage(data, width, height, bytesPerLine, kind, xRes, yRes, name);
}

// The rows may lie anywhere in memory, but WriteDumpImage needs one block, so they are first
// copied together. The copy is made only once the gate has passed, so a switched-off dump costs no
// memory.
void DumpDebugImage2D(uint32_t level, const uint8_t* const* rows, int32_t width, int32_t height,
                      int32_t rowBytes, int32_t kind, int32_t xRes, int32_t yRes, const char* name) {
  if (width <= 0 || height <= 0 || rowBytes <= 0 || !rows || !DumpGatePasses(level)) return;
  // Multiplied in 64 bits because the product can exceed the allocator's 32-bit size: 70000 rows
  // of 70000 bytes make 4900000000, which is refused.
  uint64_t total = static_cast<uint64_t>(height) * static_cast<uint64_t>(rowBytes);
  if (total > UINT32_MAX) return;
  uint8_t* block = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(total), 0));
  if (!block) return;
  bool complete = true;
  // The first null row ends the copying, and then nothing is written, so a dump on disk does not
  // contain missing rows as black areas.
  for (int32_t y = 0; y < height && complete; ++y) {
    if (rows[y])
      memcpy(block + static_cast<size_t>(y) * rowBytes, rows[y], rowBytes);
    else
      complete = false;
  }
  if (complete) WriteDumpImage(block, width, height, rowBytes, kind, xRes, yRes, name);
  FreeMemory(block);
}

// Writes the bytes as they are, replacing an earlier file of that name. The level is compared
// unmasked here, unlike in MessagePasses, so a level with one of its top four bits set does not
// pass.
void DumpDebugData(uint32_t level, const void* data, uint32_t size, const char* name) {
  if (nDebugLevel == 0 || !name || name[0] == '\0' || !data || size == 0) return;
  if (!(nDebugLevel & kPXDebugImageBit) || (nDebugLevel & 0x0FFFFFFFu) < level) return;
  char path[kDataPathSize];
  if (!JoinDebugPath(path, sizeof path, name, true)) return;
  FILE* f = OpenPrivateFile(path, O_TRUNC, "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

// The page number is kept to four digits: prefix "crop", page 12345 and role "in" give
// "crop_2345_in", the same name as for page 2345.
void PXDumpName(char* out, size_t size, const char* prefix, uint32_t page, const char* role) {
  snprintf(out, size, "%s_%04u_%s", prefix, page % 10000u, role);
}

// Only '*' is special; '?' stands for itself and case matters. For "abcbd" against "a*bd", the '*'
// first takes nothing, "bd" fails at "bc", the '*' grows to "bc" and the rest then matches.
int32_t MatchWildcard(const char* text, const char* pattern) {
  if (!text || !pattern) return 0;
  // Greedy match with one backtrack point: the last '*' seen.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      // The '*' starts out matching nothing; resume remembers where its match ends so that it can
      // be lengthened later.
      star = pattern++;
      resume = text;
    } else if (*pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      // After a mismatch the last '*' takes one more character and the pattern restarts behind it.
      // Earlier stars need no retry, because the latest one can absorb whatever they could have
      // taken.
      pattern = star + 1;
      text = ++resume;
    } else {
      // Without a '*' seen so far there is nothing to lengthen, so the first mismatch decides.
      return 0;
    }
  }
  while (*pattern == '*') ++pattern;
  // The text is used up; the match holds only if nothing but stars was left in the pattern.
  return *pattern == '\0' ? 1 : 0;
}

namespace {

// Splits name at its first '.' into base and extension (empty without a '.').
void SplitAtFirstDot(const char* name, char* base, char* ext, size_t size) {
  // "page.tar.gz" splits into "page" and "tar.gz". MatchFileName has limited the input to less
  // than the buffer size, so neither copy is cut.
  const char* dot = strchr(name, '.');
  size_t n = dot ? static_cast<size_t>(dot - name) : strlen(name);
  snprintf(base, size, "%.*s", static_cast<int>(n), name);
  snprintf(ext, size, "%s", dot ? dot + 1 : "");
}

// Days between two dates, counting a year as 360 days and a month as 30.
int32_t AgeInDays(const struct tm& now, const struct tm& then) {
  // 31 January to 1 March gives 2 x 30 - 30 = 30 days, and 31 December to 1 January gives 360 -
  // 330 - 30 = 0. Limits given in days are therefore approximate.
  return (now.tm_year - then.tm_year) * 360 + (now.tm_mon - then.tm_mon) * 30 + (now.tm_mday - then.tm_mday);
}

}  // namespace

// Base and extension are matched separately, so a '*' does not reach across the first dot:
// "log*.txt" accepts "log1.txt", but "*" alone does not, because its extension is empty.
int32_t MatchFileName(const char* name, const char* pattern) {
  if (!name || !pattern) return 0;
  constexpr size_t kSize = 1024;
  if (strlen(name) >= kSize || strlen(pattern) >= kSize) return 0;
  char nameBase[kSize], nameExt[kSize], patBase[kSize], patExt[kSize];
  SplitAtFirstDot(name, nameBase, nameExt, kSize);
  SplitAtFirstDot(pattern, patBase, patExt, kSize);
  return MatchWildcard(nameBase, patBase) && MatchWildcard(nameExt, patExt) ? 1 : 0;
}

// Works on the regular files directly in folder and does not enter subfolders. Returns the number
// removed, 0 also when the folder cannot be opened, and -1 for unusable arguments. folderLength is
// taken from the caller and serves only for the length check.
int32_t DeleteOldFiles(const char* folder, uint32_t folderLength, const char* pattern, int32_t days) {
  if (!folder || !pattern) return -1;
  if (folderLength > 1000) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Length of filename is too long.\n", PX_WHERE);
    return -1;
  }
  int dirFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  // On success the directory stream owns dirFd: closedir closes it, while fstatat and unlinkat may
  // use it until then. Only after a failure is it closed by hand.
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return 0;
  }
  time_t nowTime = time(nullptr);
  struct tm now;
  localtime_r(&nowTime, &now);
  int32_t removed = 0;
  while (struct dirent* entry = readdir(dir)) {
    struct stat st;
    if (!MatchFileName(entry->d_name, pattern)) continue;
    // Looking at the entry itself and not at a link's target means that symbolic links are skipped
    // along with folders and devices.
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    struct tm then;
    // Age comes from the last modification. A file exactly days old is removed, and days of 0
    // takes in files modified today.
    if (!localtime_r(&st.st_mtime, &then) || AgeInDays(now, then) < days) continue;
    // Deleting relative to dirFd acts in the folder that was opened, even if its path has been
    // renamed meanwhile. A file that cannot be removed is just not counted.
    if (unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

// ======================================================================================
// Allocator and array helpers
// ======================================================================================

namespace {

// The four hooks are used together: with none set the process heap serves, with all four the
// host's allocator, and with a partial set AllocMemory refuses.
PXAllocHook gAllocHook = nullptr;
PXFreeHook gFreeHook = nullptr;
PXReallocHook gReallocHook = nullptr;
PXUsableSizeHook gSizeHook = nullptr;

int InstalledHookCount() {
  return (gAllocHook != nullptr) + (gFreeHook != nullptr) + (gReallocHook != nullptr) +
         (gSizeHook != nullptr);
}

// Clears the requested size, not the block's full capacity. A null block passes through, so
// callers can hand over an allocation result unchecked.
void* ZeroIfAsked(void* p, uint32_t size, uint16_t flags) {
  if (p && (flags & kPXAllocZero)) memset(p, 0, size);
  return p;
}

// The process heap behind AllocMemory (without hooks) and SysAllocMemory.
void* HeapAllocMemory(void* p, uint32_t size, uint16_t flags) {
  // calloc delivers cleared memory, so this path needs no separate memset.
  if (!p) return (flags & kPXAllocZero) ? calloc(size, 1) : malloc(size);
  // A block that is already big enough is kept and not shrunk, so a buffer passed in again and
  // again settles at its largest size. p must come from the process heap.
  if (malloc_usable_size(p) < size) {
    void* grown = realloc(p, size);
    // A failed realloc leaves the old block valid and still the caller's, which is why p is
    // replaced only afterwards.
    if (!grown) return nullptr;
    p = grown;
  }
  // With kPXAllocZero the old content goes as well, also when the block was merely reused; without
  // the flag it is preserved.
  return ZeroIfAsked(p, size, flags);
}

// The test seam of SysAllocMemory and SysFreeMemory (SetSysAllocSeam); null when none is set.
std::atomic<PXSysAllocGate> gSysAllocGate{nullptr};
// Told of each non-null pointer that SysFreeMemory is about to free.
std::atomic<PXSysFreeWatch> gSysFreeWatch{nullptr};

// Mirrors HeapAllocMemory with the host's functions: allocate for null, keep a block that is large
// enough, grow a smaller one. Its caller has checked that all four hooks are set.
void* HookAllocMemory(void* p, uint32_t size, uint16_t flags) {
  if (!p) return ZeroIfAsked(gAllocHook(size), size, flags);
  if (gSizeHook(p) < size) p = gReallocHook(p, size);
  return ZeroIfAsked(p, size, flags);
}

// rows x sizeof(void*) for the table (rounded up to the element's alignment) + rows x cols
// elements, or 0 when that does not fit the allocator's 32-bit size.
uint32_t Array2DSize(uint32_t rows, uint32_t cols, size_t elementSize, size_t* pTableBytes) {
  // Row pointers take 4 or 8 bytes depending on the build, so three rows need 12 or 24 bytes.
  uint64_t table = static_cast<uint64_t>(rows) * sizeof(void*);
  // Rounding up lets the elements start at a multiple of their own size. For doubles in a 32-bit
  // build, three rows give 12 table bytes, rounded to 16.
  table = (table + elementSize - 1) / elementSize * elementSize;
  uint64_t total = table + static_cast<uint64_t>(rows) * cols * elementSize;
  *pTableBytes = static_cast<size_t>(table);
  // The callers read 0 together with a non-zero row count as "too large".
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

// Returns 1 with a cleared array, or 0 with *pp left as it was. The block comes from AllocMemory,
// so it is released with FreeMemory.
template <typename T>
int32_t AllocArray1D(uint32_t n, T** pp) {
  if (!pp) return 0;
  uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
  if (bytes > UINT32_MAX) return 0;
  void* block = AllocMemory(nullptr, static_cast<uint32_t>(bytes), kPXAllocZero);
  if (!block) return 0;
  *pp = static_cast<T*>(block);
  return 1;
}

// Table and elements share one block, so a single FreeMemory on the returned table releases both;
// freeing a row by itself would pass a pointer from inside the block.
template <typename T>
int32_t AllocArray2D(uint32_t rows, uint32_t cols, T*** ppp) {
  if (!ppp) return 0;
  size_t tableBytes = 0;
  uint32_t size = Array2DSize(rows, cols, sizeof(T), &tableBytes);
  // Without rows a size of 0 is genuine; with rows it is Array2DSize's sign that the block would
  // not fit 32 bits.
  if (size == 0 && rows != 0) return 0;
  uint8_t* block = static_cast<uint8_t*>(AllocMemory(nullptr, size, kPXAllocZero));
  if (!block) return 0;
  T** table = reinterpret_cast<T**>(block);
  T* elements = reinterpret_cast<T*>(block + tableBytes);
  // The rows follow each other without gaps, so table[0] also addresses the whole array. For 2 x 3
  // int32 values in a 64-bit build, the rows start at bytes 16 and 28.
  for (uint32_t i = 0; i < rows; ++i) table[i] = elements + static_cast<size_t>(i) * cols;
  *ppp = table;
  return 1;
}

// A table of rows pointers into image, each elementSize x stride apart; the image must hold the
// rows asked for. Checks before it allocates.
template <typename T>
int32_t RowPointers(T* image, uint32_t height, uint32_t stride, T*** ppTable, uint32_t rows,
                    uint32_t rowLength, uint32_t firstRow, uint32_t first) {
  if (!image || !ppTable) return 0;
  if (static_cast<uint64_t>(height) * stride < static_cast<uint64_t>(rows) * rowLength) return 0;
  uint64_t bytes = static_cast<uint64_t>(rows) * sizeof(T*);
  if (bytes > UINT32_MAX) return 0;
  // Only the table is allocated. The rows stay inside the caller's image, which must outlive the
  // table and is not released with it.
  T** table = static_cast<T**>(AllocMemory(nullptr, static_cast<uint32_t>(bytes), kPXAllocZero));
  if (!table) return 0;
  // Offsets count elements of T: with stride 100, firstRow 2 and first 5, the rows begin at
  // elements 205, 305 and so on.
  for (uint32_t k = 0; k < rows; ++k) table[k] = image + (static_cast<size_t>(firstRow) + k) * stride + first;
  *ppTable = table;
  return 1;
}

}  // namespace

// Bypasses the host's hooks, so its blocks belong to SysFreeMemory and not to FreeMemory. A gate
// that returns false makes the call fail like exhausted memory.
void* SysAllocMemory(void* p, uint32_t size, uint16_t flags) {
  const PXSysAllocGate gate = gSysAllocGate.load(std::memory_order_acquire);
  if (gate && !gate(p, size)) return nullptr;
  return HeapAllocMemory(p, size, flags);
}

// A null p asks for a new block; otherwise p is reused or grown, and the caller must continue with
// the returned pointer. After a null result on the process heap the old block still exists.
void* AllocMemory(void* p, uint32_t size, uint16_t flags) {
  int hooks = InstalledHookCount();
  if (hooks == 0) return HeapAllocMemory(p, size, flags);
  // With a partial set, a block might come from one allocator and be grown or freed by another, so
  // nothing is handed out.
  if (hooks != 4) return nullptr;
  return HookAllocMemory(p, size, flags);
}

int32_t SysFreeMemory(void* p) {
  if (!p) return 0;
  const PXSysFreeWatch watch = gSysFreeWatch.load(std::memory_order_acquire);
  // The watch runs before free, while the block is still allocated.
  if (watch) watch(p);
  free(p);
  return 0;
}

// Passing null for either function switches that half of the seam off.
void SetSysAllocSeam(PXSysAllocGate gate, PXSysFreeWatch watch) {
  // The release store pairs with the acquire load in SysAllocMemory, so data prepared before this
  // call is visible to a gate run by another thread.
  gSysAllocGate.store(gate, std::memory_order_release);
  gSysFreeWatch.store(watch, std::memory_order_release);
}

// Counterpart of AllocMemory, choosing the allocator by the same hook count. Null is accepted, and
// hosts also use it for blocks the library hands them, such as barcode texts.
ZELK_EXPORT int32_t FreeMemory(void* p) {
  int hooks = InstalledHookCount();
  if (hooks == 0)
    free(p);
  else if (hooks == 4 && p)
    gFreeHook(p);
  return 0;
}

// Returns 1 only for a complete set. Four nulls go back to the process heap, although the result
// is then 0.
int32_t SetAllocFunctions(PXAllocHook allocHook, PXFreeHook freeHook, PXReallocHook reallocHook,
                          PXUsableSizeHook sizeHook) {
  // Only a warning: the hooks are replaced all the same. Blocks obtained before the change would
  // afterwards be freed by the other allocator, hence the advice on when to call.
  if (GetInitializeCount() > 0)
    LogMessage(kPXLogEntry, "", "",
               "[%s:%d] %s Warning!!Should be called before InitializeLib() and after TerminateLib().\n",
               PX_WHERE);
  gAllocHook = allocHook;
  gFreeHook = freeHook;
  gReallocHook = reallocHook;
  gSizeHook = sizeHook;
  return InstalledHookCount() == 4 ? 1 : 0;
}

// The array helpers below fix the element type for AllocArray1D and AllocArray2D; sizes count
// elements, and the result is 1 or 0, not an ERR_ code.
int32_t AllocByteArray(uint32_t n, uint8_t** pp) { return AllocArray1D(n, pp); }
int32_t AllocShortArray(uint32_t n, int16_t** pp) { return AllocArray1D(n, pp); }
int32_t AllocIntArray(uint32_t n, int32_t** pp) { return AllocArray1D(n, pp); }
int32_t AllocDoubleArray(uint32_t n, double** pp) { return AllocArray1D(n, pp); }
int32_t AllocByteArray2D(uint32_t rows, uint32_t cols, uint8_t*** ppp) {
  return AllocArray2D(rows, cols, ppp);
}
int32_t AllocIntArray2D(uint32_t rows, uint32_t cols, int32_t*** ppp) {
  return AllocArray2D(rows, cols, ppp);
}
int32_t AllocDoubleArray2D(uint32_t rows, uint32_t cols, double*** ppp) {
  return AllocArray2D(rows, cols, ppp);
}

// For byte images, so stride, rowBytes and firstByte are all bytes. The pixel size is ignored; a
// caller who wants to start at pixel 10 of a 24-bit row passes 30 as firstByte.
int32_t MakeRowPointers(uint8_t* image, uint32_t height, uint32_t stride, uint8_t*** ppTable, uint32_t rows,
                        uint32_t rowBytes, uint32_t /*bytesPerPixel*/, uint32_t firstRow,
                        uint32_t firstByte) {
  return RowPointers(image, height, stride, ppTable, rows, rowBytes, firstRow, firstByte);
}

// Here stride, cols and firstCol count 32-bit values, not bytes.
int32_t MakeRowPointers32(int32_t* image, uint32_t height, uint32_t stride, int32_t*** ppTable, uint32_t rows,
                          uint32_t cols, uint32_t firstRow, uint32_t firstCol) {
  return RowPointers(image, height, stride, ppTable, rows, cols, firstRow, firstCol);
}

// As with the 32-bit variant, distances count elements, in this case doubles.
int32_t MakeRowPointers64(double* image, uint32_t height, uint32_t stride, double*** ppTable, uint32_t rows,
                          uint32_t cols, uint32_t firstRow, uint32_t firstCol) {
  return RowPointers(image, height, stride, ppTable, rows, cols, firstRow, firstCol);
}

// Answers for functions that this platform does not offer: the status word carries the refusal,
// while the return value stays 0. Both outputs are optional, and the text is cut to size.
int32_t ReportUnsupportedPlatform(int32_t* pStatus, char* msg, int32_t size) {
  if (pStatus) *pStatus = SS_NOTSUPPORT;
  if (msg && size > 0) snprintf(msg, size, "%s", "This code does not support this not Windows OS.");
  return 0;
}

// ======================================================================================
// INI reader, library folder and product settings
// ======================================================================================

namespace {

constexpr int kIniLineSize = 260;  // lines of at most 259 characters; longer ones come in pieces
// LookUpLibraryDir ignores a folder that does not fit here with its NUL.
constexpr int32_t kLibraryDirSize = 512;

// Filled at the first successful lookup and reused from then on; the stored folder ends in '/'.
char gLibraryDir[kLibraryDirSize] = "";
// 0 means that no folder is known yet, so GetLibraryDir tries again at its next call.
int32_t gLibraryDirLength = 0;

void StripNewline(char* line) {
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
}

// The brackets must be the first and last characters, so a line with a blank after ']' counts as
// an ordinary line.
bool IsSectionHeader(const char* line) {
  size_t n = strlen(line);
  return n > 0 && line[0] == '[' && line[n - 1] == ']';
}

// Only as many characters as section has are compared, without regard to case, so "Pix" also
// accepts "[Pixtrel]". The caller has checked the opening bracket that is skipped here.
bool HeaderNames(const char* line, const char* section) {
  return strncasecmp(line + 1, section, strlen(section)) == 0;
}

// The value of a key line: the text after its last '=' (a '=' at the first character does not
// make a key line). Null when the line is no key line or does not start with the key.
const char* KeyLineValue(const char* line, const char* key) {
  // The search starts at the second character, so an empty line has to be ruled out first.
  if (line[0] == '\0' || !strchr(line + 1, '=')) return nullptr;
  // A comparison over the key's length only: key "Size" also takes a line "SizeMax=3".
  if (strncasecmp(line, key, strlen(key)) != 0) return nullptr;
  // The last '=' counts, so "Path=a=b" yields "b".
  return strrchr(line, '=') + 1;
}

// Signs before the first digit ('-' negative, '+' positive, others skipped), then the digits.
bool ParseIniInteger(const char* text, int32_t* pValue) {
  // "-12abc" gives -12, and "x-+7" gives 7 because the sign nearest the digits wins. "0x10" gives
  // 0, since reading stops at the 'x'.
  bool negative = false;
  while (*text && !isdigit(static_cast<unsigned char>(*text))) {
    if (*text == '-') negative = true;
    if (*text == '+') negative = false;
    ++text;
  }
  // A value without a digit is reported as none, which lets the search go on to a later line.
  if (!*text) return false;
  uint32_t value = 0;
  // Unsigned arithmetic makes an overlong number wrap instead of overflowing a signed type.
  while (isdigit(static_cast<unsigned char>(*text)))
    value = value * 10u + static_cast<uint32_t>(*text++ - '0');
  *pValue = static_cast<int32_t>(negative ? 0u - value : value);
  return true;
}

// kNoValue lets SearchIni continue with the next line, kFound ends the search with success, and
// kBadType ends it with ERR_BADVALUE.
enum class IniMatch { kNoValue, kFound, kBadType };

// Converts a matching key line's value into the caller's variable.
IniMatch TakeIniValue(const char* value, void* pValue, int32_t* pSize, char type) {
  // The variable behind pValue must be an int32_t; whatever size came in, 4 is reported back.
  if (type == 'i') {
    if (!ParseIniInteger(value, static_cast<int32_t*>(pValue))) return IniMatch::kNoValue;
    *pSize = 4;
    return IniMatch::kFound;
  }
  // A string buffer of size 0 could not even take the NUL, so it is refused like an unknown type.
  if (type != 's' || *pSize < 1) return IniMatch::kBadType;
  if (value[0] == '\0') return IniMatch::kNoValue;
  // *pSize is the capacity on entry and the text length without NUL on return. With a capacity of
  // 4, "Series" is stored as "Ser" and 3 is reported.
  int32_t n = static_cast<int32_t>(strnlen(value, static_cast<size_t>(*pSize - 1)));
  memcpy(pValue, value, n);
  static_cast<char*>(pValue)[n] = '\0';
  *pSize = n;
  return IniMatch::kFound;
}

// Opens fileName as named, then in the library's folder; null when neither opens.
FILE* OpenIniFile(const char* fileName) {
  // The first attempt resolves a relative name against the working directory, so a file there
  // takes precedence over the one beside the library. The 'e' keeps the descriptor out of started
  // programs.
  FILE* f = fopen(fileName, "re");
  if (f) return f;
  char dir[kIniLineSize] = "";
  int32_t result = ERR_DATAERROR;
  if (GetLibraryDir(sizeof dir, dir) <= 0) {
    LogMessage(0x80000009u, "", "", "[%s:%d] %s Open INI file failed and can't get current path! Out=%d.\n",
               PX_WHERE, result);
    return nullptr;
  }
  char path[kIniLineSize + 1024];
  // GetLibraryDir's text normally ends in '/', but one cut to this buffer may not. It is not empty
  // here, so looking at its last character is in order.
  const char* slash = (dir[strlen(dir) - 1] == '/' || dir[strlen(dir) - 1] == '\\') ? "" : "/";
  snprintf(path, sizeof path, "%s%s%s", dir, slash, fileName);
  f = fopen(path, "re");
  if (!f)
    LogMessage(0x80000009u, "", "", "[%s:%d] %s Open INI file failed! Out=%d, Path=%s.\n", PX_WHERE, result,
               path);
  return f;
}

// Searches the open file for the key; the section (when given) is searched in every header of
// that name.
int32_t SearchIni(FILE* f, const char* section, const char* key, void* pValue, int32_t* pSize, char type,
                  bool* pFound) {
  // Without a section name the whole file is searched, including the lines before its first
  // header.
  bool anySection = !section || section[0] == '\0';
  bool inSection = anySection;
  char line[kIniLineSize];
  while (fgets(line, sizeof line, f)) {
    StripNewline(line);
    if (IsSectionHeader(line)) {
      // Each header decides anew, so a section that appears twice is searched in both places.
      if (!anySection) inSection = HeaderNames(line, section);
      continue;
    }
    if (!inSection) continue;
    const char* value = KeyLineValue(line, key);
    if (!value) continue;
    IniMatch m = TakeIniValue(value, pValue, pSize, type);
    // A wrong type or buffer would fail on any later line too, so the search ends at once.
    if (m == IniMatch::kBadType) return ERR_BADVALUE;
    if (m == IniMatch::kFound) {
      *pFound = true;
      return 0;
    }
  }
  return kPXIniNotFound;
}

// The start of the r-xp mapping line's file path, when the line maps address.
const char* MappingPathFor(const char* line, uintptr_t address) {
  // The executable mapping is the one that holds the library's functions, so a function's address
  // can identify it.
  if (!strstr(line, " r-xp ")) return nullptr;
  // The fields before the path contain no '/', so the first one starts the path.
  const char* path = strchr(line, '/');
  if (!path) return nullptr;
  char* end = nullptr;
  unsigned long long start = strtoull(line, &end, 16);
  if (!end || *end != '-') return nullptr;
  unsigned long long stop = strtoull(end + 1, nullptr, 16);
  // The line gives a half-open range: the address at stop belongs to the next mapping.
  return (address >= start && address < stop) ? path : nullptr;
}

// Finds the library's own mapping in the process's memory map and stores its folder.
bool LookUpLibraryDir() {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The address of a function of this library lies in the library's own code mapping, whatever the
  // file is called.
  const uintptr_t self = reinterpret_cast<uintptr_t>(&GetLibraryDir);
  char line[2048];
  char readBuf[4096];
  // An empty text tells ReadFdLine's buffer that nothing has been read yet.
  readBuf[0] = '\0';
  int32_t pos = 0;
  bool found = false;
  while (ReadFdLine(fd, line, sizeof line, readBuf, sizeof readBuf, &pos) >= 0) {
    // Once the folder is stored, the remaining lines are read but no longer examined.
    const char* path = found ? nullptr : MappingPathFor(line, self);
    if (!path) continue;
    const char* lastSlash = strrchr(path, '/');
    // The count includes the slash: "/opt/pix/lib.so" gives 9 characters, "/opt/pix/".
    size_t n = static_cast<size_t>(lastSlash - path) + 1;
    if (n < sizeof gLibraryDir) {
      memcpy(gLibraryDir, path, n);
      gLibraryDir[n] = '\0';
      gLibraryDirLength = static_cast<int32_t>(n);
      found = true;
    }
  }
  close(fd);
  return found;
}

}  // namespace

// Returns 0 with the first usable value, kPXIniNotFound when there is none, ERR_DATAERROR when the
// file does not open and ERR_BADVALUE for unusable arguments or types. For strings *pSize goes in
// as capacity and comes back as length.
int32_t ReadIniFile(const char* fileName, const char* sectionName, const char* keyName, void* pValue,
                    int32_t* pSize, char type) {
  LogMessage(0x80000009u, "", "", "[%s:%d] %s In: fileName=%s\n", PX_WHERE, fileName ? fileName : "(null)");
  LogMessage(0x80000009u, "", "", "[%s:%d] %s In: sectionName=%s, keyName=%s, cType=%c\n", PX_WHERE,
             sectionName ? sectionName : "(null)", keyName ? keyName : "(null)", type);
  if (!pValue || !keyName || !pSize || !fileName) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Wrong input argv, Out=%d.\n", PX_WHERE, ERR_BADVALUE);
    return ERR_BADVALUE;
  }
  FILE* f = OpenIniFile(fileName);
  if (!f) return ERR_DATAERROR;
  bool found = false;
  int32_t result = SearchIni(f, sectionName, keyName, pValue, pSize, type, &found);
  fclose(f);
  LogMessage(0x80000009u, "", "", "[%s:%d] %s Out: lOut=%d, nDoGetKey=%d\n", PX_WHERE, result, found ? 1 : 0);
  return result;
}

// Looks from the specific to the general: the section named by the product's ModelSeries, then the
// product's own section, then "Pixtrel". The first hit ends the search, and without one the result
// is that of the last attempt.
int32_t ReadScannerSettings(const char* fileName, const char* strPIDVID, const char* keyName, void* pValue,
                            int32_t* pSize, char type) {
  LogMessage(0x80000007u, "", "", "[%s:%d] %s In: strFileName=%s\n", PX_WHERE,
             fileName ? fileName : "(null)");
  LogMessage(0x80000007u, "", "", "[%s:%d] %s In: strPIDVID=%s, strKeyName=%s, cType=%c\n", PX_WHERE,
             strPIDVID ? strPIDVID : "(null)", keyName ? keyName : "(null)", type);
  if (!pValue || !keyName || !pSize) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Wrong input argv, Out=%d.\n", PX_WHERE,
               ERR_ILLEGALINPUTBUFFER);
    return ERR_ILLEGALINPUTBUFFER;
  }
  int32_t result = kPXIniNotFound;
  bool found = false;
  if (strPIDVID && strPIDVID[0]) {
    char series[kIniLineSize] = "";
    // ReadIniFile overwrites this with the text length, so it needs a variable of its own, apart
    // from the caller's pSize.
    int32_t capacity = kIniLineSize;
    if (ReadIniFile(fileName, strPIDVID, "ModelSeries", series, &capacity, 's') == 0 && series[0])
      found = (result = ReadIniFile(fileName, series, keyName, pValue, pSize, type)) == 0;
    // A miss leaves *pSize untouched, so the caller's full capacity is still there for this
    // attempt and the next.
    if (!found) found = (result = ReadIniFile(fileName, strPIDVID, keyName, pValue, pSize, type)) == 0;
  }
  if (!found) found = (result = ReadIniFile(fileName, "Pixtrel", keyName, pValue, pSize, type)) == 0;
  LogMessage(0x80000007u, "", "", "[%s:%d] %s Out: lOut=%d, nDoGetKey=%d\n", PX_WHERE, result, found ? 1 : 0);
  return result;
}

namespace {

// The next character of fd through the read buffer, refilled when used up; -1 at the end.
int NextFdChar(int fd, char* readBuf, int32_t readBufSize, int32_t* pPos, bool consume) {
  // The NUL behind the buffered bytes marks them as used up, so a new buffer must start with '\0'
  // and position 0.
  if (readBuf[*pPos] == '\0') {
    // One byte stays free for that NUL.
    ssize_t got = read(fd, readBuf, static_cast<size_t>(readBufSize - 1));
    readBuf[got > 0 ? got : 0] = '\0';
    *pPos = 0;
    // End of file and a read error look the same to the caller; the buffer is left empty.
    if (got <= 0) return -1;
  }
  unsigned char c = static_cast<unsigned char>(readBuf[*pPos]);
  // Without consume the character stays in place, which lets ReadFdLine look ahead.
  if (consume) ++*pPos;
  return c;
}

}  // namespace

// readBuf and *pPos carry unread bytes from call to call, so the caller keeps both unchanged while
// reading one descriptor. The result is the length without newline, 0 for an empty line and -1 at
// the end or for unusable arguments. With lineSize 4, "abc\nde" comes as "abc" and then "de".
int32_t ReadFdLine(int fd, char* line, int32_t lineSize, char* readBuf, int32_t readBufSize, int32_t* pPos) {
  if (!line || lineSize < 2 || !readBuf || readBufSize < 2 || !pPos || *pPos < 0 || *pPos >= readBufSize)
    return -1;
  int32_t n = 0;
  bool any = false;
  // One place is kept for the NUL; a longer line is continued by the next call.
  while (n < lineSize - 1) {
    int c = NextFdChar(fd, readBuf, readBufSize, pPos, true);
    if (c < 0) break;
    any = true;
    if (c == '\n') {
      line[n] = '\0';
      return n;
    }
    line[n++] = static_cast<char>(c);
  }
  // A full piece: a newline right after it belongs to this piece.
  if (n == lineSize - 1 && NextFdChar(fd, readBuf, readBufSize, pPos, false) == '\n')
    NextFdChar(fd, readBuf, readBufSize, pPos, true);
  line[n] = '\0';
  // A last line without a newline is still delivered; -1 follows on the next call.
  return any ? n : -1;
}

// Returns the number of characters copied, at most size - 1. After a 0 from a failed lookup buf
// has not been written.
int32_t GetLibraryDir(int32_t size, char* buf) {
  if (size <= 0 || !buf) return 0;
  if (gLibraryDirLength == 0 && !LookUpLibraryDir()) return 0;
  memset(buf, 0, static_cast<size_t>(size));
  int32_t n = gLibraryDirLength < size - 1 ? gLibraryDirLength : size - 1;
  memcpy(buf, gLibraryDir, static_cast<size_t>(n));
  return n;
}

namespace {

// One item of the product settings store: its width in bytes (8: a double) and its default.
struct ProductItem {
  // 0 marks an item without a value: it cannot be set, and reading item 7 writes nothing.
  uint8_t width;
  double defaultValue;
};

// The highest item number, not the number of entries, which is one more because item 0 has a row
// too.
constexpr int kProductItems = 41;
const ProductItem kProductDefaults[] = {
    {0, 0},                                                                       // 0: reset
    {4, 20},  {4, 25},  {4, 0},   {4, 0},   {4, 50},   {4, 50},                   // 1-6
    {0, 0},                                                                       // 7: nothing
    {4, 37},                                                                      // 8
    {1, 0},   {1, 255}, {1, 255}, {1, 255}, {1, 105},  {1, 105},                  // 9-14
    {2, 0},   {2, 0},   {2, 0},   {2, 0},                                         // 15-18
    {4, 0},   {4, 0},   {4, 0},   {4, 0},   {4, 1},    {4, 1},                    // 19-24
    {4, 0},   {4, 0},   {4, 0},   {4, 0},   {4, 0},    {4, 0},   {4, 0}, {4, 0},  // 25-32
    {4, 0},   {4, 0},                                                             // 33, 34
    {8, 2.0}, {8, 2.0}, {8, 2.0}, {8, 2.0}, {8, 12.7},                            // 35-39
    {4, 20},  {1, 0},                                                             // 40, 41
};
static_assert(sizeof kProductDefaults / sizeof kProductDefaults[0] == kProductItems + 1, "items 0 to 41");
constexpr int kProductItemCompare = 34;  // compares a product text with the store's identifier

// Kept as doubles whatever the item's width, since a double holds each 32-bit integer exactly;
// WriteProductItem converts on the way out.
double gProductValues[kProductItems + 1];
bool gProductStoreLoaded = false;
// The store's product identifier: nothing sets it.
char gProductId[32] = "";

// Discards whatever SetProductSetting stored, besides loading the defaults for the first time.
void ResetProductSettings() {
  for (int i = 0; i <= kProductItems; ++i) gProductValues[i] = kProductDefaults[i].defaultValue;
  gProductStoreLoaded = true;
}

// Writes exactly the item's width, so the caller's variable must be at least that big. memcpy
// allows any alignment, and integer widths drop the fraction: 20.9 stored in a 4-byte item comes
// out as 20.
void WriteProductItem(int item, double value, void* pOut) {
  switch (kProductDefaults[item].width) {
    case 1: {
      uint8_t v = static_cast<uint8_t>(value);
      memcpy(pOut, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = static_cast<uint16_t>(value);
      memcpy(pOut, &v, 2);
      break;
    }
    case 4: {
      int32_t v = static_cast<int32_t>(value);
      memcpy(pOut, &v, 4);
      break;
    }
    case 8:
      memcpy(pOut, &value, 8);
      break;
    default:
      break;
  }
}

}  // namespace

// Item 0 is a command that restores the defaults and needs no pOut. The result is 0 in each case,
// so a caller cannot tell from it whether something was written.
int32_t GetProductSetting(void* /*unused*/, const char* product, int32_t item, void* pOut) {
  if (item == 0) {
    ResetProductSettings();
    return 0;
  }
  if (item < 0 || item > kProductItems || !pOut) return 0;
  if (!gProductStoreLoaded) ResetProductSettings();
  double value = gProductValues[item];
  // Item 34 is worked out at each call and ignores the value in the table.
  if (item == kProductItemCompare)
    value = (gProductId[0] && product && strcmp(product, gProductId) == 0) ? 1 : 0;
  WriteProductItem(item, value, pOut);
  return 0;
}

int32_t SetProductSetting(int32_t item, double value) {
  // Items 0 and 7 have width 0 and are refused together with numbers outside the table.
  if (item < 1 || item > kProductItems || kProductDefaults[item].width == 0) return ERR_BADVALUE;
  // The defaults must be loaded first; otherwise the first read would load them later and wipe the
  // new value.
  if (!gProductStoreLoaded) ResetProductSettings();
  gProductValues[item] = value;
  return 0;
}

// Both names are ignored and the result is 0; the buffer comes back filled with zeros.
int32_t GetProductData(const char* /*product*/, const char* /*itemName*/, void* pValue, int32_t size) {
  if (pValue && size > 0) memset(pValue, 0, static_cast<size_t>(size));
  return 0;
}

// Accepts decimal digits or a lower-case "0x" with up to eight hex digits, and nothing else:
// "0x1F" gives 31, while "0X1F", "12a" and " 5" give 0. A malformed text thus looks like a genuine
// 0.
uint32_t ParseUnsigned(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && text[1] == 'x') {
    size_t n = strlen(text + 2);
    if (n == 0 || n > 8 || strspn(text + 2, "0123456789abcdefABCDEF") != n) return 0;
    return static_cast<uint32_t>(strtoul(text + 2, nullptr, 16));
  }
  size_t n = strlen(text);
  // Ten digits fit easily into 64 bits, so the range test after the conversion is exact:
  // "4294967296" gives 0.
  if (n == 0 || n > 10 || strspn(text, "0123456789") != n) return 0;
  unsigned long long value = strtoull(text, nullptr, 10);
  return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

// Reads lines of the form "key value", separated by blanks or tabs. 'd' and 'u' write four bytes
// and ignore size; 's' writes at most size bytes with the NUL. The first line with the key
// decides.
int32_t ReadDebugConf(const char* keyName, char type, void* pValue, int32_t size, const char* path) {
  if (!keyName || !pValue || !path || (type != 'd' && type != 'u' && type != 's')) return ERR_BADVALUE;
  if (type == 's' && size < 1) return ERR_BADVALUE;
  FILE* f = fopen(path, "re");
  if (!f) return ERR_DATAERROR;
  char line[1024];
  int32_t result = kPXIniNotFound;
  while (result != 0 && fgets(line, sizeof line, f)) {
    char* save = nullptr;
    // strtok_r cuts line in place, so key and value point into it and last until the next fgets.
    // Words after the second are ignored.
    char* key = strtok_r(line, " \t\r\n", &save);
    char* value = key ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
    // The whole word must match, apart from case, unlike the prefix comparison of the INI reader.
    if (!value || strcasecmp(key, keyName) != 0) continue;
    if (type == 'd') {
      int32_t v = static_cast<int32_t>(strtol(value, nullptr, 10));
      memcpy(pValue, &v, sizeof v);
    } else if (type == 'u') {
      uint32_t v = ParseUnsigned(value);
      memcpy(pValue, &v, sizeof v);
    } else {
      snprintf(static_cast<char*>(pValue), static_cast<size_t>(size), "%s", value);
    }
    result = 0;
  }
  fclose(f);
  return result;
}

// ======================================================================================
// Pixel-format converters and tone table
// ======================================================================================

namespace {

// Packs up to outBytes x 8 values (stride bytes apart) into MSB-first bits, 1 for a value of at
// least threshold; the last byte's free bits take the background's bit and the bytes after it,
// up to outBytes, the background byte itself.
void ThresholdRow(uint8_t* out, const uint8_t* in, int32_t pixels, int32_t stride, int32_t outBytes,
                  int32_t threshold, int32_t background) {
  // Pixels that do not fit the output row are dropped. The comparison is made in 64 bits, and
  // outBytes * 8 is computed in 32 bits only once it is known to be below pixels.
  if (static_cast<int64_t>(pixels) > static_cast<int64_t>(outBytes) * 8) pixels = outBytes * 8;
  // The free bits look like a background pixel that went through the same threshold: background
  // 255 at threshold 128 gives 1.
  const uint8_t padBit = background >= threshold ? 1 : 0;
  int32_t j = 0;
  // Whole bytes without a test per bit, then the last partial byte.
  for (; j < pixels / 8; ++j) {
    const uint8_t* p = in + static_cast<size_t>(j) * 8 * stride;
    uint8_t byte = 0;
    for (int32_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>((byte << 1) | (p[b * stride] >= threshold));
    out[j] = byte;
  }
  // Runs at most once, for the pixels left after the whole bytes. With 10 pixels, the second byte
  // holds two pixel bits and six pad bits.
  for (int32_t x = j * 8; x < pixels; x += 8, ++j) {
    uint8_t byte = 0;
    for (int32_t b = 0; b < 8; ++b) {
      uint8_t bit = x + b < pixels ? (in[static_cast<size_t>(x + b) * stride] >= threshold) : padBit;
      byte = static_cast<uint8_t>((byte << 1) | bit);
    }
    out[j] = byte;
  }
  // Here the background is used as a byte pattern, not thresholded: 10 pixels into 4 bytes leave
  // bytes 2 and 3 equal to background.
  for (; j < outBytes; ++j) out[j] = static_cast<uint8_t>(background);
}

// Empty or null input makes the BW converters skip the image, and they still report success.
bool BWArgumentsUsable(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t inBytes, int32_t outBytes) {
  return dst && src && rows > 0 && inBytes >= 0 && outBytes > 0;
}

uint8_t Luminance(const uint8_t* p) {
  // The weights add up to 65536, so the shift divides exactly and white stays 255; pure red gives
  // 76.
  return static_cast<uint8_t>((19595u * p[0] + 38470u * p[1] + 7471u * p[2]) >> 16);
}

// Input index of output index i of count samples, step apart: from the last pixel backwards
// (bottom-right anchoring) or from the first (top-left).
int32_t SampleAt(int32_t i, int32_t count, int32_t size, int32_t step, bool fromEnd) {
  // For size 10, step 3 and count 3, the end anchoring picks 3, 6, 9 and the other 0, 3, 6. The
  // leftover pixels thus fall off at the start or at the end.
  return fromEnd ? size - 1 - (count - 1 - i) * step : i * step;
}

// *ppOut reused or grown (or allocated when null) to size zeroed bytes; null when it cannot be.
uint8_t* OutputBlock(uint8_t** ppOut, uint64_t size) {
  if (!ppOut || size > UINT32_MAX) return nullptr;
  // On failure *ppOut keeps its old value, so the caller still owns and can free that block.
  uint8_t* block = static_cast<uint8_t*>(AllocMemory(*ppOut, static_cast<uint32_t>(size), kPXAllocZero));
  if (block) *ppOut = block;
  return block;
}

int BitAt(const uint8_t* image, int32_t lineLength, int32_t y, int32_t x) {
  // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted down by 5.
  return (image[static_cast<size_t>(y) * lineLength + x / 8] >> (7 - x % 8)) & 1;
}

// Sample count and sum of values for each brightness band; their quotient is the band's mean.
struct BandSums {
  uint64_t count[4] = {0, 0, 0, 0};
  uint64_t weighted[4] = {0, 0, 0, 0};
};

// The threshold from a histogram: below the dark band's mean when it dominates, else above the
// dominant band's mean, at the first value whose bin holds less than 0.16 % of the samples.
int32_t ThresholdFromHistogram(const uint32_t* hist, uint64_t total, int32_t band1Top) {
  // Without samples no mean exists, so a fixed threshold is returned before a division can happen.
  if (total == 0) return 64;
  BandSums s;
  for (int32_t v = 0; v < 256; ++v) {
    // Bands are 0 to 63, 64 to band1Top, up to 191, and 192 to 255. The callers pass 128 for
    // colour and 127 for gray.
    int band = v < 64 ? 0 : v <= band1Top ? 1 : v < 192 ? 2 : 3;
    s.count[band] += hist[v];
    s.weighted[band] += static_cast<uint64_t>(hist[v]) * v;
  }
  // With 10000 samples, a value is sparse when at most 15 of them have it.
  auto sparse = [&](int32_t v) { return hist[v] / static_cast<double>(total) < 0.0016; };
  // Ties go to the dark band. As the largest band of a non-empty histogram it has samples, so the
  // division below is defined.
  if (s.count[0] >= s.count[1] && s.count[0] >= s.count[2] && s.count[0] >= s.count[3]) {
    uint64_t mean = s.weighted[0] / s.count[0];
    // Walks upwards from the dark band's mean to the first sparse value, that is, to the gap on
    // the bright side of the dark peak.
    for (int32_t v = 0; v < 256; ++v)
      if (static_cast<uint64_t>(v) >= mean && sparse(v)) return v;
    return 64;
  }
  int band = 2;
  int32_t fallback = 127;
  // Band 1 wins ties against the brighter two, and band 2 wins against band 3, so the chosen band
  // is a largest one and is not empty.
  if (s.count[1] >= s.count[2] && s.count[1] >= s.count[3]) {
    band = 1;
    fallback = 63;
  } else if (s.count[3] > s.count[2]) {
    band = 3;
    fallback = 191;
  }
  uint64_t mean = s.weighted[band] / s.count[band];
  // Walks downwards from the mean to the first sparse value, the gap on the dark side of the
  // dominant peak.
  for (int32_t v = 255; v >= 0; --v)
    if (static_cast<uint64_t>(v) <= mean && sparse(v)) return v;
  return fallback;
}

// The histogram of sampled values: rows 0, rowStep, ... and within them columns 0, colStep, ...
template <typename ValueAt>
uint64_t SampleHistogram(int32_t width, int32_t height, int32_t rowStep, int32_t colStep, uint32_t* hist,
                         ValueAt valueAt) {
  uint64_t total = 0;
  // A step of 0 would keep the loops from ending; the total of 0 leads the caller to the fixed
  // threshold.
  if (rowStep <= 0 || colStep <= 0) return 0;
  for (int32_t y = 0; y < height; y += rowStep)
    for (int32_t x = 0; x < width; x += colStep) {
      // hist must arrive zeroed, and valueAt must return 0 to 255, because the value is used
      // directly as an index.
      ++hist[valueAt(y, x)];
      ++total;
    }
  return total;
}

// A rows x cols byte array of 0/1 from a sampled image.
template <typename BitOf>
int32_t BinArray(int32_t width, int32_t height, int32_t rowStep, int32_t colStep, uint8_t*** pppOut,
                 BitOf bitOf) {
  if (rowStep <= 0 || colStep <= 0 || width < 0 || height < 0 || !pppOut) return 0;
  // Partial steps are dropped: 10 pixels at step 3 give 3 columns. The callback gets the counts as
  // well, since anchoring at the end needs them.
  int32_t rows = height / rowStep, cols = width / colStep;
  uint8_t** out = nullptr;
  if (!AllocByteArray2D(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), &out)) return 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) out[r][c] = bitOf(r, c, rows, cols) ? 1 : 0;
  *pppOut = out;
  return 1;
}

}  // namespace

// Judges each pixel by one of its three bytes and not by its brightness. Rows are inBytes and
// outBytes apart, and the pixel count follows from inBytes / 3, so padding of three bytes or more
// would be taken for pixels.
int32_t Color2BW(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t inBytes, int32_t outBytes,
                 int32_t threshold, int32_t BackgroundColor, int32_t filter) {
  LogMessage(
      1, "", "",
      "[%s:%d] %s In: length=%d, inbytes=%d, outbytes=%d, threshold=%d, BackgroundColor=%d, filter=%d\n",
      PX_WHERE, rows, inBytes, outBytes, threshold, BackgroundColor, filter);
  if (BWArgumentsUsable(dst, src, rows, inBytes, outBytes)) {
    // 2 selects the second byte and 3 the third; any other filter value falls back to the first.
    const int32_t channel = filter == 2 ? 1 : filter == 3 ? 2 : 0;
    for (int32_t r = 0; r < rows; ++r)
      ThresholdRow(dst + static_cast<size_t>(r) * outBytes, src + static_cast<size_t>(r) * inBytes + channel,
                   inBytes / 3, 3, outBytes, threshold, BackgroundColor);
  }
  LogMessage(1, "", "", "[%s:%d] %s Out: Success\n", PX_WHERE);
  return 0;
}

// One byte per pixel, so inBytes is both the row distance and the number of pixels.
int32_t Gray2BW(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t inBytes, int32_t outBytes,
                int32_t threshold, int32_t BackgroundColor) {
  LogMessage(1, "", "",
             "[%s:%d] %s In: length=%d, inbytes=%d, outbytes=%d, threshold=%d, BackgroundColor=%d\n",
             PX_WHERE, rows, inBytes, outBytes, threshold, BackgroundColor);
  if (BWArgumentsUsable(dst, src, rows, inBytes, outBytes)) {
    // In place each output row lies at or before its input row, and each byte before its pixels.
    for (int32_t r = 0; r < rows; ++r)
      ThresholdRow(dst + static_cast<size_t>(r) * outBytes, src + static_cast<size_t>(r) * inBytes, inBytes,
                   1, outBytes, threshold, BackgroundColor);
  }
  LogMessage(1, "", "", "[%s:%d] %s Out: Success\n", PX_WHERE);
  // Level 0 passes the dump gate whenever the image flag is set. The width is given as outBytes *
  // 8, so pad bits show up in the dump.
  if (dst && outBytes > 0)
    DumpDebugImage(0, dst, outBytes * 8, rows, outBytes, 1, 200, 200, "dropbw_out.tif");
  return 0;
}

// Takes its geometry and filter from the record and writes the output size back there. Rows are
// treated as packed, without padding, on both sides.
int32_t Color2Gray(uint8_t* dst, const uint8_t* src, NIDATA* pNi) {
  if (!pNi) return ERR_BADVALUE;
  const int32_t filter = pNi->OutImage.Gray.ColorFilter;
  const int32_t pixels = pNi->InImage.Pixel, lines = pNi->InImage.Line;
  LogMessage(1, "", "", "[%s:%d] %s In: filter=%d, lines=%d, pixels=%d\n", PX_WHERE, filter, lines, pixels);
  // Negative or zero dimensions become an empty image, which keeps them from turning into a huge
  // unsigned count.
  const size_t count =
      (pixels > 0 && lines > 0) ? static_cast<size_t>(pixels) * static_cast<size_t>(lines) : 0;
  pNi->OutImage.ImageWidth = pixels;
  pNi->OutImage.ImageHeight = lines;
  if (pNi->InImage.BitsPerPixel == 8) {
    // memmove permits dst and src to overlap or be the same buffer.
    if (dst && src && count) memmove(dst, src, count);
    LogMessage(1, "", "", "[%s:%d] %s Out: Success - 8 bit input so bypass\n", PX_WHERE);
    return 0;
  }
  if (dst && src) {
    // Going forwards also works in place, since output byte i lies at or before input byte 3 * i,
    // which has been read by then.
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = src + i * 3;
      // The weights are 3, 6 and 1 tenths, so (100, 200, 50) gives 155. Other filters copy one
      // channel, the first unless 2 or 3 is asked for.
      if (filter == 0)
        dst[i] = static_cast<uint8_t>((3 * p[0] + 6 * p[1] + p[2]) / 10);
      else
        dst[i] = p[filter == 2 ? 1 : filter == 3 ? 2 : 0];
    }
  }
  LogMessage(1, "", "", "[%s:%d] %s Out: Success\n", PX_WHERE);
  return 0;
}

namespace {

// The contrast window stretched over 0-255, by the signs of its low end and the gap above it.
void StretchWindow(int32_t* t, int32_t lo, int32_t gap) {
  // Input lo maps to 0 and hi to 255. With lo 50 and gap 55, hi is 200, and 125 becomes 75 * 255 /
  // 150 = 127.
  const int32_t hi = 255 - gap, den = hi - lo;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v;
    if (lo >= 0 && gap >= 0)
      v = i < lo ? 0 : (i < hi && den != 0) ? (i - lo) * 255 / den : 255;
    else if (den == 0)  // an empty window: a step at its low end
      v = i < lo ? 0 : 255;
    else if (lo >= 0)
      v = i < lo ? 0 : static_cast<uint8_t>((i - lo) * 255 / den);
    else if (gap >= 0)
      v = i < hi ? static_cast<uint8_t>(i * 255 / den - lo) : 255;
    else
      v = static_cast<uint8_t>(i * 255 / den - lo);
    t[i] = v;
  }
}

}  // namespace

// The steps run in a fixed order: window and contrast, brightness, gamma, inversion. Each works on
// the previous one's result, so swapping two of them changes the table. Brightness and contrast
// are neutral at 100 and clamped to 0 to 200.
void BuildToneTable(uint8_t* table, int32_t brightness, int32_t contrast, uint8_t white, uint8_t black,
                    uint16_t gamma, intptr_t invert) {
  if (!table) return;
  brightness = brightness < 0 ? 0 : brightness > 200 ? 200 : brightness;
  contrast = contrast < 0 ? 0 : contrast > 200 ? 200 : contrast;
  // Maps 0 to 200 onto -127 to 127: 100 gives 0 and 150 gives 63.
  const int32_t bo = (127 * brightness - 12700) / 100, co = (127 * contrast - 12700) / 100;
  int32_t lo = black, gap = 255 - white;
  if (co >= 0) {
    // More contrast narrows the window equally from both ends: black 0, white 255 and co 63 leave
    // 63 to 192.
    const int32_t t = ((white - black) * co) / 255;
    lo = black + t;
    gap = 255 - white + t;
  }
  int32_t t[256];
  StretchWindow(t, lo, gap);
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = t[i];
    // Less contrast squeezes the values towards the middle; at co -127, 0 becomes 127 and 255
    // becomes 128.
    if (co < 0) v = static_cast<uint8_t>((v * (255 + 2 * co)) / 255 - co);
    if (bo != 0) v = v + bo < 0 ? 0 : v + bo > 255 ? 255 : v + bo;
    t[i] = v;
  }
  // Gamma 0 would divide by zero below. The table is all zero then, and invert is not applied.
  if (gamma == 0) {
    memset(table, 0, 256);
    return;
  }
  // Gamma is in hundredths: 100 changes nothing, and 200 gives exponent 0.5, which lifts 64 to
  // 128.
  const float e = 100.0f / gamma;
  for (int32_t i = 0; i < 256; ++i) {
    uint8_t v = static_cast<uint8_t>(static_cast<int32_t>(floor(255.0 * pow(t[i] / 255.0, e) + 0.5)));
    table[i] = invert ? static_cast<uint8_t>(255 - v) : v;
  }
}

// Measures brightness as the plain mean of the three bytes on a grid of samples. Rows must be
// width * 3 bytes apart. A null image gives 64, as an empty one does.
int32_t ColorToBinaryAutoThreshold(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep,
                                   int32_t colStep) {
  if (!image) return 64;
  uint32_t hist[256] = {};
  uint64_t total = SampleHistogram(width, height, rowStep, colStep, hist, [&](int32_t y, int32_t x) {
    const uint8_t* p = image + (static_cast<size_t>(y) * width + x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
  });
  return ThresholdFromHistogram(hist, total, 128);
}

// lineLength serves as width and row distance alike, so padding bytes at the end of a row are
// counted as samples.
int32_t GrayToBinaryAutoThreshold(const uint8_t* image, int32_t lineLength, int32_t height, int32_t rowStep,
                                  int32_t colStep) {
  if (!image) return 64;
  uint32_t hist[256] = {};
  uint64_t total = SampleHistogram(lineLength, height, rowStep, colStep, hist, [&](int32_t y, int32_t x) {
    return image[static_cast<size_t>(y) * lineLength + x];
  });
  return ThresholdFromHistogram(hist, total, 127);
}

// Keeps the bit as it is, 1 for a set one. Samples are anchored at the bottom right, unlike in the
// gray and colour variants, which start at the top left.
int32_t BW2BinArray(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep, int32_t colStep,
                    uint8_t*** pppOut) {
  if (!image) return 0;
  // Rows are taken as padded to whole bytes only: 20 pixels use 3 bytes.
  const int32_t lineLength = (width + 7) / 8;
  return BinArray(width, height, rowStep, colStep, pppOut,
                  [&](int32_t r, int32_t c, int32_t rows, int32_t cols) {
                    return BitAt(image, lineLength, SampleAt(r, rows, height, rowStep, true),
                                 SampleAt(c, cols, width, colStep, true));
                  });
}

// A threshold of 0 asks for the automatic one, measured on the same steps. An element is 1 only
// when the mean of the three bytes is above the threshold; equal gives 0.
int32_t Color2BinArray(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep, int32_t colStep,
                       int32_t threshold, uint8_t*** pppOut) {
  if (!image || rowStep <= 0 || colStep <= 0) return 0;
  if (threshold == 0) threshold = ColorToBinaryAutoThreshold(image, width, height, rowStep, colStep);
  return BinArray(width, height, rowStep, colStep, pppOut, [&](int32_t r, int32_t c, int32_t, int32_t) {
    const uint8_t* p =
        image + (static_cast<size_t>(r) * rowStep * width + static_cast<size_t>(c) * colStep) * 3;
    return (p[0] + p[1] + p[2]) / 3 > threshold;
  });
}

// Gray counterpart of Color2BinArray, with rows width bytes apart and the same meaning of a
// threshold of 0.
int32_t Gray2BinArray(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep, int32_t colStep,
                      int32_t threshold, uint8_t*** pppOut) {
  if (!image || rowStep <= 0 || colStep <= 0) return 0;
  if (threshold == 0) threshold = GrayToBinaryAutoThreshold(image, width, height, rowStep, colStep);
  return BinArray(width, height, rowStep, colStep, pppOut, [&](int32_t r, int32_t c, int32_t, int32_t) {
    return image[static_cast<size_t>(r) * rowStep * width + static_cast<size_t>(c) * colStep] > threshold;
  });
}

// A set bit becomes 255 and a clear one 0, the reverse of BW2Mask and BW2Gray. Samples start at
// the top left.
int32_t BW2MaskScaled(const uint8_t* image, int32_t width, int32_t height, int32_t lineLength, int32_t step,
                      uint8_t** ppOut, int32_t* pOutWidth, int32_t* pOutHeight) {
  if (!image || step <= 0 || width < 0 || height < 0 || lineLength < 0) return 0;
  // Only whole input bytes are used: a width of 20 leaves 16 pixels, which at step 4 gives 4
  // columns.
  int32_t usable = width / 8 * 8;
  if (usable > lineLength * 8) usable = lineLength * 8;
  const int32_t outW = usable / step, outH = height / step;
  uint8_t* out = OutputBlock(ppOut, static_cast<uint64_t>(outW) * outH);
  if (!out) return 0;
  for (int32_t r = 0; r < outH; ++r)
    for (int32_t c = 0; c < outW; ++c)
      out[static_cast<size_t>(r) * outW + c] = BitAt(image, lineLength, r * step, c * step) ? 255 : 0;
  // The size is reported only after success, and either pointer may be null.
  if (pOutWidth) *pOutWidth = outW;
  if (pOutHeight) *pOutHeight = outH;
  return 1;
}

// Set bits become black, 0, and clear ones 255. Pixels beyond the bytes a row really has come out
// white and are not read.
int32_t BW2Gray(const uint8_t* image, int32_t lineLength, int32_t width, int32_t height, uint8_t** ppOut) {
  if (!image || width < 0 || height < 0 || lineLength < 0) return 0;
  uint8_t* out = OutputBlock(ppOut, static_cast<uint64_t>(width) * height);
  if (!out) return 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      out[static_cast<size_t>(y) * width + x] =
          (x / 8 < lineLength && BitAt(image, lineLength, y, x)) ? 0 : 255;
  return 1;
}

// Returns 1 for success, 0 for unusable input or lack of memory, and ERR_NOTSUPPORT for a mode
// without colour, so callers must compare with 1 and not just test for non-zero.
int32_t Color2GrayScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step, uint8_t scanMode,
                         uint8_t** ppOut) {
  int32_t bytes = 0, first = 0;
  // Bit 7 only flags JPEG input, so it is masked off before the pixel layout is chosen.
  switch (scanMode & 0x7F) {
    case 4:
      bytes = 3;
      break;
    case 8:
      bytes = 4;
      break;
    case 16:
      bytes = 4;
      // XRGB carries its unused byte in front, so the colour starts one byte later.
      first = 1;
      break;
    default:
      return ERR_NOTSUPPORT;
  }
  if (!image || step <= 0 || width < 0 || height < 0) return 0;
  const int32_t outW = width / step, outH = height / step;
  uint8_t* out = OutputBlock(ppOut, static_cast<uint64_t>(outW) * outH);
  if (!out) return 0;
  for (int32_t r = 0; r < outH; ++r) {
    // Anchored at the bottom right: leftover rows and columns are skipped at the top and left.
    const size_t y = SampleAt(r, outH, height, step, true);
    for (int32_t c = 0; c < outW; ++c) {
      const size_t x = SampleAt(c, outW, width, step, true);
      out[static_cast<size_t>(r) * outW + c] = Luminance(image + (y * width + x) * bytes + first);
    }
  }
  return 1;
}

// Scan mode 4 stands for packed three-byte pixels, so the result here is 1 or 0.
int32_t RGB2GrayScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step, uint8_t** ppOut) {
  return Color2GrayScaled(image, width, height, step, 4, ppOut);
}

// Converts at full size with the weights of Luminance, which differ slightly from the tenths used
// by Color2Gray.
int32_t RGB2Gray(const uint8_t* image, int32_t width, int32_t height, uint8_t** ppOut) {
  if (!image || width < 0 || height < 0) return 0;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* out = OutputBlock(ppOut, count);
  if (!out) return 0;
  for (size_t i = 0; i < count; ++i) out[i] = Luminance(image + i * 3);
  return 1;
}

// Picks single pixels without averaging, on the same bottom-right grid as Color2GrayScaled, so the
// two line up for images of equal size.
int32_t Gray2GrayScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step, uint8_t** ppOut) {
  if (!image || step <= 0 || width < 0 || height < 0) return 0;
  const int32_t outW = width / step, outH = height / step;
  uint8_t* out = OutputBlock(ppOut, static_cast<uint64_t>(outW) * outH);
  if (!out) return 0;
  for (int32_t r = 0; r < outH; ++r) {
    const size_t y = SampleAt(r, outH, height, step, true);
    for (int32_t c = 0; c < outW; ++c)
      out[static_cast<size_t>(r) * outW + c] = image[y * width + SampleAt(c, outW, width, step, true)];
  }
  return 1;
}

// Counts from the lowest bit, so n = 0 is the rightmost pixel of a byte, opposite to BitAt. An
// index outside 0 to 7 gives 0.
int32_t GetBit(uint8_t value, int32_t n) { return (n >= 0 && n < 8) ? (value >> n) & 1 : 0; }

// Steps may differ by direction, and a set bit becomes 0. Rows too short for width are refused
// here, where BW2MaskScaled reduces the width instead.
int32_t BW2Mask(const uint8_t* image, int32_t width, int32_t height, int32_t lineLength, int32_t rowStep,
                int32_t colStep, uint8_t** ppOut) {
  if (!image || rowStep <= 0 || colStep <= 0 || width < 0 || height < 0 || lineLength * 8 < width) return 0;
  const int32_t outW = width / colStep, outH = height / rowStep;
  uint8_t* out = OutputBlock(ppOut, static_cast<uint64_t>(outW) * outH);
  if (!out) return 0;
  for (int32_t r = 0; r < outH; ++r)
    for (int32_t c = 0; c < outW; ++c)
      out[static_cast<size_t>(r) * outW + c] = BitAt(image, lineLength, r * rowStep, c * colStep) ? 0 : 255;
  return 1;
}

// Copies whole three-byte pixels without looking at their order, so RGB and BGR both come out
// unchanged.
int32_t Color2ColorScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step,
                          uint8_t** ppOut) {
  if (!image || step <= 0 || width < 0 || height < 0) return 0;
  const int32_t outW = width / step, outH = height / step;
  uint8_t* out = OutputBlock(ppOut, static_cast<uint64_t>(outW) * outH * 3);
  if (!out) return 0;
  for (int32_t r = 0; r < outH; ++r) {
    const size_t y = SampleAt(r, outH, height, step, true);
    for (int32_t c = 0; c < outW; ++c) {
      const size_t x = SampleAt(c, outW, width, step, true);
      memcpy(out + (static_cast<size_t>(r) * outW + c) * 3, image + (y * width + x) * 3, 3);
    }
  }
  return 1;
}

// ======================================================================================
// Rotation by quarter turns
// ======================================================================================

namespace {

// The geometry after a rotation, which RotateImage passes on to its caller.
struct RotatedSize {
  int32_t width, height, bytesPerLine;
};

// Swaps halves, then pairs, then neighbours: 0x01 becomes 0x10, 0x40 and finally 0x80.
uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// 1-bit quarter turns: the input rows beyond the last full group of 8 are not used, and the
// padding bits at the end of each input row become output rows.
RotatedSize RotateBitsQuarter(uint8_t* out, const uint8_t* in, int32_t height, int32_t bpl, bool ccw90) {
  // Height 20 with 3 bytes per line gives 16 pixels by 24 rows at 2 bytes per line.
  const RotatedSize size = {height / 8 * 8, bpl * 8, height / 8};
  for (int32_t r = 0; r < size.height; ++r) {
    for (int32_t cb = 0; cb < size.bytesPerLine; ++cb) {
      uint8_t byte = 0;
      for (int32_t b = 0; b < 8; ++b) {
        const int32_t c = cb * 8 + b;
        // kPXAngle90 reads input columns from the right and rows from the top. The other turn
        // reads rows from the bottom up, so there the unused rows are the topmost ones.
        const int bit = ccw90 ? BitAt(in, bpl, c, bpl * 8 - 1 - r) : BitAt(in, bpl, height - 1 - c, r);
        byte = static_cast<uint8_t>(byte << 1 | bit);
      }
      out[static_cast<size_t>(r) * size.bytesPerLine + cb] = byte;
    }
  }
  return size;
}

// A half turn reverses the order of rows, of bytes in a row and of bits in a byte. Padding bits
// therefore move from the end of a row to its start.
void RotateBitsHalf(uint8_t* out, const uint8_t* in, int32_t height, int32_t bpl) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* src = in + static_cast<size_t>(height - 1 - r) * bpl;
    uint8_t* dst = out + static_cast<size_t>(r) * bpl;
    for (int32_t j = 0; j < bpl; ++j) dst[j] = ReverseBits(src[bpl - 1 - j]);
  }
}

// 8- and 24-bit quarter turns, pixel by pixel (pixelBytes 1 or 3); input rows bpl apart. The
// output is filled in square tiles so that the input rows of a tile stay in the cache.
RotatedSize RotatePixelsQuarter(uint8_t* out, const uint8_t* in, int32_t width, int32_t height, int32_t bpl,
                                int32_t pixelBytes, bool ccw90) {
  // The output is packed: its rows are height * pixelBytes apart, without padding, whatever bpl
  // was.
  const RotatedSize size = {height, width, height * pixelBytes};
  constexpr int32_t kTile = 64;
  for (int32_t r0 = 0; r0 < size.height; r0 += kTile)
    for (int32_t c0 = 0; c0 < size.width; c0 += kTile)
      for (int32_t r = r0; r < r0 + kTile && r < size.height; ++r) {
        uint8_t* dst = out + static_cast<size_t>(r) * size.bytesPerLine;
        // With ccw90 the first output row is the rightmost input column read downwards, so the top
        // right corner lands at the top left. The other turn starts with the left column read
        // upwards.
        const int32_t x = ccw90 ? width - 1 - r : r;
        for (int32_t c = c0; c < c0 + kTile && c < size.width; ++c) {
          const int32_t y = ccw90 ? c : height - 1 - c;
          const uint8_t* src = in + static_cast<size_t>(y) * bpl + static_cast<size_t>(x) * pixelBytes;
          if (pixelBytes == 1)
            dst[c] = *src;
          else
            memcpy(dst + static_cast<size_t>(c) * 3, src, 3);
        }
      }
  return size;
}

// in and out must not overlap, since memcpy reads units that an overlapping output would already
// have replaced. The bytes inside a unit keep their order.
void ReverseUnits(uint8_t* out, const uint8_t* in, size_t count, size_t unit) {
  for (size_t k = 0; k < count; ++k) memcpy(out + k * unit, in + (count - 1 - k) * unit, unit);
}

// Rotates into out (n bytes, zeroed); false for a depth or angle that is not rotated.
bool RotateInto(uint8_t* out, const uint8_t* in, size_t n, int32_t bits, int32_t width, int32_t height,
                int32_t bpl, int32_t angle, RotatedSize* size) {
  // This exit comes before *size is set, so size may be read only after a true result.
  if (bits != 1 && bits != 8 && bits != 24) return false;
  *size = {width, height, bpl};
  // 0 for 1-bit images, which take the bit routines and do not use it.
  const int32_t pixelBytes = bits / 8;
  switch (angle) {
    case 0:
      memcpy(out, in, n);
      return true;
    case kPXAngle90:
    case kPXAngle270:
      *size = bits == 1 ? RotateBitsQuarter(out, in, height, bpl, angle == kPXAngle90)
                        : RotatePixelsQuarter(out, in, width, height, bpl, pixelBytes, angle == kPXAngle90);
      return true;
    case kPXAngle180:
      if (bits == 1)
        RotateBitsHalf(out, in, height, bpl);
      else if (bits == 8)
        for (int32_t r = 0; r < height; ++r)
          ReverseUnits(out + static_cast<size_t>(r) * bpl, in + static_cast<size_t>(height - 1 - r) * bpl,
                       bpl, 1);
      else
        ReverseUnits(out, in, n / 3, 3);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Rotates into *ppDes, which may be null, a block to reuse or src itself. A depth or angle that is
// not handled also returns 0 but leaves the three size outputs untouched. The size outputs may be
// null.
int32_t RotateImage(uint8_t* src, uint8_t** ppDes, int32_t bitsPerPixel, int32_t width, int32_t height,
                    int32_t bytesPerLine, int32_t* pNewBytesPerLine, int32_t* pNewWidth, int32_t* pNewHeight,
                    int32_t angle) {
  if (!src || !ppDes || width <= 0 || height <= 0 || bytesPerLine <= 0) return ERR_BADVALUE;
  // Each row must hold its pixels, or the turn would read into the next one. For 1-bit images the
  // byte width alone sets the geometry.
  if ((bitsPerPixel == 8 || bitsPerPixel == 24) &&
      static_cast<int64_t>(width) * (bitsPerPixel / 8) > bytesPerLine)
    return ERR_BADVALUE;
  const bool quarter = angle == kPXAngle90 || angle == kPXAngle270;
  // A 1-bit quarter turn makes bytesPerLine * 8 rows of height / 8 bytes: 3 bytes by 20 lines need
  // 48. In the other cases the input size also covers the packed result.
  const uint64_t n = (bitsPerPixel == 1 && quarter) ? static_cast<uint64_t>(bytesPerLine) * 8 * (height / 8)
                                                    : static_cast<uint64_t>(height) * bytesPerLine;
  // A turn reads pixels whose places it has already written, so rotating onto src needs a
  // temporary block.
  const bool inPlace = *ppDes == src;
  uint8_t* out = nullptr;
  if (n <= UINT32_MAX)
    out = static_cast<uint8_t*>(
        AllocMemory(inPlace ? nullptr : *ppDes, static_cast<uint32_t>(n), kPXAllocZero));
  if (!out) {
    LogMessage(1, "", "", "[%s:%d] Allocate %d bytes memory fail!\n", __FILE_NAME__, __LINE__,
               static_cast<int32_t>(n));
    return SS_LOWMEMORY;
  }
  // AllocMemory may have moved the block, so the caller's pointer is renewed right away, before
  // the rotation result is known.
  if (!inPlace) *ppDes = out;
  RotatedSize size;
  const bool rotated = RotateInto(out, src, n, bitsPerPixel, width, height, bytesPerLine, angle, &size);
  if (inPlace) {
    // n is at most height * bytesPerLine, so the result fits back into src. Without a rotation src
    // keeps its content.
    if (rotated) memcpy(src, out, n);
    FreeMemory(out);
  }
  if (rotated) {
    if (pNewBytesPerLine) *pNewBytesPerLine = size.bytesPerLine;
    if (pNewWidth) *pNewWidth = size.width;
    if (pNewHeight) *pNewHeight = size.height;
  }
  return 0;
}
