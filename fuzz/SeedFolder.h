// The seed generators' folder: named by the one argument, created when missing, a file a seed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class SeedFolder {
 public:
  // Takes the folder from the command line; false (after a usage line) unless exactly one is named.
  bool Open(int argc, char** argv) {
    if (argc != 2) {
      fprintf(stderr, "usage: %s <folder>\n", argv[0]);
      return false;
    }
    path_ = argv[1];
    mkdir(path_.c_str(), 0755);
    return true;
  }
  // Writes one seed file; counts it when all of it was written.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen((path_ + "/" + name).c_str(), "wb");
    if (!f) return;
    written_ += bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
  }
  // Reports the count; the generator's exit code: 0 when every one of `expected` seeds was written.
  int Finish(int expected) const {
    printf("%d seeds written\n", written_);
    return written_ == expected ? 0 : 1;
  }

 private:
  std::string path_;
  int written_ = 0;
};
