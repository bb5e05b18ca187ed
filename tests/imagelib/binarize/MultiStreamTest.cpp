// MultiStreamBuild through the MultiStream export: the nodes of each output mode, the source and
// method of the 1-bit node, G4 nodes read back by libtiff, refusals, the queue's find and remove,
// and the queue's memory across repeated, failing and released calls and the library's lifecycle.
#include "G4TestUtil.h"
#include "GrayTestUtil.h"
#include "NumberedImages.h"

namespace {

// The queue head and count are globals that outlive a call, so nodes left by one test would be
// seen by the next. Both hooks therefore empty the queue and reset the module values, which also
// covers a test that stops early on a failed ASSERT.
class MultiStreamTest : public ::testing::Test {
 protected:
  // Used only by the G4 test, which writes each coded node here so that libtiff can open it as a
  // file.
  TempDir dir;
  void SetUp() override {
    lthResetModuleValues();
    MultiStreamFreeQueue();
  }
  void TearDown() override {
    MultiStreamFreeQueue();
    lthResetModuleValues();
  }
};

// A colour page of text on cream paper, small enough for unit tests.
std::vector<uint8_t> TextPageRgb(int width, int height) {
  PaperPageRecipe r;
  r.width = width;
  r.height = height;
  return MakePaperPageRgb(r);
}

TEST_F(MultiStreamTest, Refusals) {
  struct Case {
    const char* name;
    bool nullSrc, nullNi;
    uint8_t scanMode, bits;
    int32_t bytesPerLine;
    MSGOut result;
    int32_t status;
  };
  // The page is 16 pixels wide, and apart from the last row each BytesPerLine fits its depth: 16 x
  // 3 = 48, 16 x 4 = 64, 16 / 8 = 2. A refusal is thus due to the named fault and not to the row
  // length. The last row is one byte short of 48. Mode 0x81 is mode 1 with the top bit set, and
  // the same refusal is expected.
  const Case cases[] = {
      {"no page", true, false, 4, 24, 48, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no record", false, true, 4, 24, 48, ERR_BADVALUE, SS_NULLPOINTER},
      {"scan mode 0", false, false, 0, 24, 48, ERR_BADVALUE, SS_NOIMAGE},
      {"scan mode 1", false, false, 1, 24, 48, ERR_BADVALUE, SS_NOIMAGE},
      {"scan mode 1 of JPEG input", false, false, 0x81, 8, 16, ERR_BADVALUE, SS_NOIMAGE},
      {"32 bits a pixel", false, false, 8, 32, 64, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"1 bit a pixel", false, false, 2, 1, 2, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"rows short", false, false, 4, 24, 47, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  // Larger than the biggest page described in the table, 64 bytes x 8 rows = 512, so one buffer
  // serves every case.
  const std::vector<uint8_t> page(4096, 128);
  for (const Case& c : cases)
    for (bool withStatus : {true, false}) {
      SCOPED_TRACE(c.name);
      // A queue of an earlier page stays as it is after a refusal.
      NIDATA first = GrayNi(2, 16, 8);
      // Gives the queue one known node. The count of 1 checked after the refusal is this node, so
      // a refusal that cleared or extended the queue would show.
      ASSERT_EQ(0, MultiStream(page.data(), nullptr, &first, nullptr, nullptr));
      ASSERT_EQ(1, gMultiStreamCount);
      NIDATA ni = GrayNi(4, 16, 8);
      ni.InImage.ScanMode = c.scanMode;
      ni.InImage.BitsPerPixel = c.bits;
      ni.InImage.BytesPerLine = c.bytesPerLine;
      // Taken after the case's values are set, so the bytewise comparison below catches a write to
      // any field of the record by a refused call.
      const NIDATA before = ni;
      // A marker value: when no status pointer is passed the variable has to keep it, and when one
      // is passed it has to be replaced.
      int32_t status = 0x7777;
      EXPECT_EQ(c.result, MultiStream(c.nullSrc ? nullptr : page.data(), nullptr, c.nullNi ? nullptr : &ni,
                                      nullptr, withStatus ? &status : nullptr));
      EXPECT_EQ(withStatus ? c.status : 0x7777, status);
      EXPECT_EQ(0, memcmp(&before, &ni, sizeof ni));
      EXPECT_EQ(1, gMultiStreamCount);
      MultiStreamFreeQueue();
    }
}

TEST_F(MultiStreamTest, NodesOfEachOutputMode) {
  const int W = 64, H = 40;
  const std::vector<uint8_t> rgb = TextPageRgb(W, H);
  struct Case {
    uint8_t scanMode;
    uint16_t outMode;
    std::vector<uint8_t> kinds;
  };
  // For colour input OutMode works as two bits: 2 asks for the gray node and 1 for the 1-bit node,
  // so 3 gives both, gray first. With neither bit a single empty node stands in the queue. Scan
  // mode 2 yields the 1-bit node whatever OutMode holds.
  const Case cases[] = {
      {4, 3, {kOutputNodeGray, kOutputNodeBW}},
      {4, 2, {kOutputNodeGray}},
      {4, 1, {kOutputNodeBW}},
      {4, 0, {kOutputNodeEmpty}},
      {2, 2, {kOutputNodeBW}},
      {2, 0, {kOutputNodeBW}},
      {2, 3, {kOutputNodeBW}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.scanMode) + " OutMode " + std::to_string(c.outMode));
    NIDATA ni = GrayNi(c.scanMode, W, H);
    ni.OutImage.OutMode = c.outMode;
    // Scan mode 2 reads one byte a pixel, so the colour page is reduced to gray before it is
    // passed.
    const StreamRun run = RunMultiStream(c.scanMode == 2 ? PageRgbToGray(rgb) : rgb, ni);
    ASSERT_EQ(0, run.result);
    ExpectOnlyChanged(ni, run.ni,
                      {GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight)});
    // The empty node is in the list but is not an image: for OutMode 0 the status and the count
    // are 0 while one node is still found.
    const int32_t images = c.kinds[0] == kOutputNodeEmpty ? 0 : int32_t(c.kinds.size());
    EXPECT_EQ(images, run.status);
    EXPECT_EQ(images, run.count);
    ASSERT_EQ(c.kinds.size(), run.nodes.size());
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      const QueuedImage& q = run.nodes[i];
      EXPECT_EQ(c.kinds[i], q.kind);
      EXPECT_EQ(H, q.height);
      // An empty node has width and row length 0 but keeps the page height, so its length comes to
      // 0 x 40 = 0.
      const int32_t width = q.kind == kOutputNodeEmpty ? 0 : W;
      // For the 64 x 40 page a gray row is 64 bytes and the node 2560, while a 1-bit row is 64 / 8
      // = 8 bytes and the node 320.
      const int32_t bytesPerLine = q.kind == kOutputNodeGray ? W : q.kind == kOutputNodeBW ? W / 8 : 0;
      EXPECT_EQ(width, q.width);
      EXPECT_EQ(bytesPerLine, q.bytesPerLine);
      EXPECT_EQ(uint32_t(q.bytesPerLine * q.height), q.length);
    }
  }
}

TEST_F(MultiStreamTest, BytesPerLineZeroIsWrittenBack) {
  NIDATA ni = GrayNi(4, 1001, 3);
  ni.OutImage.OutMode = 1;
  // Zero leaves the row length to the call, which rounds down to whole bytes: 1001 / 8 = 125. The
  // node is then 125 x 8 = 1000 pixels wide and the last pixel of each row is dropped.
  ni.OutImage.BW.BytesPerLine = 0;
  const StreamRun run = RunMultiStream(TextPageRgb(1001, 3), ni);
  ASSERT_EQ(0, run.result);
  EXPECT_EQ(125, int32_t{run.ni.OutImage.BW.BytesPerLine});
  ASSERT_EQ(1u, run.nodes.size());
  EXPECT_EQ(1000, run.nodes[0].width);
  EXPECT_EQ(125, run.nodes[0].bytesPerLine);
}

// The gray node is GrayQuality's output for methods 0 and 2 (and the photo mode's for 1).
TEST_F(MultiStreamTest, GrayNodeEqualsGrayQuality) {
  const int W = 60, H = 44;
  const std::vector<uint8_t> rgb = TextPageRgb(W, H);
  for (uint8_t method : {0, 1, 2})
    for (uint8_t filter : {0, 1, 3}) {
      SCOPED_TRACE("method " + std::to_string(method) + " filter " + std::to_string(filter));
      NIDATA ni = GrayNi(4, W, H, method);
      ni.OutImage.Gray.ColorFilter = filter;
      // The same page and record go through GrayQuality directly, and its output serves as the
      // reference for the node's bytes.
      const GrayRun gray = RunGrayQuality(rgb, ni);
      ASSERT_EQ(0, gray.result);
      const StreamRun run = RunMultiStream(rgb, ni);
      ASSERT_EQ(0, run.result);
      ASSERT_EQ(1u, run.nodes.size());
      EXPECT_EQ(gray.out, run.nodes[0].data);
    }
}

// The record as the dynamic threshold must see a gray image.
NIDATA AsGrayImage(const NIDATA& colour) {
  NIDATA ni = colour;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.ScanMode = 2;
  // The gray node's rows are unpadded, one byte a pixel. Keeping the colour value would make the
  // threshold step 3 x 96 = 288 bytes a row through an image whose rows are 96.
  ni.InImage.BytesPerLine = ni.InImage.Pixel;
  return ni;
}

// With equal colour filters the 1-bit node is thresholded from the gray node (enhanced for
// methods 0 and 1); with different ones from the page. The record is back afterwards.
TEST_F(MultiStreamTest, BWNodeFromGrayNodeOrPage) {
  const int W = 96, H = 72;
  const std::vector<uint8_t> rgb = TextPageRgb(W, H);
  for (uint8_t thresholdMode : {1, 0})
    for (uint8_t method : {0, 1, 2})
      for (uint8_t bwFilter : {1, 2}) {
        SCOPED_TRACE("threshold " + std::to_string(thresholdMode) + " method " + std::to_string(method) +
                     " BW filter " + std::to_string(bwFilter));
        NIDATA ni = GrayNi(4, W, H, method);
        ni.OutImage.OutMode = 3;
        ni.OutImage.BW.ThresholdMode = thresholdMode;
        ni.OutImage.BW.Threshold = 140;
        // The gray filter stays at 1, so a 1-bit filter of 1 is the equal case, thresholded from
        // the gray node, and 2 is the differing case, thresholded from the page.
        ni.OutImage.Gray.ColorFilter = 1;
        ni.OutImage.BW.ColorFilter = bwFilter;
        const StreamRun run = RunMultiStream(rgb, ni);
        ASSERT_EQ(0, run.result);
        ASSERT_EQ(2, run.status);
        ASSERT_EQ(2u, run.nodes.size());
        // The threshold writes back its sensitivity and the page's background class.
        ExpectOnlyChanged(ni, run.ni,
                          {GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight),
                           GRAY_FIELD_BYTES(OutImage.BW.Sensitivity), GRAY_FIELD_BYTES(InImage.Background)});
        const std::vector<uint8_t>& gray = run.nodes[0].data;
        // The filler is there so that bytes the reference call leaves unwritten are likely to show
        // as a difference from the node.
        std::vector<uint8_t> expected(size_t(W / 8) * H, 0x5A);
        // A separate copy, since DynamicThreshold takes the record by pointer and writes fields
        // back. The run's own record must not be used as its input.
        NIDATA direct = ni;
        int32_t status = 0;
        // Four ways to the reference: the source follows the filters and the function follows
        // ThresholdMode. The gray source is the run's own first node, so the test checks the
        // hand-over between the two nodes and not the gray conversion itself.
        if (bwFilter == 1 && thresholdMode) {
          NIDATA g = AsGrayImage(ni);
          ASSERT_EQ(0, DynamicThreshold(expected.data(), gray.data(), &g, H, &status, 0));
        } else if (bwFilter == 1) {
          Gray2BW(expected.data(), gray.data(), H, W, W / 8, 140, 255);
        } else if (thresholdMode) {
          ASSERT_EQ(0, DynamicThreshold(expected.data(), rgb.data(), &direct, H, &status, 0));
        } else {
          // The colour source has rows of 3 x 96 = 288 bytes, against 96 for the gray node above.
          // The level 140 is the one set in the record.
          Color2BW(expected.data(), rgb.data(), H, 3 * W, W / 8, 140, 255, bwFilter);
        }
        EXPECT_EQ(expected, run.nodes[1].data);
      }
}

// A gray page's 1-bit node whatever OutMode asks: fixed threshold over padded rows, or dynamic.
TEST_F(MultiStreamTest, GrayPageGivesOneBWNode) {
  const int W = 40, H = 24;
  const std::vector<uint8_t> gray = PageRgbToGray(TextPageRgb(W, H));
  for (uint8_t thresholdMode : {0, 1}) {
    SCOPED_TRACE(thresholdMode);
    // Rows now start 45 bytes apart but hold 40 pixels. Code that took the width for the row
    // length would drift 5 bytes further with each row.
    const std::vector<uint8_t> padded = WithRowPadding(gray, W, 5, 0);
    NIDATA ni = GrayNi(2, W, H);
    ni.InImage.BytesPerLine = W + 5;
    // On a colour page this value asks for the gray node alone. Here it must make no difference.
    ni.OutImage.OutMode = 2;
    ni.OutImage.BW.ThresholdMode = thresholdMode;
    ni.OutImage.BW.Compression = 1;  // never coded on this path
    const StreamRun run = RunMultiStream(padded, ni);
    ASSERT_EQ(0, run.result);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(1, run.count);
    ASSERT_EQ(1u, run.nodes.size());
    EXPECT_EQ(kOutputNodeBW, run.nodes[0].kind);
    std::vector<uint8_t> expected(size_t(W / 8) * H, 0x5A);
    if (thresholdMode) {
      // The reference is made from the unpadded page with its own record, so equal output shows
      // that the padding bytes never reach the threshold.
      NIDATA direct = GrayNi(2, W, H);
      direct.OutImage.OutMode = 1;
      int32_t status = 0;
      ASSERT_EQ(0, DynamicThreshold(expected.data(), gray.data(), &direct, H, &status, 0));
    } else {
      Gray2BW(expected.data(), gray.data(), H, W, W / 8, 128, 255);
    }
    EXPECT_EQ(expected, run.nodes[0].data);
  }
}

TEST_F(MultiStreamTest, G4NodeDecodesToTheRaster) {
  const int W = 120, H = 50;
  const std::vector<uint8_t> rgb = TextPageRgb(W, H);
  NIDATA ni = GrayNi(4, W, H);
  ni.OutImage.OutMode = 3;
  // The uncompressed run supplies both references: its gray node must be unchanged by compression,
  // and its 1-bit node is the raster that the coded one has to decode to.
  const StreamRun plain = RunMultiStream(rgb, ni);
  ASSERT_EQ(2u, plain.nodes.size());
  for (uint8_t compression : {1, 2}) {
    SCOPED_TRACE(compression);
    NIDATA coded = ni;
    coded.OutImage.BW.Compression = compression;
    // Copied after Compression is set, so that the setting itself does not count as a change made
    // by the call.
    const NIDATA before = coded;
    const StreamRun run = RunMultiStream(rgb, coded);
    ASSERT_EQ(0, run.result);
    ASSERT_EQ(2u, run.nodes.size());
    EXPECT_EQ(plain.nodes[0].data, run.nodes[0].data);
    const QueuedImage& q = run.nodes[1];
    EXPECT_EQ(W, q.width);
    EXPECT_EQ(W / 8, q.bytesPerLine);
    // The coded size is written back split over three bytes. A length of 300, for example, is 0, 1
    // and 44: 1 x 256 + 44 = 300.
    const uint32_t size = (uint32_t(run.ni.OutImage.BW.G4SizeHighByte) << 16) |
                          (uint32_t(run.ni.OutImage.BW.G4SizeMedianByte) << 8) |
                          run.ni.OutImage.BW.G4SizeLowByte;
    EXPECT_EQ(size, q.length);
    // The raw raster is 15 x 50 = 750 bytes. The node's length is that of the coded data, while
    // its width and bytesPerLine still describe the decoded raster.
    EXPECT_LT(q.length, uint32_t(W / 8 * H));
    EXPECT_EQ(W, int32_t{run.ni.OutImage.ImageWidth});
    EXPECT_EQ(H, int32_t{run.ni.OutImage.ImageHeight});
    ExpectOnlyChanged(
        before, run.ni,
        {GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight),
         GRAY_FIELD_BYTES(OutImage.BW.G4SizeHighByte), GRAY_FIELD_BYTES(OutImage.BW.G4SizeMedianByte),
         GRAY_FIELD_BYTES(OutImage.BW.G4SizeLowByte)});
    const std::string path = dir.file("node.tif");
    ASSERT_TRUE(WriteBytes(path, q.data));
    // Compression 1 gives a complete TIFF file that can be opened as it is. Compression 2 gives
    // the bare code without a header, so the decoder has to be told the width and height.
    const LibtiffG4 decoded = compression == 1 ? ReadG4File(path) : DecodeBareWithLibtiff(path, q.data, W, H);
    ASSERT_TRUE(decoded.decoded);
    BWPage raster(W, H);
    raster.bits = plain.nodes[1].data;
    EXPECT_EQ("", FirstDifference(raster, decoded.strip));
  }
}

// A page narrower than one byte of 1-bit pixels: an empty 1-bit node, which G4 cannot code (the
// call fails and leaves no queue).
TEST_F(MultiStreamTest, PageNarrowerThanAByte) {
  for (uint8_t thresholdMode : {0, 1}) {
    SCOPED_TRACE(thresholdMode);
    // Five pixels make 5 / 8 = 0 whole bytes, so the 1-bit row is empty. The gray node has no such
    // limit, and both nodes are still queued.
    NIDATA ni = GrayNi(4, 5, 9);
    ni.OutImage.OutMode = 3;
    ni.OutImage.BW.BytesPerLine = 0;
    ni.OutImage.BW.ThresholdMode = thresholdMode;
    const StreamRun run = RunMultiStream(TextPageRgb(5, 9), ni);
    ASSERT_EQ(0, run.result);
    ASSERT_EQ(2u, run.nodes.size());
    EXPECT_EQ(0, run.nodes[1].width);
    EXPECT_EQ(0u, run.nodes[1].length);
    ni.OutImage.BW.Compression = 1;
    // The same page gave a gray node just before, yet a failure in the later 1-bit step leaves
    // none behind: the call queues all its nodes or nothing.
    const StreamRun coded = RunMultiStream(TextPageRgb(5, 9), ni);
    EXPECT_EQ(ERR_BADVALUE, coded.result);
    EXPECT_EQ(SS_CONVERTFAILED, coded.status);
    EXPECT_EQ(0, coded.count);
    EXPECT_TRUE(coded.nodes.empty());
  }
}

TEST_F(MultiStreamTest, FindAndRemoveNodes) {
  NIDATA ni = GrayNi(4, 32, 16);
  ni.OutImage.OutMode = 3;
  const std::vector<uint8_t> rgb = TextPageRgb(32, 16);
  ASSERT_EQ(0, MultiStream(rgb.data(), nullptr, &ni, nullptr, nullptr));
  MultiStreamImage image;
  // A mask of 0 takes the head whatever its kind, here the gray node, which is queued before the
  // 1-bit one.
  ASSERT_TRUE(MultiStreamFindImage(0, &image));
  EXPECT_EQ(kOutputNodeGray, image.kind);
  ASSERT_TRUE(MultiStreamFindImage(kOutputNodeBW, &image));
  EXPECT_EQ(kOutputNodeBW, image.kind);
  EXPECT_EQ(32, image.width);
  EXPECT_EQ(16, image.height);
  EXPECT_EQ(4, image.bytesPerLine);
  // 32 pixels are 4 bytes a row, and 4 x 16 rows = 64.
  EXPECT_EQ(64u, image.length);
  // The caller gets the node's own pointer and not a copy of the bytes.
  EXPECT_EQ(image.node->data, image.data);
  // The 1-bit node leaves first: the gray one is still the head, alone.
  MultiStreamRemoveNode(image.node);
  EXPECT_EQ(1, gMultiStreamCount);
  EXPECT_FALSE(MultiStreamFindImage(kOutputNodeBW, &image));
  // A find without a match also clears the node pointer, so the pointer to the node just removed
  // does not linger in the result.
  EXPECT_EQ(nullptr, image.node);
  // The mask is a set of kinds and a node of either matches. With the 1-bit node gone, the gray
  // one is found.
  ASSERT_TRUE(MultiStreamFindImage(kOutputNodeGray | kOutputNodeBW, &image));
  EXPECT_EQ(kOutputNodeGray, image.kind);
  EXPECT_EQ(nullptr, image.node->prev);
  EXPECT_EQ(nullptr, image.node->next);
  MultiStreamRemoveNode(image.node);
  EXPECT_EQ(0, gMultiStreamCount);
  EXPECT_EQ(nullptr, gMultiStreamHead);
  EXPECT_FALSE(MultiStreamFindImage(0, &image));
  // Removing the head of two relinks the second as the head.
  ASSERT_EQ(0, MultiStream(rgb.data(), nullptr, &ni, nullptr, nullptr));
  // The queue was refilled with two nodes by the call above, this time to take out the first one.
  ASSERT_TRUE(MultiStreamFindImage(kOutputNodeGray, &image));
  MultiStreamRemoveNode(image.node);
  ASSERT_NE(nullptr, gMultiStreamHead);
  EXPECT_EQ(kOutputNodeBW, gMultiStreamHead->kind);
  EXPECT_EQ(nullptr, gMultiStreamHead->prev);
  EXPECT_EQ(1, gMultiStreamCount);
  // OutMode 0: the empty head is found by mask 0 only.
  ni.OutImage.OutMode = 0;
  // The 1-bit node left from the step above is still queued. This call replaces it, so the head
  // found below is the empty node.
  ASSERT_EQ(0, MultiStream(rgb.data(), nullptr, &ni, nullptr, nullptr));
  EXPECT_FALSE(MultiStreamFindImage(kOutputNodeGray | kOutputNodeBW, &image));
  ASSERT_TRUE(MultiStreamFindImage(0, &image));
  EXPECT_EQ(kOutputNodeEmpty, image.kind);
  EXPECT_EQ(nullptr, image.data);
  EXPECT_EQ(16, image.height);
  EXPECT_EQ(0u, image.length);
}

// Every image that the queue allocates goes back: across calls that are not fetched, the
// release, and a failure at each allocation of a call.
TEST_F(MultiStreamTest, NoLeakAcrossCallsAndFailures) {
  const int W = 64, H = 48;
  const std::vector<uint8_t> rgb = TextPageRgb(W, H);
  NIDATA ni = GrayNi(4, W, H);
  // Both nodes, the dynamic threshold and the G4 coder are switched on, so that the allocations
  // counted and failed below cover all these steps.
  ni.OutImage.OutMode = 3;
  ni.OutImage.BW.ThresholdMode = 1;
  ni.OutImage.BW.Compression = 1;
  int total = 0;
  {
    ScopedAllocHooks hooks;
    // The second call finds the first one's nodes unfetched and has to release them: the count
    // stays 2 and does not grow to 4.
    for (int i = 0; i < 2; ++i) {
      NIDATA call = ni;
      ASSERT_EQ(0, MultiStream(rgb.data(), nullptr, &call, nullptr, nullptr));
      EXPECT_EQ(2, gMultiStreamCount);
      // Read after the first call only, so that it is the number of allocations in one call, which
      // bounds the failure loop below.
      if (i == 0) total = ScopedAllocHooks::counts().allocs;
    }
    // The nodes still own their images at this point, so allocations and frees can only balance
    // after the release.
    MultiStreamFreeQueue();
    EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
  }
  // Guards the loop below, which would check nothing if the hooks had counted no allocations.
  ASSERT_GT(total, 2);
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    ScopedAllocHooks hooks;
    // A queue of an earlier page, released by the failing call.
    NIDATA first = ni;
    ASSERT_EQ(0, MultiStream(rgb.data(), nullptr, &first, nullptr, nullptr));
    // The hooks number allocations from their start, so the target is offset by those already
    // made. If the first call made 10, k = 3 fails the 13th, the third of the second call.
    ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + k;
    NIDATA call = ni;
    int32_t status = 0;
    const MSGOut result = MultiStream(rgb.data(), nullptr, &call, nullptr, &status);
    EXPECT_NE(0, result);
    // The status depends on the step whose allocation was refused, so either code is accepted.
    EXPECT_TRUE(status == SS_LOWMEMORY || status == SS_CONVERTFAILED) << status;
    EXPECT_EQ(nullptr, gMultiStreamHead);
    EXPECT_EQ(0, gMultiStreamCount);
    // These are the three fields that AsGrayImage sets for thresholding a gray node. A call that
    // fails part way must still hand them back as they were passed.
    EXPECT_EQ(ni.InImage.BitsPerPixel, call.InImage.BitsPerPixel);
    EXPECT_EQ(ni.InImage.ScanMode, call.InImage.ScanMode);
    EXPECT_EQ(ni.InImage.BytesPerLine, int32_t{call.InImage.BytesPerLine});
    // The hooks count the refused allocation too.
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
  }
}

// Nodes never fetched are released by TerminateLib, images included.
TEST_F(MultiStreamTest, TerminateLibReleasesTheQueue) {
  const std::vector<uint8_t> rgb = TextPageRgb(48, 32);
  // Set before InitializeLib, so that whatever the library allocates at start-up is counted and
  // has to be freed by TerminateLib as well.
  ScopedAllocHooks hooks;
  ASSERT_EQ(0, InitializeLib(nullptr));
  NIDATA ni = GrayNi(4, 48, 32);
  ni.OutImage.OutMode = 3;
  ni.OutImage.BW.Compression = 2;
  ASSERT_EQ(0, MultiStream(rgb.data(), nullptr, &ni, nullptr, nullptr));
  ASSERT_EQ(2, gMultiStreamCount);
  EXPECT_EQ(0, TerminateLib());
  EXPECT_EQ(nullptr, gMultiStreamHead);
  EXPECT_EQ(0, gMultiStreamCount);
  // Without this the equality below would also hold for 0 and 0, when the hooks had seen nothing.
  EXPECT_GT(ScopedAllocHooks::counts().allocs, 0);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

}  // namespace
