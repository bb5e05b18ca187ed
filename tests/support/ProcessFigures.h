// The figures of the running process that a long run must not grow: resident memory (from
// /proc/self/statm), the heap's live bytes (the sanitizer's allocator, or glibc's arenas and mapped
// blocks), threads and open descriptors. Header only.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' allocator statistics (g++ ships no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define ZELK_SANITIZER_HEAP 1
#endif

struct ProcessFigures {
  long residentKiB = -1;
  long long heapBytes = -1;  // bytes the program holds allocated now
  int threads = -1;
  int descriptors = -1;
};

// True in the sanitized trees: freed blocks wait in a quarantine and shadow memory grows with new
// addresses, so resident memory says little about the program's own use, and the heap's live bytes
// are the figure to compare.
inline bool SanitizedProcess() {
#ifdef ZELK_SANITIZER_HEAP
  return true;
#else
  return false;
#endif
}

// Threads the sanitizer runtime may start of its own during a run (ThreadSanitizer's background
// thread), beside the program's.
inline int SanitizerThreads() {
#if defined(__SANITIZE_THREAD__)
  return 1;
#else
  return 0;
#endif
}

namespace process_figures_detail {
// Entries of a /proc folder, less "." and ".." and the listing's own descriptor when `self` says so.
inline int Entries(const char* folder, bool self) {
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return self ? n - 1 : n;
}
}  // namespace process_figures_detail

inline ProcessFigures TakeProcessFigures() {
  ProcessFigures f;
  if (FILE* statm = fopen("/proc/self/statm", "re")) {
    long size = 0, resident = 0;
    if (fscanf(statm, "%ld %ld", &size, &resident) == 2) f.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    fclose(statm);
  }
#ifdef ZELK_SANITIZER_HEAP
  f.heapBytes = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = mallinfo2();
  f.heapBytes = static_cast<long long>(m.uordblks + m.hblkhd);
#endif
  f.threads = process_figures_detail::Entries("/proc/self/task", false);
  f.descriptors = process_figures_detail::Entries("/proc/self/fd", true);
  return f;
}
