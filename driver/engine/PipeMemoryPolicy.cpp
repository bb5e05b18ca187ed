// The memory threshold of a thread pipe, from the free-memory report and the job's policy.
#include "PipeMemoryPolicy.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kMaxKiB = int64_t{1} << 50;

// The value of the line "<key> <number> kB" when `line` starts with `key`.
bool ValueOfKey(const char* line, const char* end, const char* key, int64_t* value) {
  size_t keyLength = strlen(key);
  if (static_cast<size_t>(end - line) <= keyLength || memcmp(line, key, keyLength) != 0) return false;
  const char* at = line + keyLength;
  while (at < end && (*at == ' ' || *at == '\t')) ++at;
  if (at == end || *at < '0' || *at > '9') return false;
  // Values beyond any real machine saturate, so that the sum and the product cannot overflow.
  int64_t v = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) v = v < kMaxKiB ? v * 10 + (*at - '0') : kMaxKiB;
  *value = v < kMaxKiB ? v : kMaxKiB;
  return true;
}

}  // namespace

int64_t ParseMeminfoFreeKiB(const char* text, size_t length) {
  const char* end = text + length;
  int64_t memFree = -1, buffers = 0, cached = 0;
  bool haveMemFree = false;
  size_t lines = 0;
  for (const char* line = text; line < end;) {
    const char* stop = static_cast<const char*>(memchr(line, '\n', end - line));
    const char* lineEnd = stop ? stop : end;
    ++lines;
    int64_t v;
    if (ValueOfKey(line, lineEnd, "MemFree:", &v)) {
      memFree = v;
      haveMemFree = true;
    } else if (ValueOfKey(line, lineEnd, "Buffers:", &v)) {
      buffers = v;
    } else if (ValueOfKey(line, lineEnd, "Cached:", &v)) {
      cached = v;
    }
    line = stop ? stop + 1 : end;
  }
  if (lines < 2 || !haveMemFree) return -1;
  return memFree + buffers + cached;
}

size_t ReadSystemMeminfo(void*, char* buffer, size_t capacity) {
  FILE* f = fopen("/proc/meminfo", "r");
  if (!f) return 0;
  size_t n = fread(buffer, 1, capacity, f);
  fclose(f);
  return n;
}

uint64_t ComputePipeMemoryThreshold(const PipeMemoryPolicy& policy) {
  char report[4096];
  size_t length = 0;
  if (policy.ReadMeminfo) length = policy.ReadMeminfo(policy.pMeminfoContext, report, sizeof report);
  if (length > sizeof report) length = sizeof report;
  int64_t freeKiB = ParseMeminfoFreeKiB(report, length);
  uint32_t divider = policy.dwPipeMemoryUsageDivider == 0 ? 1 : policy.dwPipeMemoryUsageDivider;
  int64_t product = freeKiB * static_cast<int64_t>(1024 / divider);
  // Compared as unsigned: a report without a figure (-1) also yields the hard limit.
  uint64_t limit = static_cast<uint64_t>(policy.i64PipeDiskModeHardLimit);
  return static_cast<uint64_t>(product) > limit ? limit : static_cast<uint64_t>(product);
}
