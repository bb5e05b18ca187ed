// The program side of the library file: run directly, libPixtrel.so.0.0.0 prints its version.
// Only the shipped library links this file; it names the dynamic loader and holds the entry.
#include <cstdio>
#include <cstdlib>

#include "Interface.h"

#if defined(__x86_64__)
#define PIXTREL_PROGRAM_LOADER "/lib64/ld-linux-x86-64.so.2"
#elif defined(__i386__)
#define PIXTREL_PROGRAM_LOADER "/lib/ld-linux.so.2"
#else
#error "unsupported architecture"
#endif

// The .interp section makes the loader run the file as a program.
extern "C" __attribute__((section(".interp"), used)) const char kPixtrelProgramLoader[] =
    PIXTREL_PROGRAM_LOADER;

// The entry the loader jumps to (link option -e): the stack is not aligned as for a call, and
// there is no return address, so the function realigns its stack and ends with exit.
extern "C" __attribute__((force_align_arg_pointer, noreturn, used)) void PixtrelProgramEntry() {
  char version[64];
  GetLibVersion(sizeof version, version);
  printf("Pixtrel version:    %s\n", version);
  exit(0);
}
