// The run-time binding of the image library libPixtrel: which builds decode device JPEG through it
// load it from the search path and call its InitializeLib, TerminateLib and JpegDecoder.
#pragma once

#include <cstdint>

// The library's exports as the driver calls them.
typedef int32_t (*PixtrelInitializeLibFn)(const char* unused);
typedef int32_t (*PixtrelTerminateLibFn)();
typedef int32_t (*PixtrelJpegDecoderFn)(uint8_t* source, uint8_t** output, void* nidata,
                                        unsigned long* sourceSize, int32_t* status);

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
  // The library's JpegDecoder with the same arguments; its result (0 = success).
  long Vovun_JpegDecoder(uint8_t* source, uint8_t** output, void* nidata, unsigned long* sourceSize,
                         int32_t* status);

  void* hLibrary;  // the loader's handle, null when not bound
  PixtrelInitializeLibFn pfnInitializeLib;
  PixtrelTerminateLibFn pfnTerminateLib;
  PixtrelJpegDecoderFn pfnJpegDecoder;

 private:
  void Clear();
};
