// The run-time binding of the image library libPixtrel: which builds decode device JPEG through it
// load it from the search path and call its InitializeLib, TerminateLib and JpegDecoder.
#pragma once

#include <cstdint>

// The library's own prototypes, so that the decoder's argument types (NIDATA, the size as an
// unsigned long) are the same on both sides in the 32- and the 64-bit build.
#include "../../imagelib/interface/PixtrelExports.h"

// The library's exports as the driver calls them.
typedef int32_t (*PixtrelInitializeLibFn)(const char* unused);
typedef int32_t (*PixtrelTerminateLibFn)();
typedef decltype(&JpegDecoder) PixtrelJpegDecoderFn;

// The folders searched for "libPixtrel.so.0.0.0", in order, ended by a null entry (a build
// setting; generated from the build's search path).
extern const char* const kPixtrelSearchPath[];

class CPixtrel {
 public:
  CPixtrel();
  ~CPixtrel();
  CPixtrel(const CPixtrel&) = delete;
  CPixtrel& operator=(const CPixtrel&) = delete;

  // Loads the library from the first folder that holds it, resolves the three exports and calls
  // InitializeLib. False when the library or an export is missing (nothing stays bound) or when
  // InitializeLib does not answer 0 (the binding stays until Terminate).
  bool Initialize();
  // The same over the folders given (ended by a null entry).
  bool InitializeFrom(const char* const* folders);
  // Calls TerminateLib and unloads a bound library; clears the binding.
  void Terminate();
  // The library's JpegDecoder with the same arguments; its result (0 = success), or -4000 when
  // nothing is bound.
  long Vovun_JpegDecoder(const uint8_t* source, uint8_t** output, NIDATA* nidata, unsigned long* sourceSize,
                         int32_t* status);

  void* hLibrary;  // the loader's handle, null when not bound
  PixtrelInitializeLibFn pfnInitializeLib;
  PixtrelTerminateLibFn pfnTerminateLib;
  PixtrelJpegDecoderFn pfnJpegDecoder;

 private:
  void Clear();
};
