// The job start's arithmetic without a device: quantisation requests, job and duplex flags, cache
// limits, and the buffers, masks and pipes of the job plan.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jobdriver/CScanner.h"
#include "jobdriver/JobStartPlan.h"
#include "jobdriver/zelkobj.h"

namespace {

// Everything not set here is zero, so CtrlMode, CacheMode and BytesPerLine start at 0. Method 1
// gives a job that is not duplex; the duplex tests change ScanMethod to 4.
SCANPARAMETER_UNION Parameter(uint32_t mode, uint8_t bits, uint32_t pixels, uint32_t lines,
                              uint16_t dpi = 300) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.ScanMode = mode;
  p.BitsPerPixel = bits;
  p.PixelNum = pixels;
  p.LineNum = lines;
  p.XRes = p.YRes = dpi;
  p.ScanMethod = 1;
  return p;
}

TEST(JobPlan, QuantisationRequestByResolutionAndMode) {
  // The quality follows the resolution: 300 dpi gives 3, but 301 already gives 5, the same as 500,
  // and 1200 drops back to 2. Gray has one component, colour three, and the sampling depends on
  // the JPEG mode. Modes that are not JPEG need no tables and leave all numbers at 0.
  const struct {
    uint32_t mode;
    uint16_t dpi;
    bool needed;
    int32_t quality, components, sampling;
  } cases[] = {
      {kModeJpegColor4, 600, true, 6, 3, 1}, {kModeJpegColor4, 1200, true, 2, 3, 1},
      {kModeJpegColor3, 100, true, 2, 3, 3}, {kModeJpegColor5, 300, true, 3, 3, 0},
      {kModeJpegGray, 500, true, 5, 1, 0},   {kModeJpegColor4, 301, true, 5, 3, 1},
      {kModeColor, 300, false, 0, 0, 0},     {kModeYcc422, 300, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode alone would not identify a row, because kModeJpegColor4 appears at three
    // resolutions.
    SCOPED_TRACE(c.dpi);
    const JobQuantRequest q = PlanQuantTables(Parameter(c.mode, 24, 100, 100, c.dpi));
    EXPECT_EQ(c.needed, q.needed);
    EXPECT_EQ(c.quality, q.quality);
    EXPECT_EQ(c.components, q.components);
    EXPECT_EQ(c.sampling, q.sampling);
  }
}

TEST(JobPlan, JobFlagsFromTheDerivedParameter) {
  // The first half chooses inputs that turn all six flags on, the second half inputs that turn all
  // six off. The second argument of PlanJobFlags decides r2EopStyle.
  SCANPARAMETER_UNION p = Parameter(kModeJpegGray, 8, 100, kUnknownLineCount);
  p.CtrlMode = 4;
  p.ExtParam0 = 0x40;
  JobFlags f = PlanJobFlags(p, true);
  EXPECT_TRUE(f.continuousScan && f.continueInMultiFeed && f.continueInSkewError && f.unlimitedLength &&
              f.jpegModes && f.r2EopStyle);
  p.CtrlMode = 5;  // bit 0 set: no continuous scan
  p.ExtParam0 = 0x10 | 0x80;
  p.LineNum = 10;
  p.ScanMode = kModeColor;
  f = PlanJobFlags(p, false);
  EXPECT_FALSE(f.continuousScan || f.continueInMultiFeed || f.continueInSkewError || f.unlimitedLength ||
               f.jpegModes || f.r2EopStyle);
}

TEST(JobPlan, DuplexFlagsFollowTheModeTable) {
  const struct {
    uint32_t mode;
    bool duplex, deMux, eof, mode7;
    int r2;  // -1: unchanged (set beforehand)
  } cases[] = {
      {0, true, false, false, false, -1},  {1, true, true, false, false, -1},
      {2, true, true, false, false, 1},    {3, true, true, false, false, 0},
      {4, false, false, false, false, -1}, {5, false, false, false, false, -1},
      {6, true, false, true, false, -1},   {7, true, false, false, true, -1},
      {8, true, false, false, false, -1},
  };
  // The two parameters differ on purpose: the host keeps method 5 while the derived one has 4. The
  // end of the test changes only the derived method to 1, and that is enough to clear the duplex
  // flags.
  SCANPARAMETER_UNION host = Parameter(kModeColor, 24, 100, 100), derived = host;
  derived.ScanMethod = 4;
  host.ScanMethod = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Passing true sets r2EopStyle beforehand, so a row with r2 = -1 expects it to be still true,
    // while mode 3 has to clear it.
    JobFlags f = PlanJobFlags(derived, true);
    f.eofDuplexMode = f.duplexMode7 = true;  // every row clears what it does not set
    EXPECT_EQ(kJobOK, PlanDuplexFlags(&f, host, derived, c.mode, false));
    EXPECT_EQ(c.mode, f.duplexModeThisJob);
    EXPECT_EQ(c.duplex, f.duplex);
    EXPECT_EQ(c.deMux, f.deMuxDuplex);
    EXPECT_EQ(c.eof, f.eofDuplexMode);
    EXPECT_EQ(c.mode7, f.duplexMode7);
    EXPECT_EQ(c.r2 < 0 ? true : c.r2 == 1, f.r2EopStyle);
    EXPECT_TRUE(f.rearByDuplex);
    EXPECT_FALSE(f.transferTwoSide);
  }
  // Continuous: two-sided without feature 44; modes 4 and 5 and JPEG refused.
  derived.CtrlMode = 4;
  // The flags are planned again because PlanDuplexFlags takes the continuous and JPEG state from
  // them; changing CtrlMode or ScanMode in `derived` alone would leave them stale.
  JobFlags f = PlanJobFlags(derived, false);
  EXPECT_EQ(kJobOK, PlanDuplexFlags(&f, host, derived, 0, false));
  EXPECT_TRUE(f.transferTwoSide);
  // Uses the same flags as the call before, so transferTwoSide must be actively cleared, not
  // merely left unset.
  EXPECT_EQ(kJobOK, PlanDuplexFlags(&f, host, derived, 0, true));
  EXPECT_FALSE(f.transferTwoSide);
  for (uint32_t mode : {4u, 5u})
    EXPECT_EQ(kJobParameterError, PlanDuplexFlags(&f, host, derived, mode, false));
  derived.ScanMode = kModeJpegColor4;
  f = PlanJobFlags(derived, false);
  EXPECT_EQ(kJobParameterError, PlanDuplexFlags(&f, host, derived, 0, false));
  EXPECT_EQ(0u, f.duplexModeThisJob);
  // Another method clears everything.
  derived.ScanMethod = 1;
  // Stale values from an earlier plan. They must go even though the call still passes duplex mode
  // 3.
  f.duplex = f.deMuxDuplex = f.rearByDuplex = true;
  f.duplexModeThisJob = 3;
  EXPECT_EQ(kJobOK, PlanDuplexFlags(&f, host, derived, 3, false));
  EXPECT_FALSE(f.duplex || f.deMuxDuplex || f.rearByDuplex || f.duplexModeThisJob);
}

TEST(JobPlan, CacheLimits) {
  // A size above 0x20000000, a size of 0 or cache mode 1 gives the default limit 0x8000000;
  // 0x20000000 itself is still accepted. Duplex halves the limit, so 0x10000000 becomes 0x8000000.
  // The batch threshold is the limit less 1 MiB (0x8000000 - 0x100000 = 0x7F00000), but limits of
  // 1 MiB or less are taken unreduced, which keeps the threshold above 0.
  const struct {
    uint8_t cacheMode;
    uint32_t cacheSize;
    bool duplex;
    uint32_t divider;
    int64_t limit, threshold;
  } cases[] = {
      {0, 0x20000001, false, 2, 0x8000000, 0x7F00000},
      {0, 0x10000000, true, 4, 0x8000000, 0x7F00000},
      {0, 0, false, 2, 0x8000000, 0x7F00000},
      {1, 0x1000, false, 2, 0x8000000, 0x7F00000},
      {0, 0x20000000, false, 2, 0x20000000, 0x1FF00000},
      {0, 0x80000, false, 2, 0x80000, 0x80000},
      {0, 0x100000, false, 2, 0x100000, 0x100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cacheSize);
    SCANPARAMETER_UNION host = Parameter(kModeGray, 8, 100, 100);
    host.CacheMode = c.cacheMode;
    host.CacheSize = c.cacheSize;
    const JobCacheLimits l = PlanCacheLimits(host, c.duplex);
    EXPECT_EQ(c.divider, l.pipeMemoryUsageDivider);
    EXPECT_EQ(c.limit, l.pipeDiskModeHardLimit);
    EXPECT_EQ(c.threshold, l.batchScanDisableThreshold);
    EXPECT_EQ(2u, l.cachePageLow);
    EXPECT_EQ(4u, l.cachePageHigh);
  }
}

// A simplex gray job of `lines` lines of `bpl` bytes with transfer blocks of `s` bytes and a large
// batch threshold.
JobBufferInput PageInput(uint32_t bpl, uint32_t lines, uint32_t s) {
  JobBufferInput in;
  // With 8 bits per pixel the pixel count equals the bytes per line, so `bpl` can be passed as the
  // pixel number.
  in.host = in.derived = Parameter(kModeGray, 8, bpl, lines);
  in.transferSize = s;
  // The threshold must be far above any page used here, so that it does not cap ioMaximum unless a
  // test lowers it. The shift needs a 64-bit operand, as 1 << 40 overflows an int.
  in.limits.batchScanDisableThreshold = int64_t{1} << 40;
  return in;
}

TEST(JobPlan, PageOfTenMiBWithOneMiBBlocks) {
  // The 858 extra bytes are 578 for the page plus 28 for each of its ten 1 MiB blocks: 578 + 10 *
  // 28 = 858.
  const int64_t page = 10 << 20, ioMin = page + 858;
  JobBufferInput in = PageInput(1024, 10240, 1 << 20);
  JobBufferPlan plan = PlanJobBuffers(in);
  EXPECT_EQ(kJobOK, plan.status);
  EXPECT_EQ(page, plan.fullImageSize);
  EXPECT_EQ(page, plan.hostImageSize);
  EXPECT_EQ(1u << 20, plan.scanBufferSize);
  EXPECT_EQ(16ULL << 20, plan.allocBufferSize);
  EXPECT_EQ(1024u, plan.minTransferSize);
  EXPECT_EQ(1u << 20, plan.defaultIOSize);
  EXPECT_EQ(ioMin, plan.ioMinimum);
  // Room for a batch of four pages, allowed here because neither the batch threshold nor the
  // 0x7FFFFFFF bound is reached.
  EXPECT_EQ(4 * ioMin, plan.ioMaximum);
  EXPECT_EQ(page + page / 2, plan.rearSize);
  // Twelve blocks with 28 bytes each on top: 12 * 28 = 336. The medium size is the same with
  // twenty blocks, 20 * 28 = 560.
  EXPECT_EQ(12 * (1 << 20) + 336, plan.smallSize);
  EXPECT_EQ(20 * (1 << 20) + 560, plan.mediumSize);
  EXPECT_TRUE(plan.batchPages);
  // With de-interleave (a duplex job of mode 1, unit of one line) both double; a smaller T bounds.
  in.derived.ScanMethod = 4;
  in.flags.duplex = in.flags.deMuxDuplex = true;
  in.duplexMode = 1;
  in.deDuplexInterlaceSize = 1024;
  plan = PlanJobBuffers(in);
  EXPECT_EQ(2 * ioMin, plan.ioMinimum);
  EXPECT_EQ(8 * ioMin, plan.ioMaximum);
  // Five times ioMin lies between the doubled minimum and the eightfold maximum, so the threshold
  // itself becomes the maximum. In the next case it lies below the minimum, and the maximum stops
  // at the minimum instead of falling under it.
  in.limits.batchScanDisableThreshold = 5 * ioMin;
  EXPECT_EQ(5 * ioMin, PlanJobBuffers(in).ioMaximum);
  in.limits.batchScanDisableThreshold = ioMin;  // below the doubled minimum
  EXPECT_EQ(2 * ioMin, PlanJobBuffers(in).ioMaximum);
}

TEST(JobPlan, LargePagesUnlimitedAndContinuousJobs) {
  // IOmin above 0x7FFFFFFF / 4: no batch of pages.
  JobBufferInput in = PageInput(6000, 100000, 1 << 20);
  JobBufferPlan plan = PlanJobBuffers(in);
  // The division rounds down to 572 whole blocks, giving 600,016,594 bytes. Four such pages would
  // exceed 0x7FFFFFFF, so the maximum stays at one page.
  EXPECT_EQ(600000000 + 578 + 28 * (600000000 / (1 << 20)), plan.ioMinimum);
  EXPECT_EQ(plan.ioMinimum, plan.ioMaximum);
  // Unknown length.
  in = PageInput(1000, kUnknownLineCount, 0x10000);
  // Set by hand, because PlanJobBuffers receives ready-made flags here and PlanJobFlags is not
  // called. The page then counts as 4 MiB, and the maximum is one and a half times that, 0x600000.
  in.flags.unlimitedLength = true;
  plan = PlanJobBuffers(in);
  EXPECT_EQ(0x400000, plan.fullImageSize);
  EXPECT_EQ(0x400000, plan.hostImageSize);
  EXPECT_EQ(0x600000, plan.ioMaximum);
  EXPECT_FALSE(plan.batchPages);
  // Continuous: a page of 14 inches; CtrlMode bit 0 takes the larger of IOmin and R.
  in = PageInput(100, 50, 0x10000);
  in.flags.continuousScan = true;
  plan = PlanJobBuffers(in);
  // 14 inches at the default 300 dpi with 100 bytes a line are 420,000 bytes, although LineNum
  // would give only 5,000.
  EXPECT_EQ(14 * 300 * 100, plan.fullImageSize);
  in = PageInput(100, 1000, 0x10000);
  in.derived.CtrlMode = 1;
  plan = PlanJobBuffers(in);
  // The page has 100,000 bytes, so ioMinimum is 100,000 + 578 + 28 = 100,606. One and a half
  // pages, 150,000, is larger and becomes the maximum.
  EXPECT_EQ(150000, plan.rearSize);
  EXPECT_EQ(150000, plan.ioMaximum);
}

TEST(JobPlan, TransferUnits) {
  // The default I/O size is the largest multiple of the unit that fits the block: gray moves 4
  // lines, 4000 bytes, and 16 * 4000 = 64000 fits 65536. A block of 3000 is below that unit, so it
  // is raised to 4000. Line pairs with a boundary of 3 need 6 lines. Mode 3 counts in twice its
  // interlace unit, 10000, giving 60000; with feature 48 it moves just one such unit.
  const struct {
    const char* name;
    uint32_t mode, method, duplexMode, unit;
    bool deMux, feature48;
    uint32_t transfer, lineBoundary, jpegBoundary;
    uint32_t minTransfer, defaultIO, scanBuffer;
  } cases[] = {
      {"gray", kModeGray, 1, 0, 0, false, false, 0x10000, 4, 1, 4000, 64000, 0x10000},
      {"ycc 4:2:2 lines in pairs", kModeYcc422, 1, 0, 0, false, false, 0x10000, 3, 1, 6000, 60000, 0x10000},
      {"jpeg", kModeJpegColor4, 1, 0, 0, false, false, 0x10000, 4, 512, 512, 0x10000, 0x10000},
      {"block below the unit", kModeGray, 1, 0, 0, false, false, 3000, 4, 1, 4000, 4000, 4000},
      {"mode 3 with feature 48", kModeGray, 4, 3, 5000, true, true, 0x10000, 1, 1, 1000, 10000, 0x10000},
      {"mode 3 with feature 48, small block", kModeGray, 4, 3, 5000, true, true, 4096, 1, 1, 1000, 10000,
       10000},
      {"mode 3", kModeGray, 4, 3, 5000, true, false, 0x10000, 1, 1, 1000, 60000, 0x10000},
      {"mode 1", kModeGray, 4, 1, 3000, true, false, 0x10000, 1, 1, 6000, 60000, 0x10000},
      {"mode 1, unit of 0", kModeGray, 4, 1, 0, true, false, 0x10000, 1, 1, 0, 0x10000, 0x10000},
      {"mode 3, unit of 0", kModeGray, 4, 3, 0, true, false, 0x10000, 1, 1, 1000, 0x10000, 0x10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobBufferInput in = PageInput(1000, 100, c.transfer);
    in.derived.ScanMode = c.mode;
    // The table keeps the method as 32 bits, but ScanMethod is a 16-bit field.
    in.derived.ScanMethod = static_cast<uint16_t>(c.method);
    in.duplexMode = c.duplexMode;
    in.deDuplexInterlaceSize = c.unit;
    in.flags.deMuxDuplex = c.deMux;
    in.flags.duplex = c.method == 4;
    in.feature48 = c.feature48;
    in.lineBoundary = c.lineBoundary;
    in.jpegSizeBoundary = c.jpegBoundary;
    const JobBufferPlan plan = PlanJobBuffers(in);
    EXPECT_EQ(c.minTransfer, plan.minTransferSize);
    EXPECT_EQ(c.defaultIO, plan.defaultIOSize);
    EXPECT_EQ(c.scanBuffer, plan.scanBufferSize);
  }
  // A line of 0 bytes: whole transfer blocks, no division by zero.
  JobBufferInput in = PageInput(0, 100, 0x10000);
  // Duplex mode 3 with an interlace unit of 0 on top of the empty line leaves no size to divide
  // the block by, so the default I/O size must stay the whole block.
  in.flags.deMuxDuplex = in.flags.duplex = true;
  in.derived.ScanMethod = 4;
  in.duplexMode = 3;
  in.deDuplexInterlaceSize = 0;
  const JobBufferPlan plan = PlanJobBuffers(in);
  EXPECT_EQ(0x10000u, plan.defaultIOSize);
  EXPECT_EQ(2 * 578, plan.ioMinimum);  // an empty page, doubled for the de-interleave
}

// A host page above 150,000,000,000 bytes: refused unless the job is continuous (whose page is
// 14 inches whatever LineNum says) or of unknown length; a duplex job of unknown length only with
// two-sided transfer.
TEST(JobPlan, SizeLimit) {
  const struct {
    bool duplex, twoSide, unlimited;
    int32_t status;
  } cases[] = {
      {false, false, false, kJobOutOfMemory},
      {true, false, false, kJobOutOfMemory},
      {true, true, false, kJobOutOfMemory},
  };
  for (const auto& c : cases) {
    // 150,000 * 1,000,001 is 150,000,150,000 bytes, a single line over the limit.
    JobBufferInput in = PageInput(150000, 1000001, 0x10000);
    in.flags.duplex = c.duplex;
    in.flags.transferTwoSide = c.twoSide;
    EXPECT_EQ(c.status, PlanJobBuffers(in).status);
  }
  JobBufferInput in = PageInput(150000, 1000001, 0x10000);
  JobBufferPlan plan = PlanJobBuffers(in);
  // A refused plan still carries sizes, pinned to kJobLargestPage. Callers have to look at the
  // status before using them.
  EXPECT_EQ(kJobLargestPage, plan.ioMinimum);
  EXPECT_EQ(kJobLargestPage, plan.rearSize);
  in = PageInput(150000, 1000000, 0x10000);  // exactly the limit
  EXPECT_EQ(kJobOK, PlanJobBuffers(in).status);
}

// The pipes of a mask as text: "kind min-max slot", and the wiring.
std::string PipesText(const JobBufferPlan& plan) {
  // Indexed by the pipe's kind, so the names must stay in the order of that enumeration, and a new
  // kind needs a name here.
  static const char* const kKinds[] = {"io", "ioRear", "ddFront", "ddRear", "read", "readRear"};
  std::string text;
  for (uint32_t i = 0; i < plan.pipeCount; ++i) {
    const JobPlannedPipe& p = plan.pipes[i];
    char line[96];
    // The casts match %lld on platforms where int64_t is a plain long.
    snprintf(line, sizeof line, "%s %lld-%lld @%u; ", kKinds[p.kind], static_cast<long long>(p.minimum),
             static_cast<long long>(p.maximum), p.createdSlot);
    text += line;
  }
  return text;
}

std::string WiringText(const JobBufferPlan& plan) {
  // The numbers are positions in plan.pipes, not created slots, and -1 means the role has no pipe.
  // For mask 1, in0 out1 rd1 says that the image stage reads pipe 0 and fills pipe 1, from which
  // the host reads.
  const JobPipeWiring& w = plan.wiring;
  char line[96];
  snprintf(line, sizeof line, "io%d ioR%d dd%d ddR%d in%d inR%d out%d outR%d rd%d rdR%d", w.io, w.ioRear,
           w.deDuplexOut, w.deDuplexOutRear, w.imageIn, w.imageInRear, w.imageOut, w.imageOutRear, w.read,
           w.readRear);
  return line;
}

TEST(JobPlan, PipesOfEveryMask) {
  JobBufferPlan plan;
  // Sizes that are easy to tell apart, so the text shows which pair each pipe received: 1000-4000
  // for I/O, 1500 for the rear side, 12-20 for the pipes between stages.
  plan.ioMinimum = 1000, plan.ioMaximum = 4000, plan.rearSize = 1500;
  plan.smallSize = 12, plan.mediumSize = 20;
  const struct {
    uint32_t mask;
    const char* pipes;
    const char* wiring;
  } cases[] = {
      {0, "io 1000-4000 @0; ", "io0 ioR-1 dd-1 ddR-1 in-1 inR-1 out-1 outR-1 rd0 rdR-1"},
      {1, "io 1000-4000 @1; read 12-20 @0; ", "io0 ioR-1 dd-1 ddR-1 in0 inR-1 out1 outR-1 rd1 rdR-1"},
      {4, "io 1000-4000 @1; ioRear 1500-1500 @0; ", "io0 ioR1 dd-1 ddR-1 in-1 inR-1 out-1 outR-1 rd0 rdR1"},
      {5, "io 1000-4000 @1; ioRear 1000-4000 @0; read 12-20 @3; readRear 1500-1500 @2; ",
       "io0 ioR1 dd-1 ddR-1 in0 inR1 out2 outR3 rd2 rdR3"},
      {6, "io 1000-4000 @0; read 12-20 @2; readRear 1500-1500 @1; ",
       "io0 ioR-1 dd1 ddR2 in-1 inR-1 out-1 outR-1 rd1 rdR2"},
      {7, "io 1000-4000 @0; ddFront 12-20 @4; ddRear 12-20 @3; read 12-20 @2; readRear 1500-1500 @1; ",
       "io0 ioR-1 dd1 ddR2 in1 inR2 out3 outR4 rd3 rdR4"},
      {12, "io 1000-4000 @1; ioRear 1000-4000 @0; ", "io0 ioR1 dd-1 ddR-1 in-1 inR-1 out-1 outR-1 rd0 rdR1"},
      {13, "io 1000-4000 @1; ioRear 1000-4000 @0; read 12-20 @3; readRear 12-20 @2; ",
       "io0 ioR1 dd-1 ddR-1 in0 inR1 out2 outR3 rd2 rdR3"},
      {14, "io 1000-4000 @0; read 12-20 @2; readRear 12-20 @1; ",
       "io0 ioR-1 dd1 ddR2 in-1 inR-1 out-1 outR-1 rd1 rdR2"},
      {15, "io 1000-4000 @0; ddFront 12-20 @4; ddRear 12-20 @3; read 12-20 @2; readRear 12-4000 @1; ",
       "io0 ioR-1 dd1 ddR2 in1 inR2 out3 outR4 rd3 rdR4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // The same plan is reused for all masks, so the pipe count and the wiring of the previous mask
    // must not survive into the next one.
    ASSERT_TRUE(PlanJobPipes(c.mask, plan));
    EXPECT_EQ(c.pipes, PipesText(plan));
    EXPECT_EQ(c.wiring, WiringText(plan));
    // Each slot of PipeCreated once, packed from 0.
    uint32_t slots = 0;
    for (uint32_t i = 0; i < plan.pipeCount; ++i) slots |= 1u << plan.pipes[i].createdSlot;
    // For four pipes the expected value is binary 1111. A slot used twice or a gap would leave one
    // of the bits unset.
    EXPECT_EQ((1u << plan.pipeCount) - 1, slots);
  }
  // None of these masks contains the duplex bit 4, and they are neither 0 nor 1: de-interleave (2)
  // and two-sided transfer (8) have no meaning without it.
  for (uint32_t mask : {2u, 3u, 8u, 9u, 10u, 11u, 16u}) EXPECT_FALSE(PlanJobPipes(mask, plan)) << mask;
}

TEST(JobPlan, LogLinesOfThePipes) {
  JobBufferPlan plan;
  ASSERT_TRUE(PlanJobPipes(5, plan));
  const char* const lines[] = {
      "  Allocate Front IO pipe (size: %lld-%lld) ", "  Allocate Rear IO pipe (size: %lld-%lld) ",
      "  Allocate Front Read pipe (size: %lld-%lld) ", "  Allocate Rear Read pipe (size: %lld-%lld) "};
  // The lines are format strings with the two sizes still to be filled in, so the plan needs no
  // sizes for this comparison.
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(lines[i], plan.pipes[i].logLine);
  ASSERT_TRUE(PlanJobPipes(7, plan));
  EXPECT_STREQ("  Allocate Front DeDuplex output pipe (size: %lld-%lld) ", plan.pipes[1].logLine);
  EXPECT_STREQ("  Allocate Rear DeDuplex output pipe (size: %lld-%lld) ", plan.pipes[2].logLine);
}

TEST(JobPlan, MaskAndThreads) {
  // The mask adds 1 for image stages, 2 for de-interleave, 4 for duplex and 8 for two-sided
  // transfer: stages, duplex and two sides give 1 + 4 + 8 = 13. The image thread follows the
  // stages. In the last row de-interleave is set with mode 6, which plans the pipes of mask 6 but
  // starts no de-interleave thread, unlike modes 1 to 3.
  const struct {
    bool stages, duplex, deMux, twoSide;
    uint32_t duplexMode;
    uint32_t mask;
    bool imageThread, deDuplexThread;
  } cases[] = {
      {false, false, false, false, 0, 0, false, false}, {true, false, false, false, 0, 1, true, false},
      {false, true, false, false, 0, 4, false, false},  {true, true, true, false, 1, 7, true, true},
      {false, true, true, false, 3, 6, false, true},    {false, true, true, true, 2, 14, false, true},
      {true, true, false, true, 0, 13, true, false},    {false, true, true, false, 6, 6, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    JobBufferInput in = PageInput(100, 100, 0x10000);
    in.frontStages = c.stages;
    in.flags.duplex = c.duplex;
    in.flags.deMuxDuplex = c.deMux;
    in.flags.transferTwoSide = c.twoSide;
    in.duplexMode = c.duplexMode;
    in.deDuplexInterlaceSize = 100;
    in.derived.ScanMethod = c.duplex ? 4 : 1;
    const JobBufferPlan plan = PlanJobBuffers(in);
    EXPECT_EQ(c.mask, plan.mask);
    EXPECT_EQ(kJobOK, plan.status);
    EXPECT_EQ(c.imageThread, plan.startImageThread);
    EXPECT_EQ(c.deDuplexThread, plan.startDeDuplexThread);
  }
}

}  // namespace
