// Replays fuzz inputs (files, or every file of the folders named) through the fuzz entry, so that
// seeds and every crash input found stay clean under the sanitizers.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int ReplayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 1;
}

int Replay(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return ReplayFile(path);
  int n = 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") n += ReplayFile(path + "/" + name);
  }
  closedir(dir);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 0;
  for (int i = 1; i < argc; ++i) n += Replay(argv[i]);
  printf("%d inputs replayed\n", n);
  return n > 0 ? 0 : 1;
}
