// Interleaved duplex through the exports of driver builds with the simulated feeder: the scanner
// sends both sides of a sheet in one stream (duplex modes 1 and 3, the last step of a page short),
// the driver's de-interleave thread splits it, and every sheet reaches the host as a front page
// and a rear page; and duplex mode 5, where the scanner sends the front page, then the rear page.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ScanJobFixture.h"
#include "UsbSimTranscript.h"

namespace {

const char kTivax[] = "Tivax-0.9.2015.820";  // CRutal: duplex mode 1, interleaved by line

std::string Value(const std::string& item, uint64_t value) {
  return "value " + item + " " + std::to_string(value) + "\n";
}

// The reads of a page: `start` on the first, nothing in between, `end` on the last (one read
// carries both when the page fits into it).
void ExpectReads(const PageRead& page, uint8_t start, uint8_t end) {
  std::vector<uint8_t> expected(page.statuses.size(), 0);
  ASSERT_FALSE(expected.empty());
  expected.front() = start;
  expected.back() |= end;
  EXPECT_EQ(expected, page.statuses);
}

// The page commands of the transcript, one letter each: M MEDIA CHECK, R RESERVE UNIT, S START
// SCAN, d a run of image READs, U RELEASE UNIT. A job of n sheets reads "M", then per sheet
// "RSdUM" (the IO thread's MEDIA CHECK after the sheet), then "M": the StartScan that finds the
// feeder empty.
std::string PageCommands(int device) {
  std::string out;
  for (const SimRecord& r : SimExchanges(device)) {
    const std::vector<uint8_t>& c = r.command;
    char letter = 0;
    if (c.empty()) continue;
    if (c[0] == 0x08) letter = 'M';
    if (c[0] == 0x16) letter = 'R';
    if (c[0] == 0x1B) letter = 'S';
    if (c[0] == 0x17) letter = 'U';
    if (c[0] == 0x28 && c.size() > 2 && c[2] == 0x00) letter = 'd';
    if (letter && !(letter == 'd' && !out.empty() && out.back() == 'd')) out += letter;
  }
  return out;
}

// A sheet side as the model cuts it: without its first `top` and its last `bottom` lines, of each
// line the pixels between `left` and `right` from the window's edges (`pixelBytes` a pixel,
// `windowPixels` a line).
std::vector<uint8_t> Cut(const std::vector<uint8_t>& side, uint32_t pixelBytes, uint32_t windowPixels,
                         uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  const size_t line = size_t{pixelBytes} * windowPixels, lines = side.size() / line;
  std::vector<uint8_t> out;
  for (size_t k = top; k + bottom < lines; ++k)
    out.insert(out.end(), side.begin() + k * line + left * pixelBytes,
               side.begin() + (k + 1) * line - right * pixelBytes);
  return out;
}

}  // namespace

// Duplex mode 3 (CVenun) with an interleave unit of 4 lines (INQUIRY word 142): each side of the
// sheets is 198 lines, 49 whole steps and a last step of 2 lines a side, whose rear part the
// scanner sends one unit after the step's start. Every sheet arrives as a front page and a rear
// page, byte-exact; the front ends with 0x83 (its rear follows from memory), the rear, which has
// no page start, with 0x82; each sheet is one START SCAN and one RELEASE UNIT. A scanner that
// sends the rear unit first (INQUIRY byte 158 bit 0) does so in the short step too.
TEST(E2EScanInterleaved, Mode3ShortLastStepArrivesWhole) {
  const uint32_t kSideLines = 198, kUnitLines = 4;
  const struct {
    uint8_t mode, bits;
    bool rearFirst;
  } cases[] = {{4, 24, false}, {2, 8, false}, {4, 24, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.rearFirst ? ", rear unit first" : ""));
    const uint32_t bpl = BytesPerLine(c.bits);
    FeederSetup setup{kGoler,
                      3,
                      3,
                      bpl,
                      Value("feeder.unit", uint64_t{kUnitLines} * bpl) + Value("feeder.swap", c.rearFirst),
                      kSideLines};
    setup.inquiry = c.rearFirst ? "pad=142 00 04 pad=158 01" : "pad=142 00 04";
    WithFeederJob(setup, FeederParameter(c.mode, c.bits, 4), [&](const DriverApi& api, int device) {
      const JobRun run = ScanJob(api);
      ExpectPagesAreTheSheets(run, device, 2, 6);
      for (size_t k = 0; k < run.pages.size(); ++k) {
        SCOPED_TRACE(k);
        if (k % 2 == 0)
          ExpectReads(run.pages[k], kPageEvent | kPageStart | kPaperRemains,
                      kPageEvent | kPageEnd | kPaperRemains);
        else
          ExpectReads(run.pages[k], 0, kPageEvent | kPageEnd);
        EXPECT_EQ(1, run.pages[k].stopResult);
      }
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
      EXPECT_EQ("MRSdUMRSdUMRSdUMM", PageCommands(device));
    });
  }
}

// Duplex mode 1 through the Rutal line (CRutal), interleaved a line of each side at a time. The
// model derives its own window and cuts each side from it, so the sheets are sized to that window
// and the host's page is the model's cut of each side; the window comes from the NVM edge offsets
// (1/600 inch; the host asks for 304 x 200 pixels at 300 dpi, whose width the granule of 8 divides):
// - all offsets 0: the top cut is |0 - 0.5 inch default| / 2 = 150 lines, the window 200 + 150
//   lines, 352 with the 16-line boundary; the rear loses its first 150 lines and the front, whose
//   cut is delayed, its last 150, which puts both sides in register;
// - front leading edge 300 cancels the default (no top cut), the window is 208 lines; the side
//   edges 16 apart (rear minus front -16) widen it by 8 pixels to 312, cut on the front's left and
//   on the rear's right.
// The line ends its pages in the R2 style (feature 23): the bytes after a page's end in its last
// block are the next sheet's first bytes, as the scanner sends them ("feeder.r2"). Without cuts:
// - the middle sheet 8 lines shorter than the window: the block that ends it carries the next
//   sheet's first lines, which begin the next page;
// - the last sheet half a line short: its last step holds half a line of each side, the rear half
//   right after the front half (the de-interleave's short step outside the mode 2 and 3 rule). It
//   is the last sheet: on a middle sheet the carry that follows would begin half a step in, and
//   the de-interleave splits every packet from a step's start.
TEST(E2EScanInterleaved, Mode1SheetsArriveAsTheModelCutsThem) {
  const struct {
    const char* name;
    uint8_t mode, bits;
    const char* nvm;
    uint32_t windowPixels, windowLines, left, right, top;
    long shortSheet;
    uint32_t shortBy;  // bytes a side
  } cases[] = {
      {"edge offsets 0: top cut", 2, 8, "", 304, 352, 0, 0, 150, 0, 0},
      {"side edges apart: left and right cuts", 4, 24, "at=20 01 2c 00 10", 312, 208, 8, 0, 0, 0, 0},
      {"middle sheet short: the next sheet's first lines carried", 2, 8, "at=20 01 2c", 304, 208, 0, 0, 0, 2,
       8 * 304},
      {"short last step", 2, 8, "at=20 01 2c", 304, 208, 0, 0, 0, 3, 152},
      {"short last step, colour", 4, 24, "at=20 01 2c", 304, 208, 0, 0, 0, 3, 456},
  };
  const long kSheets = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t pixelBytes = c.bits / 8, bpl = c.windowPixels * pixelBytes;
    const uint64_t side = uint64_t{bpl} * c.windowLines;
    std::string extra = Value("feeder.r2", 1);
    if (c.shortSheet) extra += Value("page." + std::to_string(c.shortSheet) + ".length", side - c.shortBy);
    FeederSetup setup{kTivax, 1, kSheets, bpl, extra, c.windowLines};
    setup.nvm = c.nvm;
    WithFeederJob(setup, FeederParameter(c.mode, c.bits, 4), [&](const DriverApi& api, int device) {
      const JobRun run = ScanJob(api);
      ASSERT_EQ(size_t{2 * kSheets}, run.pages.size());
      for (size_t k = 0; k < run.pages.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const int rear = k % 2;
        const long sheet = static_cast<long>(k / 2) + 1;
        const std::vector<uint8_t> sent = SimSide(device, sheet, rear);
        ASSERT_EQ(sheet == c.shortSheet ? side - c.shortBy : side, sent.size());
        const std::vector<uint8_t> expected =
            c.left + c.right + c.top == 0 ? sent
                                          : Cut(sent, pixelBytes, c.windowPixels, rear ? c.right : c.left,
                                                rear ? c.left : c.right, rear ? c.top : 0, rear ? 0 : c.top);
        EXPECT_EQ(expected.size(), run.pages[k].bytes.size());
        EXPECT_EQ(-1, FirstDifference(expected, run.pages[k].bytes)) << "first differing byte";
        if (rear)
          ExpectReads(run.pages[k], 0, kPageEvent | kPageEnd);
        else
          ExpectReads(run.pages[k], kPageEvent | kPageStart | kPaperRemains,
                      kPageEvent | kPageEnd | kPaperRemains);
      }
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
      EXPECT_EQ("MRSdUMRSdUMRSdUMM", PageCommands(device));
    });
  }
}

// Duplex mode 5: the device-JPEG modes of the Betix D2 family (CBetixD2) and of the large-buffer
// line (CVevolPLUS, CFisas), 64-bit builds that bind no image library, so the host reads each
// side's JPEG stream as the scanner sent it. The scanner offers device JPEG (INQUIRY byte 129
// bit 3); compression argument 128 makes the driver send its quantisation tables (SEND 0x8B) where
// another value would read the scanner's back. Each sheet is one START SCAN: the front page, then
// the rear page, each with its own page start, RELEASE UNIT only after the rear.
TEST(E2EScanInterleaved, Mode5SidesComeAsSuccessiveJpegPages) {
  const struct {
    const char* build;
    uint8_t mode, bits;
    int components;
  } cases[] = {
      {"BetixD2+_x64-0.9.2015.120", 8, 24, 3},
      {"BetixD2+_x64-0.9.2015.120", 11, 8, 1},
      {"Vevol+_x64-0.9.2015.120", 8, 24, 3},
      {"MuxixN_x64-0.9.2015.326", 11, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.build) + " mode " + std::to_string(c.mode));
    FeederSetup setup{c.build, 5, 2, 0, Value("feeder.jpeg", c.components)};
    setup.inquiry = "pad=129 08";
    tagScanParameter p = FeederParameter(c.mode, c.bits, 4);
    p.CompressionArgument = 128;
    WithFeederJob(setup, p, [&](const DriverApi& api, int device) {
      const JobRun run = ScanJob(api);
      ExpectPagesAreTheSheets(run, device, 2, 4);
      for (size_t k = 0; k < run.pages.size(); ++k) {
        SCOPED_TRACE(k);
        // The rear's page start keeps the ADF status of the front: no MEDIA CHECK between them.
        ExpectReads(run.pages[k], kPageEvent | kPageStart | kPaperRemains, kPageEvent | kPageEnd);
        EXPECT_EQ(1, run.pages[k].stopResult);
      }
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
      EXPECT_EQ("MRSdUMRSdUMM", PageCommands(device));
    });
  }
}
