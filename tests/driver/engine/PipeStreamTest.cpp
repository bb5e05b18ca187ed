// The thread pipe between a writer and a reader thread: long random streams in every mode, the
// blocking rules, oversized transfers and the page-count waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "CExtPipe.h"
#include "EngineFaults.h"

namespace {

constexpr int64_t MiB = 0x100000;

// The byte at position p of every test stream (not periodic in the block size).
inline uint8_t StreamByte(uint64_t p) { return static_cast<uint8_t>((p * 2654435761u) >> 13 ^ p >> 21); }

void FillStream(uint8_t* out, uint64_t from, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) out[i] = StreamByte(from + i);
}

// Index of the first byte of `got` that differs from the stream at `from`, or -1.
int64_t FirstMismatch(const uint8_t* got, uint64_t from, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (got[i] != StreamByte(from + i)) return static_cast<int64_t>(i);
  return -1;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One transfer of a random plan: its size and whether it goes without a buffer.
struct Step {
  uint32_t size;
  bool bare;
};

// Mostly small transfers, some of a few KiB, a few above a whole block.
std::vector<Step> Plan(uint32_t seed, uint64_t total) {
  std::mt19937 random(seed);
  std::vector<Step> plan;
  for (uint64_t sum = 0; sum < total;) {
    uint32_t kind = random() % 100;
    uint32_t size = kind < 60   ? 1 + random() % 300
                    : kind < 92 ? 1 + random() % 65536
                                : 1 + random() % (5 * MiB / 2);
    size = static_cast<uint32_t>(std::min<uint64_t>(size, total - sum));
    plan.push_back({size, random() % 20 == 0});
    sum += size;
  }
  return plan;
}

struct StreamCase {
  const char* name;
  int64_t minimum, maximum;
  bool fileMode;
};

// The writer plays one random plan, the reader another over the same stream; bytes reserved by a
// null-source write are not checked, every other byte is.
void RunStream(const StreamCase& c, uint32_t seed, uint64_t total) {
  MeminfoFixture report = c.fileMode ? MeminfoFixture::Values(1, 0, 0) : MeminfoFixture::Values(131072, 0, 0);
  CExtPipe pipe(c.minimum, c.maximum, report.Policy());
  ASSERT_EQ(pipe.GetFigures().blMappingFile, c.fileMode);
  std::vector<Step> writes = Plan(seed, total), reads = Plan(seed + 1, total);
  std::vector<bool> reserved(total, false);
  uint64_t planned = 0;
  for (const Step& s : writes) {
    if (s.bare) std::fill(reserved.begin() + planned, reserved.begin() + planned + s.size, true);
    planned += s.size;
  }
  std::thread writer([&] {
    std::vector<uint8_t> buffer;
    uint64_t at = 0;
    for (const Step& s : writes) {
      if (s.bare) {
        pipe.Write(s.size, nullptr);
      } else {
        buffer.resize(s.size);
        FillStream(buffer.data(), at, s.size);
        pipe.Write(s.size, buffer.data());
      }
      at += s.size;
    }
  });
  std::vector<uint8_t> buffer;
  uint64_t at = 0, wrong = 0, firstWrong = total;
  for (const Step& s : reads) {
    if (s.bare) {
      pipe.Read(s.size, nullptr);
    } else {
      buffer.resize(s.size);
      pipe.Read(s.size, buffer.data());
      for (uint64_t i = 0; i < s.size; ++i) {
        if (buffer[i] == StreamByte(at + i)) continue;
        if (reserved[at + i]) continue;
        if (firstWrong == total) firstWrong = at + i;
        ++wrong;
      }
    }
    at += s.size;
  }
  writer.join();
  EXPECT_EQ(wrong, 0u) << c.name << ": first wrong byte at " << firstWrong;
  PipeFigures f = pipe.GetFigures();
  EXPECT_EQ(f.i64DataSize, 0);
  EXPECT_EQ(f.i64FreeSize, f.i64TotalBufferSize);
}

TEST(PipeStream, RandomTransfersArriveInOrder) {
  const StreamCase cases[] = {
      {"memory, growing", 0, 24 * MiB, false},
      {"memory, at its maximum", 0, 0, false},
      {"file", 0, 3 * MiB, true},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunStream(c, 11, 40 * MiB);
  }
}

// Packets as the stage threads move them: a header by WriteHead and its payload by Write, read
// back as a header and a payload taken where it lies (ReadInPlace, then a null Read), or copied
// out when it straddles two blocks. Payloads from empty to 200 KiB, so that the writer starts
// again at a block's beginning whenever the reader has taken everything, and crosses blocks
// otherwise; every byte and the figures at the end are checked.
TEST(PipeStream, PacketsTakenInPlaceArriveInOrder) {
  const StreamCase cases[] = {
      {"memory, growing", 0, 24 * MiB, false},
      {"memory, at its maximum", 0, 0, false},
  };
  constexpr uint32_t kHead = 36;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeminfoFixture report = MeminfoFixture::Values(131072, 0, 0);
    CExtPipe pipe(c.minimum, c.maximum, report.Policy());
    std::mt19937 random(7);
    std::vector<uint32_t> sizes(2000);
    for (uint32_t& size : sizes) size = random() % 8 == 0 ? random() % (200 * 1024) : random() % 70000;
    std::thread writer([&] {
      std::vector<uint8_t> buffer;
      uint64_t at = 0;
      for (uint32_t size : sizes) {
        buffer.resize(kHead + size);
        FillStream(buffer.data(), at, kHead + size);
        pipe.WriteHead(kHead, buffer.data());
        if (size) pipe.Write(size, buffer.data() + kHead);
        pipe.IncreasePageCount();
        at += kHead + size;
      }
    });
    uint8_t head[kHead];
    std::vector<uint8_t> copy;
    uint64_t at = 0;
    int64_t wrongAt = -1;
    unsigned inPlace = 0;
    for (uint32_t size : sizes) {
      pipe.Read(kHead, head);
      if (wrongAt < 0 && FirstMismatch(head, at, kHead) >= 0) wrongAt = static_cast<int64_t>(at);
      at += kHead;
      if (size == 0) continue;
      const uint8_t* payload = pipe.ReadInPlace(size);
      if (payload) {
        ++inPlace;
        if (wrongAt < 0 && FirstMismatch(payload, at, size) >= 0) wrongAt = static_cast<int64_t>(at);
        pipe.Read(size, nullptr);
      } else {
        copy.resize(size);
        pipe.Read(size, copy.data());
        if (wrongAt < 0 && FirstMismatch(copy.data(), at, size) >= 0) wrongAt = static_cast<int64_t>(at);
      }
      at += size;
      pipe.DecreasePageCount();
    }
    writer.join();
    EXPECT_EQ(wrongAt, -1);
    EXPECT_GT(inPlace, sizes.size() / 2);
    PipeFigures f = pipe.GetFigures();
    EXPECT_EQ(f.i64DataSize, 0);
    EXPECT_EQ(f.i64FreeSize, f.i64TotalBufferSize);
    EXPECT_LE(f.i64TotalBufferSize, std::max(f.i64MaximumAllocateSize, 2 * f.i64BlockSize));
    EXPECT_EQ(f.i64TotalBufferSize, int64_t{f.dwBlockCount} * f.i64BlockSize);
  }
}

// A full pipe whose reader and writer stand level inside a block: a writer with room left to grow
// must wait for the reader instead of putting a block between unread bytes.
TEST(PipeStream, AFullPipeWithRoomToGrowKeepsItsUnreadBytes) {
  MeminfoFixture report = MeminfoFixture::Values(131072, 0, 0);
  CExtPipe pipe(0, 16 * MiB, report.Policy());
  const uint64_t total = 100 + 4 * MiB + 5000;
  std::vector<uint8_t> stream(total);
  FillStream(stream.data(), 0, total);
  std::vector<uint8_t> got(total);
  pipe.Write(100, stream.data());
  pipe.Read(100, got.data());
  pipe.Write(4 * MiB, stream.data() + 100);
  ASSERT_EQ(pipe.GetFigures().i64FreeSize, 0);
  std::thread writer([&] { pipe.Write(5000, stream.data() + 100 + 4 * MiB); });
  SleepMs(20);
  pipe.Read(static_cast<uint32_t>(total - 100), got.data() + 100);
  writer.join();
  EXPECT_EQ(FirstMismatch(got.data(), 0, total), -1);
}

// A write larger than the free space of a pipe at its maximum waits for the reader and then
// appears whole: the reader never sees part of it.
TEST(PipeStream, AWriteAtTheMaximumWaitsThenCompletesInOnePiece) {
  MeminfoFixture report = MeminfoFixture::Values(131072, 0, 0);
  CExtPipe pipe(0, 0, report.Policy());
  std::vector<uint8_t> stream(5 * MiB);
  FillStream(stream.data(), 0, stream.size());
  pipe.Write(3 * MiB, stream.data());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    pipe.Write(2 * MiB, stream.data() + 3 * MiB);
    done = true;
  });
  SleepMs(30);
  EXPECT_FALSE(done);
  EXPECT_EQ(pipe.GetFigures().i64DataSize, 3 * MiB);
  std::vector<uint8_t> got(stream.size());
  pipe.Read(static_cast<uint32_t>(MiB + MiB / 2), got.data());
  while (!done) {
    int64_t data = pipe.GetFigures().i64DataSize;
    EXPECT_TRUE(data == MiB + MiB / 2 || data == 3 * MiB + MiB / 2) << data;
  }
  writer.join();
  EXPECT_EQ(pipe.GetFigures().i64DataSize, 3 * MiB + MiB / 2);
  pipe.Read(static_cast<uint32_t>(3 * MiB + MiB / 2), got.data() + MiB + MiB / 2);
  EXPECT_EQ(got, stream);
}

// Transfers larger than the whole pipe, and a reader and a writer that each want more than the
// other leaves, still move the stream.
TEST(PipeStream, OversizedAndCrossingTransfersDoNotWaitForever) {
  struct Case {
    const char* name;
    uint32_t writeSize, readSize;
  } cases[] = {
      {"one write of 15 MiB", 15 * MiB, 64 * 1024},
      {"one read of 15 MiB", 64 * 1024, 15 * MiB},
      {"writes of 3 MiB, reads of 2.5 MiB", 3 * MiB, 5 * MiB / 2},
  };
  const uint64_t total = 15 * MiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeminfoFixture report = MeminfoFixture::Values(131072, 0, 0);
    CExtPipe pipe(0, 0, report.Policy());
    std::thread writer([&] {
      std::vector<uint8_t> buffer(c.writeSize);
      for (uint64_t at = 0; at < total; at += c.writeSize) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(c.writeSize, total - at));
        FillStream(buffer.data(), at, n);
        pipe.Write(n, buffer.data());
      }
    });
    std::vector<uint8_t> buffer(c.readSize);
    int64_t wrong = -1;
    for (uint64_t at = 0; at < total && wrong < 0; at += c.readSize) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(c.readSize, total - at));
      pipe.Read(n, buffer.data());
      int64_t m = FirstMismatch(buffer.data(), at, n);
      if (m >= 0) wrong = static_cast<int64_t>(at) + m;
    }
    writer.join();
    EXPECT_EQ(wrong, -1);
  }
}

// A block that a growing write cannot allocate is no error: the writer waits for the reader.
TEST(PipeStream, AWriteThatCannotGrowWaitsForTheReader) {
  MeminfoFixture report = MeminfoFixture::Values(131072, 0, 0);
  CExtPipe pipe(0, 16 * MiB, report.Policy());
  std::vector<uint8_t> stream(5 * MiB);
  FillStream(stream.data(), 0, stream.size());
  pipe.Write(4 * MiB, stream.data());
  ScopedEngineAllocFailure fail(0);
  std::thread writer([&] { pipe.Write(MiB, stream.data() + 4 * MiB); });
  // The reader starts once the writer has tried to grow (a reader that emptied the pipe first
  // would leave it room without growing).
  for (int waited = 0; fail.failures() == 0 && waited < 5000; ++waited) SleepMs(1);
  std::vector<uint8_t> got(stream.size());
  pipe.Read(static_cast<uint32_t>(stream.size()), got.data());
  writer.join();
  EXPECT_GE(fail.failures(), 1u);
  EXPECT_EQ(pipe.GetFigures().i64TotalBufferSize, 4 * MiB);
  EXPECT_EQ(got, stream);
}

// With the page limit reached, WaitToLowUsage returns only after the reader has freed the space
// and counted the pages out.
TEST(PipeStream, WaitToLowUsageWaitsForSpaceAndPages) {
  MeminfoFixture report = MeminfoFixture::Values(131072, 0, 0);
  CExtPipe pipe(0, 0, report.Policy());
  pipe.SetMaximumPageCount(2);
  pipe.Write(4 * MiB, nullptr);
  for (int i = 0; i < 3; ++i) pipe.IncreasePageCount();
  ASSERT_TRUE(pipe.IsHighUsage());
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    pipe.WaitToLowUsage();
    done = true;
  });
  SleepMs(20);
  EXPECT_FALSE(done);
  pipe.Read(3 * MiB, nullptr);  // space enough, pages not yet
  SleepMs(20);
  EXPECT_FALSE(done);
  pipe.DecreasePageCount();
  SleepMs(20);
  EXPECT_FALSE(done);
  pipe.DecreasePageCount();  // one page left: released
  waiter.join();
  EXPECT_TRUE(done);
}

TEST(PipeStream, WaitFreeWaitsForTheReader) {
  MeminfoFixture report = MeminfoFixture::Values(131072, 0, 0);
  CExtPipe pipe(0, 0, report.Policy());
  pipe.Write(4 * MiB, nullptr);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    pipe.WaitFree(2 * MiB);
    done = true;
  });
  pipe.Read(MiB, nullptr);
  SleepMs(20);
  EXPECT_FALSE(done);
  pipe.Read(MiB, nullptr);
  waiter.join();
  EXPECT_TRUE(done);
}

}  // namespace
