// The library allocator (growth, zeroing, host hooks) and the array helpers: layouts, the
// pointer table of the 2-D arrays, row tables into images and sizes that overflow.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PixtrelTestUtil.h"
#include "Public.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Checks what a caller finds in memory after an allocation, a growth, a failure or a refused size,
// and which calls reach the allocator at all. ScopedAllocHooks does the observing: its counters
// are static and start afresh with each guard, and its destructor removes both hooks and seam. The
// array and row-table tests use those counts to show that nothing was allocated, and otherwise
// compare the returned pointers with offsets worked out by hand.
TEST(AllocMemory, GrowingKeepsTheContentsUnlessZeroingIsAsked) {
  for (uint16_t flags : {uint16_t(0), kPXAllocZero}) {
    SCOPED_TRACE(flags);
    uint8_t* p = static_cast<uint8_t*>(AllocMemory(nullptr, 100, 0));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 100; ++i) p[i] = static_cast<uint8_t>(i + 1);
    uint8_t* q = static_cast<uint8_t*>(AllocMemory(p, 4000, flags));
    ASSERT_NE(nullptr, q);
    // Without the flag the first 100 bytes survive the move to 4000. With it the whole block is
    // cleared, old contents included, so a caller that wants to keep its data must not pass
    // kPXAllocZero when growing.
    if (flags == 0) {
      for (int i = 0; i < 100; ++i) ASSERT_EQ(i + 1, q[i]);
    } else {
      for (int i = 0; i < 4000; ++i) ASSERT_EQ(0, q[i]) << i;
    }
    q[3999] = 1;  // the whole block is usable
    EXPECT_EQ(0, FreeMemory(q));
  }
}

TEST(AllocMemory, SmallerZeroedRequestReusesTheBlock) {
  uint8_t* p = static_cast<uint8_t*>(AllocMemory(nullptr, 64, 0));
  ASSERT_NE(nullptr, p);
  memset(p, 0xAB, 64);
  uint8_t* q = static_cast<uint8_t*>(AllocMemory(p, 16, kPXAllocZero));
  // The 64-byte block already has room for 16, so the pointer stays the same.
  EXPECT_EQ(p, q);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, q[i]);
  // Zeroing covers the requested size and not the block's capacity: bytes 16 to 63 keep the old
  // pattern.
  for (int i = 16; i < 64; ++i) EXPECT_EQ(0xAB, q[i]);
  FreeMemory(q);
}

TEST(AllocMemory, NewBlockWithZeroFlagIsZeroed) {
  uint8_t* p = static_cast<uint8_t*>(SysAllocMemory(nullptr, 333, kPXAllocZero));
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 333; ++i) ASSERT_EQ(0, p[i]);
  // Both free functions return 0 for a real block and for null alike.
  EXPECT_EQ(0, SysFreeMemory(p));
  EXPECT_EQ(0, SysFreeMemory(nullptr));
  EXPECT_EQ(0, FreeMemory(nullptr));
}

TEST(AllocHooks, AllFourOrNothing) {
  // Passing false resets the counters without installing hooks, so the test can install an
  // incomplete set itself.
  ScopedAllocHooks hooks(false);
  EXPECT_EQ(0, SetAllocFunctions(&ScopedAllocHooks::Alloc, &ScopedAllocHooks::Free, nullptr, nullptr));
  EXPECT_EQ(nullptr, AllocMemory(nullptr, 10, 0)) << "some hooks: no allocation at all";
  void* sys = malloc(8);
  // The block comes from malloc and must still be valid afterwards, because the free below
  // releases it. If FreeMemory released it here, that would be a double free.
  FreeMemory(sys);  // frees nothing with some hooks installed
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  EXPECT_EQ(0, ScopedAllocHooks::counts().frees);
  free(sys);

  EXPECT_EQ(1, SetAllocFunctions(&ScopedAllocHooks::Alloc, &ScopedAllocHooks::Free,
                                 &ScopedAllocHooks::Realloc, &ScopedAllocHooks::Usable));
  uint8_t* p = static_cast<uint8_t*>(AllocMemory(nullptr, 40, kPXAllocZero));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1, ScopedAllocHooks::counts().allocs);
  EXPECT_EQ(0, p[39]);
  // The Usable hook reports at least 40 bytes for this block, enough for 20, so Realloc is not
  // called. The request for 5000 below is the one growth that is counted.
  EXPECT_EQ(p, AllocMemory(p, 20, 0)) << "a block large enough is not reallocated";
  EXPECT_EQ(0, ScopedAllocHooks::counts().reallocs);
  p = static_cast<uint8_t*>(AllocMemory(p, 5000, kPXAllocZero));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1, ScopedAllocHooks::counts().reallocs);
  EXPECT_EQ(0, p[4999]);
  FreeMemory(p);
  // Null does not reach the host's Free hook, which is why the count below is 1 and not 2.
  FreeMemory(nullptr);
  EXPECT_EQ(1, ScopedAllocHooks::counts().frees);
}

// SysAllocMemory bypasses the host's hooks; the test seam counts and fails its calls apart from
// them, and sees the blocks SysFreeMemory releases. AllocMemory never passes the seam.
TEST(AllocHooks, SysAllocSeamCountsAndFailsOnlyTheProcessHeapCalls) {
  for (bool hostHooks : {true, false}) {
    SCOPED_TRACE(hostHooks);
    ScopedAllocHooks hooks(hostHooks);
    ScopedAllocHooks::Counts& c = ScopedAllocHooks::counts();
    uint8_t* p = static_cast<uint8_t*>(SysAllocMemory(nullptr, 16, 0));
    ASSERT_NE(nullptr, p);
    memset(p, 0x5A, 16);
    // Calls are counted from 1 and the 16-byte block was the first, so the growth that follows
    // fails and the one after it succeeds.
    c.sysFailOnly = 2;
    // The zero flag is passed on purpose: a failed call must not clear the old block either.
    EXPECT_EQ(nullptr, SysAllocMemory(p, 100000, kPXAllocZero)) << "the failed growth leaves the block";
    for (int i = 0; i < 16; ++i) ASSERT_EQ(0x5A, p[i]);
    p = static_cast<uint8_t*>(SysAllocMemory(p, 100000, 0));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0x5A, p[15]);
    // Three calls have been made so far, so the next two are numbers 4 and 5 and both fail.
    c.sysFailFrom = 4;
    EXPECT_EQ(nullptr, SysAllocMemory(nullptr, 8, 0));
    EXPECT_EQ(nullptr, SysAllocMemory(nullptr, 8, 0));
    EXPECT_EQ(0, SysFreeMemory(p));
    EXPECT_EQ(0, SysFreeMemory(nullptr));
    void* h = AllocMemory(nullptr, 24, 0);
    ASSERT_NE(nullptr, h);
    FreeMemory(h);
    EXPECT_EQ(5, c.sysAllocs);
    // The gate records a size before it decides, so the three refused requests are listed with the
    // two granted ones.
    EXPECT_EQ((std::vector<uint32_t>{16, 100000, 100000, 8, 8}), c.sysAllocSizes);
    // Releasing null is not reported to the seam, so one of the two SysFreeMemory calls counts.
    EXPECT_EQ(1, c.sysFrees);
    EXPECT_EQ(hostHooks ? 1 : 0, c.allocs);
    EXPECT_EQ(hostHooks ? 1 : 0, c.frees);
  }
  // The static counters still hold sysFailFrom = 4 and five calls, so this request would fail if
  // the seam were still in place.
  void* p = SysAllocMemory(nullptr, 8, 0);
  EXPECT_NE(nullptr, p) << "the seam goes with the guard";
  SysFreeMemory(p);
}

TEST(AllocHooks, WarnsWhileTheLibraryIsInitialised) {
  TempDir dir;
  ScopedDebug debug(kPXLogEntry, dir.path());
  ScopedAllocHooks hooks(false);
  // Only the call made while the count is 1 warns. The count is back at 0 before the second call,
  // and also before the guard's destructor calls SetAllocFunctions once more.
  nPXInitializeCount = 1;
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  nPXInitializeCount = 0;
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"),
                           "Warning!!Should be called before InitializeLib() and after TerminateLib().\n"));
}

TEST(Arrays, OneDimensionalArraysAreZeroed) {
  uint8_t* b = nullptr;
  int16_t* s = nullptr;
  int32_t* i = nullptr;
  double* d = nullptr;
  ASSERT_EQ(1, AllocByteArray(10, &b));
  ASSERT_EQ(1, AllocShortArray(10, &s));
  ASSERT_EQ(1, AllocIntArray(10, &i));
  ASSERT_EQ(1, AllocDoubleArray(10, &d));
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(0, b[k]);
    EXPECT_EQ(0, s[k]);
    EXPECT_EQ(0, i[k]);
    EXPECT_EQ(0.0, d[k]);
  }
  // FreeArray takes the address of the pointer and returns 1 on success, unlike FreeMemory, which
  // takes the block and returns 0.
  EXPECT_EQ(1, FreeArray(&b));
  EXPECT_EQ(1, FreeArray(&s));
  EXPECT_EQ(1, FreeArray(&i));
  EXPECT_EQ(1, FreeArray(&d));
}

TEST(Arrays, ByteArray2DLayout) {
  ScopedAllocHooks hooks;
  uint8_t** table = nullptr;
  ASSERT_EQ(1, AllocByteArray2D(3, 5, &table));
  // One block: the pointer table, then the elements row after row.
  ASSERT_EQ(1u, ScopedAllocHooks::counts().allocSizes.size());
  // With 8-byte pointers this is 24 + 15 = 39 bytes. Row 0 starts right behind the table and row 2
  // lies 2 * 5 = 10 bytes further on.
  EXPECT_EQ(3 * sizeof(void*) + 15, ScopedAllocHooks::counts().allocSizes[0]);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(table) + 3 * sizeof(void*), table[0]);
  EXPECT_EQ(table[0] + 10, table[2]);
  FreeMemory(table);
}

// Filling every element through the row table stays inside the block (the table is sized for
// the architecture's pointers).
TEST(Arrays, TwoDimensionalArraysFilledThroughEveryRow) {
  const uint32_t rows = 7, cols = 9;
  int32_t** ints = nullptr;
  double** doubles = nullptr;
  uint8_t** bytes = nullptr;
  ASSERT_EQ(1, AllocIntArray2D(rows, cols, &ints));
  ASSERT_EQ(1, AllocDoubleArray2D(rows, cols, &doubles));
  ASSERT_EQ(1, AllocByteArray2D(rows, cols, &bytes));
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      EXPECT_EQ(0, ints[r][c]);
      ints[r][c] = static_cast<int32_t>(r * 100 + c);
      doubles[r][c] = r + c / 10.0;
      bytes[r][c] = static_cast<uint8_t>(r * 16 + c);
    }
  // The rows follow each other without gaps.
  for (uint32_t k = 0; k < rows * cols; ++k) {
    // Running past the end of row 0 reaches the next rows. For k = 10 the row is 10 / 9 = 1 and
    // the column 10 % 9 = 1, so the int is 101 and the byte 17.
    EXPECT_EQ(static_cast<int32_t>(k / cols * 100 + k % cols), ints[0][k]);
    EXPECT_EQ(static_cast<uint8_t>(k / cols * 16 + k % cols), bytes[0][k]);
  }
  // The elements start behind seven pointers, so their alignment depends on the size of the table:
  // 56 bytes with 8-byte pointers.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(doubles[0]) % alignof(double));
  FreeMemory(ints);
  FreeMemory(doubles);
  FreeMemory(bytes);
}

TEST(Arrays, SizesBeyond32BitsAllocateNothing) {
  ScopedAllocHooks hooks;
  // A marker that is not null shows any store to the output, even one of null.
  uint8_t** bytes = reinterpret_cast<uint8_t**>(0x1);
  int32_t** ints = reinterpret_cast<int32_t**>(0x1);
  int32_t* flat = reinterpret_cast<int32_t*>(0x1);
  // The elements alone need 2^32 bytes here. The next two requests need 0x100020000 and
  // 0x100000004 bytes, which would wrap to 0x20000 and 4 in 32 bits and give blocks far too small.
  EXPECT_EQ(0, AllocByteArray2D(0x10000, 0x10000, &bytes));
  EXPECT_EQ(0, AllocIntArray2D(0x8000, 0x8001, &ints));
  EXPECT_EQ(0, AllocIntArray(0x40000001, &flat));
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  EXPECT_EQ(reinterpret_cast<uint8_t**>(0x1), bytes) << "nothing is stored";
  EXPECT_EQ(reinterpret_cast<int32_t**>(0x1), ints);
  EXPECT_EQ(reinterpret_cast<int32_t*>(0x1), flat);
}

TEST(Arrays, FailedAllocationStoresNothing) {
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  uint8_t* b = nullptr;
  uint8_t** t = nullptr;
  EXPECT_EQ(0, AllocByteArray(10, &b));
  EXPECT_EQ(0, AllocByteArray2D(2, 2, &t));
  EXPECT_EQ(nullptr, b);
  EXPECT_EQ(nullptr, t);
}

TEST(RowPointers, PointIntoTheImage) {
  std::vector<uint8_t> image(100 * 400);
  uint8_t** table = nullptr;
  // The table gets 10 rows starting at image row 10, so its first entry is 10 * 400 = 4000 bytes
  // into the image.
  ASSERT_EQ(1, MakeRowPointers(image.data(), 100, 400, &table, 10, 400, 1, 10, 0));
  for (int k = 0; k < 10; ++k) EXPECT_EQ(image.data() + 4000 + k * 400, table[k]);
  FreeMemory(table);
  // Row 2 and first byte 7 give offset 807. Counted in 3-byte pixels, the 7 would have added 21.
  ASSERT_EQ(1, MakeRowPointers(image.data(), 100, 400, &table, 3, 100, 3, 2, 7));
  EXPECT_EQ(image.data() + 2 * 400 + 7, table[0]) << "the first byte counts bytes, not pixels";
  EXPECT_EQ(image.data() + 4 * 400 + 7, table[2]);
  FreeMemory(table);

  std::vector<int32_t> ints(20 * 30);
  int32_t** itable = nullptr;
  // Row and column offsets count elements in the 32 and 64 bit forms: row 5, column 2 is element
  // 152.
  ASSERT_EQ(1, MakeRowPointers32(ints.data(), 20, 30, &itable, 4, 30, 5, 2));
  EXPECT_EQ(ints.data() + 5 * 30 + 2, itable[0]);
  EXPECT_EQ(ints.data() + 8 * 30 + 2, itable[3]);
  FreeMemory(itable);
  std::vector<double> doubles(20 * 30);
  double** dtable = nullptr;
  ASSERT_EQ(1, MakeRowPointers64(doubles.data(), 20, 30, &dtable, 2, 30, 1, 4));
  EXPECT_EQ(doubles.data() + 30 + 4, dtable[0]);
  FreeMemory(dtable);
}

// The size check comes before the table is allocated: nothing is allocated, so nothing leaks.
TEST(RowPointers, ImageTooSmallAllocatesNothing) {
  std::vector<uint8_t> image(10 * 40);
  uint8_t** table = nullptr;
  {
    ScopedAllocHooks hooks;
    // Eleven rows are asked of an image that has ten.
    EXPECT_EQ(0, MakeRowPointers(image.data(), 10, 40, &table, 11, 40, 1, 0, 0));
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  }
  // The same request once more with the guard gone, so that the library's default allocation is in
  // use when leaks are checked below.
  EXPECT_EQ(0, MakeRowPointers(image.data(), 10, 40, &table, 11, 40, 1, 0, 0));
  EXPECT_EQ(nullptr, table);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

TEST(UnsupportedPlatform, WritesStatusAndText) {
  int32_t status = 0;
  char text[64] = "";
  EXPECT_EQ(0, ReportUnsupportedPlatform(&status, text, sizeof text));
  EXPECT_EQ(-1014, status);
  EXPECT_STREQ("This code does not support this not Windows OS.", text);
  // Null outputs are accepted, so a caller may leave out the status, the text or both.
  EXPECT_EQ(0, ReportUnsupportedPlatform(nullptr, nullptr, 0));
}

}  // namespace
