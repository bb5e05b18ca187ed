// Duplex jobs whose scanner sends each sheet's sides in separate READs, through the exports of a
// driver loaded by file name with the simulated feeder. Duplex mode 0 (a front block and then a rear
// block of the same length): page by page without two-sided transfer (the rear page served from
// memory after the front page) and with it (both sides in one read). Duplex mode 4 (the front page
// and then the rear page): successive pages. Each side is checked against the bytes the feeder
// sent, with the read status bytes, the READs of the transcript and the job's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScanJobFixture.h"
#include "UsbSimTranscript.h"

namespace {

const char kZutax[] = "Zutax-0.9.2015.327";
constexpr uint16_t kExtTwoSides = 0x0800, kExtContinueInMultiFeed = 0x0400;
constexpr uint8_t kOpMediaCheck = 0x08, kOpReserveUnit = 0x16, kOpReleaseUnit = 0x17, kOpStartScan = 0x1B,
                  kOpRead = 0x28;

// The shipped models of this duplex mode (CDarul, CNelus) decode device JPEG, which a duplex job
// cannot have, so the cases run on the Darul scanner with the test build whose model reads each
// sheet as two blocks and has no JPEG decoding.
FeederSetup SplitDuplexSetup(uint8_t bits, long sheets, std::string extra = "") {
  FeederSetup s{kDarul, 0, sheets, BytesPerLine(bits), std::move(extra)};
  s.library = ZELK_SPLIT_DUPLEX;
  return s;
}

tagScanParameter DuplexParameter(uint8_t mode, uint8_t bits, uint16_t ext) {
  tagScanParameter p = FeederParameter(mode, bits, 4);
  p.ExtScanParam = ext;
  return p;
}

// The device commands of the page loop, one letter each: R reserve, S start scan, F and B the
// image READs of a pair (front, rear), L release, M media check.
std::string PageLoopCommands(int device) {
  std::string out;
  bool front = true;
  for (const SimRecord& r : SimExchanges(device)) {
    const uint8_t op = r.command.empty() ? 0 : r.command[0];
    if (op == kOpReserveUnit) out += 'R';
    if (op == kOpStartScan) out += 'S';
    if (op == kOpReleaseUnit) out += 'L';
    if (op == kOpMediaCheck && !out.empty()) out += 'M';
    if (op == kOpRead && r.command[2] == 0) {
      out += front ? 'F' : 'B';
      front = !front;
    }
  }
  return out;
}

// The transfer lengths of the image READs, in order.
std::vector<uint32_t> ImageReadLengths(int device) {
  std::vector<uint32_t> lengths;
  for (const SimRecord& r : SimExchanges(device))
    if (r.command.size() >= 9 && r.command[0] == kOpRead && r.command[2] == 0)
      lengths.push_back(uint32_t{r.command[6]} << 16 | uint32_t{r.command[7]} << 8 | r.command[8]);
  return lengths;
}

// Each sheet: reserve, start, READ pairs, release, media check; the media check after the last
// sheet finds the feeder empty and ends the job, and the next job start only asks the feeder again
// (the host's last StartScan). The rear READ of a pair asks for as many bytes as its front READ.
void ExpectReadPairsPerSheet(int device, long sheets) {
  const std::string commands = PageLoopCommands(device);
  size_t at = 0;
  for (long k = 0; k < sheets; ++k) {
    SCOPED_TRACE("sheet " + std::to_string(k + 1) + " in " + commands);
    ASSERT_EQ("RS", commands.substr(at, 2));
    at += 2;
    size_t pairs = 0;
    while (commands.compare(at, 2, "FB") == 0) at += 2, ++pairs;
    EXPECT_LT(0u, pairs);
    ASSERT_EQ("LM", commands.substr(at, 2));
    at += 2;
  }
  EXPECT_EQ("M", commands.substr(at)) << commands;
  const std::vector<uint32_t> lengths = ImageReadLengths(device);
  ASSERT_EQ(0u, lengths.size() % 2);
  for (size_t i = 0; i < lengths.size(); i += 2)
    EXPECT_EQ(lengths[i], lengths[i + 1]) << "READ pair " << i / 2;
}

struct ColourCase {
  const char* name;
  uint8_t mode, bits;
};
const ColourCase kColours[] = {{"colour", 4, 24}, {"gray", 2, 8}};

// The pages of a job without two-sided transfer: front, rear, front, rear...
void ExpectFrontThenRearPages(const JobRun& run, int device, long sheets) {
  ExpectPagesAreTheSheets(run, device, 2, 2 * sheets);
  for (size_t k = 0; k < run.pages.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k + 1));
    const PageRead& page = run.pages[k];
    const bool front = k % 2 == 0;
    ExpectPageStatuses(page, front, front);
    // The paper-remains bit comes with the page start and the front's end.
    if (front) {
      EXPECT_EQ(kPaperRemains, page.statuses.front() & kPaperRemains);
    }
    const uint8_t last = page.statuses.back();
    EXPECT_EQ(front ? 0x83 : 0x82, last & ~kPageStart) << std::hex << int(last);
    for (size_t i = 1; i + 1 < page.statuses.size(); ++i) EXPECT_EQ(0, page.statuses[i]) << i;
    EXPECT_EQ(1, page.stopResult);
    EXPECT_EQ(0, page.stopShort);
  }
}

// The pages of a job with two-sided transfer: one a sheet, the rear side in the rear buffer.
void ExpectTwoSidedPages(const JobRun& run, int device, long sheets) {
  ASSERT_EQ(size_t(sheets), run.pages.size());
  for (size_t k = 0; k < run.pages.size(); ++k) {
    SCOPED_TRACE("sheet " + std::to_string(k + 1));
    const PageRead& page = run.pages[k];
    const std::vector<uint8_t> sentFront = SimSide(device, long(k) + 1, 0);
    const std::vector<uint8_t> sentRear = SimSide(device, long(k) + 1, 1);
    ASSERT_FALSE(sentFront.empty());
    ASSERT_NE(sentFront, sentRear);
    EXPECT_EQ(sentFront.size(), page.bytes.size());
    EXPECT_EQ(-1, FirstDifference(sentFront, page.bytes)) << "front";
    EXPECT_EQ(sentRear.size(), page.rear.size());
    EXPECT_EQ(-1, FirstDifference(sentRear, page.rear)) << "rear";
    ExpectPageStatuses(page, false);
    EXPECT_EQ(kPageEvent | kPageStart | kPaperRemains,
              page.statuses.front() & (kPageEvent | kPageStart | kPaperRemains));
    // A read that starts and ends the page carries the start's paper-remains bit.
    const uint8_t startBits = page.statuses.size() == 1 ? kPageStart | kPaperRemains : 0;
    const uint8_t last = page.statuses.back();
    EXPECT_EQ(0x82, last & ~startBits) << std::hex << int(last);
    EXPECT_EQ(1, page.stopResult);
  }
}

void ExpectEmptyFeederEnd(const JobRun& run) {
  EXPECT_FALSE(run.readFailed);
  EXPECT_EQ(0, run.lastStart);
  EXPECT_EQ(105, run.shortCode);
  EXPECT_EQ(2015, run.longCode);
}

// One read of the first front page and its StopScan return 0 with the multi-feed message; every
// other page reads and stops with 1.
void ExpectMessageOnlyOnTheFirstFront(const JobRun& run) {
  ASSERT_EQ(4u, run.pages.size());
  const std::vector<int>& front = run.pages[0].results;
  EXPECT_EQ(1, std::count(front.begin(), front.end(), 0));
  EXPECT_EQ(0, run.pages[0].stopResult);
  EXPECT_EQ(187, run.pages[0].stopShort);
  for (size_t k = 1; k < run.pages.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k + 1));
    const std::vector<int>& results = run.pages[k].results;
    EXPECT_EQ(0, std::count(results.begin(), results.end(), 0));
    EXPECT_EQ(1, run.pages[k].stopResult);
    ExpectPageStatuses(run.pages[k], k % 2 == 0, k % 2 == 0);
  }
}

}  // namespace

// Without two-sided transfer every sheet is a front page, ending with 0x83 (its rear follows), then
// a rear page that the next StartScan serves from memory: no page start, ending with 0x82. The
// last sheet ends the same way, and the next StartScan finds the feeder empty.
TEST(E2EScanDuplex, FrontPageThenRearPageFromMemory) {
  for (const ColourCase& c : kColours) {
    SCOPED_TRACE(c.name);
    const long sheets = 3;
    WithFeederJob(SplitDuplexSetup(c.bits, sheets), DuplexParameter(c.mode, c.bits, 0),
                  [&](const DriverApi& api, int device) {
                    const JobRun run = ScanJob(api);
                    ExpectFrontThenRearPages(run, device, sheets);
                    ExpectEmptyFeederEnd(run);
                    ExpectReadPairsPerSheet(device, sheets);
                  });
  }
}

// With two-sided transfer (ExtScanParam bit 0x0800) each sheet is one page: every read fills the
// front buffer and the rear buffer together, the page ends with 0x82 and the job with the empty
// feeder.
TEST(E2EScanDuplex, TwoSidedTransferFillsBothBuffersInOneRead) {
  for (const ColourCase& c : kColours) {
    SCOPED_TRACE(c.name);
    const long sheets = 3;
    WithFeederJob(SplitDuplexSetup(c.bits, sheets), DuplexParameter(c.mode, c.bits, kExtTwoSides),
                  [&](const DriverApi& api, int device) {
                    const JobRun run = ScanJob(api, true);
                    ExpectTwoSidedPages(run, device, sheets);
                    ExpectEmptyFeederEnd(run);
                    ExpectReadPairsPerSheet(device, sheets);
                  });
  }
}

// A multi-feed reported by the first sheet's front READ, with the continue bit, on a model whose
// duplex multi-feed style is 0: the read that meets it and the front page's StopScan return 0 with
// the multi-feed message, the rear page is read without it, and the job goes on to the empty
// feeder with every side as sent.
TEST(E2EScanDuplex, MultiFeedMessageStaysWithTheFrontPage) {
  const FeederSetup setup = SplitDuplexSetup(24, 2, "on READ dt=0x00 #1: check 0x8005\n");
  WithFeederJob(setup, DuplexParameter(4, 24, kExtContinueInMultiFeed),
                [&](const DriverApi& api, int device) {
                  const JobRun run = ScanJob(api);
                  ExpectPagesAreTheSheets(run, device, 2, 4);
                  ExpectMessageOnlyOnTheFirstFront(run);
                  ExpectEmptyFeederEnd(run);
                });
}

// The shipped builds whose model gives this duplex mode outside the device-JPEG modes bind the image
// library and so decode JPEG in the driver: a duplex job there would need JPEG decoding together
// with duplex, which no pipeline admits, and the job start refuses it with the out-of-memory status
// before any scan command.
TEST(E2EScanDuplex, TheJpegDecodingBuildsRefuseASplitDuplexJob) {
  for (const char* build : {kDarul, kZutax}) {
    SCOPED_TRACE(build);
    // Colour mode 3 keeps its mode through the derivation (modes 2 and 4 become device JPEG).
    const FeederSetup setup{build, 0, 1, BytesPerLine(24), ""};
    WithFeederJob(setup, DuplexParameter(3, 24, 0), [&](const DriverApi& api, int device) {
      EXPECT_EQ(0, api.StartScan());
      EXPECT_EQ(127, api.ShortStatus());
      EXPECT_EQ(2006, api.LongStatus());
      EXPECT_EQ("", PageLoopCommands(device));
    });
  }
}

// A rear-only request (ScanMethod 5) to a model that scans it as duplex with two-sided transfer
// (feature 15: the Rutal line, whose sheets arrive interleaved): the front data are skipped and
// each page, read into pBuffer alone, is the sheet's rear side as the model cuts it, from its
// duplex top cut on (half an inch, 150 lines at 300 dpi, with no edge offsets in the NVM).
TEST(E2EScanDuplex, RearOnlyRequestReadsTheRearSideIntoTheOneBuffer) {
  const char kTivax[] = "Tivax-0.9.2015.820";
  const uint32_t topCut = 150 * BytesPerLine(8);
  // Sides as long as the model's window asks (it adds the top cut and more).
  const FeederSetup setup{kTivax, 1, 2, 0, ""};
  WithFeederJob(setup, FeederParameter(2, 8, 5), [&](const DriverApi& api, int device) {
    const JobRun run = ScanJob(api);
    ASSERT_EQ(2u, run.pages.size());
    for (size_t k = 0; k < run.pages.size(); ++k) {
      SCOPED_TRACE("sheet " + std::to_string(k + 1));
      const PageRead& page = run.pages[k];
      const std::vector<uint8_t> rear = SimSide(device, long(k) + 1, 1);
      ASSERT_LE(kLines * BytesPerLine(8), page.bytes.size());
      ASSERT_LE(topCut + page.bytes.size(), rear.size());
      EXPECT_TRUE(std::equal(page.bytes.begin(), page.bytes.end(), rear.begin() + topCut));
      ExpectPageStatuses(page, false);
      EXPECT_EQ(1, page.stopResult);
    }
    EXPECT_EQ(0, run.lastStart);
    EXPECT_EQ(105, run.shortCode);
    EXPECT_EQ(2015, run.longCode);
  });
}

// Duplex mode 4: the scanner sends a sheet's front page and then its rear page under one START
// SCAN, with a RELEASE UNIT after each, and the driver hands them to the host as successive pages,
// each with its own page start (with the paper-remains bit) and end. No shipped build names this
// mode's model, so a one-model test build runs it.
TEST(E2EScanDuplex, SuccessiveSidesArriveAsSuccessivePages) {
  const struct { uint8_t mode, bits; } cases[] = {{4, 24}, {2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    FeederSetup setup{kDarul, 4, 3, BytesPerLine(c.bits), ""};
    setup.library = ZELK_SUCCESSIVE_DUPLEX;
    WithFeederJob(setup, DuplexParameter(c.mode, c.bits, 0), [&](const DriverApi& api, int device) {
      const JobRun run = ScanJob(api);
      ExpectPagesAreTheSheets(run, device, 2, 6);
      for (size_t k = 0; k < run.pages.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const PageRead& page = run.pages[k];
        ASSERT_FALSE(page.statuses.empty());
        const uint8_t first = page.statuses.front(), last = page.statuses.back();
        EXPECT_EQ(kPageEvent | kPageStart | kPaperRemains, first & ~kPageEnd) << std::hex << int(first);
        EXPECT_EQ(kPageEvent | kPageEnd, last & ~(kPageStart | kPaperRemains)) << std::hex << int(last);
        for (size_t i = 1; i + 1 < page.statuses.size(); ++i) EXPECT_EQ(0, page.statuses[i]) << i;
        EXPECT_EQ(1, page.stopResult);
      }
      ExpectEmptyFeederEnd(run);
      // F and B stand for the front page's and the rear page's READs here.
      EXPECT_EQ("RSFLBLMRSFLBLMRSFLBLMM", PageLoopCommands(device));
    });
  }
}
