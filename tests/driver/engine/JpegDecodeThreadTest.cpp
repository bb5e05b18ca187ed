// The JPEG decode worker between two pipes, fed the way the IO thread feeds it (image packets of a
// device-JPEG page, the JPEG information packet, end of page, page status) and drained the way the
// read path drains it. libjpeg-turbo makes the pages; the built image library decodes them, with
// each of its calls recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CExtPipe.h"
#include "CPixtrel.h"
#include "DriverLog.h"
#include "EngineFaults.h"
#include "JPEGDecodeThread.h"
#include "JpegOracle.h"
#include "JpegStreamParts.h"
#include "PipePackets.h"
#include "ScanJob.h"
#include "SyntheticPage.h"
#include "TestModel.h"
#include "zelkapi.h"
#include "zelkapi_scan.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t MiB = 0x100000;

// ---- The library call, recorded ----

struct DecoderCall {
  bool reset;  // both pointers null: the slot's release
  uint16_t posY, lines;
  uint8_t idAfter;  // Jpeg.ImageId as the call left it
  long result;
  int32_t status;
};

// Stands between the worker and the library's JpegDecoder: records each call and can make one
// strip call answer a chosen result and status after the library has decoded it.
struct DecoderRecorder {
  static PixtrelJpegDecoderFn real;
  static std::vector<DecoderCall> calls;
  static int failStrip;  // 1-based strip call of the job that fails; 0 none
  static MSGOut failResult;
  static int32_t failStatus;

  static MSGOut Decode(const uint8_t* src, uint8_t** out, NIDATA* ni, unsigned long* size, int32_t* status) {
    DecoderCall c{!src && !out, ni->Jpeg.PosY, ni->Jpeg.JPEGDecodeLines, 0, 0, 0};
    MSGOut r = real(src, out, ni, size, status);
    const int strip = 1 + static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                                         [](const DecoderCall& k) { return !k.reset; }));
    if (!c.reset && strip == failStrip) r = failResult, *status = failStatus;
    c.idAfter = ni->Jpeg.ImageId;
    c.result = r;
    c.status = *status;
    calls.push_back(c);
    return r;
  }
  static std::vector<DecoderCall> StripCalls() {
    std::vector<DecoderCall> strips;
    for (const DecoderCall& c : calls)
      if (!c.reset) strips.push_back(c);
    return strips;
  }
};
PixtrelJpegDecoderFn DecoderRecorder::real = nullptr;
std::vector<DecoderCall> DecoderRecorder::calls;
int DecoderRecorder::failStrip = 0;
MSGOut DecoderRecorder::failResult = 0;
int32_t DecoderRecorder::failStatus = 0;

// ---- Device pages ----

// The luminance sampling of each JPEG scan mode's stream, as the scanner encodes it.
struct ModeSampling {
  int components, h, v;
};
ModeSampling SamplingOfMode(uint8_t mode) {
  switch (mode) {
    case 7:
      return {3, 2, 2};
    case 8:
      return {3, 2, 1};
    case 11:
      return {1, 1, 1};
    default:
      return {3, 1, 1};
  }
}

// A page as the scanner would compress it: libjpeg-turbo's file with the standard Huffman tables.
struct DevicePage {
  int width = 0, height = 0, components = 0;
  Bytes stream;
  Tables tables;
};

DevicePage EncodeDevicePage(uint8_t mode, int width, int height, const Bytes& pixels, int restartRows = 0) {
  const ModeSampling s = SamplingOfMode(mode);
  JpegWriteOptions o;
  o.restartRows = restartRows;
  o.quality = 80;
  o.components = s.components;
  o.hSampling = s.h;
  o.vSampling = s.v;
  DevicePage page;
  page.width = width;
  page.height = height;
  page.components = s.components;
  page.stream = EncodeWithLibjpeg(pixels.data(), width, height, o);
  page.tables = QuantTables(page.stream);
  return page;
}

// With `restartRows`, a restart interval of that many MCU rows (the device's own header carries it).
DevicePage MakeDevicePage(uint8_t mode, int width, int height, uint32_t seed, int restartRows = 0) {
  return EncodeDevicePage(mode, width, height,
                          MakeSyntheticPage(width, height, SamplingOfMode(mode).components, seed),
                          restartRows);
}

// A page whose entropy-coded data is damaged after its first `goodLines` lines by a run of 0xFF
// bytes, which no Huffman code matches and which is no marker either.
DevicePage DamagedDevicePage(uint8_t mode, int width, int height, int goodLines, uint32_t seed) {
  const int channels = SamplingOfMode(mode).components;
  const Bytes pixels = MakeSyntheticPage(width, height, channels, seed);
  DevicePage page = EncodeDevicePage(mode, width, height, pixels);
  // The first lines alone code to (almost) the same bytes as the start of the page's data.
  const Bytes top(pixels.begin(), pixels.begin() + size_t(width) * channels * goodLines);
  const size_t goodBytes = EntropyData(EncodeDevicePage(mode, width, goodLines, top).stream).size();
  const size_t at = SosEnd(page.stream) + goodBytes + 16;
  EXPECT_LT(at + 48, page.stream.size() - 2);
  std::fill(page.stream.begin() + at, page.stream.begin() + at + 48, 0xFF);
  return page;
}

enum class Form { kEntropyData, kWholeFile };

// The IO thread's packets of one page: the device data in blocks of `block` bytes, then the JPEG
// information (width and height as given) and the end of page.
std::vector<PipePacket> PagePackets(const DevicePage& page, Form form, uint32_t block, int infoWidth = -1,
                                    int infoHeight = -1) {
  const Bytes data = form == Form::kEntropyData ? EntropyData(page.stream) : page.stream;
  std::vector<PipePacket> packets;
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min<size_t>(block, data.size() - at);
    packets.push_back(MakePacket(kPacketImage, Bytes(data.begin() + at, data.begin() + at + n)));
  }
  packets.back().header.blLastImagePacket = 1;
  packets.push_back(MakePacket(
      kPacketJpegInfo, JpegInformationPayload(
                           static_cast<uint32_t>(infoWidth < 0 ? page.width : infoWidth),
                           static_cast<uint32_t>(infoHeight < 0 ? page.height : infoHeight),
                           static_cast<uint32_t>(data.size()), page.tables.table[0], page.tables.table[1])));
  packets.push_back(MakePacket(kPacketEndOfPage));
  return packets;
}

void Append(std::vector<PipePacket>* to, const std::vector<PipePacket>& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// One page of the output: its image packets and the end-of-page packet that closed it.
struct OutputPage {
  std::vector<PipePacket> images;
  PipePacket endOfPage;
  Bytes Lines() const {
    Bytes all;
    for (const PipePacket& p : images) all.insert(all.end(), p.payload.begin(), p.payload.end());
    return all;
  }
};

std::vector<OutputPage> SplitPages(const std::vector<PipePacket>& out) {
  std::vector<OutputPage> pages(1);
  for (const PipePacket& p : out) {
    if (p.header.dwType == kPacketImage && p.header.dwSize != 0) pages.back().images.push_back(p);
    if (p.header.dwType != kPacketEndOfPage) continue;
    pages.back().endOfPage = p;
    pages.emplace_back();
  }
  pages.pop_back();
  return pages;
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

std::string HeaderBytes(const PipePacketHeader& h) {
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

class JpegDecodeStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = std::string(ZELK_LIB_DIR) + "/";
    const char* folders[] = {folder.c_str(), nullptr};
    ASSERT_TRUE(binding_.InitializeFrom(folders)) << "the built libPixtrel in " << folder;
    DecoderRecorder::real = binding_.pfnJpegDecoder;
    binding_.pfnJpegDecoder = DecoderRecorder::Decode;
    savedPixtrel_ = pPixtrel;
    pPixtrel = &binding_;
    NewJob();
  }
  // Fresh pipes, an empty record of calls and no cancel, for the next job.
  void NewJob() {
    DecoderRecorder::calls.clear();
    DecoderRecorder::failStrip = 0;
    input_ = std::make_unique<CExtPipe>(0, 16 * MiB, report_.Policy());
    output_ = std::make_unique<CExtPipe>(0, 16 * MiB, report_.Policy());
    pJPEGDecodeInputPipe = input_.get();
    pJPEGDecodeOutputPipe = output_.get();
    blCancelFlag = 0;
  }
  void TearDown() override {
    pPixtrel = savedPixtrel_;
    pJPEGDecodeInputPipe = pJPEGDecodeOutputPipe = nullptr;
    pJPEGDecodeBuffer = nullptr;
    dwJpegDecodeBufferSize = 0;
    blCancelFlag = 0;
  }

  // The job's derived parameter, a decode buffer of `bufferLines` lines and the transfer size.
  void SetJob(uint8_t mode, uint16_t pixels, uint32_t bufferLines, uint32_t transferSize = 0x10000) {
    tagScanParameter& p = model_.NewScanParameter;
    p.ScanMode = mode;
    p.PixelNum = pixels;
    p.BitPerPixel = mode == 11 ? 8 : 24;
    p.XRes = p.YRes = 300;
    model_.dwTransferSize = transferSize;
    bytesPerLine_ = pixels * p.BitPerPixel / 8u;
    buffer_.assign(size_t{bufferLines} * bytesPerLine_, 0);
    pJPEGDecodeBuffer = buffer_.data();
    dwJpegDecodeBufferSize = static_cast<uint32_t>(buffer_.size());
  }

  // Runs the stage's entry on `in` (the IO thread counting a page after each end of page) and
  // returns everything it wrote, up to the page status that ends the job.
  std::vector<PipePacket> Run(const std::vector<PipePacket>& in) {
    const ZELK_THREAD_ROUTINE entry = gJobThreadEntries[kJobThreadJpegDecode];
    EXPECT_EQ(&JPEGDecodeThread, entry);  // the stage's default entry
    if (!entry) return {};
    std::thread worker(entry, nullptr);
    std::thread writer([&] {
      for (const PipePacket& p : in) {
        if (p.header.dwType == kPacketEndOfPage) input_->IncreasePageCount();  // as the IO thread does
        WritePacket(*input_, p);
      }
    });
    std::vector<PipePacket> out = ReadPacketsToEndOfJob(*output_);
    writer.join();
    worker.join();
    return out;
  }

  // The library's own whole-image decode of a stream, in lines of the page's width.
  Bytes WholeDecode(const DevicePage& page) {
    Bytes lines(size_t(page.width) * page.components * page.height);
    uint8_t* target = lines.data();
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    unsigned long size = page.stream.size();
    int32_t status = 0;
    EXPECT_EQ(0, DecoderRecorder::real(page.stream.data(), &target, &ni, &size, &status));
    EXPECT_EQ(0, status);
    return lines;
  }

  // Codec slots still taken: of the 64, as many as cannot be given to a page's first strip.
  int TakenCodecSlots() {
    const DevicePage tiny = MakeDevicePage(11, 16, 32, 1);
    std::vector<NIDATA> records(64);
    Bytes strip(16 * 16);
    int free = 0;
    for (NIDATA& ni : records) {
      memset(&ni, 0, sizeof ni);
      ni.Jpeg.JPEGDecodeLines = 16;
      uint8_t* target = strip.data();
      unsigned long size = tiny.stream.size();
      int32_t status = 0;
      if (DecoderRecorder::real(tiny.stream.data(), &target, &ni, &size, &status) == 0 && ni.Jpeg.ImageId)
        ++free;
    }
    for (NIDATA& ni : records) {
      int32_t status = 0;
      if (ni.Jpeg.ImageId) DecoderRecorder::real(nullptr, nullptr, &ni, nullptr, &status);
    }
    return 64 - free;
  }

  // Every page ended with its codec slot free: the last call of each page left no id.
  static void ExpectSlotsReleased() {
    const std::vector<DecoderCall>& calls = DecoderRecorder::calls;
    for (size_t i = 0; i < calls.size(); ++i) {
      const bool lastOfPage = i + 1 == calls.size() || (!calls[i + 1].reset && calls[i + 1].posY == 0);
      if (lastOfPage) {
        EXPECT_EQ(0, calls[i].idAfter) << "call " << i;
      }
    }
  }

  MeminfoFixture report_ = MeminfoFixture::Values(4000000, 0, 0);
  TestModel model_;
  ScopedCurrentModel current_{&model_};
  CPixtrel binding_;
  CPixtrel* savedPixtrel_ = nullptr;
  std::unique_ptr<CExtPipe> input_, output_;
  Bytes buffer_;
  uint32_t bytesPerLine_ = 0;
};

// ---- Decoded pages ----

struct PageCase {
  const char* name;
  uint8_t mode;
  int width, height;
  uint32_t bufferLines;
  Form form;
  std::vector<uint16_t> posY;  // of the strip calls
  uint16_t lines;              // Jpeg.JPEGDecodeLines of every call
  int restartRows = 0;         // of the device's stream (whole-file form)
};

TEST_F(JpegDecodeStageTest, LinesEqualTheLibrarysWholeDecodeAndLibjpegs) {
  const PageCase cases[] = {
      {"colour_2x1_one_strip", 8, 200, 120, 128, Form::kEntropyData, {0}, 0},
      {"colour_2x1_strips", 8, 200, 300, 64, Form::kEntropyData, {0, 64, 128, 192, 256}, 64},
      {"colour_2x2", 7, 160, 100, 48, Form::kEntropyData, {0, 48, 96}, 48},
      {"colour_2x1_file_form", 8, 136, 90, 32, Form::kWholeFile, {0, 32, 64}, 32},
      {"colour_1x1", 9, 96, 70, 80, Form::kEntropyData, {0}, 0},
      {"gray_strips_file_form", 11, 250, 333, 112, Form::kWholeFile, {0, 112, 224}, 112},
      {"gray_as_tall_as_the_buffer", 11, 64, 112, 112, Form::kEntropyData, {0}, 112},
      {"colour_2x1_file_form_restart_each_row", 8, 136, 90, 32, Form::kWholeFile, {0, 32, 64}, 32, 1},
      {"gray_file_form_restart_each_row", 11, 250, 333, 112, Form::kWholeFile, {0, 112, 224}, 112, 1},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewJob();
    const uint32_t kLinesPerPacket = 10;
    SetJob(c.mode, static_cast<uint16_t>(c.width), c.bufferLines,
           kLinesPerPacket * (c.mode == 11 ? 1 : 3) * c.width + 7);
    const DevicePage page = MakeDevicePage(c.mode, c.width, c.height, 3, c.restartRows);
    std::vector<PipePacket> in = PagePackets(page, c.form, 4000);
    in.push_back(PageStatusPacket(true));
    const std::vector<PipePacket> out = Run(in);

    const std::vector<OutputPage> pages = SplitPages(out);
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(0u, pages[0].endOfPage.header.dwStatus);
    for (const PipePacket& p : pages[0].images) {
      EXPECT_EQ(p.header.dwSize, p.header.dwEffectiveSize);
      EXPECT_EQ(0u, p.header.dwSize % bytesPerLine_);
      EXPECT_LE(p.header.dwSize / bytesPerLine_, kLinesPerPacket);
    }
    const Bytes lines = pages[0].Lines();
    EXPECT_TRUE(lines == WholeDecode(page));
    const JpegDecoded theirs = DecodeWithLibjpeg(page.stream);
    ASSERT_TRUE(theirs.ok);
    ASSERT_EQ(theirs.pixels.size(), lines.size());
    EXPECT_LE(MaxDifference(lines, theirs.pixels), page.components == 1 ? 0 : 1);

    std::vector<uint16_t> posY;
    for (const DecoderCall& call : DecoderRecorder::StripCalls()) {
      posY.push_back(call.posY);
      EXPECT_EQ(c.lines, call.lines);
    }
    EXPECT_EQ(c.posY, posY);
    ExpectSlotsReleased();
    EXPECT_EQ(0u, input_->GetFigures().dwCurrentPageCount);
    EXPECT_EQ(1u, output_->GetFigures().dwCurrentPageCount);
  }
  EXPECT_EQ(0, TakenCodecSlots());
}

// Strips as tall as the decode buffer: 1000 lines with L = 256 are decoded at 0, 256, 512 and 768
// with 256 lines each time, and each strip goes out in packets of at most one transfer block.
TEST_F(JpegDecodeStageTest, StripsFollowTheDecodeBuffer) {
  SetJob(11, 64, 256, 100 * 64 + 63);
  const DevicePage page = MakeDevicePage(11, 64, 1000, 5);
  std::vector<PipePacket> in = PagePackets(page, Form::kEntropyData, 0x10000);
  in.push_back(PageStatusPacket(true));
  const std::vector<OutputPage> pages = SplitPages(Run(in));
  ASSERT_EQ(1u, pages.size());
  std::vector<uint32_t> packetLines;
  for (const PipePacket& p : pages[0].images) packetLines.push_back(p.header.dwSize / 64);
  EXPECT_EQ((std::vector<uint32_t>{100, 100, 56, 100, 100, 56, 100, 100, 56, 100, 100, 32}), packetLines);
  std::vector<uint16_t> posY;
  for (const DecoderCall& call : DecoderRecorder::StripCalls()) {
    posY.push_back(call.posY);
    EXPECT_EQ(256, call.lines);
  }
  EXPECT_EQ((std::vector<uint16_t>{0, 256, 512, 768}), posY);
  EXPECT_TRUE(pages[0].Lines() == WholeDecode(page));
  EXPECT_EQ(0, DecoderRecorder::calls.back().idAfter);
}

// The pages of a job one after the other, each in its own strips, each counted on to the output.
TEST_F(JpegDecodeStageTest, SeveralPagesOfAJob) {
  SetJob(8, 200, 48, 0x10000);
  const DevicePage pages[] = {MakeDevicePage(8, 200, 130, 21), MakeDevicePage(8, 200, 40, 22),
                              MakeDevicePage(8, 200, 97, 23)};
  std::vector<PipePacket> in;
  for (const DevicePage& page : pages) {
    Append(&in, PagePackets(page, &page == &pages[1] ? Form::kWholeFile : Form::kEntropyData, 6000));
    in.push_back(PageStatusPacket(&page == &pages[2]));
  }
  const std::vector<OutputPage> out = SplitPages(Run(in));
  ASSERT_EQ(3u, out.size());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0u, out[i].endOfPage.header.dwStatus);
    EXPECT_TRUE(out[i].Lines() == WholeDecode(pages[i]));
  }
  std::vector<uint16_t> posY;
  for (const DecoderCall& call : DecoderRecorder::StripCalls()) posY.push_back(call.posY);
  EXPECT_EQ((std::vector<uint16_t>{0, 48, 96, 0, 0, 48, 96}), posY);
  ExpectSlotsReleased();
  EXPECT_EQ(0u, input_->GetFigures().dwCurrentPageCount);
  EXPECT_EQ(3u, output_->GetFigures().dwCurrentPageCount);
}

// A page whose information gives it no lines is not decoded; its end of page passes as it came
// and counts the page on.
TEST_F(JpegDecodeStageTest, PageOfHeightZeroIsNotDecoded) {
  SetJob(11, 96, 64);
  std::vector<PipePacket> in = PagePackets(MakeDevicePage(11, 96, 32, 3), Form::kEntropyData, 3000, -1, 0);
  in.back().header.dwMessageStatus = 187;
  in.push_back(PageStatusPacket(true));
  const std::vector<PipePacket> out = Run(in);
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(HeaderBytes(in[in.size() - 2].header), HeaderBytes(out[0].header));
  EXPECT_TRUE(DecoderRecorder::calls.empty());
  EXPECT_EQ(0u, input_->GetFigures().dwCurrentPageCount);
  EXPECT_EQ(1u, output_->GetFigures().dwCurrentPageCount);
}

// ---- Pages that cannot be decoded ----

struct FailureCase {
  const char* name;
  int streamWidth;  // the job's line is 96 gray pixels
  int infoWidth;    // in the JPEG information; -1: the stream's
  Form form;
  int failStrip;  // a strip call whose answer is replaced; 0: none
  MSGOut failResult;
  int32_t failStatus;
  bool damaged;           // a run of 0xFF bytes in the second strip's data
  size_t deliveredLines;  // of the failed page, before its end of page
  size_t stripCalls;      // of the failed page
};

// The page ends with the system error after the lines decoded before the failure; the slot is free
// again and the next page of the job decodes as usual.
TEST_F(JpegDecodeStageTest, FailedPagesEndWithTheSystemError) {
  const FailureCase cases[] = {
      {"decoder_error_on_second_strip", 96, -1, Form::kEntropyData, 2, -4005, -1007, false, 64, 2},
      {"damage_reported_as_a_status", 96, -1, Form::kEntropyData, 2, 0, -1007, false, 64, 2},
      {"damaged_entropy_data", 96, -1, Form::kEntropyData, 0, 0, 0, true, 64, 2},
      {"jpeg_wider_than_the_line", 104, -1, Form::kEntropyData, 0, 0, 0, false, 0, 0},
      {"jpeg_narrower_than_the_line", 88, -1, Form::kEntropyData, 0, 0, 0, false, 0, 0},
      {"stream_header_wider_than_its_information", 104, 96, Form::kWholeFile, 0, 0, 0, false, 0, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewJob();
    SetJob(11, 96, 64);
    DecoderRecorder::failStrip = c.failStrip;
    DecoderRecorder::failResult = c.failResult;
    DecoderRecorder::failStatus = c.failStatus;
    const DevicePage bad = c.damaged ? DamagedDevicePage(11, c.streamWidth, 160, 64, 8)
                                     : MakeDevicePage(11, c.streamWidth, 160, 8);
    const DevicePage good = MakeDevicePage(11, 96, 160, 9);
    std::vector<PipePacket> in = PagePackets(bad, c.form, 3000, c.infoWidth);
    in.push_back(PageStatusPacket(false));
    Append(&in, PagePackets(good, Form::kEntropyData, 3000));
    in.push_back(PageStatusPacket(true));
    const std::vector<OutputPage> pages = SplitPages(Run(in));
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ(250u, pages[0].endOfPage.header.dwStatus);
    EXPECT_EQ(2023u, pages[0].endOfPage.header.dwStatusLong);
    const Bytes lines = pages[0].Lines();
    EXPECT_EQ(c.deliveredLines * 96, lines.size());
    if (c.deliveredLines) {
      const Bytes whole = WholeDecode(c.damaged ? MakeDevicePage(11, 96, 160, 8) : bad);
      EXPECT_TRUE(std::equal(lines.begin(), lines.end(), whole.begin()));
    }
    const std::vector<DecoderCall> calls = DecoderRecorder::StripCalls();
    ASSERT_EQ(c.stripCalls + 3, calls.size());
    if (c.stripCalls) {
      const DecoderCall& failed = calls[c.stripCalls - 1];
      EXPECT_TRUE(failed.result != 0 || failed.status != 0);
    }
    EXPECT_EQ(0u, pages[1].endOfPage.header.dwStatus);
    EXPECT_TRUE(pages[1].Lines() == WholeDecode(good));
    ExpectSlotsReleased();
    EXPECT_EQ(0u, input_->GetFigures().dwCurrentPageCount);
    EXPECT_EQ(2u, output_->GetFigures().dwCurrentPageCount);
  }
  EXPECT_EQ(0, TakenCodecSlots());
}

// Without memory for the page's file the page ends with the system error and nothing is decoded.
TEST_F(JpegDecodeStageTest, PageWithoutMemoryForItsFileFails) {
  SetJob(11, 96, 64);
  const DevicePage page = MakeDevicePage(11, 96, 160, 4);
  std::vector<PipePacket> in = PagePackets(page, Form::kEntropyData, 3000);
  in.push_back(PageStatusPacket(true));
  std::vector<OutputPage> pages;
  {
    ScopedEngineAllocFailure failure(0, MiB);
    pages = SplitPages(Run(in));
    EXPECT_GT(failure.failures(), 0u);
  }
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ(250u, pages[0].endOfPage.header.dwStatus);
  EXPECT_EQ(2023u, pages[0].endOfPage.header.dwStatusLong);
  EXPECT_TRUE(pages[0].images.empty());
  EXPECT_TRUE(DecoderRecorder::calls.empty());
}

// The frame check reads the assembled file's header: every cut of a header either gives no frame
// or the whole SOF, and never reads past the bytes it is given.
TEST(JfifFrameTest, CutHeadersGiveNoFrame) {
  const DevicePage page = MakeDevicePage(8, 136, 90, 1, 1);
  const size_t sof = FindSegment(page.stream, 0xC0);
  ASSERT_NE(std::string::npos, sof);
  for (size_t n = 0; n <= SosEnd(page.stream); ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n + 1]);
    if (n) memcpy(cut.get(), page.stream.data(), n);
    JfifFrame frame{};
    const bool read = ReadJfifFrame(cut.get(), n, &frame);
    EXPECT_EQ(n >= sof + 2 + WordAt(page.stream, sof + 2), read);
    if (read) {
      EXPECT_EQ(136u, frame.width);
      EXPECT_EQ(90u, frame.height);
      EXPECT_EQ(3u, frame.components);
    }
  }
  Bytes noFrame = page.stream;
  noFrame[sof + 1] = 0xC4;  // the SOF taken for a table: the scan comes first
  JfifFrame frame{};
  EXPECT_FALSE(ReadJfifFrame(noFrame.data(), noFrame.size(), &frame));
  Bytes garbage = page.stream;
  garbage[2] = 0x12;  // no marker where a segment must start
  EXPECT_FALSE(ReadJfifFrame(garbage.data(), garbage.size(), &frame));
}

// ---- Other packets, cancel, files ----

// Packets the stage does not interpret go through unchanged, among them an end of page without
// JPEG information, which moves no page count; what was gathered of that page is not decoded, nor
// does it reach the next page.
TEST_F(JpegDecodeStageTest, OtherPacketsPassUnchanged) {
  SetJob(8, 120, 64);
  PipePacket micr = MakePacket(kPacketMicrData, Bytes(kMicrPayloadSize, 0x4D));
  PipePacket statusOnly = MakePacket(kPacketImage);
  statusOnly.header.dwStatus = 159;
  statusOnly.header.dwStatusLong = 2010;
  statusOnly.header.bADFStatus = 1;
  PipePacket unknown = MakePacket(3, Bytes{1, 2, 3, 4, 5, 6, 7});
  unknown.header.dwMessageStatus = 187;
  PipePacket endOfPage = MakePacket(kPacketEndOfPage);
  endOfPage.header.dwMessageStatus = 253;
  endOfPage.header.dwMessageStatusLong = 2033;
  PipePacket pageStatus = PageStatusPacket(false);
  pageStatus.header.bADFStatus = 1;
  const DevicePage orphan = MakeDevicePage(8, 120, 50, 6), page = MakeDevicePage(8, 120, 90, 7);

  std::vector<PipePacket> in = {micr, statusOnly, unknown};
  std::vector<PipePacket> orphanData = PagePackets(orphan, Form::kEntropyData, 2000);
  orphanData.resize(orphanData.size() - 2);  // its data only
  Append(&in, orphanData);
  in.push_back(endOfPage);
  in.push_back(pageStatus);
  Append(&in, PagePackets(page, Form::kEntropyData, 2000));
  in.push_back(PageStatusPacket(true));
  const std::vector<PipePacket> out = Run(in);

  ASSERT_GE(out.size(), 6u);
  const PipePacket* expected[] = {&micr, &statusOnly, &unknown, &endOfPage, &pageStatus};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HeaderBytes(expected[i]->header), HeaderBytes(out[i].header));
    EXPECT_EQ(expected[i]->payload, out[i].payload);
  }
  const std::vector<OutputPage> pages = SplitPages(std::vector<PipePacket>(out.begin() + 5, out.end()));
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ(0u, pages[0].endOfPage.header.dwStatus);
  EXPECT_TRUE(pages[0].Lines() == WholeDecode(page));
  EXPECT_EQ(1u, input_->GetFigures().dwCurrentPageCount);  // the orphan's count stays
  EXPECT_EQ(1u, output_->GetFigures().dwCurrentPageCount);
}

// A cancel seen at a page status drops the image data that follows; the page is not decoded, the
// packets of the IO thread's cancel go through, and the stage ends with the job.
TEST_F(JpegDecodeStageTest, CancelDropsTheImageData) {
  SetJob(11, 96, 64);
  blCancelFlag = 1;
  PipePacket readAbort = MakePacket(kPacketImage);
  readAbort.header.dwStatus = 159;
  readAbort.header.dwStatusLong = 2010;
  std::vector<PipePacket> in = {PageStatusPacket(false)};
  Append(&in, PagePackets(MakeDevicePage(11, 96, 160, 2), Form::kEntropyData, 3000));
  in.push_back(readAbort);
  in.push_back(MakePacket(kPacketEndOfPage));
  in.push_back(PageStatusPacket(true));
  const std::vector<PipePacket> out = Run(in);
  std::vector<uint32_t> types;
  for (const PipePacket& p : out) {
    types.push_back(p.header.dwType);
    EXPECT_EQ(0u, p.header.dwSize);
  }
  EXPECT_EQ((std::vector<uint32_t>{kPacketPageStatus, kPacketEndOfPage, kPacketImage, kPacketEndOfPage,
                                   kPacketPageStatus}),
            types);
  EXPECT_EQ(0u, out[1].header.dwStatus);
  EXPECT_EQ(159u, out[2].header.dwStatus);
  EXPECT_TRUE(DecoderRecorder::calls.empty());
}

// From debug level 3 each page's file and each strip's lines are written to the save folder,
// numbered by page; below it nothing is written.
TEST_F(JpegDecodeStageTest, DebugFilesFromLevelThree) {
  const DevicePage pages[] = {MakeDevicePage(8, 200, 150, 11), MakeDevicePage(8, 200, 60, 12)};
  for (uint32_t level : {2u, 3u}) {
    SCOPED_TRACE(level);
    NewJob();
    ScopedDriverLog log(level);
    SetJob(8, 200, 64);
    std::vector<PipePacket> in;
    for (const DevicePage& page : pages) {
      Append(&in, PagePackets(page, Form::kEntropyData, 5000));
      in.push_back(PageStatusPacket(&page == &pages[1]));
    }
    Run(in);
    const std::string folder = log.Folder().slash();
    for (int n = 1; n <= 2; ++n) {
      const DevicePage& page = pages[n - 1];
      char jpeg[64], raw[64];
      snprintf(jpeg, sizeof jpeg, "JPEGDecode--JPEGFront%03d.jpeg", n);
      snprintf(raw, sizeof raw, "JPEGDecode--RawFront%03d.raw", n);
      ASSERT_EQ(level >= 3, FileExists(folder + jpeg)) << jpeg;
      ASSERT_EQ(level >= 3, FileExists(folder + raw)) << raw;
      if (level < 3) continue;
      const std::string file = ReadFileText(folder + jpeg);
      const JpegDecoded assembled = DecodeWithLibjpeg(Bytes(file.begin(), file.end()));
      const JpegDecoded original = DecodeWithLibjpeg(page.stream);
      ASSERT_TRUE(assembled.ok);
      EXPECT_TRUE(assembled.pixels == original.pixels);
      // The last strip replaced the ones before it.
      const Bytes whole = WholeDecode(page);
      const size_t line = 600, lastStrip = page.height > 64 ? size_t(page.height % 64) : size_t(page.height);
      const std::string strip = ReadFileText(folder + raw);
      EXPECT_TRUE(Bytes(strip.begin(), strip.end()) == Bytes(whole.end() - lastStrip * line, whole.end()));
      struct stat st;
      ASSERT_EQ(0, stat((folder + raw).c_str(), &st));
      EXPECT_EQ(0600u, st.st_mode & 0777);
    }
    if (level >= 3) {
      EXPECT_TRUE(log.Has("JPEGDecThread: Get JPEG information Packet (Type=4)"));
      EXPECT_TRUE(log.Has("JPEGDecThread: Width = 200)"));
      EXPECT_TRUE(log.Has("JPEGDecThread: Height = 150)"));
      EXPECT_TRUE(log.Has("JPEGDecThread: Start decode , lines=64"));
      EXPECT_TRUE(log.Has("JPEGDecThread: Start decode , lines=0"));
      EXPECT_TRUE(log.Has("JPEGDecThread: Write back Packet (Type=1)"));
    }
  }
}

}  // namespace
