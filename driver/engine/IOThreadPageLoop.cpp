// The IO thread's entry and its page loop: page set-up, the READ loop with the scanner's page-end,
// multi-feed, skew and cancel conditions, several page ends in one block, continuous scan, the
// page end on the scanner, the skew-angle table and the packets of every page.
#include <cstdio>
#include <cstring>
#include <new>

#include "CExtPipe.h"
#include "CScanner.h"
#include "IOThread.h"
#include "IoObject.h"
#include "PipePacketHeader.h"
#include "ScanDeviceData.h"
#include "ScanJob.h"
#include "ScanJobState.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_background.h"
#include "zelkapi_scan.h"

namespace {

enum : uint32_t {
  kLongHwCancel = 2010,
  kLongEndOfPage = 2022,
  kLongEndOfPageMultiFeed = 2027,
  kLongSkew = 2033,
  kLongMultiFeed = 3101,
  kLongMultipleSopEop = 64002,
  kLongMultipleEop = 64003,
  kShortMultiFeed = 187,
  kShortSkew = 253,
  kShortCancel = 159,
  kLongCancel = 2010,
  kShortBadBlock = 250,
  kLongBadBlock = 2023,
};
enum : uint8_t { kDataPageEnds = 0x42, kDataSkewAngle = 0xAD };
constexpr uint32_t kPageEndMultiFeed = 0xFF008005u;
constexpr uint32_t kMaxPageEndsPerBlock = 1024;  // a list that never ends fails the page
constexpr int64_t kJpegRemaining = 0x7FFFFFFF;

// The guard of the state the host thread shares with the page loop (cancel, early end, angles).
class ScanningStatusLock {
 public:
  ScanningStatusLock() {
    if (blDriverSyncCreated) EnterZelkCriticalSection(&csScanningStatus);
  }
  ~ScanningStatusLock() {
    if (blDriverSyncCreated) LeaveZelkCriticalSection(&csScanningStatus);
  }
  ScanningStatusLock(const ScanningStatusLock&) = delete;
  ScanningStatusLock& operator=(const ScanningStatusLock&) = delete;
};

uint8_t InquiryByte(uint32_t at) { return reinterpret_cast<const uint8_t*>(&InquiryData)[at]; }

uint32_t BE32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// What one READ of the loop came to.
enum class BlockResult { kRead, kFailed, kEndOfPage };

struct PageFlags {
  bool endOfPage = false;
  bool multiFeed = false;  // a multi-feed that ends the page
  bool skewError = false;
  bool cancel = false;
  bool ioError = false;
  bool good = true;
  bool jobEnd = false;
  uint32_t failShort = 0, failLong = 0;  // the status of what failed the page
};

class IoThreadJob {
 public:
  explicit IoThreadJob(const IoJobValues& v) : v_(v) { BuildWindowBlock(v_.param, window_); }

  void Run() {
    RunJobPrologue(v_, jpegTables_);
    while (!RunPage()) {
    }
  }
  uint32_t stage() const { return stage_; }
  bool readAborted() const { return readAborted_; }

 private:
  bool PairScheme() const { return v_.scheme == kReadSuccessive || v_.scheme == kReadSuccessiveHeld; }
  bool RearOfPair() const { return PairScheme() && page_ % 2 == 0; }
  bool TwoTransfers() const { return v_.scheme == kReadTwoTransfers; }
  bool DuplexMethod() const { return v_.param.ScanMethod == 4 || v_.param.ScanMethod == 13; }
  uint8_t* Front() const { return pIOBuffer[0]; }
  uint8_t* Rear() const { return pIOBuffer[1]; }

  [[noreturn]] void Throw() { throw IOThreadStage{stage_}; }
  void Require(bool ok) {
    if (!ok) Throw();
  }

  void NameRawDumps() {
    if (gdwDebugLevel <= 2) return;
    snprintf(rawFront_, sizeof rawFront_, "IORawFront%03d.raw", page_);
    snprintf(rawRear_, sizeof rawRear_, "IORawRear%03d.raw", page_);
    DeleteDebugRawFile(rawFront_);
    if (TwoTransfers()) DeleteDebugRawFile(rawRear_);
  }

  void WaitPipe() {
    DbgPrintf(1, "IOThread: Wait Pipe");
    if (pIOPipe->IsHighUsage()) pIOPipe->WaitToLowUsage();
  }

  // The scanner's set-up of a page (not for the rear page of a pair).
  void SetUpPage() {
    if (RearOfPair()) return;
    const bool windowPerPage = pScanner->GetFeature(16);
    if (page_ >= 2 && windowPerPage) {
      DbgPrintf(1, "Dump Window Descriptor");
      DbgDump(1, window_, sizeof window_);
      DbgPrintf(1, "IOThread:Set Window");
      Require(pIo->SetWindow(window_, sizeof window_));
    }
    if (page_ >= 2 && windowPerPage && pScanner->GetFeature(11) && !pScanner->GetFeature(43)) {
      tagScanParameter p = v_.param;
      Require(DoCalibration(&p));
    }
    if (windowPerPage && (v_.param.ScanMode == 6 || pScanner->GetFeature(17))) Require(DoSendYCCMatrix());
    DbgPrintf(1, "IOThread: Reserve Unit");
    Require(pIo->ReserveUnit());
    bool flag = v_.preview;
    if (pScanner->GetFeature(25))
      flag = (v_.pageLimit != 0 || v_.param.EnableBatchScan == 0) ? true : v_.preview;
    DbgPrintf(1, "IOThread: Start Scan");
    Require(pIo->StartScan(v_.quality != 0, flag));
  }

  // Writes one data packet: the header, the front bytes from `offset`, and in duplex mode 0 the
  // rear bytes from the same offset into the rear pipe without a header.
  void WriteData(uint32_t offset, uint32_t size, uint32_t effective, bool last) {
    PipePacketHeader h = IoPacketWithMessage(kPacketImage, size);
    h.dwEffectiveSize = effective;
    h.blLastImagePacket = last ? 1 : 0;
    WriteIoPacket(h, Front() + offset);
    if (gdwDebugLevel > 2 && size) AppendDebugRawFile(rawFront_, Front() + offset, size);
    if (TwoTransfers() && pIOPipeRear && size) {
      pIOPipeRear->Write(size, Rear() + offset);
      if (gdwDebugLevel > 2) AppendDebugRawFile(rawRear_, Rear() + offset, size);
    }
  }

  void WriteStatusPacket(uint32_t shortStatus, uint32_t longStatus, bool endOfJob) {
    PipePacketHeader h;
    memset(&h, 0, sizeof h);
    h.bADFStatus = bIOThreadADFStatus;
    h.dwStatus = shortStatus;
    h.dwStatusLong = longStatus;
    h.blEndOfJob = endOfJob ? 1 : 0;
    WriteIoPacket(h, nullptr);
  }

  void WriteEndOfPage() {
    PipePacketHeader h;
    memset(&h, 0, sizeof h);
    h.dwType = kPacketEndOfPage;
    h.bADFStatus = bIOThreadADFStatus;
    // Counted before it is written, so that the reader's count-down can never come first.
    pIOPipe->IncreasePageCount();
    WriteIoPacket(h, nullptr);
  }

  void WriteJpegInfo() {
    uint8_t payload[kJpegInfoPayloadSize];
    const uint32_t values[3] = {pIo->dwCompressedWidth, pIo->dwCompressedHeight, pIo->dwCompressedSize};
    memcpy(payload, values, sizeof values);
    memcpy(payload + sizeof values, jpegTables_, kJpegTableBytes);
    PipePacketHeader h;
    memset(&h, 0, sizeof h);
    h.dwType = kPacketJpegInfo;
    h.bADFStatus = bIOThreadADFStatus;
    h.dwSize = h.dwEffectiveSize = kJpegInfoPayloadSize;
    WriteIoPacket(h, payload);
  }

  void SetMessage(uint32_t shortStatus, uint32_t longStatus, const char* log) {
    DbgPrintf(1, "%s", log);
    dwIoThreadMessage = shortStatus;
    dwIoThreadMessageLong = longStatus;
  }

  // The size of the end-of-page block: whole lines, or whole line pairs in modes 6 and 12.
  uint32_t AlignedSize(uint32_t s) const {
    uint32_t unit = 0;
    if (v_.param.ScanMode <= 4) unit = v_.bytesPerLine;
    if (v_.param.ScanMode == 6 || v_.param.ScanMode == 12) unit = v_.twoLineBytes;
    return unit == 0 ? s : s - s % unit;
  }

  // One READ of `length` bytes through the path of the job's read scheme.
  bool ReadBlock(uint32_t length, uint32_t* got) {
    if (TwoTransfers()) return pIo->ReadImage(Front(), Rear(), length, 0, got);
    if (v_.rearPath) return pIo->ReadImage(nullptr, Front(), length, 0, got);
    return pIo->ReadImage(Front(), nullptr, length, 0, got);
  }

  void WriteReadBlock(uint32_t offset, uint32_t length) {
    WriteData(offset, length, length, remaining_ == 0);
    pageBytes_ += length;
    DbgPrintf(2, "IOThread: get image OK");
  }

  BlockResult FailBlock(PageFlags& f, uint32_t shortStatus, uint32_t longStatus) {
    f.failShort = shortStatus;
    f.failLong = longStatus;
    PipePacketHeader h;
    memset(&h, 0, sizeof h);
    h.bADFStatus = bIOThreadADFStatus;
    h.dwStatus = shortStatus;
    h.dwStatusLong = longStatus;
    WriteIoPacket(h, nullptr);
    DbgPrintf(1, "IOThread: get error %d (Endorser error=%d)", static_cast<int>(longStatus), 0);
    return BlockResult::kFailed;
  }
  BlockResult FailBlockWithBusStatus(PageFlags& f) {
    return FailBlock(f, pIo->GetStatus(), pIo->dwLongStatus);
  }

  // The condition of a READ that did not simply deliver its block.
  BlockResult FoldCondition(PageFlags& f, uint32_t length, uint32_t got) {
    switch (pIo->dwLongStatus) {
      case kLongEndOfPage:
        DbgPrintf(1, "IOThread: Set EOP for get EOP");
        pIo->dwLongStatus = 0;
        return EndOfPage(f, 0, got, length);
      case kLongEndOfPageMultiFeed:
        DbgPrintf(1, "IOThread: Get EOP with multi feed in read image");
        if (!blContinueScanInMultiFeed) {
          f.multiFeed = true;
          return FailBlock(f, kShortMultiFeed, kLongMultiFeed);
        }
        pIo->dwLongStatus = 0;
        SetMessage(kShortMultiFeed, kLongMultiFeed, "IOThread: set multi feed message");
        return EndOfPage(f, 0, length, length);
      case kLongSkew:
        DbgPrintf(1, "IOThread: Get skew error in read image");
        if (!blContinueScanInSkewError) return FailBlockWithBusStatus(f);
        pIo->dwLongStatus = 0;
        SetMessage(kShortSkew, kLongSkew, "IOThread: set skew error message");
        WriteReadBlock(0, length);
        return BlockResult::kRead;
      case kLongMultiFeed:
        DbgPrintf(1, "IOThread: Get multi feed in read image");
        if (!blContinueScanInMultiFeed) {
          f.multiFeed = true;
          return FailBlock(f, kShortMultiFeed, kLongMultiFeed);
        }
        pIo->dwLongStatus = 0;
        SetMessage(kShortMultiFeed, kLongMultiFeed, "IOThread: set multi feed message");
        WriteReadBlock(0, length);
        return BlockResult::kRead;
      case kLongMultipleSopEop:
      case kLongMultipleEop:
        return SeveralPageEnds(f, length, got, pIo->dwLongStatus == kLongMultipleSopEop);
      default:
        return FailBlockWithBusStatus(f);
    }
  }

  // Several page ends in one block: each boundary of the 0x42 list closes a page with the piece
  // since the previous boundary; the last piece (up to the valid size) ends a page as usual. A
  // boundary before the previous one or beyond the valid bytes fails the page.
  BlockResult SeveralPageEnds(PageFlags& f, uint32_t length, uint32_t got, bool withStarts) {
    DbgPrintf(1, "IOThread: Get Multiple EOP");
    pIo->dwLongStatus = 0;
    uint32_t previous = 0;
    bool expectBoundary = true;
    for (uint32_t n = 0;; ++n) {
      if (n == kMaxPageEndsPerBlock) return FailBlock(f, kShortBadBlock, kLongBadBlock);
      uint8_t raw[4] = {};
      if (!pIo->Read(raw, sizeof raw, kDataPageEnds, 0)) return FailBlockWithBusStatus(f);
      const uint32_t value = BE32(raw);
      if (value == 0) break;
      if (value == kPageEndMultiFeed) {
        DbgPrintf(1, "IOThread: Multiple EOP Get multi feed in read image");
        if (!blContinueScanInMultiFeed) {
          f.multiFeed = true;
          break;
        }
        dwIoThreadMessage = kShortMultiFeed;
        dwIoThreadMessageLong = kLongMultiFeed;
        continue;
      }
      BlockPiece piece;
      if (!MultipleEopPiece(previous, value, got, &piece)) return FailBlock(f, kShortBadBlock, kLongBadBlock);
      if (expectBoundary) {
        WriteData(piece.offset, piece.length, piece.length, true);
        pageBytes_ += piece.length;
        WriteEndOfPage();
        ++page_;
        pageBytes_ = 0;
      }
      previous = value;
      if (withStarts) expectBoundary = !expectBoundary;
    }
    BlockPiece last;
    if (!LastMultipleEopPiece(previous, got, &last)) return FailBlock(f, kShortBadBlock, kLongBadBlock);
    return EndOfPage(f, last.offset, last.length, length);
  }

  // The block that ends the page, `size` valid bytes from `offset`.
  BlockResult EndOfPage(PageFlags& f, uint32_t offset, uint32_t size, uint32_t length) {
    pageBytes_ += size;
    DbgPrintf(1, "IOThread: Get EOP size=%d", size);
    const uint32_t aligned = AlignedSize(size);
    const bool whole = v_.scheme == kReadInterleavedWhole;
    WriteData(offset, whole ? length - offset : aligned, aligned, true);
    f.endOfPage = true;
    if (v_.r2Style) {
      carryOffset_ = offset + aligned;
      carrySize_ = length - carryOffset_;
      DbgPrintf(1, "IOThread: R2 EOP Mark=> Shift from %d size %d", carryOffset_, carrySize_);
    }
    if (blContinuousScan) {
      ContinuousPageEnd(offset + aligned, length);
    } else {
      if (v_.jpeg) WriteJpegInfo();
      WriteEndOfPage();
      remaining_ = 0;
    }
    return BlockResult::kRead;
  }

  // At each end of page inside a continuous scan: the next page comes from the same START SCAN.
  void ContinuousPageEnd(uint32_t pageEnd, uint32_t length) {
    DbgPrintf(1, "IOThread: Continuous scan media check ");
    if (!pIo->MediaCheck(0, 1, &bIOThreadADFStatus)) {
      if (pIo->dwLongStatus == kLongMultiFeed && blContinueScanInMultiFeed) {
        DbgPrintf(1, "IOThread: Continuous scan get multi feed and continue");
        pIo->dwLongStatus = 0;
        dwIoThreadMessage = kShortMultiFeed, dwIoThreadMessageLong = kLongMultiFeed;
      } else if (pIo->dwLongStatus == kLongSkew && blContinueScanInSkewError) {
        DbgPrintf(1, "IOThread: Continuous scan get skew error and continue");
        pIo->dwLongStatus = 0;
        dwIoThreadMessage = kShortSkew, dwIoThreadMessageLong = kLongSkew;
      } else {
        Throw();
      }
    }
    Require(ReadSkewAngle("IOThread: Continuous scan Get skew angle", "IOThread: SkewAngle buffer full"));
    if (v_.jpeg) WriteJpegInfo();
    WriteEndOfPage();
    // The rest of the block opens the next page; after the last sheet it is no page's data.
    if (!(bIOThreadADFStatus & 1)) return;
    if (v_.carryRemainder && length > pageEnd) WriteData(pageEnd, length - pageEnd, length - pageEnd, false);
    DbgPrintf(1, "IOThread: Continuous scan in EOP Wait Pipe");
    pIOPipe->WaitToLowUsage();
    ++page_;
    pageBytes_ = 0;
    NameRawDumps();
  }

  // The skew angle of the page into the host's table; false only when the READ failed.
  bool ReadSkewAngle(const char* log, const char* fullLog) {
    if (!(InquiryByte(157) & 0x08)) return true;
    ScanningStatusLock lock;
    DbgPrintf(1, "%s", log);
    const int slot = ChooseSkewAngleSlot(bSkewAngle, sizeof bSkewAngle);
    if (slot < 0) {
      DbgPrintf(1, "%s", fullLog);
      return true;
    }
    return pIo->Read(bSkewAngle + 2 * slot, 2, kDataSkewAngle, 4, 0);
  }

  // Whether the READ loop goes on after a block.
  bool LoopGoesOn(PageFlags& f, BlockResult r) {
    ScanningStatusLock lock;
    if (blContinuousScan && !(bIOThreadADFStatus & 1)) {
      DbgPrintf(1, "IOThread: Continuous scan no paper");
      return false;
    }
    if (blCancelFlag) {
      f.cancel = readAborted_ = true;
      DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", static_cast<long long>(remaining_));
      return false;
    }
    // A failed READ is classified even when it was the page's last block, so that a hardware
    // cancel there still releases the paper with control 1.
    if (r != BlockResult::kFailed) {
      if (remaining_ != 0) return !HostEndsPage();
      DbgPrintf(1, "IOThread: Remaining size=0");
      return false;
    }
    f.cancel = readAborted_ = true;
    if (pIo->dwLongStatus == kLongHwCancel) {
      DbgPrintf(1, "IOThread: *user press HW cancel");
      f.ioError = false;
    } else {
      DbgPrintf(1, "IOThread: *IoErrorCancel");
      f.ioError = true;
    }
    DbgPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", static_cast<long long>(remaining_));
    return false;
  }

  bool HostEndsPage() {
    if (dwAPEndingPage == 0) return false;
    if (v_.scheme == kReadTwoTransfers || v_.scheme == kReadInterleaved || v_.scheme == kReadInterleavedWhole)
      dwAPEndingPage = (dwAPEndingPage + 1) / 2;
    const bool ends = dwAPEndingPage == page_;
    if (ends) DbgPrintf(1, "IOThread: AP end current scanning page (page %d)", page_);
    dwAPEndingPage = 0;
    return ends;
  }

  // The page's data: a carried block, then the READ loop.
  void ReadPage(PageFlags& f) {
    if (v_.jpeg) {
      remaining_ = kJpegRemaining;
    } else if (RearOfPair()) {
      remaining_ = pageBytes_;
    } else {
      remaining_ = v_.expectedPageSize;
    }
    pageBytes_ = 0;
    if (v_.r2Style && carrySize_ > 0) {
      DbgPrintf(1, "IOThread: R2 EOP Mark=> put last result in first block , from shift %d size %d",
                carryOffset_, carrySize_);
      remaining_ -= carrySize_;
      DbgPrintf(1, "IOThread: Remain %lld bytes", static_cast<long long>(remaining_));
      pageBytes_ = carrySize_;
      WriteData(carryOffset_, carrySize_, carrySize_, false);
    }
    carryOffset_ = carrySize_ = 0;
    const bool counted = !blContinuousScan && !blUnlimitScanLength && !v_.jpeg;
    BlockResult r = BlockResult::kRead;
    do {
      uint32_t length = dwDefaultIOSize;
      if (counted) {
        if (remaining_ <= 0) break;
        if (remaining_ < length) length = static_cast<uint32_t>(remaining_);
        remaining_ -= length;
      }
      DbgPrintf(2, "IOThread: Read image %d Bytes remain %lld bytes", length,
                static_cast<long long>(remaining_));
      uint32_t got = length;
      if (ReadBlock(length, &got)) {
        WriteReadBlock(0, length);
        r = BlockResult::kRead;
      } else {
        r = FoldCondition(f, length, got);
      }
    } while (LoopGoesOn(f, r));
    f.good = r != BlockResult::kFailed;
  }

  // The page end on the scanner and the page's closing packets.
  bool EndPage(PageFlags& f) {
    const char* reason = ChooseEndReason(f);
    ReleasePage(f, reason == nullptr);
    CheckMedia(f, reason == nullptr);
    if (!ReadSkewAngle("IOThread: Get skew angle", "IOThread: Skew Angle buffer full"))
      DbgPrintf(1, "IOThread: read skew angle error");
    f.jobEnd = true;
    if (!f.good) {
      if (!reason) reason = "Have Error (After Release/MediaCheck)";
    } else if (!reason && !(bIOThreadADFStatus & 1)) {
      reason = "No paper in ADF";
    } else if (!reason) {
      f.jobEnd = false;
    }
    if (f.jobEnd) DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", reason);
    WritePageEnd(f);
    return f.jobEnd;
  }

  // The reason the job ends after this page, or null when it goes on.
  const char* ChooseEndReason(PageFlags& f) {
    if (!v_.feeder) return "Not ADF mode";
    if (f.multiFeed && !blContinueScanInMultiFeed) {
      f.good = false;
      return "Stop for Multi feed";
    }
    if (!f.good) return "Have Error (Endorser error=0)";
    if (f.cancel) return "(User/IoError) Cancel";
    if (v_.param.EnableBatchScan == 0 && (!PairScheme() || page_ == 2)) return "single page mode";
    if (!v_.preview || (DuplexMethod() && page_ % 2 == 1)) {
      if (v_.pageLimit != 0 && page_ == v_.pageLimit) return "till max scan count";
      if (blContinuousScan) return "Continuous scan end job";
      return nullptr;
    }
    return "preview mode";
  }

  // RELEASE UNIT, with the conditions the scanner may report there.
  void ReleasePage(PageFlags& f, bool jobGoesOn) {
    releaseFailed_ = false;
    if (v_.scheme == kReadSuccessiveHeld && !RearOfPair() && jobGoesOn) return;
    const uint8_t control = ((f.cancel && !f.ioError) || v_.preview) ? 1 : 0;
    DbgPrintf(1, "IOThread: Release unit Control link = %d", control);
    if (pIo->ReleaseUnit(control)) return;
    releaseFailed_ = true;
    FoldPageCondition(f, "IOThread: Get multi feed in Release unit", "IOThread: Get skew in Release unit",
                      true);
  }

  // A multi-feed or skew at RELEASE UNIT or MEDIA CHECK: a message with the continue bits, else
  // the page fails; any other failure fails the page (RELEASE UNIT) or leaves it (MEDIA CHECK).
  void FoldPageCondition(PageFlags& f, const char* multiFeedLog, const char* skewLog, bool otherFails) {
    const uint32_t code = pIo->dwLongStatus;
    if (code == kLongMultiFeed) {
      DbgPrintf(1, "%s", multiFeedLog);
      if (blContinueScanInMultiFeed) {
        SetMessage(kShortMultiFeed, kLongMultiFeed, "IOThread: set multi feed message");
        return;
      }
      DbgPrintf(1, "IOThread: treat multi feed as error");
      f.multiFeed = true;
      f.good = false;
      f.failShort = kShortMultiFeed, f.failLong = kLongMultiFeed;
    } else if (code == kLongSkew) {
      DbgPrintf(1, "%s", skewLog);
      if (blContinueScanInSkewError) {
        SetMessage(kShortSkew, kLongSkew, "IOThread: set skew message");
        return;
      }
      DbgPrintf(1, "IOThread: treat skew as error");
      f.skewError = true;
      f.good = false;
      f.failShort = kShortSkew, f.failLong = kLongSkew;
    } else if (otherFails) {
      f.good = false;
      f.failShort = pIo->GetStatus(), f.failLong = code;
    }
  }

  // The feeder status for the next page.
  void CheckMedia(PageFlags& f, bool jobGoesOn) {
    if (PairScheme() && !RearOfPair()) return;
    bIOThreadADFStatus = 0;
    if (!jobGoesOn || releaseFailed_ || !f.good) return;
    if (pIo->MediaCheck(0, 1, &bIOThreadADFStatus)) return;
    DbgPrintf(1, "IOThread: Get error in Media Check");
    FoldPageCondition(f, "IOThread: set multi feed message", "IOThread: Get skew in Media Check", false);
  }

  // The cancel packet, a missing end of page, and the page status.
  void WritePageEnd(const PageFlags& f) {
    if (f.cancel && !f.ioError) WriteStatusPacket(kShortCancel, kLongCancel, f.jobEnd);
    if (!f.endOfPage) WriteEndOfPage();
    PipePacketHeader h = IoPacketWithMessage(kPacketPageStatus, 0);
    if (!f.good) {
      if (f.multiFeed && !blContinueScanInMultiFeed) {
        h.dwStatus = kShortMultiFeed, h.dwStatusLong = kLongMultiFeed;
      } else if (f.skewError) {
        h.dwStatus = kShortSkew, h.dwStatusLong = kLongSkew;
      } else {
        h.dwStatus = f.failShort, h.dwStatusLong = f.failLong;
      }
    }
    h.blEndOfJob = f.jobEnd ? 1 : 0;
    WriteIoPacket(h, nullptr);
  }

  // One page from its count to its page status; true when the job has ended.
  bool RunPage() {
    ++page_;
    stage_ = kStagePageSetUp;
    NameRawDumps();
    WaitPipe();
    SetUpPage();
    stage_ = kStageReading;
    PageFlags f;
    ReadPage(f);
    stage_ = kStagePageEnd;
    return EndPage(f);
  }

  IoJobValues v_;
  uint8_t window_[79];
  uint8_t jpegTables_[kJpegTableBytes] = {};
  uint32_t stage_ = kStagePrologue;
  bool readAborted_ = false;
  uint32_t page_ = 0;
  int64_t remaining_ = 0;
  int64_t pageBytes_ = 0;
  uint32_t carryOffset_ = 0, carrySize_ = 0;
  bool releaseFailed_ = false;
  char rawFront_[32] = {}, rawRear_[32] = {};
};

}  // namespace

void* IOThread(void*) {
  const unsigned long id = GetCurrentZelkThreadId();
  DbgNewThread(id);
  dwIoThreadMessage = dwIoThreadMessageLong = 0;
  bIOThreadADFStatus = bLastADFStatus;
  tagScanParameter p;
  pScanner->GetNewScanParameter(&p);
  const uint32_t duplexMode = (p.ScanMethod == 4 || p.ScanMethod == 13) ? pScanner->GetDuplexMode(&p) : 0;
  IoThreadJob job(ComputeIoJobValues(p, duplexMode, pScanner->GetQualityMode(), blR2EOPStyleEnabled != 0,
                                     pScanner->GetFeature(38), i64FullImageSize));
  try {
    job.Run();
  } catch (const IOThreadStage& failure) {
    IOThreadFailure(failure, job.readAborted());
  } catch (const std::bad_alloc&) {
    DbgPrintf(1, "IOTHREAD: out of memory");
    IOThreadFailure(IOThreadStage{job.stage()}, job.readAborted());
  }
  DbgDelThread(id);
  return nullptr;
}
