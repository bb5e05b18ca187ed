// The job start's arithmetic without threads: pipeline masks and their pipes, page, transfer and
// pipe sizes, the batch and memory policy, duplex decisions and the quantisation tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RecordBuilders.h"
#include "ScanJobPlan.h"
#include "ZELKJFIFWriter.h"

namespace {

// A single-sided gray job of 1,000 lines x 1,000 bytes, transfer size 65,536.
JobPlanInput GrayJob() {
  // The host and derived records start out equal. Tests change one or both, which shows which
  // record a decision is taken from.
  JobPlanInput in;
  in.host = ScanParameterBuilder().pixels(1000).lines(1000).mode(2, 8).method(0).record;
  in.derived = in.host;
  return in;
}

// The de-interleaving unit is 8 lines, which at 1,000 bytes a line makes 8,000 bytes for one side
// and 16,000 for a front and rear pair.
JobPlanInput DuplexJob(uint32_t duplexMode) {
  JobPlanInput in = GrayJob();
  in.host.ScanMethod = in.derived.ScanMethod = 4;
  in.model.duplexMode = duplexMode;
  in.model.deMuxUnitIsLines = 1;
  in.model.deMuxUnit = 8;
  return in;
}

// hasJpegDecodeStage keeps its default, under which the plan includes the decode step and the mask
// comes out as 16. Tests that do not want the step clear the field.
JobPlanInput JpegJob() {
  JobPlanInput in = GrayJob();
  in.host.ScanMode = in.derived.ScanMode = 8;
  in.derived.BitPerPixel = in.host.BitPerPixel = 24;
  in.derived.PixelNum = in.host.PixelNum = 1000;  // 3,000 bytes per line
  in.model.feature66 = true;
  return in;
}

// The pipes of a plan as "role:min-max" words, sizes written symbolically.
std::string Pipes(const JobPlan& p, int64_t a, int64_t b, int64_t m, int64_t f, uint32_t s) {
  // Indexed by the role value, so the order of the words must follow the order of the roles.
  static const char* kRole[] = {"IO", "RearIO", "DeDupF", "DeDupR", "Jpeg", "Read", "RearRead"};
  // Stage pipes hold between 12 and 20 buffers, each with 36 bytes added. For s = 100 that is
  // 1,632 to 2,720 bytes.
  const int64_t stageMin = 12 * (int64_t{s} + 36), stageMax = 20 * (int64_t{s} + 36);
  // The first match wins, so the sizes passed in must differ from each other and from the two
  // stage bounds. A size that matches none is printed as a number and shows up in the failed
  // comparison.
  auto size = [&](int64_t v) -> std::string {
    if (v == a) return "A";
    if (v == b) return "B";
    if (v == m) return "M";
    if (v == f) return "F";
    if (v == stageMin) return "s";
    if (v == stageMax) return "S";
    return std::to_string(v);
  };
  std::string out;
  for (uint32_t i = 0; i < p.pipeCount; ++i) {
    if (!out.empty()) out += ' ';
    out +=
        std::string(kRole[p.pipes[i].role]) + ':' + size(p.pipes[i].minimum) + '-' + size(p.pipes[i].maximum);
  }
  return out;
}

// The names as "name=index" words for the names that denote a pipe.
std::string Names(const JobPipeNames& n) {
  // A negative index means the name has no pipe in this plan. Several names may share an index,
  // and that is how a chain is joined: for mask 17, jOut and imIn are both 1, so the image stage
  // reads what the decoder writes, and imOut and rd are both 2.
  const std::pair<const char*, int8_t> all[] = {
      {"io", n.io},          {"ioR", n.ioRear},          {"dd", n.deDuplexOut}, {"ddR", n.deDuplexOutRear},
      {"jIn", n.jpegIn},     {"jOut", n.jpegOut},        {"imIn", n.imageIn},   {"imInR", n.imageInRear},
      {"imOut", n.imageOut}, {"imOutR", n.imageOutRear}, {"rd", n.read},        {"rdR", n.readRear}};
  std::string out;
  for (const auto& e : all) {
    if (e.second < 0) continue;
    if (!out.empty()) out += ' ';
    out += std::string(e.first) + '=' + std::to_string(e.second);
  }
  return out;
}

struct MaskCase {
  uint32_t mask;
  const char* pipes;  // null: refused
  const char* names;
};

// clang-format off
const MaskCase kMasks[] = {
    {0,  "IO:A-M", "io=0 rd=0"},
    {1,  "IO:A-M Read:s-S", "io=0 imIn=0 imOut=1 rd=1"},
    {2,  nullptr, nullptr}, {3, nullptr, nullptr},
    {4,  "IO:A-M RearIO:B-B", "io=0 ioR=1 rd=0 rdR=1"},
    {5,  "IO:A-M RearIO:A-M Read:s-S RearRead:B-B", "io=0 ioR=1 imIn=0 imInR=1 imOut=2 imOutR=3 rd=2 rdR=3"},
    {6,  "IO:A-M Read:s-S RearRead:B-B", "io=0 dd=1 ddR=2 rd=1 rdR=2"},
    {7,  "IO:A-M DeDupF:s-S DeDupR:s-S Read:s-S RearRead:B-B",
         "io=0 dd=1 ddR=2 imIn=1 imInR=2 imOut=3 imOutR=4 rd=3 rdR=4"},
    {8,  nullptr, nullptr}, {9, nullptr, nullptr}, {10, nullptr, nullptr}, {11, nullptr, nullptr},
    {12, "IO:A-M RearIO:A-M", "io=0 ioR=1 rd=0 rdR=1"},
    {13, "IO:A-M RearIO:A-M Read:s-S RearRead:s-S", "io=0 ioR=1 imIn=0 imInR=1 imOut=2 imOutR=3 rd=2 rdR=3"},
    {14, "IO:A-M Read:s-S RearRead:s-S", "io=0 dd=1 ddR=2 rd=1 rdR=2"},
    {15, "IO:A-M DeDupF:s-S DeDupR:s-S Read:s-S RearRead:s-M",
         "io=0 dd=1 ddR=2 imIn=1 imInR=2 imOut=3 imOutR=4 rd=3 rdR=4"},
    {16, "IO:A-M Jpeg:F-F", "io=0 jIn=0 jOut=1 rd=1"},
    {17, "IO:A-M Jpeg:F-F Read:s-S", "io=0 jIn=0 jOut=1 imIn=1 imOut=2 rd=2"},
    {18, nullptr, nullptr}, {20, nullptr, nullptr}, {21, nullptr, nullptr}, {28, nullptr, nullptr},
    {31, nullptr, nullptr},
};
// clang-format on

TEST(JobPlanPipes, EachAdmittedMaskBuildsItsChainAndOthersAreRefused) {
  // Four distinct values, none equal to the stage bounds 1,632 and 2,720, so each letter in the
  // expected text stands for one size.
  const int64_t a = 1000, b = 2000, m = 3000, f = 4000;
  const uint32_t s = 100;
  for (const MaskCase& c : kMasks) {
    SCOPED_TRACE(c.mask);
    JobPlan plan;
    const bool admitted = PlanJobPipes(c.mask, a, b, m, f, s, plan);
    ASSERT_EQ(admitted, c.pipes != nullptr);
    // A refused mask has no expected text to compare, and both strings in its row are null.
    if (!admitted) continue;
    EXPECT_EQ(Pipes(plan, a, b, m, f, s), c.pipes);
    EXPECT_EQ(Names(plan.names), c.names);
  }
}

// The masks a whole plan arrives at, and the refusals of masks without a chain.
struct ComposeCase {
  const char* name;
  JobPlanInput in;
  uint32_t mask;
  uint32_t statusShort, statusLong;
  bool imageThread, jpegThread, deMuxThread;
};

// Takes the input by value, so the edit changes a copy and each row starts from a fresh job.
// Lambdas passed here must not capture, as they are converted to a plain function pointer.
JobPlanInput With(JobPlanInput in, void (*edit)(JobPlanInput&)) {
  edit(in);
  return in;
}

// The mask is a sum: 1 for front stages, 2 for de-interleaving, 4 for duplex, 8 for bit 0x0800 of
// ExtScanParam and 16 for JPEG decoding. Duplex mode 2 with stages gives 4 + 2 + 1 = 7. JPEG with
// duplex gives 16 + 4 = 20, which has no chain. In mode 4 the job is not duplex, so 0x0800 is left
// alone as 8 and is refused too.
TEST(JobPlanMask, FiveBitsComeFromTheJobAndUnlistedCombinationsGive127) {
  const ComposeCase cases[] = {
      {"simplex", GrayJob(), 0, 0, 0, false, false, false},
      {"simplex with stages", With(GrayJob(), [](JobPlanInput& i) { i.model.frontStageCount = 2; }), 1, 0, 0,
       true, false, false},
      {"rear stages only", DuplexJob(0), 4, 0, 0, false, false, false},
      {"duplex mode 1", DuplexJob(1), 6, 0, 0, false, false, true},
      {"duplex mode 2 with stages", With(DuplexJob(2), [](JobPlanInput& i) { i.model.frontStageCount = 1; }),
       7, 0, 0, true, false, true},
      {"two-sided", With(DuplexJob(0), [](JobPlanInput& i) { i.derived.ExtScanParam = 0x0800; }), 12, 0, 0,
       false, false, false},
      {"two-sided not with feature 45",
       With(DuplexJob(0),
            [](JobPlanInput& i) {
              i.derived.ExtScanParam = 0x0800;
              i.model.feature45 = true;
            }),
       4, 0, 0, false, false, false},
      {"jpeg decode", JpegJob(), 16, 0, 0, false, true, false},
      {"jpeg decode with stages", With(JpegJob(), [](JobPlanInput& i) { i.model.frontStageCount = 3; }), 17,
       0, 0, true, true, false},
      {"jpeg without decode stage", With(JpegJob(), [](JobPlanInput& i) { i.hasJpegDecodeStage = false; }), 0,
       0, 0, false, false, false},
      {"jpeg decode with duplex", With(JpegJob(), [](JobPlanInput& i) { i.derived.ScanMethod = 4; }), 20, 127,
       2006, false, false, false},
      {"two-sided without duplex (mode 4)",
       With(DuplexJob(4), [](JobPlanInput& i) { i.derived.ExtScanParam = 0x0800; }), 8, 127, 2006, false,
       false, false},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JobPlan p = PlanJob(c.in);
    EXPECT_EQ(p.mask, c.mask);
    EXPECT_EQ(p.statusShort, c.statusShort);
    EXPECT_EQ(p.statusLong, c.statusLong);
    // A refused plan still reports the mask it arrived at, checked above, but its thread flags are
    // not compared.
    if (c.statusShort != 0) continue;
    EXPECT_EQ(p.startImageThread, c.imageThread);
    EXPECT_EQ(p.startJpegThread, c.jpegThread);
    EXPECT_EQ(p.startDeMuxThread, c.deMuxThread);
  }
}

// A is the page plus 664 plus 36 for each whole transfer buffer in it: 1,000,000 / 65,536 = 15, so
// 1,000,000 + 664 + 540 = 1,001,204. The page bound B is one and a half pages. The default
// transfer is cut to whole lines: 65 lines of 1,000 bytes.
TEST(JobPlanSizes, PageOfAMillionBytesGivesTheIoPipeBounds) {
  const JobPlan p = PlanJob(GrayJob());
  ASSERT_EQ(p.statusShort, 0u);
  EXPECT_EQ(p.fullImageSize, 1000000);
  EXPECT_EQ(p.scanBufferSize, 65536u);
  EXPECT_EQ(p.minTransferSize, 1000u);
  EXPECT_EQ(p.defaultIOSize, 65000u);
  EXPECT_EQ(p.allocBufferSize, 16u * 65536u);
  EXPECT_EQ(p.ioMinimum, 1001204);
  EXPECT_EQ(p.pageBound, 1500000);
  EXPECT_EQ(p.ioMaximum, 1500000);  // no batch scan: max(A, B)
}

// A band is 16 lines. Both 32 and 47 lines hold two whole bands, and one more makes 48 lines, so a
// page that ends exactly on a band still gets the extra one.
TEST(JobPlanSizes, DecodeBufferIsOneBandMoreThanTheWholeBands) {
  JobPlanInput in = JpegJob();
  in.derived.LineNum = 32;
  JobPlan p = PlanJob(in);
  ASSERT_EQ(p.mask, 16u);
  EXPECT_EQ(p.jpegDecodeBufferSize, 48u * 3000u);
  in.derived.LineNum = 47;
  EXPECT_EQ(PlanJob(in).jpegDecodeBufferSize, 48u * 3000u);
  // A page above 36 MiB counts as 36 MiB.
  in.derived.LineNum = 60000;
  // 0x2400000 / 3000 is 12,582 lines, which is 786 whole bands. With one more, the buffer holds
  // 787 * 16 = 12,592 lines.
  const uint32_t lines = 0x2400000u / 3000u;
  EXPECT_EQ(PlanJob(in).jpegDecodeBufferSize, (lines / 16 + 1) * 16 * 3000u);
}

TEST(JobPlanSizes, PagesLargerThanTheLimitAreRefused) {
  JobPlanInput in = GrayJob();
  in.host.LineNum = 0xFFFF;
  // The high word extends the 16-bit line count: 0x0FFF and 0xFFFF together make 0x0FFFFFFF lines.
  in.host.HiWordLineNum = 0x0FFF;  // 268 million lines of 1,000 bytes
  EXPECT_EQ(PlanJob(in).statusLong, 2006u);
  EXPECT_EQ(PlanJob(in).statusShort, 127u);
  in.derived.ExtScanParam = 0x2000;  // continuous scan sizes pages by 14 inches
  EXPECT_EQ(PlanJob(in).statusShort, 0u);
  in = GrayJob();
  in.host = in.derived = ScanParameterBuilder().pixels(1000).mode(2, 8).unlimited().record;
  const JobPlan p = PlanJob(in);
  EXPECT_EQ(p.statusShort, 0u);
  // A page of unlimited length has no line count to multiply, so it is taken as 4 MiB.
  EXPECT_EQ(p.fullImageSize, 0x400000);
  EXPECT_TRUE(p.unlimitedLength);
}

struct PolicyCase {
  bool duplex;
  uint32_t cacheSize, referencePages;
  int64_t hardLimit;
  uint32_t pageHigh;
  uint32_t divider;
};

// A cache size of 0 or above 0x20000000 gives 128 MiB, which duplex does not halve; a size within
// the limit is used, and duplex halves it. Reference page counts 4, 5 and 32 are kept as the upper
// page bound, while 3 and 33 give 4.
TEST(JobPlanPolicy, CacheSizeAndPageRange) {
  // clang-format off
  const PolicyCase cases[] = {
      {false, 0,           3,  0x8000000,  4,  2},
      {true,  0x20000001u, 33, 0x8000000,  4,  4},  // not halved in duplex
      {true,  0x20000000u, 32, 0x10000000, 32, 4},
      {false, 0x20000000u, 4,  0x20000000, 4,  2},
      {false, 0x80000,     5,  0x80000,    5,  2},
  };
  // clang-format on
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.cacheSize);
    JobPlanInput in = c.duplex ? DuplexJob(0) : GrayJob();
    in.maximumCacheSize = c.cacheSize;
    in.referencePageCount = c.referencePages;
    const JobPlan p = PlanJob(in);
    EXPECT_EQ(p.hardLimit, c.hardLimit);
    EXPECT_EQ(p.cachePageLow, 2u);
    EXPECT_EQ(p.cachePageHigh, c.pageHigh);
    EXPECT_EQ(p.pipeMemoryUsageDivider, c.divider);
    // The threshold is 1 MiB below the hard limit. A limit of 0x80000 is less than that margin, so
    // it is used as it stands and the threshold does not go below zero.
    EXPECT_EQ(p.batchDisableThreshold, c.hardLimit > 0x100000 ? c.hardLimit - 0x100000 : c.hardLimit);
  }
}

// Eight pages need 8,009,632 bytes, well under the default threshold of 127 MiB. With a 2 MiB
// cache they no longer fit, and the threshold of 1,048,576 is chosen because it is still above the
// 1,001,204 of one page.
TEST(JobPlanPolicy, BatchScanSizesTheIoPipeForSeveralPages) {
  JobPlanInput in = GrayJob();
  in.host.EnableBatchScan = 1;
  in.referencePageCount = 8;
  JobPlan p = PlanJob(in);
  EXPECT_EQ(p.ioMaximum, 8 * 1001204);  // P x A below the threshold
  in.maximumCacheSize = 0x200000;       // threshold 1 MiB: max(A, threshold)
  p = PlanJob(in);
  EXPECT_EQ(p.ioMaximum, 0x100000);
  in = DuplexJob(1);
  in.host.EnableBatchScan = 1;
  in.referencePageCount = 4;
  p = PlanJob(in);
  // Rebuilt from the plan's own page and buffer sizes, so the check follows the formula and not a
  // fixed number.
  const int64_t a = p.fullImageSize + 664 + 36 * (p.fullImageSize / p.scanBufferSize);
  EXPECT_EQ(p.ioMinimum, 2 * a);  // de-interleaved duplex doubles A and P x A
  EXPECT_EQ(p.ioMaximum, 2 * 4 * a);
}

// The default transfer is the largest multiple of the minimum that fits in 65,536 bytes. For YCC
// that is 5 * 12,000 = 60,000, and for duplex pairs 4 * 16,000 = 64,000. With a 40-line unit one
// pair is 80,000 bytes, more than the buffer, so the buffer grows to hold it. With feature 50 and
// a 2-line unit, one pair is 2 * 2 * 1,000 = 4,000.
TEST(JobPlanTransfer, TransferSizesPerModeAndDuplexStyle) {
  // YCC mode 6: lines in two-line units, with INQUIRY's line unit.
  JobPlanInput in = GrayJob();
  in.derived.ScanMode = 6;
  in.model.lineBoundary = 3;
  in.inquiryLineUnit = 4;
  JobPlan p = PlanJob(in);
  EXPECT_EQ(p.minTransferSize, 12000u);
  EXPECT_EQ(p.defaultIOSize, 60000u);
  // JPEG: any byte count, the whole transfer size.
  p = PlanJob(JpegJob());
  EXPECT_EQ(p.minTransferSize, 1u);
  EXPECT_EQ(p.defaultIOSize, 65536u);
  // De-interleaved duplex: whole pairs of 8-line units.
  p = PlanJob(DuplexJob(1));
  EXPECT_EQ(p.deDuplexInterlaceSize, 8000u);
  EXPECT_EQ(p.minTransferSize, 16000u);
  EXPECT_EQ(p.defaultIOSize, 64000u);
  // A unit larger than the transfer size raises S.
  in = DuplexJob(1);
  in.model.deMuxUnit = 40;
  p = PlanJob(in);
  EXPECT_EQ(p.defaultIOSize, 80000u);
  EXPECT_EQ(p.scanBufferSize, 80000u);
  // Mode 3 without feature 50: the largest multiple of the unit pair in S; with it, one pair.
  p = PlanJob(DuplexJob(3));
  EXPECT_EQ(p.defaultIOSize, 64000u);
  in = DuplexJob(3);
  in.model.feature50 = true;
  in.model.deMuxUnit = 2;
  EXPECT_EQ(PlanJob(in).defaultIOSize, 4000u);
}

// Transfer sizes are rounded to whole lines or whole unit pairs, so either one being 0 would make
// the divisor 0. Both inputs end with status 2005 instead.
TEST(JobPlanTransfer, LinesOfNoBytesAreRefusedNotDividedBy) {
  JobPlanInput in = GrayJob();
  in.host.PixelNum = in.derived.PixelNum = 0;
  EXPECT_EQ(PlanJob(in).statusLong, 2005u);
  in = DuplexJob(3);
  in.model.deMuxUnit = 0;
  EXPECT_EQ(PlanJob(in).statusLong, 2005u);
}

// The scan method asks for duplex in each row, yet modes 4 and 5 plan a job that is not duplex,
// and those two refuse continuous scan. Mode 2 turns the R2 style on although the model flag is
// off there.
TEST(JobPlanDuplex, ModesSetTheFlagsAndContinuousScanIsRefusedWhereItCannotRun) {
  struct Case {
    uint32_t mode;
    bool duplex, deMux, r2;
  } const cases[] = {{0, true, false, false}, {1, true, true, false},   {2, true, true, true},
                     {3, true, true, false},  {4, false, false, false}, {5, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    JobPlanInput in = DuplexJob(c.mode);
    in.model.r2EopStyle = c.mode == 3;  // mode 3 clears the model's R2 style
    const JobPlan p = PlanJob(in);
    EXPECT_EQ(p.statusShort, 0u);
    EXPECT_EQ(p.duplexModeThisJob, c.mode);
    EXPECT_EQ(p.duplex, c.duplex);
    EXPECT_EQ(p.deMuxDuplex, c.deMux);
    EXPECT_EQ(p.r2EopStyle, c.r2);
    in.derived.ExtScanParam = 0x2000;
    EXPECT_EQ(PlanJob(in).statusShort, c.mode >= 4 ? 151u : 0u);
  }
  JobPlanInput jpeg = JpegJob();
  jpeg.derived.ExtScanParam = 0x2000;
  EXPECT_EQ(PlanJob(jpeg).statusShort, 0u);  // a simplex JPEG continuous scan runs
  // The same JPEG continuous scan is refused once the derived method is a duplex one, although
  // duplex mode 0 alone accepts it for the gray job above.
  jpeg.derived.ScanMethod = 13;
  jpeg.model.duplexMode = 0;
  EXPECT_EQ(PlanJob(jpeg).statusShort, 151u);
  EXPECT_EQ(PlanJob(jpeg).statusLong, 2005u);
}

// The answer depends on the pair of methods: host 5 goes with derived 4, and host 12 with derived
// 13. Host 5 with derived 13 does not count.
TEST(JobPlanDuplex, RearOnlyRequestsServedByDuplex) {
  JobPlanInput in = DuplexJob(0);
  in.host.ScanMethod = 5;
  EXPECT_TRUE(PlanJob(in).rearByDuplex);
  in.derived.ScanMethod = 13;
  EXPECT_FALSE(PlanJob(in).rearByDuplex);
  in.host.ScanMethod = 12;
  EXPECT_TRUE(PlanJob(in).rearByDuplex);
}

// The second argument selects the older build. The two rows at 300 differ by a single line of
// length: the older class moves from 1 to 2 there, while the current one stays at 3. Above 300 the
// older class is 2 whatever the size, and the current one goes from 5 to 8 and back to 2 at 1200.
TEST(JobPlanQuant, ClassPerResolutionInBothBuilds) {
  struct Case {
    uint16_t xres, width, length;
    int32_t current, older;
  } const cases[] = {
      {100, 5000, 9000, 2, 1}, {150, 2480, 4233, 3, 1}, {300, 2993, 3507, 3, 1}, {300, 2993, 3508, 3, 2},
      {301, 100, 100, 5, 2},   {500, 100, 100, 5, 2},   {600, 100, 100, 8, 2},   {1200, 100, 100, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xres);
    tagScanParameter p =
        ScanParameterBuilder().resolution(c.xres, c.xres).area(0, 0, c.width, c.length).record;
    EXPECT_EQ(JobQuantisationClass(p, false), c.current);
    EXPECT_EQ(JobQuantisationClass(p, true), c.older);
  }
}

TEST(JobPlanQuant, TablesComeFromTheAssemblerAndARefusalGives151) {
  JobPlanInput in = JpegJob();
  // Set in the derived record alone, so the class is taken from there: 400 falls between the 301
  // and 500 rows, giving class 5, or 2 in the older build.
  in.derived.XRes = 400;
  JobPlan p = PlanJob(in);
  ASSERT_TRUE(p.quantComputed);
  uint8_t y[64], c[64];
  ASSERT_EQ(ZELKJFIFGetQuantTb(5, 3, 1, 1000, 1000, y, c), 1);
  EXPECT_EQ(0, std::memcmp(p.quantY, y, 64));
  EXPECT_EQ(0, std::memcmp(p.quantC, c, 64));
  in.olderBuild = true;
  p = PlanJob(in);
  // The older build goes through the shorter overload, which takes the class and the page size
  // without the two extra arguments.
  ASSERT_EQ(ZELKJFIFGetQuantTb(2, 1000, 1000, y, c), 1);
  EXPECT_EQ(0, std::memcmp(p.quantY, y, 64));
  in.olderBuild = false;
  // Replaces the table assembler with one that fails. The real one returns 1 on success, and a
  // result of -1 must end the plan with a status and not leave unfilled tables in use.
  in.quantTables = [](int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*, uint8_t*) { return -1; };
  p = PlanJob(in);
  EXPECT_EQ(p.statusShort, 151u);
  EXPECT_EQ(p.statusLong, 2005u);
  EXPECT_FALSE(PlanJob(GrayJob()).quantComputed);  // only with device JPEG decoded in the driver
}

}  // namespace
