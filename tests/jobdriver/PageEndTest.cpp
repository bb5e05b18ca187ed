// StartPage and EndPage on hand-built packet streams: the read state and raw dump names of each
// page, and the page's end by its packets: paper, duplex alternation, forwarded multi-feed, the
// job's page count, continuous jobs, cancelled pages and MICR records.
#include <gtest/gtest.h>

#include <cstdio>

#include "DriverLog.h"
#include "JobReadFixture.h"
#include "core/dbg.h"
#include "jobdriver/JobPage.h"
#include "jobdriver/zelkobj.h"

namespace {

void MakeFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("old", f);
  fclose(f);
}

TEST(JobStartPageTest, ResetsTheReadStateOfEachPage) {
  JobReadItem job;
  CScannerManagerScannerItem* item = job.item;
  item->dwReadStage = 5;
  item->dwReadRemainSize = item->dwReadBlockSize = item->dwRearPendingSize = 77;
  item->blReadPageEnded = item->blReadMessagePending = item->blReadPipeFailed = item->blReadForward = 1;
  item->dwReadMessageCode = kJobSkew;
  item->bLastADFStatus = 3;
  item->blStopScanForwardDuplexCode = item->blCancelFlag = 1;
  item->pReadScanPipe = item->pReadScanPipeRear = nullptr;
  EXPECT_EQ(1, StartPage(item));
  EXPECT_EQ(0u, item->dwReadStage);
  EXPECT_EQ(0u, item->dwReadRemainSize + item->dwReadBlockSize + item->dwRearPendingSize);
  EXPECT_EQ(
      0, item->blReadPageEnded + item->blReadMessagePending + item->blReadPipeFailed + item->blReadForward);
  EXPECT_EQ(0, item->dwReadMessageCode);
  EXPECT_EQ(3, item->bReadADFStatus);
  EXPECT_EQ(2u, item->dwPrevPacketType);
  EXPECT_EQ(job.front.get(), item->pReadScanPipe);
  EXPECT_EQ(job.rear.get(), item->pReadScanPipeRear);
  EXPECT_EQ(0, item->blStopScanForwardDuplexCode + item->blCancelFlag);

  // A rear page served from memory keeps the forward and reads the rear pipe from stage 4.
  item->blScanFromMemory = 1;
  item->blReadForward = 1;
  item->dwRearPendingSize = 40;
  item->blReadPageEnded = 1;
  StartPage(item);
  EXPECT_EQ(4u, item->dwReadStage);
  EXPECT_EQ(1, item->blReadForward);
  EXPECT_EQ(40u, item->dwRearPendingSize);
  EXPECT_EQ(0, item->blReadPageEnded);

  // A continuous job's read state is the job's.
  item->blScanFromMemory = 0;
  item->blContinuousScan = 1;
  item->dwReadStage = 2;
  StartPage(item);
  EXPECT_EQ(2u, item->dwReadStage);
}

TEST(JobStartPageTest, RawDumpNamesFromTheSafeSerial) {
  struct Case {
    uint32_t mode;
    bool twoSided;
    const char* extension;
  };
  for (const Case& c : {Case{2, false, "raw"}, Case{0x3000004, true, "jpg"}, Case{0x6000002, false, "jpg"},
                        Case{0x7000000, true, "raw"}}) {
    SCOPED_TRACE(c.mode);
    ScopedDriverLog log(3);
    JobReadItem job;
    snprintf(job.item->DeviceInformation.SerialNumber, sizeof job.item->DeviceInformation.SerialNumber,
             "../S N/7");
    job.Host().ScanMode = c.mode;
    job.item->blTransferDuplexTwoSide = c.twoSided;
    job.item->dwScanningPage = 4;
    char safe[64];
    SafeDumpNameText("../S N/7", safe, sizeof safe);
    MakeFile(log.Folder().file(std::string(safe) + "-APRawFront005." + c.extension));
    MakeFile(log.Folder().file(std::string(safe) + "-APRawRear005." + c.extension));
    StartPage(job.item);
    EXPECT_EQ(std::string(safe) + "-APRawFront005." + c.extension, job.item->szAPRawFileNameFront);
    EXPECT_EQ(std::string(safe) + "-APRawRear005." + c.extension, job.item->szAPRawFileNameRear);
    EXPECT_EQ(std::string::npos, std::string(job.item->szAPRawFileNameFront).find('/'));
    EXPECT_FALSE(FileExists(log.Folder().file(job.item->szAPRawFileNameFront)));
    EXPECT_EQ(!c.twoSided, FileExists(log.Folder().file(job.item->szAPRawFileNameRear)));
  }
}

// Below level 3 no names are formed and nothing is deleted.
TEST(JobStartPageTest, NoDumpNamesBelowLevelThree) {
  ScopedDriverLog log(2);
  JobReadItem job;
  StartPage(job.item);
  EXPECT_EQ('\0', job.item->szAPRawFileNameFront[0]);
}

// What an EndPage did.
struct EndState {
  int32_t result;
  uint8_t working, threadScanning, fromMemory;
  int32_t status, message;
};

EndState End(JobReadItem& job) {
  EndState s;
  s.result = EndPage(job.item);
  s.working = job.item->blAPJobWorking;
  s.threadScanning = job.item->blThreadScanning;
  s.fromMemory = job.item->blScanFromMemory;
  s.status = job.item->lStatusLong;
  s.message = job.item->lMessageStatusLong;
  return s;
}

// Simplex pages: by the page result's paper status and status fields, and the packets before it.
TEST(JobEndPageTest, SimplexPageResults) {
  struct Case {
    const char* name;
    uint8_t adf;
    bool endFlag;
    int32_t imageStatus, resultStatus, resultMessage;
    EndState expected;
    uint8_t hasMessage;
  };
  const std::vector<Case> cases = {
      {"paper follows", 1, false, 0, 0, 0, {1, 1, 1, 0, 0, 0}, 0},
      {"no paper", 0, false, 0, 0, 0, {1, 0, 1, 0, 0, 0}, 0},
      {"job ended by the thread", 0, true, 0, 0, 0, {1, 0, 0, 0, 0, 0}, 0},
      {"error in the page result", 1, true, 0, kJobPaperJam, 0, {0, 0, 0, 0, kJobPaperJam, 0}, 0},
      {"error in an image packet", 1, false, kJobCoverOpen, 0, 0, {0, 0, 1, 0, kJobCoverOpen, 0}, 0},
      {"multi-feed message", 1, false, 0, 0, kJobMultiFeed, {1, 1, 1, 0, 0, kJobMultiFeed}, 1},
      {"skew message", 1, false, 0, 0, kJobSkew, {1, 1, 1, 0, 0, kJobSkew}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobReadItem job;
    job.Front().Image(CountingBytes(10)).EndOfPage(c.adf);
    if (c.imageStatus) job.Front().Status(c.imageStatus, false);
    job.Front().PageResult(c.endFlag, c.adf, c.resultStatus, c.resultMessage);
    StartPage(job.item);
    job.item->dwReadRemainSize = 4;  // the host left part of a packet: withdrawn from the pipe
    job.front->Read(sizeof(JobPacketHeader) + 6, nullptr);
    const EndState s = End(job);
    EXPECT_EQ(c.expected.result, s.result);
    EXPECT_EQ(c.expected.working, s.working);
    EXPECT_EQ(c.expected.threadScanning, s.threadScanning);
    EXPECT_EQ(0, s.fromMemory);
    EXPECT_EQ(c.expected.status, s.status);
    EXPECT_EQ(c.expected.message, s.message);
    EXPECT_EQ(c.hasMessage, job.item->blStopScanHasMessage);
    EXPECT_EQ(1u, job.item->dwEndedPages);
    EXPECT_EQ(0, job.front->GetFigures().i64DataSize) << "the page is read out";
    EXPECT_EQ(0u, job.front->GetFigures().dwCurrentPageCount);
    EXPECT_EQ(1u, job.item->dwAPEndingPage);
  }
}

// A duplex front page sends the job on to its rear page, whose end restores the paper status.
TEST(JobEndPageTest, DuplexFrontThenRear) {
  JobReadItem job;
  job.Duplex();
  job.Front().Image(CountingBytes(10)).EndOfPage().PageResult(false, 1);
  job.Rear().Bytes(CountingBytes(10));
  StartPage(job.item);
  EndState s = End(job);
  EXPECT_EQ(1, s.result);
  EXPECT_EQ(1, s.fromMemory);
  EXPECT_EQ(1, job.item->bDuplexNextADFStatus);
  EXPECT_EQ(1, s.working);
  EXPECT_EQ(10u, job.item->dwRearPendingSize) << "the rear bytes of the packets EndPage read";

  job.item->bLastADFStatus = 0;
  StartPage(job.item);
  job.item->dwReadRemainSize = 10;  // as the rear page's first read would set it; withdrawn
  job.item->pReadScanPipe = job.rear.get();
  s = End(job);
  EXPECT_EQ(1, s.result);
  EXPECT_EQ(0, s.fromMemory);
  EXPECT_EQ(1, job.item->bLastADFStatus);
  EXPECT_EQ(1, s.working);
  EXPECT_EQ(0, job.rear->GetFigures().i64DataSize);
  EXPECT_EQ(2u, job.item->dwEndedPages);
}

// A front multi-feed: style 1 hands an error to the rear page, whose end fails with it; style 2
// raises a message on both pages; style 0 ends a front error at once.
TEST(JobEndPageTest, DuplexMultiFeedForwarding) {
  struct Case {
    uint32_t style;
    bool asStatus;
    int32_t frontResult;
    uint8_t frontWorking, fromMemory, frontHasMessage;
    int32_t rearResult;
    int32_t rearStatus, rearMessage;
  };
  const std::vector<Case> cases = {
      {1, true, 1, 1, 1, 0, 0, kJobMultiFeed, 0},
      {0, true, 0, 0, 0, 0, 0, 0, 0},
      {2, false, 1, 1, 1, 1, 1, 0, kJobMultiFeed},
      {1, false, 1, 1, 1, 0, 1, 0, kJobMultiFeed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "style " << c.style << (c.asStatus ? " status" : " message"));
    JobReadItem job;
    job.Duplex();
    job.model->multiFeedStyle = c.style;
    job.Front().EndOfPage().PageResult(false, 1, c.asStatus ? kJobMultiFeed : 0,
                                       c.asStatus ? 0 : kJobMultiFeed);
    StartPage(job.item);
    EndState s = End(job);
    EXPECT_EQ(c.frontResult, s.result);
    EXPECT_EQ(c.frontWorking, s.working);
    EXPECT_EQ(c.fromMemory, s.fromMemory);
    EXPECT_EQ(c.frontHasMessage, job.item->blStopScanHasMessage);
    if (!c.fromMemory) continue;
    EXPECT_EQ(0, s.status) << "the front page ends without an error";
    job.item->lMessageStatusLong = 0;
    StartPage(job.item);
    s = End(job);
    EXPECT_EQ(c.rearResult, s.result);
    EXPECT_EQ(c.rearStatus, s.status);
    EXPECT_EQ(c.rearMessage, s.message);
    EXPECT_EQ(c.rearStatus ? 0 : 1, s.working);
    if (c.rearMessage) {
      EXPECT_EQ(1, job.item->blStopScanHasMessage);
    }
  }
}

TEST(JobEndPageTest, JobPagesEndTheJob) {
  JobReadItem job;
  job.Host().JobPages = 3;
  for (uint32_t page = 1; page <= 3; ++page) {
    job.item->dwScanningPage = page;
    job.Front().EndOfPage().PageResult(false, 1);
    StartPage(job.item);
    EXPECT_EQ(1, EndPage(job.item));
    EXPECT_EQ(page < 3 ? 1 : 0, job.item->blAPJobWorking) << page;
  }
}

// A continuous job's page end reads nothing and counts nothing.
TEST(JobEndPageTest, ContinuousJobReadsNoPacket) {
  for (uint8_t adf : {1, 0}) {
    JobReadItem job;
    job.item->blContinuousScan = 1;
    job.item->bLastADFStatus = adf;
    job.Front().PageResult(true, 0);
    EXPECT_EQ(1, EndPage(job.item));
    EXPECT_EQ(adf, job.item->blAPJobWorking);
    EXPECT_EQ(0u, job.item->dwEndedPages);
    EXPECT_EQ(static_cast<int64_t>(sizeof(JobPacketHeader)), job.front->GetFigures().i64DataSize);
  }
}

// The job's threads ended the job before the host ended the page: the job ends.
TEST(JobEndPageTest, PageAfterTheThreadsEndedEndsTheJob) {
  JobReadItem job;
  job.item->blThreadScanning = 0;
  job.Front().PageResult(true, 1);
  EXPECT_EQ(1, EndPage(job.item));
  EXPECT_EQ(0, job.item->blAPJobWorking);
  EXPECT_EQ(static_cast<int64_t>(sizeof(JobPacketHeader)), job.front->GetFigures().i64DataSize)
      << "nothing read";
}

// A cancelled page is read out up to the page result that ends the job, on every pipe that could
// hold its writer. Duplex mode 7's rear pipe holds bare bytes as the other modes' do.
TEST(JobEndPageTest, CancelledPagesAreDrained) {
  enum Kind { kSimplex, kDuplexBare, kDuplexEof, kRearBare, kRearEof, kDuplexMode7, kRearMode7 };
  for (Kind kind : {kSimplex, kDuplexBare, kDuplexEof, kRearBare, kRearEof, kDuplexMode7, kRearMode7}) {
    SCOPED_TRACE(kind);
    JobReadItem job;
    if (kind != kSimplex) job.Duplex();
    const bool eof = kind == kDuplexEof || kind == kRearEof;
    job.item->blEOFDuplexMode = eof;
    job.item->blDuplexMode7 = kind == kDuplexMode7 || kind == kRearMode7;
    job.Front().Image(CountingBytes(8)).EndOfPage().PageResult(false, 1);
    job.Front().Status(kJobReadAbort, true).EndOfPage().PageResult(true, 1);
    if (eof) {
      job.Rear().Image(CountingBytes(8)).EndOfPage().PageResult(false, 1);
      job.Rear().Image(CountingBytes(8)).EndOfPage().PageResult(true, 1);
    } else if (kind != kSimplex) {
      job.Rear().Bytes(CountingBytes(8));
    }
    StartPage(job.item);
    if (kind == kRearBare || kind == kRearEof || kind == kRearMode7) {
      job.item->blScanFromMemory = 1;
      job.item->bDuplexNextADFStatus = 1;
      job.item->dwRearPendingSize = 0;
    }
    job.item->blCancelFlag = 1;
    const EndState s = End(job);
    EXPECT_EQ(0, s.working);
    EXPECT_EQ(0, s.threadScanning);
    // In the EOF duplex mode the other side's pipe is read to its page result only: what the I/O
    // thread wrote after it (the cancelled next page, ending the job) waits for the job's end.
    const int64_t nextPage = 3 * sizeof(JobPacketHeader);
    EXPECT_EQ(kind == kRearEof ? nextPage : 0, job.front->GetFigures().i64DataSize);
    EXPECT_EQ(kind == kDuplexEof ? nextPage + 8 : 0, job.rear->GetFigures().i64DataSize);
  }
}

// A MICR packet before the page result fills the item's record; its text is not logged.
TEST(JobEndPageTest, MicrRecordBeforeThePageResult) {
  ScopedDriverLog log(3);
  JobReadItem job;
  job.Front().EndOfPage().Micr(12, 3, "A0123456789B").PageResult(false, 1);
  StartPage(job.item);
  EXPECT_EQ(1, EndPage(job.item));
  EXPECT_EQ(12u, job.item->MicrData.RecordNo);
  EXPECT_EQ(3u, job.item->MicrData.FontType);
  EXPECT_EQ(0, memcmp(job.item->bMicrData, "A0123456789B", 12));
  EXPECT_TRUE(log.Has("RecordNo=12"));
  EXPECT_FALSE(log.Has("0123456789"));
  EXPECT_EQ(0, job.front->GetFigures().i64DataSize);
}

}  // namespace
