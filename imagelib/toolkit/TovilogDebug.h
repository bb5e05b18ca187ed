// The toolkit's tagged memory pools (per pool, per thread, per tag) and its debug support:
// elapsed-time check, debug file paths, debug images, scaled value-map dumps and a formatter
// that makes any text safe to pass on as a format string.
#pragma once

#include <cstdint>
#include <ctime>

#include "ToviRecords.h"

// ---- Tagged memory pools ----

// A new block (old null) put under (calling thread, tag), or old grown to size bytes; old keeps
// its place in its chain, also when it moves. Tag 2 is exactly AllocMemory(old, size, flags).
// Flag 0x40 zeroes the requested size. Null when memory runs out (old stays valid) or pool is
// not 0-2.
void* toviPoolAlloc(int32_t pool, void* old, uint32_t size, uint16_t flags, ToviTag tag);
// Unlinks and frees the calling thread's block p, whichever tag holds it; 0 also when not found.
int32_t toviPoolFreeBlock(int32_t pool, void* p);
// Tag 0: every block of every thread; tag 1: every block of the calling thread; another tag:
// the calling thread's blocks of that tag. Returns 0 (-4 for a pool outside 0-2).
int32_t toviPoolFreeTag(int32_t pool, ToviTag tag);
// toviPoolFreeTag(pool, tag), then code (or the free's own code when that is not 0).
int32_t toviPoolFreeAndReturn(int32_t pool, int32_t code, ToviTag tag);
// Empties all three pools for every thread; the library's TerminateLib calls it.
int32_t toviPoolFreeAll();

// ---- Debug support ----

constexpr int32_t kToviTimerSlots = 2;
constexpr int32_t kToviDebugPathSize = 256;  // a debug path holds at most 255 characters

// Where toviIsTimeElapsed reads processor time; null restores clock().
typedef clock_t (*ToviClockSource)();
void toviSetClockSource(ToviClockSource source);

// 1 when more than ms milliseconds of processor time passed since the slot's last reading;
// stores the new reading either way. A slot outside 0-1 gives 0.
int32_t toviIsTimeElapsed(int32_t slot, int32_t ms);
// Builds into path (kToviDebugPathSize bytes) the debug folder followed by: kind 1 name; kind 2
// '_' and name; kind 4 or 8 the number in four digits, '_' and name. Any other kind, or a path
// that does not fit, leaves path empty. Returns path.
char* toviDebugPath(char* path, int32_t kind, int32_t number, const char* name);
// Writes an 8-, 24- or 1-bit image (rows packed: width, 3 x width, (width + 7) / 8 bytes) as a
// TIFF file named by toviDebugPath, whatever the debug level. Other depths write nothing.
// Returns 0.
int32_t toviWriteDebugImage(const uint8_t* pixels, int32_t width, int32_t height, int32_t resolution,
                            int32_t bitsPerPixel, int32_t kind, int32_t number, const char* name);
// When enabled is 1: copies the 8-bit source into *ppBuffer (toviCopyToBuffer with bufferMode
// and tag), turns marker bytes into markerValue and every other byte v into the low 8 bits of
// scale x v / 1000, and writes it as "<folder>0000_<name>". Returns 0, -5 when not enabled, -2
// when the copy fails, -4 without a buffer pointer or with a negative size.
int32_t toviDumpScaledImage(int32_t enabled, int32_t pool, const uint8_t* source, uint8_t** ppBuffer,
                            int32_t width, int32_t height, uint16_t resolution, uint8_t marker,
                            uint8_t markerValue, uint32_t scale, int32_t bufferMode, const char* name,
                            ToviTag tag);
// Formats into a 256-byte scratch, then copies into dst with every '%' doubled, cut so that dst
// holds at most size - 1 characters and never half of a doubled '%'. Null when size is 0.
char* toviSprintfEscaped(char* dst, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
