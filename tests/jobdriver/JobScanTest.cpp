// Pages through the job API on a simulated scanner with the job's real I/O thread: ZELKStartScan's
// read thread and the callback contract (fixed pages, an early page end, answers 1 and 2, a read
// error, a null callback, an empty page), ZELKStartScan and ZELKStopScan refusing a second reader
// and a self-join, the host-start signal of feature 60 in a duplex job, and a failing job start;
// JPEG pages assembled into JFIF streams (decoded against the simulator's own stream) or passed on,
// and the calls after an error while assembling.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AnnexKTables.h"
#include "DriverLog.h"
#include "JobCallbackRecorder.h"
#include "JobStartFixture.h"
#include "JpegOracle.h"
#include "UsbSimTranscript.h"
#include "jobdriver/APReadThread.h"
#include "jobdriver/IOThread.h"
#include "jobdriver/JobControl.h"
#include "jobdriver/zelkapi.h"

namespace {

// The 36-byte calibration information of a scanner that needs no calibration run.
std::vector<uint8_t> NoCalibration() {
  std::vector<uint8_t> f(36, 0);
  f[5] = 4, f[6] = 2, f[7] = 3, f[8] = 3;
  for (int i = 0; i < 3; ++i) f[14 + 2 * i] = 200;
  return f;
}

// The bytes of the simulator's ramp: byte i of each READ is i mod 256.
std::vector<uint8_t> RampReads(const std::vector<uint32_t>& reads) {
  std::vector<uint8_t> b;
  for (uint32_t n : reads)
    for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// A gray page of `lines` lines of 1000 bytes at 100 dpi from the feeder, one page a job.
SCANPARAMETER_UNION GrayPage(uint32_t lines, uint16_t ctrlMode) {
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.Width = 3000;
  p.PixelNum = p.BytesPerLine = 1000;
  p.LineNum = lines;
  p.Length = lines * 3;
  p.CtrlMode = ctrlMode;
  p.JobPages = 1;
  return p;
}

class JobScanTest : public JobStartTest {
 protected:
  void SetUp() override {
    JobStartTest::SetUp();
    gJobDriverThreadEntries[kJobDriverThreadIO] = IOThread;
  }
  void Open(const SCANPARAMETER_UNION& p) {
    OpenFirst();
    SetHost(p);
    Item("calibration.format", NoCalibration());
    Item("calibration.columns", std::vector<uint8_t>(24, 0xC8));
    usbsim_log_clear(device);
  }
  // Back to no scanner, for a case that opens another.
  void Reset() {
    delete pManager;
    pManager = nullptr;
    usbsim_reset();
    devices.clear();
  }
  void Rule(const std::string& text) {
    ASSERT_EQ(0, usbsim_rule(device, text.c_str())) << text << ": " << usbsim_error();
  }
  // Image READs answer a ramp; the READ of number `endRead` ends the page with `valid` bytes.
  void PageEndsAt(int endRead, uint32_t valid, uint32_t lines) {
    Rule("image 1048576 fill=ramp repeat=10000");
    Rule("READ dt=0 #" + std::to_string(endRead) + ": check 0x8004 info=" + std::to_string(valid) +
         " width=1000 height=" + std::to_string(lines) + " bpl=1000");
  }
  // A JPEG page of 3,000 bytes of the image script's ramp, its end of page in the first READ, read
  // through the exports with block size 0 up to the callback's last call, then ended.
  void ScanRampJpegPage(JobCallbackRecorder* recorder) {
    Item("read.0x8B", std::vector<uint8_t>(132, 1));
    Rule("image 1048576 fill=ramp repeat=10000");
    Rule("READ dt=0 #1: check 0x8004 info=3000 width=64 height=16 bpl=192");
    ASSERT_EQ(0, ZELKStartScan(recorder->context(), &handle, JobCallbackRecorder::Callback, 0));
    ASSERT_TRUE(recorder->WaitForLastCall());
    ZELKStopScan(0, &handle, 0);
  }
  // One page through the exports: start, the callback's last call, the page end.
  int32_t ScanPage(JobCallbackRecorder* recorder, uint32_t block, int32_t* stopped = nullptr) {
    const int32_t started = ZELKStartScan(recorder ? recorder->context() : 0, &handle,
                                          recorder ? JobCallbackRecorder::Callback : nullptr, block);
    if (started == 0 && recorder) {
      EXPECT_TRUE(recorder->WaitForLastCall());
    }
    const int32_t s = ZELKStopScan(0, &handle, 0);
    if (stopped) *stopped = s;
    return started;
  }
};

// Fixed pages (CtrlMode bit 1, raw): blocks of 50,000 bytes, 50 lines each; the fourth carries the
// end of page, and the thread ends.
TEST_F(JobScanTest, FixedPagesInBlocksOfTheHostsSize) {
  Open(GrayPage(200, 2));
  PageEndsAt(3, 26000, 200);
  JobCallbackRecorder recorder;
  ScopedDriverLog log{1};
  int32_t stopped = -1;
  ASSERT_EQ(0, ScanPage(&recorder, 50000, &stopped));
  EXPECT_EQ(0, stopped);
  const std::vector<JobCallbackCall> calls = recorder.Calls();
  ASSERT_EQ(4u, calls.size()) << log.Text();
  for (size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(50000u, calls[k].size);
    EXPECT_EQ(50, calls[k].lines);
    EXPECT_EQ(1000, calls[k].pixels);
    EXPECT_EQ(k == 3, calls[k].Has(kJobEndOfPage));
    EXPECT_EQ(&handle, calls[k].handle);
  }
  EXPECT_EQ(RampReads({87000, 87000, 26000}), recorder.Bytes());
  EXPECT_TRUE(log.Has(" *** AP thread start!"));
  EXPECT_TRUE(log.Has(" *** AP thread end!"));
  EXPECT_EQ(200u, item->ImageInformation.Height);
  EXPECT_EQ(200000u, item->ImageInformation.ImageSize);
  EXPECT_EQ(0, item->blAPJobWorking);
  EXPECT_EQ(0, usbsim_violations(device));
}

// The device ends the page after 120 lines: the third call delivers the rest of the page at once,
// 20,000 image bytes and then padding, 100 lines, with end of page.
TEST_F(JobScanTest, AnEarlyPageEndIsPaddedToThePage) {
  Open(GrayPage(200, 2));
  PageEndsAt(2, 33000, 120);
  JobCallbackRecorder recorder;
  ASSERT_EQ(0, ScanPage(&recorder, 50000));
  const std::vector<JobCallbackCall> calls = recorder.Calls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(50000u, calls[0].size);
  EXPECT_EQ(50000u, calls[1].size);
  EXPECT_EQ(100000u, calls[2].size);
  EXPECT_EQ(100, calls[2].lines);
  EXPECT_TRUE(calls[2].Has(kJobEndOfPage));
  EXPECT_FALSE(calls[1].Has(kJobEndOfPage));
  const std::vector<uint8_t> image = RampReads({87000, 33000});
  const std::vector<uint8_t> all = recorder.Bytes();
  ASSERT_EQ(200000u, all.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), all.begin()));
}

// A block larger than the host buffer (the page) reads only as far as the buffer: one call of the
// whole page with end of page.
TEST_F(JobScanTest, ABlockBeyondTheHostBufferStaysInIt) {
  Open(GrayPage(200, 2));
  PageEndsAt(3, 26000, 200);
  JobCallbackRecorder recorder;
  ASSERT_EQ(0, ScanPage(&recorder, 1000000));
  const std::vector<JobCallbackCall> calls = recorder.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(200000u, calls[0].size);
  EXPECT_EQ(200, calls[0].lines);
  EXPECT_TRUE(calls[0].Has(kJobEndOfPage));
  EXPECT_EQ(RampReads({87000, 87000, 26000}), calls[0].data);
}

// Answer 1 ends the thread after its call; answer 2 cancels on the read thread itself; any other
// nonzero answer ends the thread too. The host still ends the page and the job.
TEST_F(JobScanTest, AnswersThatEndTheThread) {
  const struct {
    int32_t answer;
    bool cancel;
  } cases[] = {{1, false}, {2, true}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Open(GrayPage(200, 2));
    PageEndsAt(3, 26000, 200);
    JobCallbackRecorder recorder;
    recorder.Answers({c.answer});
    ScopedDriverLog log{1};
    ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 50000);
    ASSERT_TRUE(recorder.WaitForLastCall());
    const int32_t stopped = ZELKStopScan(0, &handle, 0);
    EXPECT_TRUE(stopped == 0 || c.cancel) << stopped;
    EXPECT_EQ(1u, recorder.Calls().size());
    EXPECT_TRUE(log.Has(" AP call exit!!"));
    EXPECT_EQ(c.cancel, log.Has("=> DoCancel"));
    EXPECT_EQ(0, item->blAPJobWorking);
    ZELKStopJob(0, &handle);
    Reset();
  }
}

// A multi-feed the job continues through, and a blank page, appear in the list of the call under
// way; the thread goes on to the page's end.
TEST_F(JobScanTest, MessagesDoNotEndThePage) {
  const struct {
    const char* name;
    std::vector<std::string> rules;
    int32_t code;
    size_t call;  // the call whose list holds the message
    size_t calls;
  } cases[] = {
      {"multi-feed continued",
       {"READ dt=0 #1: check 0x8005", "READ dt=0 #3: check 0x8004 info=26000"},
       kJobMultiFeed,
       0,
       4},
      {"blank page", {"READ dt=0 #3: check 0x8021"}, kJobBlankPaper, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(GrayPage(200, 2));
    Rule("image 1048576 fill=ramp repeat=10000");
    for (const std::string& r : c.rules) Rule(r);
    JobCallbackRecorder recorder;
    ASSERT_EQ(0, ScanPage(&recorder, 50000));
    const std::vector<JobCallbackCall> calls = recorder.Calls();
    ASSERT_EQ(c.calls, calls.size());
    for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(k == c.call, calls[k].Has(c.code)) << k;
    EXPECT_TRUE(calls.back().Has(kJobEndOfPage));
    ZELKStopJob(0, &handle);
    Reset();
  }
}

// A READ that fails in mid-page: one data call with the block as far as it was read, zeros after
// it, and the error first in the list; no further call.
TEST_F(JobScanTest, AReadErrorEndsThePageForTheHost) {
  Open(GrayPage(200, 2));
  PageEndsAt(3, 26000, 200);
  Rule("READ dt=0 #2: fail data EIO");
  JobCallbackRecorder recorder;
  ASSERT_EQ(0, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 100000));
  ASSERT_TRUE(recorder.WaitForLastCall());
  ZELKStopScan(0, &handle, 0);
  ZELKStopJob(0, &handle);
  const std::vector<JobCallbackCall> calls = recorder.Calls();
  ASSERT_EQ(1u, calls.size());
  ASSERT_FALSE(calls[0].codes.empty());
  EXPECT_EQ(kJobSystemError, calls[0].codes[0]);
  ASSERT_EQ(100000u, calls[0].data.size());
  std::vector<uint8_t> expected = RampReads({87000});
  expected.resize(100000, 0);
  EXPECT_EQ(expected, calls[0].data);
}

// A null callback reads nothing; the page still ends through ZELKStopScan.
TEST_F(JobScanTest, ANullCallbackReadsNothing) {
  Open(GrayPage(200, 2));
  PageEndsAt(3, 26000, 200);
  ScopedDriverLog log{1};
  ASSERT_EQ(0, ZELKStartScan(1, &handle, nullptr, 50000));
  EXPECT_EQ(0, ZELKStopScan(0, &handle, 0));
  EXPECT_TRUE(log.Has(" *** CallBackFunc is NULL!"));
  EXPECT_TRUE(log.Has(" *** AP thread end!"));
  EXPECT_FALSE(log.Has(" *** CallBack --> dwReceivedSize"));
  EXPECT_EQ(0, item->blAPJobWorking);
}

int32_t gStopInCallback = 1;

// A second ZELKStartScan while the page's read thread is not joined, and ZELKStopScan(..., 0) from
// the callback (a join of the thread with itself), are refused with -2001 and change nothing.
TEST_F(JobScanTest, OneReaderPerPageAndNoSelfJoin) {
  Open(GrayPage(200, 2));
  PageEndsAt(3, 26000, 200);
  JobCallbackRecorder recorder;
  gStopInCallback = 1;
  recorder.During(
      0, [](JobCallbackRecorder* r, uint32_t* h) { gStopInCallback = ZELKStopScan(r->context(), h, 0); });
  ScopedDriverLog log{1};
  ASSERT_EQ(0, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 50000));
  const ZELK_THREAD reader = item->threadAPRead;
  EXPECT_EQ(kJobScannerBusy,
            ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 50000));
  EXPECT_EQ(reader, item->threadAPRead);
  EXPECT_EQ(1u, item->dwScanningPage);
  ASSERT_TRUE(recorder.WaitForLastCall());
  EXPECT_EQ(0, ZELKStopScan(0, &handle, 0));
  EXPECT_EQ(kJobScannerBusy, gStopInCallback);
  EXPECT_EQ(4u, recorder.Calls().size());
  EXPECT_EQ(1, log.Count("Create AP read thread"));
}

// An empty feeder at the job start: -2015, the job ended again and the page counters 0.
TEST_F(JobScanTest, AFailingJobStartEndsTheJob) {
  Open(GrayPage(200, 2));
  usbsim_set_value(device, "paper", 0);
  JobCallbackRecorder recorder;
  ScopedDriverLog log{1};
  EXPECT_EQ(kJobNoPaper, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 50000));
  EXPECT_TRUE(log.Has("=>EndJob()"));
  EXPECT_EQ(0u, item->dwScanningPage);
  EXPECT_EQ(0u, item->dwEndedPages);
  EXPECT_EQ(0, item->blAPJobWorking);
  EXPECT_FALSE(IsValidZelkThread(&item->threadAPRead));
  EXPECT_TRUE(recorder.Calls().empty());
}

// With feature 60 and CtrlMode bit 0, once the I/O thread waits for each start: in a duplex job the
// start of an even page (a sheet's rear side) does not signal it, the next odd page does; a simplex
// job signals every page after the first. Without the bit nothing is signalled.
TEST_F(JobScanTest, HostStartSignalsOfFeature60) {
  OpenFirst();
  UseModel({60});
  const struct {
    const char* name;
    uint16_t method, ctrl;
    std::vector<uint32_t> pending;  // after the starts of pages 2, 3, 4
  } cases[] = {
      {"duplex", 4, 1, {0, 1, 1}},
      {"simplex", 1, 1, {1, 2, 3}},
      {"without the bit", 4, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCANPARAMETER_UNION p = SmallFeederPage();
    p.ScanMethod = c.method;
    p.CtrlMode = c.ctrl;
    SetHost(p);
    item->dwPendingStartScan = 0;
    item->blIOWaitStartScan = 1;
    item->dwScanningPage = 1;
    for (size_t k = 0; k < c.pending.size(); ++k) {
      // A job under way (no pipes: the null callback's thread reads nothing).
      item->blAPJobWorking = 1;
      ASSERT_EQ(0, ZELKStartScan(0, &handle, nullptr, 0));
      item->blAPJobWorking = 0;
      ASSERT_EQ(0, ZELKStopScan(0, &handle, 0));
      EXPECT_EQ(c.pending[k], item->dwPendingStartScan) << "page " << k + 2;
    }
  }
  item->dwScanningPage = 0;
  item->dwPendingStartScan = 0;
}

// One colour JPEG page (format 3) of `pixels` x `lines` at 100 dpi.
SCANPARAMETER_UNION SmallJpegPage(uint32_t pixels = 64, uint32_t lines = 16) {
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.ScanMode = 0x3000004;
  p.BitsPerPixel = 24;
  p.PixelNum = pixels;
  p.BytesPerLine = 3 * pixels;
  p.LineNum = lines;
  p.Width = 3 * pixels;  // 1/300 inch
  p.Length = 3 * lines;
  p.JobPages = 1;
  return p;
}

// A colour JPEG page (format 3): assembled in the driver, exactly one data call with the whole JFIF
// stream (start and end markers, the page's size in ImageInformation), lines and pixels of the
// page's image information, end of page in the list. A device that sends complete JPEG files
// (INQUIRY byte 96, bits 0-1 = 1) has its bytes passed on unchanged.
TEST_F(JobScanTest, JpegPagesAssembledOrPassedOn) {
  for (const bool files : {false, true}) {
    SCOPED_TRACE(files ? "complete files" : "assembled");
    SCANPARAMETER_UNION p = SmallJpegPage();
    Open(p);
    if (files) item->pScanner->InquiryData.bData[96] = (item->pScanner->InquiryData.bData[96] & ~3) | 1;
    JobCallbackRecorder recorder;
    ScopedDriverLog log{1};
    ScanRampJpegPage(&recorder);
    const std::vector<JobCallbackCall> calls = recorder.Calls();
    // Complete files are passed on as the bytes arrive: the page may come in several calls,
    // depending on whether its end was in the pipe yet; an assembled page is always one call.
    if (!files) {
      ASSERT_EQ(1u, calls.size()) << log.Text();
    }
    ASSERT_FALSE(calls.empty());
    const JobCallbackCall& c = calls.back();
    if (!c.Has(kJobEndOfPage)) ADD_FAILURE() << log.Text();
    EXPECT_TRUE(c.Has(kJobEndOfPage));
    EXPECT_EQ(16, c.lines);
    EXPECT_EQ(64, c.pixels);
    if (files) {
      std::vector<uint8_t> bytes;
      for (const JobCallbackCall& call : calls) {
        EXPECT_FALSE(call.Has(kJobEndOfPage) && &call != &c);
        bytes.insert(bytes.end(), call.data.begin(), call.data.end());
      }
      EXPECT_EQ(RampReads({3000}), bytes);
    } else {
      ASSERT_GT(c.data.size(), 3000u);
      EXPECT_EQ(0xFF, c.data[0]);
      EXPECT_EQ(0xD8, c.data[1]);
      EXPECT_EQ(0xFF, c.data[c.data.size() - 2]);
      EXPECT_EQ(0xD9, c.data[c.data.size() - 1]);
      EXPECT_EQ(c.size, item->ImageInformation.ImageSize);
    }
    ZELKStopJob(0, &handle);
    Reset();
  }
}

// An error status while a JFIF stream is being assembled: one status-only call (null, 0, 0, 0) with
// the error in the list, and no data call.
TEST_F(JobScanTest, AnErrorWhileAssemblingGivesAStatusOnlyCall) {
  SCANPARAMETER_UNION p = SmallJpegPage();
  Open(p);
  Item("read.0x8B", std::vector<uint8_t>(132, 1));
  Rule("image 1048576 fill=ramp repeat=10000");
  Rule("READ dt=0 #1: fail data EIO");
  JobCallbackRecorder recorder;
  ASSERT_EQ(0, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 0));
  ASSERT_TRUE(recorder.WaitForLastCall());
  ZELKStopScan(0, &handle, 0);
  const std::vector<JobCallbackCall> calls = recorder.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_TRUE(calls[0].nullData);
  EXPECT_EQ(0u, calls[0].size);
  EXPECT_EQ(0, calls[0].lines);
  EXPECT_EQ(0, calls[0].pixels);
  ASSERT_FALSE(calls[0].codes.empty());
  EXPECT_EQ(kJobSystemError, calls[0].codes[0]);
}

// A colour JPEG job at 16 bits per pixel, which the check lets through on a device with F bit 16
// (INQUIRY byte 51 bit 0), but which the JFIF assembler cannot complete (-1): one error call with
// null data and -1 in size, lines and pixels, the list holding only -2005; the read thread ends
// after it without a data call, and the stream's memory is given back.
TEST_F(JobScanTest, AJfifAssemblyErrorGivesOneErrorCall) {
  SCANPARAMETER_UNION p = SmallJpegPage();
  p.BitsPerPixel = 16;
  Open(p);
  item->pScanner->InquiryData.bData[93] |= 0x08;  // JPEG
  item->pScanner->InquiryData.bData[51] &= ~0x01;
  EXPECT_EQ(kJobParameterError, ZELKSetParameter(0, &handle, &p));
  item->pScanner->InquiryData.bData[51] |= 0x01;  // colour JPEG at other depths than 24
  ASSERT_EQ(0, ZELKSetParameter(0, &handle, &p));
  JobCallbackRecorder recorder;
  ScopedDriverLog log{1};
  ScanRampJpegPage(&recorder);
  const std::vector<JobCallbackCall> calls = recorder.Calls();
  ASSERT_EQ(1u, calls.size()) << log.Text();
  EXPECT_TRUE(calls[0].nullData);
  EXPECT_EQ(0xFFFFFFFFu, calls[0].size);
  EXPECT_EQ(-1, calls[0].lines);
  EXPECT_EQ(-1, calls[0].pixels);
  EXPECT_EQ(std::vector<int32_t>{kJobParameterError}, calls[0].codes);
  EXPECT_TRUE(log.Has(" ****** ZELKJFIFRet has error = -1"));
  EXPECT_TRUE(log.Has(" *** CallBack --> dwReceivedSize=-1, lReceivedLines=-1, lReceivedPixels=-1"));
  EXPECT_TRUE(log.Has(" *** AP thread end!"));
  EXPECT_EQ(nullptr, item->JfifWriter.pAllocation);
  EXPECT_EQ(0, item->blAPJobWorking);
  ZELKStopJob(0, &handle);
}

// A colour JPEG page of the simulated feeder (a libjpeg-turbo stream of the paper's picture),
// assembled in the driver: one data call with the whole JFIF stream, lines and pixels of the
// page's image information, end of page in the list; the stream decodes to the same pixels as the
// simulator's own stream of that page.
TEST_F(JobScanTest, AnAssembledJpegPageDecodesAsTheDevicesStream) {
  SCANPARAMETER_UNION p = SmallJpegPage(100, 70);
  Open(p);
  usbsim_set_value(device, "feeder.chart", 1);
  usbsim_set_value(device, "feeder.jpeg", 3);
  usbsim_set_value(device, "feeder.pages", 1);
  std::vector<uint8_t> tables = {0, 0, 1, 132};  // the JPEG table block the I/O thread reads
  const std::vector<uint8_t> annexK = AnnexKTables();
  tables.insert(tables.end(), annexK.begin(), annexK.end());
  Item("read.0x8B", tables);
  JobCallbackRecorder recorder;
  ScopedDriverLog log{1};
  ASSERT_EQ(0, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 0));
  ASSERT_TRUE(recorder.WaitForLastCall());
  EXPECT_EQ(0, ZELKStopScan(0, &handle, 0));
  const std::vector<JobCallbackCall> calls = recorder.Calls();
  ASSERT_EQ(1u, calls.size()) << log.Text();
  const JobCallbackCall& c = calls[0];
  EXPECT_TRUE(c.Has(kJobEndOfPage)) << log.Text();
  EXPECT_EQ(static_cast<int32_t>(item->ImageInformation.Height), c.lines);
  EXPECT_EQ(static_cast<int32_t>(item->ImageInformation.Width), c.pixels);
  EXPECT_EQ(c.size, item->ImageInformation.ImageSize);
  ASSERT_GT(c.data.size(), 4u);
  EXPECT_EQ("ff d8", HexText(c.data.data(), 2));
  EXPECT_EQ("ff d9", HexText(c.data.data() + c.data.size() - 2, 2));
  std::vector<uint8_t> stream(static_cast<size_t>(usbsim_get_bytes(device, "page.1.front", nullptr, 0)));
  ASSERT_FALSE(stream.empty());
  usbsim_get_bytes(device, "page.1.front", stream.data(), static_cast<int>(stream.size()));
  const JpegDecoded truth = DecodeWithLibjpeg(stream);
  const JpegDecoded page = DecodeWithLibjpeg(c.data);
  ASSERT_TRUE(truth.ok);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(0, page.warnings);
  EXPECT_EQ(3, page.components);
  EXPECT_EQ(truth.width, page.width);
  EXPECT_EQ(truth.height, page.height);
  EXPECT_EQ(truth.width, c.pixels);
  EXPECT_EQ(truth.height, c.lines);
  EXPECT_TRUE(truth.pixels == page.pixels);
  // The chart's squares: the page has content for the comparison to see.
  EXPECT_GT(std::set<uint8_t>(truth.pixels.begin(), truth.pixels.end()).size(), 16u);
  ZELKStopJob(0, &handle);
}

// The error codes of the JFIF assembler as statuses.
TEST(APReadThread, JfifAssemblerErrors) {
  const struct {
    int code;
    int32_t status;
  } cases[] = {{-1, -2005}, {-2, -2999}, {-3, -2005}, {-4, -2999}, {-5, -2006},
               {-6, -2006}, {-7, -2999}, {-8, -2005}, {1, 0},      {-9, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.status, AnalyzeZELKJFIFWriterErr(c.code)) << c.code;
}

// The read-back of a sent image: with a callback the job start sends the block and the image (no
// MEDIA CHECK), then RESERVE UNIT(3), the READs and RELEASE UNIT(3); the callback gets the
// simulator's processed image (each byte b as 255 - b). Without a callback only RESERVE and
// RELEASE UNIT(3) and READ 0x43, whose values ZELKRequestImageInfo then reports. ZELKStopRead
// clears both flags.
TEST_F(JobScanTest, ReadBackOfASentImage) {
  const uint32_t width = 100, height = 30, size = width * 3 * height;
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  std::vector<uint8_t> processed(size);
  for (size_t i = 0; i < size; ++i) processed[i] = static_cast<uint8_t>(255 - image[i]);
  for (const bool withCallback : {true, false}) {
    SCOPED_TRACE(withCallback ? "callback" : "no callback");
    SCANPARAMETER_UNION p = SmallFeederPage();
    p.ScanMode = 4;
    p.BitsPerPixel = 24;
    p.PixelNum = width;
    p.BytesPerLine = width * 3;
    p.LineNum = height;
    p.Width = width * 3;
    p.Length = height * 3;
    p.CtrlMode = 2;
    p.JobPages = 1;
    Open(p);
    SENDIMAGEINFORMATION_UNION info{};
    info.Version = 200;
    info.Size = sizeof info;
    info.ImageMode = 4;
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.BitsPerPixel = 24;
    ASSERT_EQ(0, ZELKStartJob(0, &handle));
    ASSERT_EQ(0, ZELKStartSend(0, &handle));
    ASSERT_EQ(0, ZELKSendImageInfo(0, &handle, &info));
    ASSERT_EQ(0, ZELKSendImageData(0, &handle, image.data(), size));
    ASSERT_EQ(0, ZELKStopSend(0, &handle));
    usbsim_log_clear(device);
    JobCallbackRecorder recorder;
    ASSERT_EQ(0, ZELKStartRead(recorder.context(), &handle,
                               withCallback ? JobCallbackRecorder::Callback : nullptr, 0));
    EXPECT_EQ(1, item->blReadSentImage);
    EXPECT_EQ(withCallback ? 0 : 1, item->blReadWithoutCallback);
    if (withCallback) {
      ASSERT_TRUE(recorder.WaitForLastCall());
    }
    ZELKStopRead(0, &handle);
    EXPECT_EQ(0, item->blReadSentImage + item->blReadWithoutCallback);
    std::vector<std::string> commands;
    for (const std::string& b : Blocks()) {
      const std::string op = b.substr(0, 2), dt = b.substr(12, 2), unit = b.substr(33, 2);
      if (op == "aa" && (dt == "9a" || dt == "00")) commands.push_back("SEND " + dt);
      if (op == "e8") commands.push_back("MEDIA");
      if (op == "e6" && unit == "03") commands.push_back("RESERVE 3");
      if (op == "e7" && unit == "03") commands.push_back("RELEASE 3");
      if (op == "a8" && dt == "43") commands.push_back("READ 43");
    }
    if (withCallback) {
      EXPECT_EQ((std::vector<std::string>{"SEND 9a", "SEND 00", "RESERVE 3", "RELEASE 3"}), commands);
      EXPECT_EQ(processed, recorder.Bytes());
      const std::vector<JobCallbackCall> calls = recorder.Calls();
      ASSERT_FALSE(calls.empty());
      EXPECT_TRUE(calls.back().Has(kJobEndOfPage));
    } else {
      EXPECT_EQ((std::vector<std::string>{"SEND 9a", "SEND 00", "RESERVE 3", "RELEASE 3", "READ 43"}),
                commands);
      EXPECT_TRUE(recorder.Calls().empty());
      void* out = nullptr;
      ASSERT_EQ(0, ZELKRequestImageInfo(0, &handle, &out));
      const auto* result = static_cast<const IMAGEINFORMATION_UNION*>(out);
      EXPECT_EQ(width, result->Width);
      EXPECT_EQ(height, result->Height);
      EXPECT_EQ(size, result->ImageSize);
      EXPECT_EQ(4u, result->ScanMode);
    }
    EXPECT_EQ(0, usbsim_violations(device));
    ZELKStopJob(0, &handle);
    Reset();
  }
}

// While a three-page job scans, another host thread loops over the general operation (tag 22),
// ultrasonic data and the NVM block on the same handle: every page arrives byte-exact and the
// transcript holds whole exchanges only.
TEST_F(JobScanTest, ServicesDuringAScan) {
  SCANPARAMETER_UNION p = GrayPage(200, 2);
  p.JobPages = 3;
  OpenFirst(JobNvmBuilder(2).distinct().bytes);
  SetHost(p);
  Item("calibration.format", NoCalibration());
  Item("calibration.columns", std::vector<uint8_t>(24, 0xC8));
  item->pScanner->InquiryData.bData[96] |= 0x40;
  item->pScanner->InquiryData.bData[89] |= 0x02 | 0x04 | 0x08 | 0x10;
  Item("read.0x9D", {0, 0, 0, 0, 0xAB, 0xCD, 0});
  std::vector<uint8_t> sonic(40);
  for (size_t i = 0; i < sonic.size(); ++i) sonic[i] = static_cast<uint8_t>(7 * i);
  Item("read.0x9C", sonic);
  Rule("image 1048576 fill=ramp repeat=10000");
  for (int page = 1; page <= 3; ++page)
    Rule("READ dt=0 #" + std::to_string(3 * page) +
         ": check 0x8004 info=26000 width=1000 height=200 bpl=1000");
  usbsim_log_clear(device);
  std::atomic<bool> scanning{true};
  std::atomic<int> wrong{0}, rounds{0};
  std::thread services([&] {
    std::vector<uint8_t> expected = sonic;
    expected[0] = 0x12;
    expected[1] = 0x34;
    while (scanning.load()) {
      uint16_t v = 0;
      if (ZELKGeneralOperation(0, &handle, 1, 22, 3, 1, &v) != 0 || v != 0xABCD) ++wrong;
      std::vector<uint8_t> buf(sonic.size(), 0xCC);
      if (ZELKReadUltraSonicRawData(0, &handle, buf.data(), static_cast<uint32_t>(buf.size())) != 0 ||
          buf != expected)
        ++wrong;
      uintptr_t out = 0;
      if (ZELKReadNVMData(0, &handle, &out, 0) != 0 || out == 0) ++wrong;
      ++rounds;
    }
  });
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    JobCallbackRecorder recorder;
    ASSERT_EQ(0, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 50000));
    ASSERT_TRUE(recorder.WaitForLastCall());
    EXPECT_EQ(0, ZELKStopScan(0, &handle, 0));
    EXPECT_EQ(RampReads({87000, 87000, 26000}), recorder.Bytes());
  }
  scanning = false;
  services.join();
  EXPECT_EQ(0, item->blAPJobWorking);
  EXPECT_GT(rounds.load(), 0);
  EXPECT_EQ(0, wrong.load()) << rounds.load() << " rounds";
  EXPECT_EQ(0, usbsim_violations(device));
  for (const SimRecord& r : SimExchanges(device)) EXPECT_EQ(3u, r.status.size());
}

}  // namespace
