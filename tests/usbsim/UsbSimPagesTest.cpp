// The simulator's feeder and page features through raw libusb: generated pages, short pages,
// the duplex layouts, continuous scan, several page ends in one block, JPEG pages, the skew
// angle, condition rules (multi-feed, skew, hardware cancel) and a device that vanishes.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "SimPages.h"
#include "SyntheticPage.h"
#include "TempDir.h"
#include "UsbSimTestKit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads n bytes at `at`, most significant first, so {0x80, 0x04} gives 0x8004. There is no bounds
// check: the caller must know that at + n bytes are there, and n may be at most 4.
uint32_t BE(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Takes `a` by value, so the caller's left operand stays as it was.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One scanner on a fresh bus, opened, with a window of `bytesPerLine` x `lines`.
class UsbSimPages : public ::testing::Test {
 protected:
  // Sets the items in the order given, then loads the sheets, and sends the window last, as a
  // 79-byte transfer of command 0x24. A failed ASSERT in here leaves only this helper, not the
  // test that called it.
  void Start(uint32_t bytesPerLine, uint32_t lines, long pages,
             std::vector<std::pair<const char*, long>> values = {}) {
    // The reset lets a test call Start once per table row, each time with a new device and handle.
    usbsim_reset();
    handle = usbsim_add(0, 0, "scsi10");
    for (auto& v : values) ASSERT_EQ(0, usbsim_set_value(handle, v.first, v.second)) << v.first;
    ASSERT_EQ(0, usbsim_set_value(handle, "feeder.pages", pages));
    devices = ScanBus();
    raw.reset(new RawDevice(devices.at(0)));
    Bytes w = SimWindowBlock(bytesPerLine, lines);
    ASSERT_EQ(0, raw->Command(TransferBlock(0x24, 0, 0, 79), 0, w).statusByte);
  }
  int Paper() { return raw->Command(Block({0x08, 0, 0, 0, 1}), 1).in.at(0); }
  int StartScan() { return raw->Command(Block({0x1B}), 0).statusByte; }
  RawDevice::Reply Read(uint32_t n) { return raw->Command(ReadBlock(0, 0, n), n); }
  // The ASC/ASCQ and information field of the pending sense.
  std::pair<uint32_t, uint32_t> Sense() {
    // Each call sends its own REQUEST SENSE, so a test that needs both fields compares the pair
    // from a single call.
    Bytes s = raw->RequestSense(32);
    return {BE(s, 12, 2), BE(s, 3, 4)};
  }
  // A refused item comes back as an empty vector, just like an item with no data, so a test that
  // indexes the result should check its size first.
  Bytes Item(const std::string& name) {
    Bytes b(1 << 20);
    int n = usbsim_get_bytes(handle, name.c_str(), b.data(), static_cast<int>(b.size()));
    b.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return b;
  }
  int handle = 0;
  std::vector<struct usb_device*> devices;
  std::unique_ptr<RawDevice> raw;
};

TEST_F(UsbSimPages, FeederHandsOutSheetsAndReportsPaperWhileSheetsRemain) {
  Start(10, 4, 2);
  EXPECT_EQ(1, Paper());
  ASSERT_EQ(0, StartScan());
  Bytes got;
  // 16 + 16 + 8 is exactly the 40 bytes of the page. A page that ends on a READ boundary gives
  // good status on its last READ too.
  for (uint32_t n : {16u, 16u, 8u}) {
    RawDevice::Reply r = Read(n);
    EXPECT_EQ(0, r.statusByte);
    got = Cat(got, r.in);
  }
  EXPECT_EQ(SimPageBytes(1, 0, 0, 40), got);
  EXPECT_EQ(got, Item("page.1.front"));
  EXPECT_EQ(1, Paper());
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(SimPageBytes(2, 0, 0, 40), Read(40).in);
  EXPECT_EQ(0, Paper());
  EXPECT_EQ(2, StartScan());  // no sheet left: check condition "no paper"
  EXPECT_EQ(0x8003u, Sense().first);
  // The pattern differs by sheet and by side; without that the comparisons above could not tell a
  // wrong sheet from the right one.
  EXPECT_NE(SimPageBytes(1, 0, 0, 40), SimPageBytes(2, 0, 0, 40));
  EXPECT_NE(SimPageBytes(1, 0, 0, 40), SimPageBytes(1, 1, 0, 40));
}

TEST_F(UsbSimPages, ShortPageEndsWithFullLengthDataAndTheValidCount) {
  // The window asks for 40 bytes but the sheet has 25. The first READ takes 16, so the second
  // holds 25 - 16 = 9 valid bytes and 7 zeros, and its sense reports 9.
  Start(10, 4, 1, {{"page.1.length", 25}});
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(0, Read(16).statusByte);
  RawDevice::Reply r = Read(16);
  ASSERT_EQ(16u, r.in.size());
  EXPECT_EQ(2, r.statusByte);
  EXPECT_EQ(Cat(SimPageBytes(1, 0, 16, 9), Bytes(7, 0)), r.in);
  EXPECT_EQ(std::make_pair(0x8004u, 9u), Sense());
  EXPECT_EQ(25u, Item("page.1.front").size());
  EXPECT_EQ(0, Paper());
}

// Duplex layouts: each row reads one sheet with the READ lengths given and expects the stream.
struct DuplexCase {
  const char* name;
  // `unit` is the number of bytes one side gives per interleaving step; a nonzero `swap` puts the
  // rear side's unit first.
  long mode, unit, swap;
  uint32_t side;                // bytes of a side (10 per line)
  std::vector<uint32_t> reads;  // READ lengths, in order
  int lastStatus;               // status of the last READ
  uint32_t lastValid;           // its valid count when it ends the page
};

// The filler bytes of a mode-3 short last step that lie in [from, to) of the case's stream.
uint32_t FillerWithin(const DuplexCase& c, uint32_t from, uint32_t to) {
  // `r` is what a side has left after its whole units, and `full` the length of all whole steps of
  // both sides. With side 630 and unit 100, r is 30 and full is 6 * 2 * 100 = 1200, so the filler
  // lies in [1230, 1300). The unit must not be 0.
  const uint32_t r = c.side % c.unit, full = c.side / c.unit * 2 * c.unit;
  if (c.mode != 3 || r == 0) return 0;
  const uint32_t lo = std::max(from, full + r), hi = std::min(to, full + static_cast<uint32_t>(c.unit));
  // The ranges may not overlap; the unsigned difference would then wrap round, hence the test.
  return hi > lo ? hi - lo : 0;
}

// The interleaved stream of two sides `f` and `b` as the case lays them out.
Bytes InterleavedStream(const DuplexCase& c, const Bytes& f, const Bytes& b) {
  // Swapping changes only which side leads; the steps below are the same for both orders.
  const Bytes& first = c.swap ? b : f;
  const Bytes& second = c.swap ? f : b;
  Bytes out;
  uint32_t at = 0;
  // Needs a unit above 0, or `at` would never advance. The layouts test calls this only for the
  // interleaved modes 1 to 3.
  for (; at + c.unit <= c.side; at += c.unit) {
    out.insert(out.end(), first.begin() + at, first.begin() + at + c.unit);
    out.insert(out.end(), second.begin() + at, second.begin() + at + c.unit);
  }
  uint32_t r = c.side - at;
  if (r == 0) return out;
  out.insert(out.end(), first.begin() + at, first.end());
  // Only the leading side is filled up to a whole unit; the second side's rest ends the stream
  // unpadded. Side 40 with unit 15 gives 60 bytes of whole steps, then 10 + 5 + 10 in mode 3, 85
  // in all, against 80 in mode 2.
  if (c.mode == 3) out.resize(out.size() + c.unit - r, 0);
  out.insert(out.end(), second.begin() + at, second.end());
  return out;
}

TEST_F(UsbSimPages, DuplexLayouts) {
  const DuplexCase cases[] = {
      {"mode 0: front and rear READ in turn", 0, 0, 0, 40, {20, 20, 20, 20}, 0, 0},
      {"mode 0: both sides end their page", 0, 0, 0, 40, {32, 32, 32, 32}, 2, 8},
      {"mode 1: whole units", 1, 10, 0, 40, {80}, 0, 0},
      {"mode 2: short last step, rear right after", 2, 15, 0, 40, {96}, 2, 80},
      {"mode 3: short last step, rear one unit on, its filler not counted", 3, 15, 0, 40, {96}, 2, 80},
      {"mode 1 swapped: rear unit first", 1, 10, 1, 40, {80}, 0, 0},
      {"mode 4: front page, then rear page", 4, 0, 0, 40, {40, 40}, 0, 0},
      {"mode 5: rear page after a short front page", 5, 0, 0, 40, {48, 40}, 0, 0},
  };
  for (const DuplexCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(10, c.side / 10, 1, {{"feeder.duplex", c.mode}, {"feeder.unit", c.unit}, {"feeder.swap", c.swap}});
    ASSERT_EQ(0, StartScan());
    Bytes streams[2];
    RawDevice::Reply r;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      r = Read(c.reads[i]);
      // In mode 0 the READs alternate between front and rear; in modes 4 and 5 the first READ is
      // the front and the second the rear. An interleaved stream is collected in streams[0].
      int side = c.mode == 0 ? static_cast<int>(i % 2) : (c.mode >= 4 ? static_cast<int>(i) : 0);
      // A READ that ends its page early still returns its full length, so it is cut to the valid
      // count before more data may follow. The last READ is left whole, because its sense is
      // checked after the loop.
      if (r.statusByte == 2 && i + 1 < c.reads.size()) r.in.resize(Sense().second);
      streams[side] = Cat(streams[side], r.in);
    }
    EXPECT_EQ(c.lastStatus, r.statusByte);
    if (c.lastStatus == 2) {
      EXPECT_EQ(c.lastValid, Sense().second);
    }
    if (c.mode == 0 || c.mode >= 4) {
      // Cuts off what the last READ returned beyond the 40 bytes of a side.
      streams[0].resize(40);
      streams[1].resize(40);
      EXPECT_EQ(SimPageBytes(1, 0, 0, 40), streams[0]);
      EXPECT_EQ(SimPageBytes(1, 1, 0, 40), streams[1]);
    } else {
      Bytes expected = InterleavedStream(c, SimPageBytes(1, 0, 0, c.side), SimPageBytes(1, 1, 0, c.side));
      EXPECT_EQ(expected, Item("page.1.stream"));
      // The READ of 96 is longer than the stream: 80 bytes in mode 2, 85 in mode 3, where the
      // valid count is still 80.
      streams[0].resize(expected.size());
      EXPECT_EQ(expected, streams[0]);
    }
  }
}

// The R2 end-of-page style: the READ that ends a short sheet carries the next sheet's first bytes
// after its valid ones; MEDIA CHECK counts that sheet, and the next START SCAN goes on with it, in
// simplex and in an interleaved stream alike.
TEST_F(UsbSimPages, R2StyleCarriesTheNextSheetsFirstBytes) {
  const uint32_t block = 48;
  // Mode -1 is simplex, with one side a sheet; mode 1 interleaves two.
  for (const long mode : {-1L, 1L}) {
    SCOPED_TRACE(mode);
    Start(10, 4, 2, {{"feeder.r2", 1}, {"feeder.duplex", mode}, {"page.1.length", 20}});
    const uint32_t sides = mode < 0 ? 1 : 2;
    ASSERT_EQ(0, StartScan());
    RawDevice::Reply r = Read(block);
    EXPECT_EQ(2, r.statusByte);
    EXPECT_EQ(20u * sides, Sense().second);
    const Bytes first = Item("page.1.stream"), second = Item("page.2.stream");
    ASSERT_EQ(20u * sides, first.size());
    ASSERT_EQ(40u * sides, second.size());
    // Simplex: 48 - 20 = 28 bytes of the second sheet come early. Duplex: 48 - 40 = 8.
    const uint32_t carried = block - 20 * sides;
    EXPECT_EQ(Cat(first, Bytes(second.begin(), second.begin() + carried)), r.in);
    // The second sheet is partly delivered but not finished, so it still counts as paper.
    EXPECT_EQ(1, Paper());
    ASSERT_EQ(0, StartScan());
    // Asks for exactly the rest, 40 - 28 = 12 bytes in simplex or 80 - 8 = 72 in duplex, so the
    // page ends with good status.
    r = Read(static_cast<uint32_t>(second.size()) - carried);
    EXPECT_EQ(0, r.statusByte);
    EXPECT_EQ(Bytes(second.begin() + carried, second.end()), r.in);
    EXPECT_EQ(0, Paper());
    EXPECT_EQ(2, StartScan());  // the feeder is empty
  }
}

// Drawn (demo) sides are copied a unit's run at a time: READs that cut units and lines anywhere
// still give the interleaved stream of the two pages, short last step included.
TEST_F(UsbSimPages, DemoSidesInterleaveAtAnyReadLength) {
  // Here only reads[0] counts, repeated until the page ends. It must not divide the stream's
  // length (1260 bytes, or 1330 with the mode-3 filler), because the loop below stops only on the
  // status 2 of a short last READ.
  const DuplexCase cases[] = {
      {"mode 1: whole lines", 1, 90, 0, 630, {77}, 2, 0},
      {"mode 2: short last step, rear right after", 2, 100, 0, 630, {77}, 2, 0},
      {"mode 3: short last step, rear one unit on", 3, 100, 0, 630, {1000}, 2, 0},
      {"mode 3 swapped", 3, 100, 1, 630, {13}, 2, 0},
  };
  // 30 pixels x 7 lines x 3 samples make the 630 bytes of a side; in duplex, sheet 1 has page
  // numbers 1 and 2.
  const Bytes front = MakeDemoPage(30, 7, 3, 1), rear = MakeDemoPage(30, 7, 3, 2);
  for (const DuplexCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(90, 7, 1,
          {{"feeder.demo", 1}, {"feeder.duplex", c.mode}, {"feeder.unit", c.unit}, {"feeder.swap", c.swap}});
    // Replaces the window Start sent, since the expected pages are 8-bit colour.
    Bytes w = SimWindowBlock(90, 7);
    w[8 + 25] = 5;  // colour, 8 bits a sample
    w[8 + 26] = 8;
    ASSERT_EQ(0, raw->Command(TransferBlock(0x24, 0, 0, 79), 0, w).statusByte);
    ASSERT_EQ(0, StartScan());
    Bytes stream;
    // The limit keeps a page that never ends from hanging the test; the longest case, 1330 bytes
    // in READs of 13, needs 103.
    for (int i = 0; i < 200; ++i) {
      RawDevice::Reply r = Read(c.reads[0]);
      // Taken before the data is appended, as the filler is located by stream offset. In the
      // mode-3 case with READs of 1000, the second starts at 1000 and brings 330 bytes: 260 valid
      // and 70 of filler.
      const uint32_t at = static_cast<uint32_t>(stream.size());
      // The valid count leaves out a mode-3 filler; the data holds it.
      if (r.statusByte == 2) r.in.resize(Sense().second + FillerWithin(c, at, at + c.reads[0]));
      stream = Cat(stream, r.in);
      if (r.statusByte == 2) break;
    }
    const Bytes expected = InterleavedStream(c, front, rear);
    EXPECT_EQ(expected, stream);
    EXPECT_EQ(expected, Item("page.1.stream"));
  }
}

// Kept demo sides serve the next load of the feeder with the same pages, and a new window
// draws its own.
TEST_F(UsbSimPages, KeptDemoSidesServeLaterSheetsOfTheSameWindow) {
  Start(90, 7, 2, {{"feeder.demo", 1}, {"feeder.keep_pages", 1}});
  auto window = [this](uint8_t composition, uint32_t bytesPerLine) {
    Bytes w = SimWindowBlock(bytesPerLine, 7);
    w[8 + 25] = composition;
    w[8 + 26] = 8;
    return raw->Command(TransferBlock(0x24, 0, 0, 79), 0, w).statusByte;
  };
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value.
  auto readSheet = [this](uint32_t bytes) {
    EXPECT_EQ(0, StartScan());
    return Read(bytes).in;
  };
  ASSERT_EQ(0, window(5, 90));
  // The second round loads the feeder again under the same window, so its sheets must match the
  // first round's although the sides are kept.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    ASSERT_EQ(0, usbsim_set_value(handle, "feeder.pages", 2));
    EXPECT_EQ(MakeDemoPage(30, 7, 3, 1), readSheet(630));
    EXPECT_EQ(MakeDemoPage(30, 7, 3, 2), readSheet(630));
  }
  // Same 30 x 7 pixels, but one gray sample each, 210 bytes in all; a colour side kept from before
  // would not match.
  ASSERT_EQ(0, window(2, 30));
  ASSERT_EQ(0, usbsim_set_value(handle, "feeder.pages", 1));
  EXPECT_EQ(MakeDemoPage(30, 7, 1, 1), readSheet(210));
}

TEST_F(UsbSimPages, ContinuousScanRunsThreeSheetsUnderOneStartScan) {
  // Sheets 1 and 3 set no skew angle and are expected to report their own number, 1 and 3.
  Start(10, 4, 3, {{"feeder.continuous", 1}, {"page.2.skew_angle", 0x1234}});
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(0, Read(32).statusByte);
  // Each row: the READ's valid count for the ending page, then the next page's first bytes.
  struct Step {
    uint32_t valid;
    int nextSheet;
    uint32_t nextFrom, nextLength;
    int paper;
    uint32_t angle;
  } steps[] = {{8, 2, 0, 24, 1, 1}, {16, 3, 0, 16, 1, 0x1234}, {24, 0, 0, 0, 0, 3}};
  // Offset in the current sheet of the next byte to arrive; the READ above already took 32 of
  // sheet 1's 40 bytes.
  uint32_t from = 32;
  int sheet = 1;
  // Each sheet has 40 bytes, so the READs of 32 split as 8 + 24, then 16 + 16, then 24 and 8 zeros
  // once no sheet follows.
  for (const Step& s : steps) {
    RawDevice::Reply r = Read(32);
    EXPECT_EQ(2, r.statusByte);
    EXPECT_EQ(std::make_pair(0x8004u, s.valid), Sense());
    Bytes expected = SimPageBytes(sheet, 0, from, s.valid);
    expected =
        Cat(expected, s.nextSheet ? SimPageBytes(s.nextSheet, 0, 0, s.nextLength) : Bytes(32 - s.valid, 0));
    EXPECT_EQ(expected, r.in);
    EXPECT_EQ(s.paper, Paper());
    // The angle belongs to the page that has just ended, not to the sheet whose first bytes came
    // in the same READ.
    EXPECT_EQ(s.angle, BE(raw->Command(ReadBlock(0xAD, 4, 2), 2).in, 0, 2));
    from = s.nextLength;
    sheet = s.nextSheet;
  }
}

TEST_F(UsbSimPages, SeveralPageEndsInOneBlockComeWithTheList) {
  struct Case {
    const char* name;
    // `ascq` is both the value given to "feeder.multiple_eop" and the low byte of the expected
    // sense: 0x0C gives 0x800C.
    long ascq, multifeedSheet;
    std::vector<uint32_t> list;
  } cases[] = {
      {"multiple EOP", 0x0C, 0, {10, 20, 0}},
      {"multiple SOP and EOP: each value twice", 0x0B, 0, {10, 10, 20, 20, 0}},
      {"multi-feed marker before the second end", 0x0C, 2, {10, 0xFF008005u, 20, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<const char*, long>> values = {{"feeder.multiple_eop", c.ascq}};
    // The item name is fixed to sheet 2, so `multifeedSheet` acts as a switch: any nonzero value
    // marks that sheet.
    if (c.multifeedSheet) values.push_back({"page.2.multifeed", 1});
    Start(10, 1, 3, values);
    ASSERT_EQ(0, StartScan());
    // One READ covers three sheets of 10 bytes. The list gives the ends inside the block, at 10
    // and 20; the third end is the block's own end and has no entry.
    RawDevice::Reply r = Read(30);
    EXPECT_EQ(2, r.statusByte);
    EXPECT_EQ(c.ascq | 0x8000u, Sense().first);
    EXPECT_EQ(Cat(Cat(SimPageBytes(1, 0, 0, 10), SimPageBytes(2, 0, 0, 10)), SimPageBytes(3, 0, 0, 10)),
              r.in);
    std::vector<uint32_t> list;
    // Each 4-byte READ takes the next entry, so the order is checked as well, down to the closing
    // 0.
    for (size_t i = 0; i < c.list.size(); ++i)
      list.push_back(BE(raw->Command(ReadBlock(0x42, 0x0A0D, 4), 4).in, 0, 4));
    EXPECT_EQ(c.list, list);
    EXPECT_EQ(0, Paper());
  }
}

TEST_F(UsbSimPages, JpegPagesCarryTheirSizeInTheSense) {
  Start(48, 8, 1, {{"feeder.jpeg", 3}});
  ASSERT_EQ(0, StartScan());
  // Asks for far more than the stream holds, so that the page ends within this READ and the sense
  // is set.
  RawDevice::Reply r = Read(65536);
  EXPECT_EQ(2, r.statusByte);
  // Keeps the whole sense, since the fields used go beyond what Sense() returns: width at 22,
  // height at 25 and length at 28, which ends at byte 32.
  Bytes sense = raw->RequestSense(32);
  Bytes stream = Item("page.1.front");
  ASSERT_GT(stream.size(), 100u);
  EXPECT_EQ(0x8004u, BE(sense, 12, 2));
  EXPECT_EQ(stream.size(), BE(sense, 3, 4));
  EXPECT_EQ(16u, BE(sense, 22, 3));
  EXPECT_EQ(8u, BE(sense, 25, 3));
  EXPECT_EQ(stream.size(), BE(sense, 28, 4));
  r.in.resize(stream.size());
  EXPECT_EQ(stream, r.in);
  // libjpeg-turbo reads the stream back: 16 x 8 colour, close to the pattern.
  jpeg_decompress_struct d;
  // The error manager must be in place before the decompressor is created. The standard one exits
  // the process on a fatal error, so a broken stream ends the test program rather than failing one
  // check.
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // libjpeg reads straight from `stream`, which must stay unchanged until the decompressor is
  // destroyed.
  jpeg_mem_src(&d, stream.data(), stream.size());
  ASSERT_EQ(JPEG_HEADER_OK, jpeg_read_header(&d, TRUE));
  EXPECT_EQ(16u, d.image_width);
  EXPECT_EQ(8u, d.image_height);
  EXPECT_EQ(3, d.num_components);
  jpeg_destroy_decompress(&d);
}

TEST_F(UsbSimPages, ConditionRulesAtAChosenCommand) {
  struct Case {
    const char* name;
    const char* rule;
    std::vector<uint8_t> block;  // the command that meets the condition (the second of its kind)
    // Also tells the cases apart: the check of the page data below runs only where this is 10, the
    // READ rows.
    uint32_t in;
    uint32_t ascAscq;
    uint8_t key;
  } cases[] = {
      {"multi-feed at a READ", "READ dt=0 #2: check 0x8005", ReadBlock(0, 0, 10), 10, 0x8005, 0},
      {"end of page with multi-feed at a READ", "READ dt=0 #2: check 0x8015 info=10", ReadBlock(0, 0, 10), 10,
       0x8015, 0},
      {"skew at RELEASE UNIT", "RELEASE_UNIT #2: check 0x801C", Block({0x17}), 0, 0x801C, 0},
      {"multi-feed at MEDIA CHECK", "MEDIA_CHECK #2: check 0x8005", Block({0x08, 0, 0, 0, 1}), 1, 0x8005, 0},
      {"hardware cancel at a READ", "READ dt=0 #2: status 2 sense key=11", ReadBlock(0, 0, 10), 10, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(10, 4, 1);
    ASSERT_EQ(0, usbsim_rule(handle, c.rule)) << usbsim_error();
    ASSERT_EQ(0, StartScan());
    // The rules name the second command of a kind, so the first must pass, the second meets the
    // condition and a third passes again.
    EXPECT_EQ(0, raw->Command(c.block, c.in).statusByte);
    RawDevice::Reply r = raw->Command(c.block, c.in);
    EXPECT_EQ(2, r.statusByte);
    if (c.in == 10) {  // the page goes on under the condition
      // The second READ still delivers bytes 10 to 19, so the condition costs no image data.
      EXPECT_EQ(SimPageBytes(1, 0, 10, 10), r.in);
    }
    Bytes s = raw->RequestSense(32);
    EXPECT_EQ(c.ascAscq, BE(s, 12, 2));
    EXPECT_EQ(c.key, s.at(2));
    EXPECT_EQ(0, raw->Command(c.block, c.in).statusByte);
  }
}

TEST_F(UsbSimPages, DeviceVanishesAtTheChosenRead) {
  Start(10, 4, 1);
  ASSERT_EQ(0, usbsim_rule(handle, "READ dt=0 #2: detach"));
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(0, Read(10).statusByte);
  // Uses Write alone, because the device is already gone when the command block is sent and there
  // is no reply to collect.
  EXPECT_EQ(-ENODEV, raw->Write(ReadBlock(0, 0, 10)));
  EXPECT_EQ(-ENODEV, raw->Write(Block({0x00})));
  EXPECT_TRUE(ScanBus().empty());
  // Attaching the same handle puts the device back on the bus.
  ASSERT_EQ(0, usbsim_attach(handle, 1));
  EXPECT_EQ(1u, ScanBus().size());
}

TEST_F(UsbSimPages, ListItemsAnswerInTurnAndRefusals) {
  Start(10, 4, 0);
  // Two big-endian entries of 4 bytes, 5 and 0, handed out one per READ.
  const uint8_t list[] = {0, 0, 0, 5, 0, 0, 0, 0};
  ASSERT_EQ(0, usbsim_set_bytes(handle, "list.0x42", list, 8));
  EXPECT_EQ(5u, BE(raw->Command(ReadBlock(0x42, 0x0A0D, 4), 4).in, 0, 4));
  EXPECT_EQ(0u, BE(raw->Command(ReadBlock(0x42, 0x0A0D, 4), 4).in, 0, 4));
  EXPECT_EQ(0, Paper());
  EXPECT_EQ(2, StartScan());
  EXPECT_EQ(2, Read(10).statusByte);  // no sheet under scan
  // Refused in turn: writing a generated side, sheet 0 (sheets count from 1), an item name that
  // does not exist, and a rule whose check gives no code.
  EXPECT_EQ(-1, usbsim_set_bytes(handle, "page.1.front", list, 1));
  EXPECT_EQ(-1, usbsim_set_value(handle, "page.0.length", 1));
  EXPECT_EQ(-1, usbsim_set_value(handle, "page.1.colour", 1));
  EXPECT_EQ(-1, usbsim_rule(handle, "READ: check"));
}

// Sets the bus up from a file instead of Start, so `handle` stays 0 and all checks go through
// `raw`.
TEST_F(UsbSimPages, ScenarioLinesSetUpTheFeeder) {
  TempDir dir;
  usbsim_reset();
  WriteFileText(dir.file("s.usbsim"),
                "usbsim 1\n[device one]\nvalue feeder.pages 2\nvalue page.2.length 5\n"
                "list 0x42 00000007\non READ dt=0 #1: check 0x8005\n");
  ASSERT_EQ(1, usbsim_load(dir.file("s.usbsim").c_str())) << usbsim_error();
  devices = ScanBus();
  raw.reset(new RawDevice(devices.at(0)));
  Bytes w = SimWindowBlock(4, 2);
  ASSERT_EQ(0, raw->Command(TransferBlock(0x24, 0, 0, 79), 0, w).statusByte);
  EXPECT_EQ(1, Paper());
  ASSERT_EQ(0, StartScan());
  RawDevice::Reply r = Read(8);
  // The page is complete at exactly 8 bytes, which alone would give good status; the check comes
  // from the scenario's rule.
  EXPECT_EQ(2, r.statusByte);
  EXPECT_EQ(SimPageBytes(1, 0, 0, 8), r.in);
  EXPECT_EQ(0x8005u, Sense().first);
  EXPECT_EQ(7u, BE(raw->Command(ReadBlock(0x42, 0x0A0D, 4), 4).in, 0, 4));
  ASSERT_EQ(0, StartScan());
  // The rule applied to the first READ only, so this status 2 is the short second sheet's: 5 valid
  // bytes out of 8.
  EXPECT_EQ(2, Read(8).statusByte);
  EXPECT_EQ(std::make_pair(0x8004u, 5u), Sense());
}

}  // namespace
