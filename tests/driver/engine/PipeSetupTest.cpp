// The thread pipe on one thread: its bounds, memory and file mode, the memory threshold from the
// free-memory report, allocation failures, page counts and the usage rules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CExtPipe.h"
#include "EngineFaults.h"
#include "ScanInitial.h"

namespace {

constexpr int64_t MiB = 0x100000;

// A report that lets a pipe hold 64 MiB in memory (with divider 2).
MeminfoFixture Plenty() { return MeminfoFixture::Values(100000, 20000, 11072); }

TEST(PipeBounds, RoundsBoundsToBlocksAndSizesTheRing) {
  struct Case {
    int64_t minimum, maximum;
    int64_t wantMinimum, wantMaximum, wantTotal;
  } cases[] = {
      {0, 0, 2 * MiB, 2 * MiB, 4 * MiB},  // two blocks at least
      {0, 0x200000, 2 * MiB, 4 * MiB, 4 * MiB},
      {0x200000, 0, 4 * MiB, 4 * MiB, 4 * MiB},         // maximum raised to the minimum
      {0x1FFFFF, 0x5FFFFF, 2 * MiB, 6 * MiB, 4 * MiB},  // cut down, one block added
      {7 * MiB, 9 * MiB, 8 * MiB, 10 * MiB, 8 * MiB},   // blocks until the minimum is reached
      {-5 * MiB, -1, 2 * MiB, 2 * MiB, 4 * MiB},        // negative bounds count as 0
  };
  MeminfoFixture report = Plenty();
  for (const Case& c : cases) {
    CExtPipe pipe(c.minimum, c.maximum, report.Policy());
    PipeFigures f = pipe.GetFigures();
    SCOPED_TRACE(std::to_string(c.minimum) + ", " + std::to_string(c.maximum));
    EXPECT_FALSE(f.blMappingFile);
    EXPECT_EQ(f.i64MinimizeAllocateSize, c.wantMinimum);
    EXPECT_EQ(f.i64MaximumAllocateSize, c.wantMaximum);
    EXPECT_EQ(f.i64TotalBufferSize, c.wantTotal);
    EXPECT_EQ(f.i64FreeSize, c.wantTotal);
    EXPECT_EQ(f.i64DataSize, 0);
    EXPECT_EQ(f.i64BlockSize, 2 * MiB);
    EXPECT_EQ(f.dwBlockCount * 2 * MiB, static_cast<uint64_t>(c.wantTotal));
  }
}

TEST(PipeBounds, ResetWithBoundsStartsOverEmpty) {
  MeminfoFixture report = Plenty();
  CExtPipe pipe(0, 0, report.Policy());
  std::vector<uint8_t> bytes(3000, 7);
  pipe.Write(3000, bytes.data());
  pipe.IncreasePageCount();
  pipe.Reset(0x200000, 0);
  PipeFigures f = pipe.GetFigures();
  EXPECT_EQ(f.i64MinimizeAllocateSize, 4 * MiB);
  EXPECT_EQ(f.i64MaximumAllocateSize, 4 * MiB);
  EXPECT_EQ(f.i64DataSize, 0);
  EXPECT_EQ(f.i64FreeSize, 4 * MiB);
  EXPECT_EQ(f.dwCurrentPageCount, 0u);
}

TEST(PipeBounds, AMinimumPipeNeverGrows) {
  MeminfoFixture report = Plenty();
  CExtPipe pipe(0, 0, report.Policy());
  std::vector<uint8_t> bytes(4 * MiB, 1);
  pipe.Write(static_cast<uint32_t>(bytes.size()), bytes.data());
  PipeFigures f = pipe.GetFigures();
  EXPECT_EQ(f.i64TotalBufferSize, 4 * MiB);
  EXPECT_EQ(f.i64FreeSize, 0);
  EXPECT_EQ(f.dwBlockCount, 2u);
}

TEST(PipeBounds, MemoryModeLowersTheMaximumToTheThreshold) {
  MeminfoFixture report = MeminfoFixture::Values(12288, 0, 0);  // 12288 KiB * 512 = 6 MiB
  CExtPipe pipe(0, 20 * MiB, report.Policy());
  PipeFigures f = pipe.GetFigures();
  EXPECT_FALSE(f.blMappingFile);
  EXPECT_EQ(f.i64MemoryThreshold, static_cast<uint64_t>(6 * MiB));
  EXPECT_EQ(f.i64MaximumAllocateSize, 6 * MiB);
}

TEST(PipeBounds, AThresholdBelowTheMinimumGivesAFileOfTheMaximum) {
  MeminfoFixture report = MeminfoFixture::Values(1000, 0, 0);  // 512000 bytes
  CExtPipe pipe(0, 5 * MiB, report.Policy());
  PipeFigures f = pipe.GetFigures();
  EXPECT_TRUE(f.blMappingFile);
  EXPECT_EQ(f.i64TotalBufferSize, 6 * MiB);
  EXPECT_EQ(f.i64FreeSize, 6 * MiB);
  EXPECT_EQ(f.i64MinimizeAllocateSize, 6 * MiB);
  EXPECT_EQ(f.i64BlockSize, 6 * MiB);
  EXPECT_EQ(f.dwBlockCount, 0u);
  EXPECT_FALSE(pipe.EnlargeBuffer(1)) << "a file has no ring to grow";
  EXPECT_EQ(pipe.GetFigures().i64TotalBufferSize, 6 * MiB);
}

TEST(PipeThreshold, FollowsTheFreeMemoryReport) {
  const int64_t hard = kDefaultPipeDiskModeHardLimit;
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    uint32_t divider;
    int64_t hardLimit;
    uint64_t want;
  } cases[] = {
      {"sum times 512", MeminfoFixture::Values(1000, 200, 30).text(), true, 2, hard, 1230u * 512},
      {"duplex divider", MeminfoFixture::Values(1000, 200, 30).text(), true, 4, hard, 1230u * 256},
      {"capped", MeminfoFixture::Values(1000000, 0, 0).text(), true, 2, hard, static_cast<uint64_t>(hard)},
      {"job cap", MeminfoFixture::Values(1000000, 0, 0).text(), true, 2, 0x1000000, 0x1000000u},
      {"one line", "MemFree: 1000 kB\n", true, 2, hard, static_cast<uint64_t>(hard)},
      {"empty", "", true, 2, hard, static_cast<uint64_t>(hard)},
      {"unreadable", "", false, 2, hard, static_cast<uint64_t>(hard)},
      {"no MemFree", "MemTotal: 5 kB\nBuffers: 10 kB\nCached: 10 kB\n", true, 2, hard,
       static_cast<uint64_t>(hard)},
      // By key: another order, and SwapCached is not Cached.
      {"by key", "MemTotal: 9 kB\nSwapCached: 5000 kB\nCached: 30 kB\nMemFree: 1000 kB\nBuffers: 200 kB",
       true, 2, hard, 1230u * 512},
      {"absurd value", "MemTotal: 1 kB\nMemFree: 99999999999999999999999999 kB\n", true, 2, hard,
       static_cast<uint64_t>(hard)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeminfoFixture report(c.text);
    PipeMemoryPolicy policy = c.readable ? report.Policy(c.divider, c.hardLimit)
                                         : MeminfoFixture::Unreadable(c.divider, c.hardLimit);
    EXPECT_EQ(ComputePipeMemoryThreshold(policy), c.want);
  }
}

TEST(PipeThreshold, TheFamilyPolicyReadsItsGlobalsAndTheSystemReport) {
  uint32_t savedDivider = dwPipeMemoryUsageDivider;
  int64_t savedLimit = i64PipeDiskModeHardLimit;
  dwPipeMemoryUsageDivider = 4;
  i64PipeDiskModeHardLimit = 0x400000;
  PipeMemoryPolicy policy = FamilyPipeMemoryPolicy();
  EXPECT_EQ(policy.dwPipeMemoryUsageDivider, 4u);
  EXPECT_EQ(policy.i64PipeDiskModeHardLimit, 0x400000);
  // Any machine that runs the tests has more than 16 MiB free: the cap applies.
  EXPECT_EQ(ComputePipeMemoryThreshold(policy), 0x400000u);
  dwPipeMemoryUsageDivider = savedDivider;
  i64PipeDiskModeHardLimit = savedLimit;
}

TEST(PipeFailures, AFailedBlockAllocationThrowsAndLeaksNothing) {
  MeminfoFixture report = Plenty();
  for (uint32_t succeed : {0u, 1u, 3u}) {
    SCOPED_TRACE(succeed);
    ScopedEngineAllocFailure fail(succeed, 2 * MiB);
    EXPECT_THROW(CExtPipe(8 * MiB, 8 * MiB, report.Policy()), std::bad_alloc);
    EXPECT_EQ(fail.failures(), 1u);
  }
}

// Released ring blocks are kept for the next pipe (builds without a sanitizer), but never stand in
// for an allocation that the installed allocator refuses, nor for a block of another size.
TEST(PipeFailures, KeptBlocksServeOnlyTheSystemAllocatorAndTheirSize) {
  const size_t size = kPipeBlockSize + sizeof(PipeBlock);
  // Earlier pipes' kept blocks taken first, so that the one released below is kept.
  std::vector<void*> held;
  for (int i = 0; i < 64; ++i) held.push_back(AllocEngineBlock(size));
  void* first = AllocEngineBlock(size);
  ASSERT_NE(first, nullptr);
  memset(first, 0x5A, size);
  FreeEngineBlock(first, size);
  {
    ScopedEngineAllocFailure fail(0);
    EXPECT_EQ(AllocEngineBlock(size), nullptr);
  }
  void* other = AllocEngineBlock(size + 4096);
  ASSERT_NE(other, nullptr);
  void* again = AllocEngineBlock(size);
  ASSERT_NE(again, nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_NE(other, first);
  EXPECT_EQ(again, first);
#endif
  FreeEngineBlock(other, size + 4096);
  FreeEngineBlock(again, size);
  FreeEngineBlock(nullptr, size);
  for (void* block : held) FreeEngineBlock(block, size);
}

TEST(PipeFailures, NoTemporaryFileThrowsDiskFull) {
  MeminfoFixture report = MeminfoFixture::Values(1, 0, 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string text;
  try {
    CExtPipe pipe(0, 0, report.Policy());
    setrlimit(RLIMIT_NOFILE, &saved);
  } catch (const std::bad_alloc& e) {
    setrlimit(RLIMIT_NOFILE, &saved);  // before the sanitizers look at the exception object
    text = e.what();
  }
  EXPECT_EQ(text.rfind("DISK_FULL", 0), 0u) << text;
}

TEST(PipeFailures, EnlargeBufferAddsABlockBeyondTheMaximumOrChangesNothing) {
  MeminfoFixture report = Plenty();
  CExtPipe pipe(0, 0, report.Policy());
  EXPECT_TRUE(pipe.EnlargeBuffer(1));
  EXPECT_EQ(pipe.GetFigures().i64TotalBufferSize, 6 * MiB);
  EXPECT_EQ(pipe.GetFigures().i64FreeSize, 6 * MiB);
  {
    ScopedEngineAllocFailure fail(0);
    EXPECT_FALSE(pipe.EnlargeBuffer(1));
  }
  EXPECT_EQ(pipe.GetFigures().i64TotalBufferSize, 6 * MiB);
}

// With the reader in the write block ahead of the writer, a block after the write block would lie
// between unread bytes; the pipe refuses to grow there and the stream stays whole.
TEST(PipeFailures, EnlargeBufferRefusesToSplitUnreadData) {
  MeminfoFixture report = Plenty();
  CExtPipe pipe(0, 0, report.Policy());
  std::vector<uint8_t> stream(4 * MiB + 100);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  std::vector<uint8_t> got(stream.size());
  pipe.Write(100, stream.data());
  pipe.Read(100, got.data());
  pipe.Write(4 * MiB, stream.data() + 100);  // full, reader and writer level in the first block
  EXPECT_FALSE(pipe.EnlargeBuffer(1));
  pipe.Read(4 * MiB, got.data() + 100);
  EXPECT_EQ(memcmp(got.data(), stream.data(), got.size()), 0);
}

TEST(PipeTransfer, ANullDestinationDiscardsAndANullSourceReservesBytes) {
  MeminfoFixture report = Plenty();
  CExtPipe pipe(0, 0, report.Policy());
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  pipe.Write(10, bytes);
  pipe.Write(5, nullptr);
  EXPECT_EQ(pipe.GetFigures().i64DataSize, 15);
  pipe.Read(4, nullptr);
  EXPECT_EQ(pipe.GetFigures().i64DataSize, 11);
  EXPECT_EQ(pipe.GetFigures().i64FreeSize, 4 * MiB - 11);
  uint8_t got[6];
  pipe.Read(6, got);
  EXPECT_EQ(memcmp(got, bytes + 4, 6), 0);
  EXPECT_TRUE(pipe.Write(0, nullptr));
  EXPECT_TRUE(pipe.Read(0, nullptr));
}

// The pipe's copy runs backwards where the destination lies just past the source in the low
// address bits: every gap around that range and lengths around its 64-byte steps and its threshold.
TEST(PipeTransfer, CopyPipeBytesCopiesAsMemcpyAtEveryGap) {
  std::vector<uint8_t> source(4096 + 1024), want, got;
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  for (size_t gap : {0u, 1u, 7u, 32u, 63u, 64u, 65u, 4095u}) {
    for (size_t n : {0u, 1u, 63u, 255u, 256u, 257u, 319u, 320u, 1000u, 4096u}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << " length " << n);
      // The destination buffer is 4 KiB aligned like the source's, shifted by the gap; guard bytes
      // around it show any write outside.
      std::vector<uint8_t> buffer(3 * 4096 + n + 128, 0xEE);
      uint8_t* const src = source.data();
      const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data()) + 4096;
      const uintptr_t srcLow = reinterpret_cast<uintptr_t>(src) & 4095;
      uint8_t* const dst = reinterpret_cast<uint8_t*>((base & ~uintptr_t{4095}) + ((srcLow + gap) & 4095));
      CopyPipeBytes(dst, src, n);
      EXPECT_EQ(memcmp(dst, src, n), 0);
      for (uint8_t* p = buffer.data(); p < buffer.data() + buffer.size(); ++p) {
        if (p < dst || p >= dst + n) {
          ASSERT_EQ(*p, 0xEE) << "written at " << (p - dst);
        }
      }
    }
  }
}

TEST(PipeTransfer, AFileModeWriteWrapsToOffsetZero) {
  MeminfoFixture report = MeminfoFixture::Values(1, 0, 0);
  CExtPipe pipe(0, 0, report.Policy());  // a file of 2 MiB
  ASSERT_TRUE(pipe.GetFigures().blMappingFile);
  std::vector<uint8_t> stream(2 * MiB + MiB);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i % 251);
  std::vector<uint8_t> got(stream.size());
  pipe.Write(1536 * 1024, stream.data());
  pipe.Read(1536 * 1024, got.data());
  pipe.Write(1536 * 1024, stream.data() + 1536 * 1024);  // crosses the end of the file
  pipe.Read(1536 * 1024, got.data() + 1536 * 1024);
  EXPECT_EQ(got, stream);
}

TEST(PipePages, CountsNeverGoBelowZero) {
  MeminfoFixture report = Plenty();
  CExtPipe pipe(0, 0, report.Policy());
  pipe.DecreasePageCount();
  EXPECT_EQ(pipe.GetFigures().dwCurrentPageCount, 0u);
  pipe.IncreasePageCount();
  pipe.IncreasePageCount();
  pipe.DecreasePageCount();
  EXPECT_EQ(pipe.GetFigures().dwCurrentPageCount, 1u);
}

TEST(PipePages, WaitFreeAndPageCountReturnsAtOnceWithOnePage) {
  MeminfoFixture report = Plenty();
  CExtPipe pipe(0, 0, report.Policy());
  pipe.Write(4 * MiB, nullptr);  // nothing free
  pipe.IncreasePageCount();
  pipe.WaitFreeAndPageCount(4 * MiB, 1);
  pipe.WaitFree(0);
  SUCCEED();
}

TEST(PipePages, IsHighUsageFollowsSpaceAndPages) {
  MeminfoFixture report = Plenty();
  // Space: free plus what may still be allocated below the minimum.
  CExtPipe small(0, 0, report.Policy());
  EXPECT_FALSE(small.IsHighUsage());
  small.Write(1, nullptr);
  EXPECT_TRUE(small.IsHighUsage());
  // Pages: a limit of 2 pages.
  CExtPipe large(0, 16 * MiB, report.Policy());
  large.Write(3 * MiB, nullptr);
  EXPECT_FALSE(large.IsHighUsage());
  large.SetMaximumPageCount(2);
  large.IncreasePageCount();
  EXPECT_FALSE(large.IsHighUsage());
  large.IncreasePageCount();
  EXPECT_TRUE(large.IsHighUsage());
  large.SetMaximumPageCount(0);
  EXPECT_FALSE(large.IsHighUsage());
  EXPECT_TRUE(large.IsBufferFull(static_cast<uint32_t>(large.GetFigures().i64FreeSize + 1)));
  EXPECT_FALSE(large.IsBufferFull(static_cast<uint32_t>(large.GetFigures().i64FreeSize)));
}

}  // namespace
