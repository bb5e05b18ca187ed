// statistics2, the G4-size blank test: the count of the encoder's code bits for 1-bit and gray
// pages, the measure floor(bits / 8) + 187 against OutImage.RefBlankSize, the early stop, the
// references that count nothing, and its log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "G4TestUtil.h"
#include "Interface.h"
#include "PixtrelTestUtil.h"
#include "TiffOracle.h"

namespace {

// Runs statistics2 on generated pages and checks its return value together with what it wrote to
// two log files. The fixture's Run sets up the call, reads both logs back and packs them with the
// result into a Measure, which finds the counted bits by searching the log text. RunBW and RunGray
// feed the same kind of page through the 1-bit and the 8-bit path. Expected counts come from code
// lengths added up by hand or from Encode, and expected log text is built by Measured and
// StopLine, so a change in log wording fails tests here even if the count is right.
struct Measure {
  int32_t blank = -1;
  std::string log, sizeLog;
  // The value after the last occurrence of key in the log, or -1.
  long Last(const std::string& key) const {
    // The search runs backwards and std::stol stops at the first character after the number, so
    // "g4Code=124\n" gives 124. The key "g4Code=" does not match the "g4Code/8 =" lines, which
    // have a slash after the name.
    const size_t at = log.rfind(key);
    return at == std::string::npos ? -1 : std::stol(log.substr(at + key.size()));
  }
  long G4Code() const { return Last("g4Code="); }
  bool Stopped() const { return log.find("Stop to Count Size!") != std::string::npos; }
};

class G4Measure : public ::testing::Test {
 protected:
  TempDir dir;

  Measure Run(const uint8_t* image, int32_t width, int32_t height, uint16_t mode, int32_t bytesPerLine,
              int32_t reference, uint32_t debugWord = 9) {
    // One test may call Run many times in the same directory. Both logs are removed first, so that
    // searches and the comparison of the size log see only the lines of this call.
    unlink(dir.file("DebugLog.Log").c_str());
    unlink(dir.file("BlankPage_G4Size.log").c_str());
    ScopedDebug debug(debugWord, dir.path());
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    ni.InImage.BytesPerLine = bytesPerLine;
    ni.OutImage.RefBlankSize = reference;
    Measure m;
    // Width and height are passed by address, so the call works on the by-value parameters of Run
    // and the caller's numbers stay as they are.
    m.blank = statistics2(image, &width, &height, 300, mode, &ni);
    m.log = ReadFileText(dir.file("DebugLog.Log"));
    m.sizeLog = ReadFileText(dir.file("BlankPage_G4Size.log"));
    return m;
  }
  Measure RunBW(const BWPage& p, int32_t reference) {
    return Run(p.bits.data(), p.width, p.height, 1, p.stride, reference);
  }
  Measure RunGray(const std::vector<uint8_t>& gray, int32_t width, int32_t height, int32_t reference) {
    return Run(gray.data(), width, height, 8, 0, reference);
  }
};

// Takes whole bytes, not bits: 124 bits are passed as 124 / 8 = 15, and the line then shows 15 and
// 202.
std::string Measured(long bytes) {
  return "====================> g4Code/8 =" + std::to_string(bytes) +
         " , g4Code/8 + 187 = " + std::to_string(bytes + 187) + "\n";
}
// The stop line ends in the same text as the final line. Tests that mean the final line therefore
// search for "\n" + Measured(...), which cannot match inside a stop line.
std::string StopLine(long bytes) { return "Stop to Count Size!" + Measured(bytes); }

TEST_F(G4Measure, BlankAndFullPagesOf200By100) {
  struct Case {
    const char* name;
    bool white;
    int32_t reference;
    long bits;
    int blank;
  };
  // White: 100 rows of one V0 bit plus 24 bits of EOFB are 124 bits, and 15 + 187 = 202. Black:
  // row 0 takes 29 bits (horizontal mode, white 0, black 192 + 8), the other 99 rows two V0 bits
  // each, and with EOFB that makes 251 bits, so 31 + 187 = 218. A page is blank only when the
  // measure is below the reference; an equal one is not enough.
  const Case cases[] = {
      {"white, R 203", true, 203, 124, 1},       {"white, R 202", true, 202, 124, 0},
      {"white, R 100000", true, 100000, 124, 1}, {"black, R 219", false, 219, 251, 1},
      {"black, R 218", false, 218, 251, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BWPage page = FilledBWPage(200, 100, c.white);
    EXPECT_EQ(uint64_t(c.bits), Encode(page).bits) << "the encoder codes the same bits";
    for (int gray = 0; gray < 2; ++gray) {
      SCOPED_TRACE(gray ? "gray" : "1-bit");
      const Measure m = gray ? RunGray(ToGray(page), 200, 100, c.reference) : RunBW(page, c.reference);
      EXPECT_EQ(c.blank, m.blank);
      EXPECT_EQ(c.bits, m.G4Code());
      EXPECT_FALSE(m.Stopped());
      EXPECT_NE(std::string::npos, m.log.find("\n" + Measured(c.bits / 8)));
    }
  }
}

TEST_F(G4Measure, Gray127IsBlackAnd128White) {
  struct Case {
    uint8_t value;
    long bits;
  };
  for (const Case& c : {Case{127, 251}, Case{0, 251}, Case{128, 124}, Case{255, 124}}) {
    SCOPED_TRACE(int(c.value));
    const std::vector<uint8_t> gray(200 * 100, c.value);
    EXPECT_EQ(c.bits, RunGray(gray, 200, 100, INT32_MAX).G4Code());
  }
}

TEST_F(G4Measure, OnePageAs1BitAndAsGrayCountsTheSame) {
  const BWPage page = TextLikeBWPage(250, 180, 100, 21);
  PageRng rng(5);
  std::vector<uint8_t> gray(size_t(page.width) * page.height);
  // White pixels get shades from 128 up and black ones shades below 128, so the gray page must
  // fall back to exactly the same 1-bit page at the threshold.
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      gray[size_t(y) * page.width + x] = uint8_t(page.White(x, y) ? 128 + rng.Below(128) : rng.Below(128));
  const long bw = RunBW(page, INT32_MAX).G4Code();
  EXPECT_EQ(long(Encode(page).bits), bw);
  EXPECT_EQ(bw, RunGray(ToGray(page), page.width, page.height, INT32_MAX).G4Code()) << "0 and 255";
  EXPECT_EQ(bw, RunGray(gray, page.width, page.height, INT32_MAX).G4Code()) << "shades on both sides of 128";
}

// A reference of 186 or less cannot be met; a negative one (2 GiB or more read unsigned) would
// call every page blank. Neither counts anything, and the page is not blank.
TEST_F(G4Measure, ReferencesThatCountNothing) {
  const BWPage page = FilledBWPage(200, 100, true);
  for (int32_t reference : {186, 100, 1, 0, -1, -203, INT32_MIN}) {
    SCOPED_TRACE(reference);
    const Measure m = RunBW(page, reference);
    EXPECT_EQ(0, m.blank);
    const std::string refLine = "pNi->OutImage.RefBlankSize =" + std::to_string(reference) + " \n";
    // No row is counted, so the stop line shows 0 bytes. The final line still includes the 24 bits
    // of EOFB, which are 3 bytes and a measure of 190.
    EXPECT_NE(std::string::npos, m.log.find(refLine + StopLine(0))) << m.log;
    EXPECT_NE(std::string::npos, m.log.find(refLine + Measured(3))) << m.log;
    EXPECT_EQ(24, m.G4Code());
    EXPECT_NE(std::string::npos, m.sizeLog.find("G4Size =\t190\tpNi->OutImage.RefBlankSize =\t" +
                                                std::to_string(reference) + "\t(It is NOT Blank)\t\n"));
  }
}

// Row 0: seven times white 2 and black 1 (10 bits each), white 2 and black 19 (18 bits), and V0
// for the white rest: 89 bits.
BWPage Row0Of89Bits() {
  BWPage page(200, 100);
  std::vector<int> runs;
  // Horizontal mode costs 3 bits, white 2 costs 4 and black 1 costs 3, together 10. The last pair
  // costs 3 + 4 + 11 = 18, and 70 + 18 + 1 = 89.
  for (int i = 0; i < 7; ++i) runs.insert(runs.end(), {2, 1});
  runs.insert(runs.end(), {2, 19});
  page.Runs(0, runs, true);
  return page;
}

TEST_F(G4Measure, CountStopsAfterTheRowThatPassesTheReference) {
  const BWPage page = Row0Of89Bits();
  BWPage oneRow(200, 1);
  oneRow.bits.assign(page.bits.begin(), page.bits.begin() + 25);
  EXPECT_EQ(89 + 24, RunBW(oneRow, INT32_MAX).G4Code());

  // After row 0 the measure is 89 / 8 + 187 = 198, which is above 197, so counting ends there.
  // EOFB is added afterwards: 113 bits, or 14 bytes, in the final line.
  const Measure stop = RunBW(page, 197);
  EXPECT_EQ(0, stop.blank);
  EXPECT_NE(std::string::npos, stop.log.find("pNi->OutImage.RefBlankSize =197 \n" + StopLine(11)));
  EXPECT_NE(std::string::npos, stop.log.find("\n" + Measured(14)));
  EXPECT_EQ(113, stop.G4Code());

  // With 198 the measure after row 0 only equals the reference, and the stop needs it to be
  // greater. A later row may still stop the count, so only the stop line with 11 bytes is ruled
  // out.
  const Measure goOn = RunBW(page, 198);
  EXPECT_EQ(0, goOn.blank);
  EXPECT_GT(goOn.G4Code(), 113) << "row 1 is counted";
  EXPECT_EQ(std::string::npos, goOn.log.find(StopLine(11)));
}

TEST_F(G4Measure, LastRowIsNotTestedForTheStop) {
  // One row of 89 bits: the measure 198 passes R 197 only after the last row, with EOFB.
  const BWPage full = Row0Of89Bits();
  BWPage page(200, 1);
  page.bits.assign(full.bits.begin(), full.bits.begin() + 25);
  // The same row and reference stop the 100-row page of the test above; here row 0 is also the
  // last row. With EOFB the measure is 14 + 187 = 201, so the page is not blank either way.
  const Measure m = RunBW(page, 197);
  EXPECT_FALSE(m.Stopped());
  EXPECT_EQ(113, m.G4Code());
  EXPECT_EQ(0, m.blank);
}

TEST_F(G4Measure, BlackRunEndingAtTheSecondToLastPixelIsHorizontalPlusV0) {
  BWPage page(200, 1);
  // Pixels 190 to 198 are black and pixel 199 is white. That single white pixel needs its own V0;
  // a black run reaching the edge would end the row without one.
  page.Fill(190, 0, 199, 1, false);
  // 001, white 190 (make-up 128, terminating 62), black 9, V0.
  const std::string row0 = std::string("001") + "10010" + "00110011" + "000100" + "1";
  EXPECT_EQ(row0 + kEofb, Encode(page).BitText());
  EXPECT_EQ(long(row0.size()) + 24, RunBW(page, INT32_MAX).G4Code());
}

TEST_F(G4Measure, PaddingBytesAreNotPixels) {
  // Width 203 fills 25 bytes and 3 bits, so 5 bits in the last byte of a row are not pixels and
  // must not change the count.
  const BWPage clean = TextLikeBWPage(203, 120, 100, 22);
  const BWPage padded = WithGarbagePadding(clean, 40, 7);
  const long bits = RunBW(clean, INT32_MAX).G4Code();
  EXPECT_EQ(long(Encode(clean).bits), bits);
  EXPECT_EQ(bits, RunBW(padded, INT32_MAX).G4Code());
}

TEST_F(G4Measure, SizeLogReceivesTheDecisionLine) {
  const BWPage page = FilledBWPage(200, 100, true);
  struct Case {
    int32_t reference;
    const char* decision;
  };
  for (const Case& c : {Case{203, "(It is Blank)"}, Case{202, "(It is NOT Blank)"}}) {
    const Measure m = RunBW(page, c.reference);
    const std::string line = "G4Size =\t202\tpNi->OutImage.RefBlankSize =\t" + std::to_string(c.reference) +
                             "\t" + c.decision + "\t\n";
    // The file holds the line, behind the start-time header when the process first uses the log.
    ASSERT_GE(m.sizeLog.size(), line.size());
    EXPECT_EQ(line, m.sizeLog.substr(m.sizeLog.size() - line.size()));
    const std::string before = m.sizeLog.substr(0, m.sizeLog.size() - line.size());
    // rfind with position 0 tests whether the text begins with the header. Together with the next
    // check it makes sure that one call writes a single decision line.
    EXPECT_TRUE(before.empty() || before.rfind("\nStart time:\t", 0) == 0) << m.sizeLog;
    EXPECT_EQ(std::string::npos, before.find("G4Size"));
    EXPECT_EQ(std::string::npos, m.log.find("G4Size =")) << "the line goes to its own log only";
  }
}

TEST_F(G4Measure, LogLines) {
  const Measure m = RunBW(FilledBWPage(200, 100, true), 203);
  const std::string pad26(26, ' ');
  const std::string description = "] output[128]=255\n" + pad26 + "w=200\n" + pad26 + "h=100\n" + pad26 +
                                  "resolution=300\n" + pad26 + "mode=1";
  EXPECT_NE(std::string::npos, m.log.find("      ->[BPstatistics:"));
  EXPECT_NE(std::string::npos, m.log.find("] statistics2 in\n"));
  // The first and the last match differ only if the block occurs at least twice. If it were
  // missing, both searches would give npos and the check would fail too.
  EXPECT_NE(m.log.find(description + "\n"), m.log.rfind(description + "\n")) << "at entry and after the fill";
  EXPECT_NE(std::string::npos, m.log.find(description + ",BytesPerLine=25\n"));
  EXPECT_NE(std::string::npos, m.log.find("      [BPstatistics:"));
  EXPECT_NE(std::string::npos, m.log.find("] a1=-1,a2=-1,b1=-1,b2=-1,g4Code=124\n"));
  EXPECT_NE(std::string::npos,
            m.log.find("\npNi->OutImage.RefBlankSize =203 \n" + Measured(15) + "<-[BPstatistics:"));
  EXPECT_NE(std::string::npos, m.log.find("] statistics2 G4 out (It is Blank)\n"));
  EXPECT_NE(std::string::npos, m.log.find("] Time= "));
  BWPage spot(200, 100);  // 2500 bytes: byte 128 is row 5, pixels 24 to 31
  // Pixels 26 and 27 are bits 2 and 3 of the byte counted from the left, so it reads 11001111,
  // which is 207.
  spot.Fill(26, 5, 28, 6, false);
  EXPECT_NE(std::string::npos, RunBW(spot, 203).log.find("] output[128]=207\n"));
  // 16 x 8 gray pixels are 128 bytes with indexes 0 to 127, and the log must then show 0 for index
  // 128.
  const std::vector<uint8_t> small(128, 0);  // no byte 128
  EXPECT_NE(std::string::npos, Run(small.data(), 16, 8, 8, 0, 203).log.find("] output[128]=0\n"));
}

TEST_F(G4Measure, RandomPagesCountTheEncodersBits) {
  PageRng rng(2024);
  for (int i = 0; i < 200; ++i) {
    const int w = 1 + rng.Below(300), h = 1 + rng.Below(60);
    BWPage page(w, h);
    switch (i % 4) {
      case 0:
        page = NoiseBWPage(w, h, rng.Next());
        break;
      case 1:
        page = StrokesBWPage(w, h, rng.Next(), 1 + rng.Below(20));
        break;
      case 2:
        page = HalftoneBWPage(w, h, 3 + rng.Below(6), rng.Next());
        break;
      default:
        page = CheckerBWPage(w, h, 1 + rng.Below(9));
        break;
    }
    SCOPED_TRACE(i);
    const long bits = long(Encode(page).bits);
    // The parity of i also follows from i % 4, so noise and halftone pages take the 1-bit path and
    // strokes and checkerboards the gray one.
    if (i % 2 == 0)
      EXPECT_EQ(bits, RunBW(page, INT32_MAX).G4Code());
    else
      EXPECT_EQ(bits,
                RunGray(ToGray(page, uint8_t(128 + rng.Below(128)), uint8_t(rng.Below(128))), w, h, INT32_MAX)
                    .G4Code());
  }
}

TEST_F(G4Measure, PagesOutsideTheContractAreNotBlank) {
  const BWPage page = FilledBWPage(200, 100, true);
  struct Case {
    const char* name;
    const uint8_t* image;
    int32_t width, height;
    uint16_t mode;
    int32_t bytesPerLine;
  };
  const Case cases[] = {
      {"no image", nullptr, 200, 100, 1, 25},
      {"width 0", page.bits.data(), 0, 100, 1, 25},
      {"negative height", page.bits.data(), 200, -1, 8, 0},
      {"rows shorter than the width", page.bits.data(), 200, 100, 1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference INT32_MAX would make a measured page blank, so a result of 0 can only come
    // from turning the input down. The empty size log shows that no decision line was reached.
    const Measure m = Run(c.image, c.width, c.height, c.mode, c.bytesPerLine, INT32_MAX);
    EXPECT_EQ(0, m.blank);
    EXPECT_EQ("", m.sizeLog);
    EXPECT_NE(std::string::npos, m.log.find("] statistics2 G4 out (It is not Blank)\n"));
  }
  ScopedAllocHooks hooks;
  // The page is the valid white one, which would be blank with this reference, so the 0 comes from
  // the failed allocation.
  ScopedAllocHooks::counts().failAllocs = true;
  EXPECT_EQ(0, RunBW(page, INT32_MAX).blank) << "without memory the page is kept";
}

TEST_F(G4Measure, DumpsOfTheWorkingImage) {
  std::vector<uint8_t> gray(30 * 4);
  // The values run from 7 to 245 in steps of 2 without wrapping. Pixel 60 is 127 and pixel 61 is
  // 129, so both sides of the threshold occur.
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i * 2 + 7);
  // The dumps read below are made with 0x40000000 added to the default debug word 9.
  Run(gray.data(), 30, 4, 8, 0, 1000, 0x40000000u | 9u);
  const TiffImage values = ReadTiffWithLibtiff(dir.file("BP_BinaryImg.tif"));
  const TiffImage black = ReadTiffWithLibtiff(dir.file("BP_BinaryImg2.tif"));
  ASSERT_TRUE(values.ok && black.ok);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 30; ++x) {
      const uint8_t v = gray[size_t(y) * 30 + x];
      EXPECT_EQ(v, values.rows[y][x]);
      EXPECT_EQ(v <= 127 ? 1 : 0, black.rows[y][x]);
    }
}

}  // namespace
