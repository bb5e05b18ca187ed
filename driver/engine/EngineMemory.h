// The allocation seam of the job engine: pipe blocks, stage records and stage output buffers are
// taken through one replaceable function, so that a shortage of memory can be produced on demand.
#pragma once

#include <cstddef>

// Allocates `size` bytes (uninitialised); null when memory is short. Never throws.
void* AllocEngineMemory(size_t size);
// A large block for a pipe's ring, through the same seam. Where the system allocator is installed
// the block starts on a 2 MiB boundary (64-bit builds; 64 bytes in 32-bit ones) and its whole 2 MiB
// spans are offered to the kernel as huge pages, so that writing a fresh block costs one page
// fault instead of 512. Released with FreeEngineBlock.
void* AllocEngineBlock(size_t size);
// Releases a block of AllocEngineBlock of `size` bytes; null does nothing. In builds without a
// sanitizer, while the system allocator is installed, up to 64 blocks are kept for the next
// blocks of the same size, so that the next job's pipe writes into pages already faulted in
// instead of having each 2 MiB span cleared by the kernel again; all but eight of them are offered
// to the kernel, which takes them back only when it runs short of memory.
void FreeEngineBlock(void* block, size_t size);
// Releases a block of AllocEngineMemory; null does nothing.
void FreeEngineMemory(void* block);
// Moves a block of AllocEngineMemory into one of `size` bytes that starts with its first `keep`
// bytes; null when memory is short, the block then staying as it was. The system allocator may
// extend the block where it lies; any other allocator gives a new block, a copy and a free.
void* ReallocEngineMemory(void* block, size_t keep, size_t size);

// A buffer that grows by large steps while it is filled (a page's JPEG file), through the same
// seam. Where the system allocator is installed, in builds without a sanitizer, the buffer is a
// mapping of its own that grows with mremap: the kernel moves the pages, no byte is copied, and
// growth costs the same wherever the heap stands. Otherwise it comes from the heap (the sanitizers
// then watch its bounds) or from the installed allocator, and a growth copies. Release with
// FreeEngineBuffer only.
void* AllocEngineBuffer(size_t size);
// Makes a buffer of AllocEngineBuffer `size` bytes long with its first `keep` bytes kept; returns
// its new address, or null when memory is short, the buffer then staying as it was.
void* GrowEngineBuffer(void* buffer, size_t keep, size_t size);
// Releases a buffer of AllocEngineBuffer or GrowEngineBuffer; null does nothing.
void FreeEngineBuffer(void* buffer);

// The function behind AllocEngineMemory. Its blocks must be releasable with free(). Returns the
// function that was installed; null installs the system allocator. Change it only while no engine
// thread runs.
using EngineAllocator = void* (*)(size_t size);
EngineAllocator SetEngineAllocator(EngineAllocator allocator);
