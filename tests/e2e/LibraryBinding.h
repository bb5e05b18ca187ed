// A library loaded by file name with dlopen and its exports bound by name. No test framework is
// needed, so the driver bindings (DriverBinding.h, SingleDriverBinding.h) and the job-replies fuzz
// target share it.
#pragma once

#include <dlfcn.h>

#include <string>

// Loads the file; null, with dlopen's reason in `error`, when it does not load.
inline void* LoadLibraryFile(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    *error = reason ? reason : "dlopen failed";
  }
  return handle;
}

// Binds `*fn` to the export `name`; a missing one is named in `error` unless it names another.
template <typename Fn>
void BindLibraryExport(void* handle, const char* name, Fn** fn, std::string* error) {
  *fn = reinterpret_cast<Fn*>(dlsym(handle, name));
  if (!*fn && error->empty()) *error = std::string("missing export ") + name;
}
