// The filter engines: the radius from the resolution and the strength from the level (each shown
// equal to the kernel it selects), level 0, the codes of every refusal and failure with what
// becomes of the output, the fourth byte of the 32-bit layouts, and a new output's padding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FFilter.h"
#include "FFilterLib.h"
#include "PageRandom.h"
#include "PixtrelTestUtil.h"

namespace {

using EngineFn = int32_t (*)(const uint8_t*, uint8_t**, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t, uint8_t, int32_t*);

// bits is the size of a whole pixel, so 8, 24 and 32 bits give 1, 3 and 4 channels. rowBytes()
// counts pixel bytes only; the rest of bytesPerLine is padding, which bytes also holds after the
// last row.
struct Page {
  int bits, width, height, bytesPerLine;
  std::vector<uint8_t> bytes;
  int channels() const { return bits / 8; }
  int rowBytes() const { return channels() * width; }
};

// Text-like content: random blocks of dark and light on a mid background, padding bytes of their
// own.
Page MakePage(int bits, int width, int height, int padding, uint32_t seed) {
  // MakePage(24, 9, 5, 1, 7), for example, gets 9 * 24 / 8 + 1 = 28 bytes per line, 27 of them
  // pixels.
  Page p{bits, width, height, width * bits / 8 + padding, {}};
  // Padding keeps 0xD7, a value none of the tests uses to fill an output, so copied padding can be
  // told from padding left alone or zeroed.
  p.bytes.assign(size_t(p.bytesPerLine) * height, 0xD7);
  PageRandom rnd(seed);
  // Blocks are 7 bytes wide and 5 rows high, counted in bytes and not in pixels. In row 0 bytes 0
  // to 6 get the extra 90 and bytes 7 to 20 do not; from row 5 the bright block is bytes 14 to 20.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < p.rowBytes(); ++x)
      p.bytes[size_t(y) * p.bytesPerLine + x] =
          uint8_t(120 + rnd.Below(30) + ((x / 7 + y / 5) % 3 == 0 ? 90 : 0));
  return p;
}

struct EngineRun {
  int32_t result, status;
  std::vector<uint8_t> out;
  bool allocated;
};

// An engine into a new block (host null) or into a copy of host; the block is kept as bytes and
// released.
EngineRun RunEngine(EngineFn engine, const Page& p, int code, int xRes, int yRes, uint8_t level,
                    const std::vector<uint8_t>* host = nullptr) {
  // The status starts at 12345, which no test expects, so an engine that fails to write it is
  // noticed.
  EngineRun r{0, 12345, {}, host == nullptr};
  // The engine works on a copy, so the caller's host keeps its fill pattern for comparison
  // afterwards.
  std::vector<uint8_t> buffer = host ? *host : std::vector<uint8_t>();
  // A null pointer here asks the engine to allocate the output itself.
  uint8_t* out = host ? buffer.data() : nullptr;
  r.result = engine(p.bytes.data(), &out, p.bits, code, p.width, p.height, p.bytesPerLine, xRes, yRes, level,
                    &r.status);
  // The host copy is returned after a failure too, which lets a test check that it was left alone.
  // Without a host, r.out stays empty when the engine leaves the pointer null.
  if (host) {
    r.out = buffer;
  } else if (out) {
    // The block is read to the full size of the page, last row's padding included, so the engine
    // must have allocated height * bytesPerLine bytes.
    r.out.assign(out, out + p.bytes.size());
    FreeMemory(out);
  }
  return r;
}

// The kernel an engine runs for a level, called directly into a buffer of pattern.
std::vector<uint8_t> KernelFor(EngineFn engine, const Page& p, int code, int radius, int level,
                               uint8_t pattern) {
  // The pattern has to equal the fill of the host buffer it is compared with: bytes the kernel
  // doesn't write then match in both.
  std::vector<uint8_t> out(p.bytes.size(), pattern);
  const bool one = p.channels() == 1;
  const int line = p.bytesPerLine;
  // Stays 0 if engine is none of the three below, and the check at the end then fails.
  int32_t result = 0;
  // The blur strength runs from 16 at level 1 to 100 at level 15. The C3 kernels serve 32-bit
  // pages as well, told apart by the channel count.
  if (engine == fBlur)
    result = (one ? PXFBlur_8u_C1 : PXFBlur_8u_C3)(p.bytes.data(), out.data(), code, 8, p.channels(), p.width,
                                                   p.height, line, line, 2, radius, uint32_t(6 * level + 10));
  // Strength runs from 25 at level 1 to 375 at level 15.
  if (engine == fSharpen)
    result = (one ? PXFSharpen_8u_C1 : PXFSharpen_8u_C3)(p.bytes.data(), out.data(), code, 8, p.channels(),
                                                         p.width, p.height, line, line, 2, radius,
                                                         uint32_t(25 * level));
  // The division truncates before the subtraction: level 1 gives 28 - 1 = 27, level 8 gives 28 -
  // 13 = 15 and level 15 gives 28 - 25 = 3.
  if (engine == fUnsharpMask)
    result = (one ? PXFUnsharpMask_8u_C1 : PXFUnsharpMask_8u_C3)(
        p.bytes.data(), out.data(), code, 8, p.channels(), p.width, p.height, line, line, 2, radius,
        28 - 5 * level / 3, level ? 80 : 0);
  EXPECT_EQ(1, result);
  return out;
}

// The three engines share one signature, so a test can loop over this table; the name is used for
// failure traces.
const struct {
  const char* name;
  EngineFn fn;
} kEngines[] = {{"fBlur", fBlur}, {"fSharpen", fSharpen}, {"fUnsharpMask", fUnsharpMask}};

// The radius steps up just above a mean of 200, 400, 600 and 800. The mean is truncated: 800 and
// 801 give 800 and still radius 6, while 200 and 202 give 201 and radius 4. A negative mean counts
// as the lowest step, and two values of 0x7FFFFFFF must not overflow when added.
TEST(FilterEngines, RadiusFromTheMeanResolution) {
  const Page p = MakePage(8, 41, 23, 3, 1);
  const struct {
    int x, y, radius;
  } cases[] = {{0, 0, 3},         {200, 200, 3},
               {200, 202, 4},     {400, 400, 4},
               {401, 401, 5},     {600, 600, 5},
               {601, 601, 6},     {800, 801, 6},
               {801, 801, 7},     {1200, 1200, 7},
               {-300, 100, 3},    {300, 100, 3},
               {65535, 65535, 7}, {0x7FFFFFFF, 0x7FFFFFFF, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " x " << c.y << " dpi");
    EXPECT_EQ(c.radius, FRadiusOfResolution(c.x, c.y));
    // At level 15 the blur is the smoothed page itself: the kernel of that radius at strength 100.
    const std::vector<uint8_t> host(p.bytes.size(), 0x11);
    // The same resolutions go through the engine, so the radius is checked in use and not only as
    // the helper returns it.
    const EngineRun r = RunEngine(fBlur, p, 0, c.x, c.y, 15, &host);
    ASSERT_EQ(0, r.result);
    EXPECT_TRUE(KernelFor(fBlur, p, 0, c.radius, 15, 0x11) == r.out);
  }
}

TEST(FilterEngines, EveryLevelRunsItsKernel) {
  const Page gray = MakePage(8, 33, 17, 5, 2), colour = MakePage(24, 29, 19, 2, 3);
  for (const auto& e : kEngines)
    for (const Page* p : {&gray, &colour})
      for (int level = 1; level <= 15; ++level) {
        SCOPED_TRACE(::testing::Message() << e.name << " " << p->bits << " bits level " << level);
        const std::vector<uint8_t> host(p->bytes.size(), 0x77);
        const EngineRun r = RunEngine(e.fn, *p, p->bits == 8 ? 0 : 1, 300, 300, uint8_t(level), &host);
        ASSERT_EQ(0, r.result);
        EXPECT_EQ(0, r.status);
        // 300 dpi lies in the step from 201 to 400, hence radius 4. Whole buffers are compared, so
        // padding must keep 0x77 too.
        EXPECT_TRUE(KernelFor(e.fn, *p, p->bits == 8 ? 0 : 1, 4, level, 0x77) == r.out);
      }
}

// Level 0 into a host's buffer: blur and sharpen copy the rows with their padding (all but the last
// row's, which may lie past the host's page), the unsharp mask the pixel bytes only.
TEST(FilterEngines, LevelZeroCopies) {
  // 13 pixels of 4 bytes and 4 of padding make 56 bytes per line, 336 in all.
  const Page p = MakePage(32, 13, 6, 4, 4);
  for (const auto& e : kEngines) {
    SCOPED_TRACE(e.name);
    const std::vector<uint8_t> host(p.bytes.size(), 0x99);
    ScopedAllocHooks hooks;
    const EngineRun r = RunEngine(e.fn, p, 5, 200, 200, 0, &host);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(0, hooks.counts().sysAllocs) << "no kernel is built";
    const bool rows = e.fn != fUnsharpMask;
    for (size_t i = 0; i < r.out.size(); ++i) {
      const bool pixel = i % p.bytesPerLine < size_t(p.rowBytes());
      const bool lastRow = i / p.bytesPerLine == size_t(p.height - 1);
      // The whole condition before the question mark chooses the value. Byte 52, the first padding
      // byte of row 0, becomes 0xD7 for blur and sharpen but stays 0x99 for the unsharp mask; byte
      // 332, the same place in the last row, stays 0x99 for all three.
      ASSERT_EQ(pixel || (rows && !lastRow) ? p.bytes[i] : 0x99, r.out[i]) << i;
    }
  }
}

TEST(FilterEngines, InPlace) {
  const Page p = MakePage(24, 21, 14, 3, 5);
  for (const auto& e : kEngines) {
    SCOPED_TRACE(e.name);
    // p itself must stay unchanged, as KernelFor reads it below to compute the expected page.
    std::vector<uint8_t> bytes = p.bytes;
    uint8_t* out = bytes.data();
    int32_t status = 1;
    ASSERT_EQ(0, e.fn(bytes.data(), &out, 24, 3, p.width, p.height, p.bytesPerLine, 300, 300, 9, &status));
    // The engine must write through the pointer it was given and not swap in a block of its own.
    EXPECT_EQ(bytes.data(), out);
    std::vector<uint8_t> expected = KernelFor(e.fn, p, 3, 4, 9, 0);
    // KernelFor started from zeros, but in place the padding is the page's own, so it is put back
    // into the expectation.
    for (size_t i = 0; i < bytes.size(); ++i)
      if (i % p.bytesPerLine >= size_t(p.rowBytes())) expected[i] = p.bytes[i];
    EXPECT_TRUE(expected == bytes);
  }
}

// Codes 2 and 5 come back with their extra byte 0 at every level from 1; a new output holds zeros
// past the pixels of each row and, where the kernel leaves the fourth byte (codes 0, 1, 3), the
// source's.
TEST(FilterEngines, FourthByteAndNewOutputPadding) {
  const Page p = MakePage(32, 11, 7, 5, 6);
  for (const auto& e : kEngines)
    for (int code = 0; code <= 5; ++code)
      for (int level : {1, 15}) {
        SCOPED_TRACE(::testing::Message() << e.name << " code " << code << " level " << level);
        const EngineRun r = RunEngine(e.fn, p, code, 300, 300, uint8_t(level));
        ASSERT_EQ(0, r.result);
        for (int y = 0; y < p.height; ++y) {
          const size_t row = size_t(y) * p.bytesPerLine;
          for (int x = 0; x < p.width; ++x) {
            const size_t at = row + size_t(x) * 4;
            // Codes 2 and 4 have the extra byte at offset 3, code 5 at offset 0. The other codes
            // must carry the source's fourth byte into the new block.
            if (code == 2 || code == 4) {
              EXPECT_EQ(0, r.out[at + 3]);
            } else if (code == 5) {
              EXPECT_EQ(0, r.out[at]);
            } else {
              EXPECT_EQ(p.bytes[at + 3], r.out[at + 3]);
            }
          }
          // The source's padding is 0xD7, so zeros here also show that padding is not copied into
          // a new output.
          for (int k = p.rowBytes(); k < p.bytesPerLine; ++k) EXPECT_EQ(0, r.out[row + k]);
        }
      }
}

TEST(FilterEngines, RefusalsAndFailures) {
  const Page p = MakePage(24, 9, 5, 1, 7);
  // A null source or output pointer gives -4003 with -1013, a bad depth or code outside 0 to 5
  // gives -4002 with -1006, and a bad size, level or code for the depth gives -4003 with -1007. A
  // row needs 9 * 3 = 27 bytes, so a stride of 26 is one short.
  const struct {
    const char* what;
    bool src, dst;
    int bits, code, width, bytesPerLine;
    uint8_t level;
    int result, status;
  } cases[] = {
      {"no source", false, true, 24, 1, 9, 28, 8, -4003, -1013},
      {"no output pointer", true, false, 24, 1, 9, 28, 8, -4003, -1013},
      {"16 bits", true, true, 16, 1, 9, 28, 8, -4002, -1006},
      {"1 bit", true, true, 1, 1, 9, 28, 8, -4002, -1006},
      {"width 0", true, true, 24, 1, 0, 28, 8, -4003, -1007},
      {"a stride one byte short", true, true, 24, 1, 9, 26, 8, -4003, -1007},
      {"level 16", true, true, 24, 1, 9, 28, 16, -4003, -1007},
      {"code 6", true, true, 24, 6, 9, 28, 8, -4002, -1006},
      {"code -1", true, true, 24, -1, 9, 28, 8, -4002, -1006},
      {"code 2 on 24 bits", true, true, 24, 2, 9, 28, 8, -4003, -1007},
      {"code 5 on 24 bits", true, true, 24, 5, 9, 28, 8, -4003, -1007},
  };
  for (const auto& e : kEngines)
    for (const auto& c : cases)
      for (const bool hostBuffer : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << e.name << ", " << c.what << (hostBuffer ? ", host's buffer" : ""));
        std::vector<uint8_t> host(p.bytes.size(), 0x5A);
        uint8_t* out = hostBuffer ? host.data() : nullptr;
        int32_t status = 12345;
        ScopedAllocHooks hooks;
        EXPECT_EQ(c.result, e.fn(c.src ? p.bytes.data() : nullptr, c.dst ? &out : nullptr, c.bits, c.code,
                                 c.width, p.height, c.bytesPerLine, 300, 300, c.level, &status));
        EXPECT_EQ(c.status, status);
        // After a refusal the caller's pointer is as it was: null stays null and a host buffer is
        // not replaced.
        EXPECT_EQ(hostBuffer ? host.data() : nullptr, out);
        EXPECT_EQ(std::vector<uint8_t>(p.bytes.size(), 0x5A), host);
        // Only the balance is required, so an engine may allocate before it refuses as long as it
        // releases the block.
        EXPECT_EQ(hooks.counts().allocs, hooks.counts().frees) << "an output the engine allocated goes back";
      }
}

TEST(FilterEngines, MemoryFailures) {
  const Page gray = MakePage(8, 40, 12, 2, 8), colour = MakePage(32, 40, 12, 0, 9);
  for (const auto& e : kEngines)
    for (const Page* p : {&gray, &colour}) {
      SCOPED_TRACE(::testing::Message() << e.name << " " << p->bits << " bits");
      const int code = p->bits == 8 ? 0 : 2;
      {  // the output block
        ScopedAllocHooks hooks;
        hooks.counts().failOnly = 1;
        // No host is passed, because the engine allocates an output block only when *pDst is null.
        const EngineRun r = RunEngine(e.fn, *p, code, 300, 300, 8);
        EXPECT_EQ(-4001, r.result);
        EXPECT_EQ(-1012, r.status);
        EXPECT_TRUE(r.out.empty()) << "*pDst is null";
      }
      for (const bool hostBuffer : {false, true}) {  // the kernel's working rows
        ScopedAllocHooks hooks;
        // The kernel's working rows are counted apart from the output block, so this failure comes
        // after the output was allocated.
        hooks.counts().sysFailFrom = 1;
        const std::vector<uint8_t> host(p->bytes.size(), 0x5A);
        const EngineRun r = RunEngine(e.fn, *p, code, 300, 300, 8, hostBuffer ? &host : nullptr);
        EXPECT_EQ(-4001, r.result);
        EXPECT_EQ(-1012, r.status);
        if (hostBuffer)
          EXPECT_TRUE(host == r.out) << "the host's buffer is untouched";
        else
          EXPECT_TRUE(r.out.empty()) << "the engine's output is released and *pDst null";
        // RunEngine frees only a non-null pointer. As the pointer came back null, equal counts
        // mean the engine released its own output.
        EXPECT_EQ(hooks.counts().allocs, hooks.counts().frees);
      }
    }
  // An output the allocator's 32-bit size cannot take is missing memory, found before anything
  // is allocated or read.
  const uint8_t dummy = 0;
  uint8_t* out = nullptr;
  int32_t status = 0;
  ScopedAllocHooks hooks;
  // 0x10000000 pixels of 4 bytes exactly fill the stride, so the size checks pass. 16 rows of
  // 0x40000000 bytes make 2^34, whose low 32 bits are 0: a truncated product would look like a
  // tiny request. The source is a single byte and must not be read.
  EXPECT_EQ(-4001, fBlur(&dummy, &out, 32, 0, 0x10000000, 16, 0x40000000, 300, 300, 8, &status));
  EXPECT_EQ(-1012, status);
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, hooks.counts().allocs);
}

TEST(FilterEngines, NullStatusAndTheLog) {
  TempDir dir;
  // Declared after dir, so it is destroyed first, before the directory object.
  ScopedDebug debug(0x80000002u, dir.path());
  const Page p = MakePage(8, 9, 5, 0, 10);
  uint8_t* out = nullptr;
  EXPECT_EQ(-4003, fSharpen(p.bytes.data(), &out, 8, 0, 9, 5, 9, 300, 300, 8, nullptr));
  EXPECT_EQ(nullptr, out);
  // The log has to be read here, before the later calls add MSGOut lines of their own.
  const std::string log = ReadFileText(dir.file("DebugLog.Log"));
  EXPECT_NE(std::string::npos, log.find("fSharpen In: pStatus=(nil)\n"));
  EXPECT_EQ(std::string::npos, log.find("MSGOut")) << "no line after the arguments";
  int32_t status = 0;
  // The two resolutions differ, so logging one in place of the other would show.
  EXPECT_EQ(0, fUnsharpMask(p.bytes.data(), &out, 8, 0, 9, 5, 9, 300, 301, 7, &status));
  // out still points to the unsharp mask's block. The refused call must leave it there, both for
  // the FreeMemory below and for the non-null pointer expected in the log.
  EXPECT_EQ(-4003, fBlur(p.bytes.data(), &out, 8, 0, 9, 5, 9, 300, 301, 16, &status));
  FreeMemory(out);
  const std::string more = ReadFileText(dir.file("DebugLog.Log"));
  // The level is logged as bySensitivity by the unsharp mask and as byFilter by the blur.
  for (const char* line :
       {"fUnsharpMask In\n", "fUnsharpMask In: lBitsPerPixel=8\n", "fUnsharpMask In: lChannelSeq=0\n",
        "fUnsharpMask In: lWidth=9\n", "fUnsharpMask In: lHeight=5\n", "fUnsharpMask In: lBytesPerLine=9\n",
        "fUnsharpMask In: lXResolution=300\n", "fUnsharpMask In: lYResolution=301\n",
        "fUnsharpMask In: bySensitivity=7\n", "fUnsharpMask Out: *pStatus=0\n", "fUnsharpMask MSGOut: 0\n",
        "fBlur In: byFilter=16\n", "fBlur Out: *pStatus=-1007\n", "fBlur MSGOut: -4003\n"})
    EXPECT_NE(std::string::npos, more.find(line)) << line;
  // Only the 0x prefix is matched, as the address differs between runs.
  EXPECT_NE(std::string::npos, more.find("fBlur Out: *pDst=0x")) << "a failure logs the output pointer";
}

}  // namespace
