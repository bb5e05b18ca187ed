// The image-library binding: loading libPixtrel from the search path with lazy binding, resolving
// its exports and calling its lifecycle.
#include "CPixtrel.h"

#include <dlfcn.h>

#include <cstdio>

#include "dbg.h"

namespace {

const char kPixtrelFileName[] = "libPixtrel.so.0.0.0";

// The export `name` of the loaded library, or null.
template <typename Fn>
Fn Resolve(void* library, const char* name) {
  Fn fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (!fn) DbgPrintf(1, "*** Pixtrel: %s not found", name);
  return fn;
}

}  // namespace

// Null members must be in place first: the destructor and the folder search both test hLibrary.
CPixtrel::CPixtrel() { Clear(); }

CPixtrel::~CPixtrel() { Terminate(); }

void CPixtrel::Clear() {
  hLibrary = nullptr;
  pfnInitializeLib = nullptr;
  pfnTerminateLib = nullptr;
  pfnJpegDecoder = nullptr;
}

bool CPixtrel::Initialize() { return InitializeFrom(kPixtrelSearchPath); }

bool CPixtrel::InitializeFrom(const char* const* folders) {
  char path[512] = "";
  for (const char* const* folder = folders; *folder && !hLibrary; ++folder) {
    // Folder and file name are joined with nothing between them, so each folder entry must carry
    // its own trailing slash. A joined path of 512 characters or more would be cut short, so that
    // folder is skipped.
    if (snprintf(path, sizeof path, "%s%s", *folder, kPixtrelFileName) >= static_cast<int>(sizeof path))
      continue;
    hLibrary = dlopen(path, RTLD_LAZY);
  }
  if (!hLibrary) {
    DbgPrintf(1, "*** Pixtrel: %s not found", kPixtrelFileName);
    return false;
  }
  // The loop ends as soon as a load succeeds, so path still names the file that was loaded.
  DbgPrintf(1, "*** Pixtrel path=%s", path);
  pfnInitializeLib = Resolve<PixtrelInitializeLibFn>(hLibrary, "InitializeLib");
  // Each lookup runs only if the one before it succeeded, so testing pfnJpegDecoder alone covers
  // all three exports.
  pfnTerminateLib = pfnInitializeLib ? Resolve<PixtrelTerminateLibFn>(hLibrary, "TerminateLib") : nullptr;
  pfnJpegDecoder = pfnTerminateLib ? Resolve<PixtrelJpegDecoderFn>(hLibrary, "JpegDecoder") : nullptr;
  if (!pfnJpegDecoder) {
    // TerminateLib is not called here because InitializeLib has not run yet.
    dlclose(hLibrary);
    Clear();
    return false;
  }
  return pfnInitializeLib(nullptr) == 0;
}

void CPixtrel::Terminate() {
  if (hLibrary) {
    // This call must precede dlclose, which may unmap the library's code. It is also made when
    // InitializeLib answered nonzero.
    if (pfnTerminateLib) pfnTerminateLib();
    dlclose(hLibrary);
  }
  Clear();
}

long CPixtrel::Vovun_JpegDecoder(const uint8_t* source, uint8_t** output, NIDATA* nidata,
                                 unsigned long* sourceSize, int32_t* status) {
  if (!pfnJpegDecoder) return ERR_UNKNOWN;  // not bound: the library's general failure
  return pfnJpegDecoder(source, output, nidata, sourceSize, status);
}
