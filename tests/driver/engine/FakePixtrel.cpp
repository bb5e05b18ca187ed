// Stand-ins of the image library for the binding's tests, built in three variants: one whose
// InitializeLib fails, one without JpegDecoder, and one that works. Each writes the calls it
// receives into the file named by FAKE_PIXTREL_LOG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Note(const char* what) {
  const char* path = getenv("FAKE_PIXTREL_LOG");
  if (!path) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s %s\n", FAKE_PIXTREL_NAME, what);
    fclose(f);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t InitializeLib(const char*) {
  Note("InitializeLib");
  return FAKE_PIXTREL_INIT_RESULT;
}

extern "C" __attribute__((visibility("default"))) int32_t TerminateLib() {
  Note("TerminateLib");
  return 0;
}

#if FAKE_PIXTREL_HAS_DECODER
extern "C" __attribute__((visibility("default"))) int32_t JpegDecoder(uint8_t* source, uint8_t** output,
                                                                      void*, unsigned long* size,
                                                                      int32_t* status) {
  Note("JpegDecoder");
  *status = static_cast<int32_t>(*size);
  return source && output ? -4005 : -4007;
}
#endif
