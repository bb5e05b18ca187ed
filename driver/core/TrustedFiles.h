// The drivers' two careful file opens: a configuration file that decides where files are written,
// and a log or dump file appended to without following a symbolic link.
#pragma once

#include <cstdio>

// Opens `path` for reading only when it is a regular file owned by root or by the current user and
// not writable by group or others; null otherwise.
FILE* OpenTrustedConfig(const char* path);

// Opens `path` for appending (created with mode 0600 when missing) without following a symbolic
// link; null when it cannot be opened.
FILE* OpenAppendNoFollow(const char* path);
