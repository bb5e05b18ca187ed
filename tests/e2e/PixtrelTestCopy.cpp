// The test build's copy of the image library adds this placeholder JpegDecoder while the library
// does not export one yet, so that the drivers' binding (which resolves it) can be tested. It
// decodes nothing: "not supported". A real JpegDecoder in the library's objects takes precedence.
#include <cstdint>

extern "C" __attribute__((weak, visibility("default"))) int32_t JpegDecoder(uint8_t*, uint8_t**, void*,
                                                                            unsigned long*, int32_t* status) {
  if (status) *status = -1009;
  return -4002;
}
