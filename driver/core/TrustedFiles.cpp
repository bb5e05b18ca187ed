// The drivers' two careful file opens, shared by the model-family log and the single-model log.
#include "TrustedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The configuration names the folder that receives the logs: only a file that no other user can
// have written is believed.
FILE* OpenTrustedConfig(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

FILE* OpenAppendNoFollow(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  if (!f) close(fd);
  return f;
}
