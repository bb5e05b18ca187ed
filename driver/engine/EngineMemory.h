// The allocation seam of the job engine: pipe blocks, stage records and stage output buffers are
// taken through one replaceable function, so that a shortage of memory can be produced on demand.
#pragma once

#include <cstddef>

// Allocates `size` bytes (uninitialised); null when memory is short. Never throws.
void* AllocEngineMemory(size_t size);
// A large block for a pipe's ring, through the same seam. Where the system allocator is installed
// the block starts on a 2 MiB boundary (64-bit builds; 64 bytes in 32-bit ones) and its whole 2 MiB
// spans are offered to the kernel as huge pages, so that writing a fresh block costs one page
// fault instead of 512. Released with FreeEngineMemory.
void* AllocEngineBlock(size_t size);
// Releases a block of AllocEngineMemory or AllocEngineBlock; null does nothing.
void FreeEngineMemory(void* block);
// Moves a block of AllocEngineMemory into one of `size` bytes that starts with its first `keep`
// bytes; null when memory is short, the block then staying as it was. The system allocator may
// extend the block where it lies; any other allocator gives a new block, a copy and a free.
void* ReallocEngineMemory(void* block, size_t keep, size_t size);

// The function behind AllocEngineMemory. Its blocks must be releasable with free(). Returns the
// function that was installed; null installs the system allocator. Change it only while no engine
// thread runs.
using EngineAllocator = void* (*)(size_t size);
EngineAllocator SetEngineAllocator(EngineAllocator allocator);
