// The commands of whole scan jobs as the simulated scanner receives them, through the exports of
// driver builds loaded by file name: the host thread's job start, the IO thread's job prologue
// with the window and settings it sends, each sheet's set-up, READs and end, the empty feeder that
// ends the job, and nothing after it but the host's next paper check; and how a host sees the
// end of a batch job at the empty feeder ("No paper in ADF").
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "AnnexKTables.h"
#include "ScanJobFixture.h"
#include "TranscriptMatcher.h"
#include "UsbSimTranscript.h"

namespace {

const char kVevolUB[] = "VevolUB_x64-0.9.2015.710";  // CFosixPLUS: the large-buffer line

// What a model class shows on the wire for a small colour feeder page of 300 dpi.
struct ModelWire {
  const char* build;
  bool readsNvm;          // reads the scanner's memory at each job start
  bool windowEveryPage;   // SET WINDOW in every job and again from the second sheet, with the
                          // calibration; the colour matrix before every sheet
  uint32_t background;    // bytes of one side's background line READ in the prologue (0: none)
  bool quality;           // START SCAN asks for the quality mode
  bool twoUnitReads;      // interleaved duplex READs hold one unit of each side
  uint32_t transferSize;  // the model's transfer block
  uint16_t pixels;        // pixels the window scans across
  uint32_t addedLines;    // lines the model adds before rounding the page to its 4-line boundary
};

// CVenun scans the host's window and one background line; the large-buffer line scans colour over
// its full 2580-pixel sensor width with one line more, in blocks of 3 MiB, and takes background
// lines only from a scanner that offers them (below).
const ModelWire kVenunWire{kGoler, false, true, kPixels * 3u, true, true, 0x40000, kPixels, 0};
const ModelWire kFosixWire{kVevolUB, true, false, 0, false, false, 0x300000, 2580, 1};
// The large-buffer line on a scanner with background lines: one line over the device width, the
// 2580 pixels rounded down to the 8-pixel colour granule.
const ModelWire kFosixBackgroundWire{kVevolUB, true, false, 2576 * 3u, false, false, 0x300000, 2580, 1};

constexpr uint32_t kLineBoundary = 4;  // both models at these windows (no duplex line unit)

// The job as the scanner sees it.
struct WireJob {
  ModelWire model;
  bool duplex;
  uint32_t hostLines;
  bool batch = true;  // the host's batch scan
  bool continueOnMultiFeed = false;

  uint32_t BytesPerLine() const { return model.pixels * 3u; }
  uint32_t SideLines() const {
    const uint32_t n = hostLines + model.addedLines;
    return (n + kLineBoundary - 1) / kLineBoundary * kLineBoundary;
  }
  // The bytes one sheet's READs deliver: both sides interleaved in duplex.
  uint64_t SheetBytes() const { return uint64_t{SideLines()} * BytesPerLine() * (duplex ? 2 : 1); }
  // The READ block: whole line units that fit the transfer block; in interleaved duplex whole
  // pairs of one line of each side, or just one pair where the model reads so.
  uint32_t ReadBlock() const {
    const uint32_t unit = duplex ? 2 * BytesPerLine() : kLineBoundary * BytesPerLine();
    if (duplex && model.twoUnitReads) return unit;
    return model.transferSize < unit ? unit : model.transferSize / unit * unit;
  }
};

const char kMediaCheck[] = "08 00 00 00 01 00 00 00 00 00";
const char kReadLamp[] = "28 00 a0 00 00 00 00 00 01 00";
const char kReadNvm[] = "28 00 69 00 0a 0d 00 00 80 00";
const char kSetWindow[] = "24 00 00 00 00 00 00 00 4f 00";
const char kReadCalibrationFormat[] = "28 00 60 00 0a 0d 00 00 20 00";
const char kSendMatrix[] = "2a 00 83 00 00 00 00 00 12 00";
const char kReserveUnit[] = "16 00 00 00 00 00 00 00 00 00";
const char kReleaseUnit[] = "17 00 00 00 00 00 00 00 00 00";
const char kReadSkewAngle[] = "28 00 ad 00 00 04 00 00 02 00";

std::string SendGamma(int channel) { return "2a 00 81 00 00 0" + std::to_string(channel) + " 00 02 00 00"; }
std::string StartScanBlock(bool quality) {
  return quality ? "1b 00 00 00 00 80 00 00 00 00" : "1b 00 00 00 00 00 00 00 00 00";
}

std::vector<uint8_t> BE16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> BE32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// The colour matrix of a colour scan: the identity, 1.0 as 0x0400.
std::vector<uint8_t> IdentityMatrix() {
  std::vector<uint8_t> m(18, 0);
  for (int row = 0; row < 3; ++row) m[row * 6 + row * 2] = 0x04;
  return m;
}

// A 256-entry gamma table in the scanner's two-byte form (each entry twice).
std::vector<uint8_t> GammaOnWire(const std::vector<uint8_t>& table) {
  std::vector<uint8_t> wire;
  for (uint8_t v : table) wire.insert(wire.end(), {v, v});
  return wire;
}

std::vector<uint8_t> IdentityTable() {
  std::vector<uint8_t> t(256);
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}

// The window of the job: the header with the descriptor length 71, then the descriptor fields
// that carry the page (300 dpi, the scanned width, colour at 8 bits a channel, bytes per line and
// lines, both sides' lines in duplex) and the feeder, batch and duplex flags.
ExpectedCommand JobWindow(const WireJob& job) {
  ExpectedCommand c;
  c.label = "prologue: SET WINDOW";
  c.block = kSetWindow;
  c.dataLength = 79;
  const size_t d = 8;  // the descriptor follows the header
  const uint32_t bytesPerLine = job.BytesPerLine(), lines = job.SideLines() * (job.duplex ? 2 : 1);
  c.dataRuns = {{0, {0, 0, 0, 0, 0, 0, 0x00, 0x47}},
                {d + 2, {0x01, 0x2c, 0x01, 0x2c}},
                {d + 14, BE32(job.model.pixels * 4u)},
                {d + 25, {5, 8}},
                {d + 45, BE16(bytesPerLine & 0xFFFF)},
                {d + 47, BE16(lines & 0xFFFF)},
                {d + 57,
                 {static_cast<uint8_t>((job.batch ? 0x80 : 0) | (job.continueOnMultiFeed ? 0x40 : 0) |
                                       (job.duplex ? 0x10 : 0))}},
                {d + 59, {static_cast<uint8_t>(bytesPerLine >> 16), static_cast<uint8_t>(lines >> 16)}}};
  return c;
}

// Settings the host stores before the job, which the prologue sends to a scanner that takes them.
struct HostSettings {
  bool on = false;
  uint16_t tuneLength[4] = {0, 0, 0, 0};
  uint16_t tuneDirection[4] = {0, 0, 0, 0};
  uint16_t stripColour = 0;
  std::vector<uint8_t> redGamma = IdentityTable();
};

// The host thread's job start up to its paper check: the scanner's memory first where the model
// reads it. A job that finds paper checks the lamp next.
CommandSequence HostJobStart(const ModelWire& m, const std::string& when) {
  CommandSequence s;
  if (m.readsNvm) s.Add(when + ": READ memory", kReadNvm);
  s.Add(when + ": MEDIA CHECK", kMediaCheck);
  return s;
}

// Scan-length tuning: portions 0 and 3, then 1 and 2, four bytes each; the qualifier holds the
// first portion's direction and whether the pair's directions differ.
void AddTuning(CommandSequence* s, const HostSettings& h) {
  const int pairs[2][2] = {{0, 3}, {1, 2}};
  for (int i = 0; i < 2; ++i) {
    const int a = pairs[i][0], b = pairs[i][1];
    const int qualifier = (h.tuneDirection[a] & 1) | (((h.tuneDirection[a] ^ h.tuneDirection[b]) & 1) << 1);
    std::vector<uint8_t> data = BE16(h.tuneLength[a]), second = BE16(h.tuneLength[b]);
    data.insert(data.end(), second.begin(), second.end());
    char block[40];
    snprintf(block, sizeof block, "2a 00 %02x 00 00 %02x 00 00 04 00", 0x95 + i, qualifier);
    s->AddWithData("prologue: SEND scan-length tuning", block, data);
  }
}

// What a prologue sends besides the calibration and the colour matrix: the first job sends all;
// a later job of a scanner that keeps window and gamma tables sends them only as the job needs.
struct PrologueSends {
  bool window = true, gamma = true, background = true;
  // In the JPEG modes: the driver's quantisation tables sent (else the scanner's read back).
  bool jpeg = false, sendJpegTables = false;
};

// The IO thread's prologue: window, [tuning], calibration format (the scanner needs none), colour
// matrix, the three gamma tables, [strip colour], [background lines].
CommandSequence Prologue(const WireJob& job, const HostSettings& h,
                         const PrologueSends& sends = PrologueSends()) {
  CommandSequence s;
  if (sends.window) s.Add(JobWindow(job));
  if (h.on) AddTuning(&s, h);
  if (sends.jpeg && sends.sendJpegTables)
    s.AddWithData("prologue: SEND JPEG tables", "2a 00 8b 00 0d 0a 00 00 80 00", AnnexKTables());
  else if (sends.jpeg)
    s.Add("prologue: READ JPEG tables", "28 00 8b 00 0a 0d 00 00 80 00");
  s.Add("prologue: READ calibration format", kReadCalibrationFormat);
  s.AddWithData("prologue: SEND colour matrix", kSendMatrix, IdentityMatrix());
  for (int channel = 0; sends.gamma && channel < 3; ++channel)
    s.AddWithData("prologue: SEND gamma " + std::to_string(channel), SendGamma(channel),
                  GammaOnWire(channel == 0 ? h.redGamma : IdentityTable()));
  if (h.on) {
    char block[40];
    snprintf(block, sizeof block, "2a 00 97 00 %02x %02x 00 00 01 00", h.stripColour >> 8,
             h.stripColour & 0xFF);
    s.AddWithData("prologue: SEND strip colour", block, {0});
  }
  // One line of background a side (both sides of a duplex sheet in one READ).
  if (job.model.background && sends.background)
    s.Add("prologue: READ background",
          BlockWithLength("28 00 9b 00 0a 0d", job.model.background * (job.duplex ? 2 : 1)));
  return s;
}

// A job up to its first sheet: the host thread's checks of paper and lamp, then the prologue.
CommandSequence JobOpening(const WireJob& job, const HostSettings& h = HostSettings(),
                           const PrologueSends& sends = PrologueSends()) {
  CommandSequence s = HostJobStart(job.model, "job start");
  s.Add("job start: READ lamp", kReadLamp);
  return s.Append(Prologue(job, h, sends));
}

// How a sheet ends on the wire.
struct SheetEnd {
  bool mediaCheck = true;   // the job goes on from sheet to sheet: the paper check follows
  bool skewAngle = false;   // the scanner's skew angle is read after the sheet
  int checkedRead = 0;      // this READ of the sheet (from 1) answers a check condition: REQUEST SENSE
  bool stopsThere = false;  // the check condition ends the sheet's reading and the job
};

const char kRequestSense[] = "03 00 00 00 16 00 00 00 00 00";

// One sheet: its set-up, the READs of its bytes, RELEASE UNIT, the paper check while the job goes
// on from sheet to sheet, [skew angle].
CommandSequence Sheet(const WireJob& job, int sheet, const std::vector<uint8_t>& window,
                      const SheetEnd& end = SheetEnd()) {
  const std::string at = "sheet " + std::to_string(sheet);
  CommandSequence s;
  if (job.model.windowEveryPage && sheet > 1) {
    s.AddWithData(at + ": SET WINDOW again", kSetWindow, window);
    s.Add(at + ": READ calibration format", kReadCalibrationFormat);
  }
  if (job.model.windowEveryPage) s.AddWithData(at + ": SEND colour matrix", kSendMatrix, IdentityMatrix());
  s.Add(at + ": RESERVE UNIT", kReserveUnit);
  s.Add(at + ": START SCAN", StartScanBlock(job.model.quality));
  const uint32_t block = job.ReadBlock();
  const uint64_t bytes = job.SheetBytes();
  const uint64_t reads = (bytes + block - 1) / block;
  for (uint64_t k = 1; k <= reads; ++k) {
    const uint32_t length = k < reads || bytes % block == 0 ? block : static_cast<uint32_t>(bytes % block);
    s.Add(at + ": READ image " + std::to_string(k) + "/" + std::to_string(reads),
          BlockWithLength("28 00 00 ?? ?? ??", length));
    if (static_cast<int>(k) != end.checkedRead) continue;
    s.Add(at + ": REQUEST SENSE", kRequestSense);
    if (end.stopsThere) break;
  }
  s.Add(at + ": RELEASE UNIT", kReleaseUnit);
  if (end.mediaCheck && !end.stopsThere) s.Add(at + ": MEDIA CHECK", kMediaCheck);
  if (end.skewAngle) s.Add(at + ": READ skew angle", kReadSkewAngle);
  return s;
}

const char kRequestJpegSense[] = "03 00 00 00 20 00 00 00 00 00";

// The READs of one side of a JPEG page: whole blocks until the one that reaches the end of the
// stream, which reports the end of the page with the 32-byte sense of the compressed modes.
void AddJpegSide(CommandSequence* s, const std::string& at, size_t streamBytes, uint32_t block) {
  for (size_t k = 0; k < streamBytes / block; ++k)
    s->Add(at + ": READ image", BlockWithLength("28 00 00 ?? ?? ??", block));
  s->Add(at + ": READ image to the end of the page", BlockWithLength("28 00 00 ?? ?? ??", block));
  s->Add(at + ": REQUEST SENSE", kRequestJpegSense);
}

// One sheet of duplex in the simplex flow: the front page's set-up and READs, then the rear page's
// READs without a set-up of its own; RELEASE UNIT and the paper check only after the rear page.
CommandSequence JpegPairSheet(const WireJob& job, int sheet, const std::vector<uint8_t>& window, size_t front,
                              size_t rear) {
  const std::string at = "sheet " + std::to_string(sheet);
  CommandSequence s;
  if (job.model.windowEveryPage && sheet > 1) {
    s.AddWithData(at + ": SET WINDOW again", kSetWindow, window);
    s.Add(at + ": READ calibration format", kReadCalibrationFormat);
  }
  if (job.model.windowEveryPage) s.AddWithData(at + ": SEND colour matrix", kSendMatrix, IdentityMatrix());
  s.Add(at + ": RESERVE UNIT", kReserveUnit);
  s.Add(at + ": START SCAN", StartScanBlock(job.model.quality));
  AddJpegSide(&s, at + " front", front, job.model.transferSize);
  AddJpegSide(&s, at + " rear", rear, job.model.transferSize);
  s.Add(at + ": RELEASE UNIT", kReleaseUnit);
  s.Add(at + ": MEDIA CHECK", kMediaCheck);
  return s;
}

// The data of the first SET WINDOW among the records (empty when there is none).
std::vector<uint8_t> FirstWindow(const std::vector<SimRecord>& records) {
  for (const SimRecord& r : records)
    if (r.kind == USBSIM_REC_EXCHANGE && !r.command.empty() && r.command[0] == 0x24) return r.dataOut;
  return {};
}

std::vector<SimRecord> Slice(const std::vector<SimRecord>& all, size_t from, size_t to) {
  if (to > all.size()) to = all.size();
  if (from > to) from = to;
  return std::vector<SimRecord>(all.begin() + from, all.begin() + to);
}

// Runs the job page by page and checks the transcript: up to the job's last StopScan the job's
// commands, after it only the host's next job start, which finds the feeder empty.
void ExpectJobTranscript(const DriverApi& api, int device, const WireJob& job, long sheets, bool twoSides,
                         const HostSettings& h = HostSettings(), bool skewAngles = false) {
  const size_t first = SimTranscript(device).size();
  const JobRun run = ScanJob(api, twoSides, 16, device);
  const size_t pages = static_cast<size_t>(sheets) * (job.duplex && !twoSides ? 2 : 1);
  ASSERT_EQ(pages, run.pages.size());
  ASSERT_EQ(pages, run.exchangesAfterStop.size());
  EXPECT_FALSE(run.readFailed);
  EXPECT_EQ(0, run.lastStart);
  EXPECT_EQ(105, run.shortCode);
  EXPECT_EQ(2015, run.longCode);
  api.EndScanJob();
  const std::vector<SimRecord> all = SimTranscript(device);
  const size_t jobEnd = static_cast<size_t>(run.exchangesAfterStop.back());
  const std::vector<SimRecord> jobRecords = Slice(all, first, jobEnd);

  CommandSequence expected = JobOpening(job, h);
  const std::vector<uint8_t> window = FirstWindow(jobRecords);
  SheetEnd end;
  end.skewAngle = skewAngles;
  for (int sheet = 1; sheet <= sheets; ++sheet) expected.Append(Sheet(job, sheet, window, end));
  EXPECT_TRUE(TranscriptHolds(jobRecords, expected)) << "the job, up to its last StopScan";
  EXPECT_TRUE(TranscriptHolds(Slice(all, jobEnd, all.size()), HostJobStart(job.model, "the next StartScan")))
      << "after the job's end";
}

tagScanParameter ColourFeederParameter(uint8_t method, uint32_t lines, bool twoSides = false) {
  tagScanParameter p = FeederParameter(4, 24, method, lines);
  if (twoSides) p.ExtScanParam |= 0x0800;
  return p;
}

// The scanner answers the background READ with a plain background.
const char kBackground[] = "background.front d8 d8 d8\n";

// The test scanner's INQUIRY reply line with more bytes set (position, value).
std::string InquiryLine(const std::vector<std::pair<size_t, uint8_t>>& more) {
  std::vector<uint8_t> reply = {0x06, 0, 0, 0, 0xa0, 0, 0, 0};
  for (const char* text : {"MAKER   ", "E2E SCANNER     ", "1.00"})
    reply.insert(reply.end(), text, text + strlen(text));
  reply.resize(165, 0);
  reply[38] = 0x06;
  for (size_t i = 54; i < 60; ++i) reply[i] = 0x08;
  reply[60] = 0x40, reply[61] = 0x90, reply[62] = 0xe4;
  for (const auto& byte : more) reply[byte.first] = byte.second;
  return "inquiry " + HexText(reply) + "\n";
}

}  // namespace

// Simplex, three sheets, batch scan: the host's paper and lamp checks, the IO thread's prologue,
// per sheet its set-up, the READs of its bytes in the job's blocks (the last one the rest),
// RELEASE UNIT and the paper check that finds the third sheet the last; then nothing but the host's
// next job start. CVenun sends its window, calibration and matrix before every sheet; the
// large-buffer line reads the scanner's memory at the job start and sends them once.
TEST(E2EScanTranscript, SimplexJobHoldsTheCommandSequence) {
  for (const ModelWire& model : {kVenunWire, kFosixWire}) {
    SCOPED_TRACE(model.build);
    const WireJob job{model, false, 600};
    const FeederSetup setup{model.build, -1, 3, 0, kBackground, job.hostLines};
    WithFeederJob(setup, ColourFeederParameter(1, job.hostLines),
                  [&](const DriverApi& api, int device) { ExpectJobTranscript(api, device, job, 3, false); });
  }
}

// Interleaved duplex, two sheets, with and without two-sided transfer: one window for both sides
// (twice the lines), the background of both sides in one READ, each sheet's interleaved stream in
// READs of whole line pairs; the rear pages come from the driver's memory without a command.
TEST(E2EScanTranscript, InterleavedDuplexJobHoldsTheCommandSequence) {
  const struct {
    ModelWire model;
    bool twoSides;
  } cases[] = {{kVenunWire, false}, {kVenunWire, true}, {kFosixWire, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model.build) + (c.twoSides ? " two-sided transfer" : ""));
    const WireJob job{c.model, true, 200};
    const FeederSetup setup{c.model.build, 3, 2, 0, kBackground, job.hostLines};
    WithFeederJob(
        setup, ColourFeederParameter(4, job.hostLines, c.twoSides),
        [&](const DriverApi& api, int device) { ExpectJobTranscript(api, device, job, 2, c.twoSides); });
  }
}

// The host's settings reach the prologue of a scanner that takes them: the scan-length tuning of
// the four portions in the four-byte form, the host's red gamma table, the strip colour; and after
// each sheet the scanner's skew angle is read.
TEST(E2EScanTranscript, PrologueSendsTheHostSettings) {
  const WireJob job{kVenunWire, false, 200};
  // Strip colour and scan-length tuning settable, tuning in four bytes, skew angles readable.
  const FeederSetup setup{
      kGoler, -1, 2, 0, kBackground + InquiryLine({{94, 0x06}, {128, 0x10}, {157, 0x08}}), job.hostLines};
  HostSettings h;
  h.on = true;
  const uint16_t lengths[4] = {0x0102, 0x0304, 0x0506, 0x0708}, directions[4] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    h.tuneLength[i] = lengths[i];
    h.tuneDirection[i] = directions[i];
  }
  h.stripColour = 0x0203;
  for (int i = 0; i < 256; ++i) h.redGamma[i] = static_cast<uint8_t>(255 - i);
  WithFeederJob(setup, ColourFeederParameter(1, job.hostLines), [&](const DriverApi& api, int device) {
    auto tune = reinterpret_cast<int (*)(uint16_t, uint16_t, uint8_t)>(dlsym(api.handle, "TuneScanLength"));
    auto strip = reinterpret_cast<int (*)(uint16_t)>(dlsym(api.handle, "SwitchStrip"));
    ASSERT_NE(nullptr, tune);
    ASSERT_NE(nullptr, strip);
    for (uint8_t portion = 0; portion < 4; ++portion)
      ASSERT_EQ(1, tune(h.tuneDirection[portion], h.tuneLength[portion], portion));
    ASSERT_EQ(1, strip(h.stripColour));
    ASSERT_EQ(1, api.SetGammaTable(h.redGamma.data(), 1, 256));
    ExpectJobTranscript(api, device, job, 2, false, h, true);
  });
}

// Batch scan off: each sheet is a job of its own (no paper check after its page), on a scanner that
// keeps its window and gamma tables between jobs and offers background lines. Later jobs send no
// window and no gamma tables and keep the background raster, unless the model sends its window in
// every job: that window makes the gamma tables go out again. After the third job the host's next
// job start finds the feeder empty.
TEST(E2EScanTranscript, SinglePageJobsSendOnlyWhatTheScannerDoesNotKeep) {
  for (const ModelWire& model : {kVenunWire, kFosixBackgroundWire}) {
    SCOPED_TRACE(model.build);
    const WireJob job{model, false, 200, false};
    const FeederSetup setup{model.build,  -1, 3, 0, kBackground + InquiryLine({{50, 0x06}, {95, 0x04}}),
                            job.hostLines};
    tagScanParameter p = ColourFeederParameter(1, job.hostLines);
    p.EnableBatchScan = 0;
    WithFeederJob(setup, p, [&](const DriverApi& api, int device) {
      const size_t first = SimTranscript(device).size();
      const JobRun run = ScanJob(api, false, 16, device);
      ASSERT_EQ(3u, run.pages.size());
      ASSERT_EQ(3u, run.exchangesAfterStop.size());
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
      const std::vector<SimRecord> all = SimTranscript(device);
      const std::vector<uint8_t> window = FirstWindow(Slice(all, first, all.size()));
      size_t from = first;
      for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("job " + std::to_string(n));
        PrologueSends sends;
        sends.window = sends.gamma = n == 1 || model.windowEveryPage;
        sends.background = n == 1;
        CommandSequence expected = JobOpening(job, HostSettings(), sends);
        SheetEnd single;
        single.mediaCheck = false;
        expected.Append(Sheet(job, 1, window, single));
        const size_t to = static_cast<size_t>(run.exchangesAfterStop[n - 1]);
        EXPECT_TRUE(TranscriptHolds(Slice(all, from, to), expected));
        from = to;
      }
      EXPECT_TRUE(TranscriptHolds(Slice(all, from, all.size()), HostJobStart(model, "the next StartScan")));
    });
  }
}

// Colour JPEG in duplex on CVenun, which the scanner delivers in its simplex flow: per sheet one
// RESERVE UNIT and START SCAN, the front page's stream, the rear page's stream, then RELEASE UNIT and
// the paper check; the prologue reads the scanner's quantisation tables back, or sends the driver's
// (those of ITU-T T.81 Annex K) for the compression argument 0x80. Every page arrives as the stream
// the scanner sent.
TEST(E2EScanTranscript, DuplexInTheSimplexFlowHoldsTheCommandSequence) {
  for (const uint8_t compression : {0, 0x80}) {
    SCOPED_TRACE("compression argument " + std::to_string(compression));
    const WireJob job{kVenunWire, true, kLines};
    const std::string jpeg = InquiryLine({{129, 0x08}}) + "value feeder.jpeg 3\nread 0x8B 01 pad=128\n";
    const FeederSetup setup{kGoler, 5, 2, 0, kBackground + jpeg, job.hostLines};
    tagScanParameter p = FeederParameter(8, 24, 4, job.hostLines);
    p.CompressionArgument = compression;
    WithFeederJob(setup, p, [&](const DriverApi& api, int device) {
      const size_t first = SimTranscript(device).size();
      const JobRun run = ScanJob(api, false, 16, device);
      ExpectPagesAreTheSheets(run, device, 2, 4);
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
      ASSERT_EQ(4u, run.exchangesAfterStop.size());
      const std::vector<SimRecord> all = SimTranscript(device);
      const size_t jobEnd = static_cast<size_t>(run.exchangesAfterStop.back());
      const std::vector<SimRecord> jobRecords = Slice(all, first, jobEnd);
      PrologueSends sends;
      sends.background = false;  // no background lines in the JPEG modes
      sends.jpeg = true;
      sends.sendJpegTables = compression == 0x80;
      CommandSequence expected = JobOpening(job, HostSettings(), sends);
      const std::vector<uint8_t> window = FirstWindow(jobRecords);
      for (int sheet = 1; sheet <= 2; ++sheet)
        expected.Append(JpegPairSheet(job, sheet, window, SimSide(device, sheet, 0).size(),
                                      SimSide(device, sheet, 1).size()));
      EXPECT_TRUE(TranscriptHolds(jobRecords, expected)) << "the job, up to its last StopScan";
      EXPECT_TRUE(
          TranscriptHolds(Slice(all, jobEnd, all.size()), HostJobStart(job.model, "the next StartScan")))
          << "after the job's end";
    });
  }
}

// A page limit of two: the sheet that reaches it ends the job without a paper check; the host's
// next StartScan starts a new job for the sheets left (window and gamma tables again, for a
// scanner that keeps neither; the background raster kept), and after the last one the host's next
// job start finds the feeder empty. In interleaved duplex a sheet is both pages, so one sheet
// reaches the limit.
TEST(E2EScanTranscript, PageLimitEndsTheJobWithoutAPaperCheck) {
  const struct {
    ModelWire model;
    bool duplex;
    long sheets;
    int sheetsPerJob;
  } cases[] = {{kVenunWire, false, 3, 2}, {kFosixWire, false, 3, 2}, {kVenunWire, true, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model.build) + (c.duplex ? " duplex" : ""));
    const WireJob job{c.model, c.duplex, kLines};
    const FeederSetup setup{c.model.build, c.duplex ? 3 : -1, c.sheets, 0, kBackground, job.hostLines};
    tagScanParameter p = ColourFeederParameter(c.duplex ? 4 : 1, job.hostLines);
    p.byPagesThisJob = 2;
    WithFeederJob(setup, p, [&](const DriverApi& api, int device) {
      const size_t first = SimTranscript(device).size();
      const JobRun run = ScanJob(api, false, 16, device);
      const size_t pagesPerSheet = c.duplex ? 2 : 1;
      ASSERT_EQ(c.sheets * pagesPerSheet, run.pages.size());
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
      const std::vector<SimRecord> all = SimTranscript(device);
      const std::vector<uint8_t> window = FirstWindow(Slice(all, first, all.size()));
      size_t from = first;
      for (long done = 0; done < c.sheets;) {
        SCOPED_TRACE("the job from sheet " + std::to_string(done + 1));
        PrologueSends sends;
        sends.background = done == 0;
        CommandSequence expected = JobOpening(job, HostSettings(), sends);
        for (int k = 1; k <= c.sheetsPerJob && done < c.sheets; ++k) {
          SheetEnd end;
          end.mediaCheck = k < c.sheetsPerJob;
          expected.Append(Sheet(job, k, window, end));
          ++done;
        }
        const size_t to = static_cast<size_t>(run.exchangesAfterStop[done * pagesPerSheet - 1]);
        EXPECT_TRUE(TranscriptHolds(Slice(all, from, to), expected));
        from = to;
      }
      EXPECT_TRUE(TranscriptHolds(Slice(all, from, all.size()), HostJobStart(c.model, "the next StartScan")));
    });
  }
}

// A multi-feed reported by the second sheet's READ: the driver asks for the sense; without the
// continue bit the job ends there with RELEASE UNIT and no paper check, and nothing follows (the
// host stops at the failed page); with it the sheet counts as read and the job goes on to the
// empty feeder.
TEST(E2EScanTranscript, MultiFeedAtAReadEndsTheJobOrGoesOn) {
  for (const bool carryOn : {false, true}) {
    SCOPED_TRACE(carryOn ? "continue bit" : "no continue bit");
    WireJob job{kVenunWire, false, kLines};
    job.continueOnMultiFeed = carryOn;
    const FeederSetup setup{
        kGoler, -1, 3, 0, std::string(kBackground) + "on READ dt=0x00 #2: check 0x8015\n", job.hostLines};
    tagScanParameter p = ColourFeederParameter(1, job.hostLines);
    p.ExtScanParam = carryOn ? 0x0400 : 0;
    WithFeederJob(setup, p, [&](const DriverApi& api, int device) {
      const size_t first = SimTranscript(device).size();
      const JobRun run = ScanJob(api, false, 16, device);
      ASSERT_EQ(carryOn ? 3u : 2u, run.pages.size());
      EXPECT_EQ(!carryOn, run.readFailed);
      api.EndScanJob();
      const std::vector<SimRecord> all = SimTranscript(device);
      const size_t jobEnd = static_cast<size_t>(run.exchangesAfterStop.back());
      const std::vector<SimRecord> jobRecords = Slice(all, first, jobEnd);
      CommandSequence expected = JobOpening(job);
      const std::vector<uint8_t> window = FirstWindow(jobRecords);
      expected.Append(Sheet(job, 1, window));
      SheetEnd multiFeed;
      multiFeed.checkedRead = 1;
      multiFeed.stopsThere = !carryOn;
      expected.Append(Sheet(job, 2, window, multiFeed));
      if (carryOn) expected.Append(Sheet(job, 3, window));
      EXPECT_TRUE(TranscriptHolds(jobRecords, expected)) << "the job, up to its last StopScan";
      const CommandSequence after =
          carryOn ? HostJobStart(job.model, "the next StartScan") : CommandSequence();
      EXPECT_TRUE(TranscriptHolds(Slice(all, jobEnd, all.size()), after)) << "after the job's end";
    });
  }
}

// A three-sheet batch job ends at the empty feeder: the IO thread logs the end of the job with the
// reason "No paper in ADF" once, after the third sheet's RELEASE UNIT, and the host's next
// StartScan fails with the no-paper status 105/2015.
TEST(E2EScanTranscript, ThreeSheetBatchJobEndsWithNoPaperInAdf) {
  const FeederSetup setup{kGoler, -1, 3, BytesPerLine(24), kBackground};
  WithLoggedFeederJob(setup, ColourFeederParameter(1, kLines), 1,
                      [&](const DriverApi& api, int device, const DriverLogFolder& log) {
                        const JobRun run = ScanJob(api);
                        ExpectPagesAreTheSheets(run, device, 1, 3);
                        EXPECT_EQ(0, run.lastStart);
                        EXPECT_EQ(105, run.shortCode);
                        EXPECT_EQ(2015, run.longCode);
                        const std::vector<std::string> messages = log.Messages();
                        int releases = 0, ends = 0, releasesBeforeEnd = -1;
                        for (const std::string& m : messages) {
                          if (m.find("IOThread: Release unit Control link") != std::string::npos) ++releases;
                          if (m.find("IOTHREAD: Do End Job , Reason=") == std::string::npos) continue;
                          ++ends;
                          releasesBeforeEnd = releases;
                          EXPECT_EQ("IOTHREAD: Do End Job , Reason=No paper in ADF", m);
                        }
                        EXPECT_EQ(1, ends);
                        EXPECT_EQ(3, releasesBeforeEnd);
                      });
}

// The matcher's own verdicts and messages, over hand-made records.
TEST(TranscriptMatcher, ReportsTheFirstMismatchWithItsContext) {
  auto record = [](const std::string& hex, std::vector<uint8_t> data = {}) {
    SimRecord r;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
      r.command.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    r.dataOut = data;
    return r;
  };
  const std::vector<SimRecord> sent = {record("16 00 00 00 00 00 00 00 00 00"),
                                       record("2a 00 83 00 00 00 00 00 03 00", {1, 2, 3}),
                                       record("28 00 00 00 0a 0d 00 10 00 00")};
  CommandSequence reserve, all;
  reserve.Add("reserve", "16 00 00 00 00 00 00 00 00 00");
  all.Append(reserve).AddWithData("matrix", "2a 00 83 00 00 00 00 00 03 00", {1, 2, 3});
  all.Add("image", "28 00 00 ?? ?? ?? 00 10 00 00");
  EXPECT_TRUE(TranscriptHolds(sent, all));

  const struct {
    const char* what;
    CommandSequence expected;
    std::string message;  // a part of the failure message
  } cases[] = {
      {"more expected", CommandSequence(all).Add("extra", "17 00 00 00 00 00 00 00 00 00"),
       "the transcript ends after 3 records; expected next: \"extra\""},
      {"fewer expected", reserve, "2 more records after the expected end, the first 2a 00 83"},
      {"data", CommandSequence(reserve).AddWithData("matrix", "2a 00 83 00 00 00 00 00 03 00", {1, 9, 3}),
       "the data sent differ first at byte 1: expected 09, sent 02"},
      {"data length", CommandSequence(reserve).AddWithData("matrix", "2a 00 83 00 00 00 00 00 03 00", {1, 2}),
       "the data sent are 3 bytes, expected 2"},
      {"block", CommandSequence(reserve).Add("gamma", "2a 00 81 ?? ?? ?? ?? ?? ?? ??"),
       "record 1 is not \"gamma\":\n  expected 2a 00 81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ::testing::AssertionResult r = TranscriptHolds(sent, c.expected);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string::npos, std::string(r.message()).find(c.message)) << r.message();
  }
  // A device call where a command is expected.
  std::vector<SimRecord> withCall = sent;
  withCall[1] = SimRecord();
  withCall[1].kind = USBSIM_REC_OPEN;
  const std::string call = TranscriptHolds(withCall, all).message();
  EXPECT_NE(
      std::string::npos,
      call.find("record 1 is not \"matrix\":\n  expected 2a 00 83 00 00 00 00 00 03 00\n  sent     open"))
      << call;
  // The context marks the mismatch and names the step expected beside each line.
  const std::string message =
      TranscriptHolds(sent, CommandSequence(reserve).Add("gamma", "2a 00 81 00")).message();
  EXPECT_NE(std::string::npos, message.find(">>   1  2a 00 83 00 00 00 00 00 03 00   2a 00 81 00  gamma"))
      << message;
  EXPECT_NE(std::string::npos,
            message.find("     0  16 00 00 00 00 00 00 00 00 00   16 00 00 00 00 00 00 00 00 00  reserve"))
      << message;
}
