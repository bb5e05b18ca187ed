// The job's I/O thread: job set-up on the scanner, the page loop and its READ loop.
#include "jobdriver/IOThread.h"

#include <cstdio>
#include <cstring>

#include "core/ZelkDrvByteOrder.h"
#include "core/ZelkDrvThreadType.h"
#include "core/dbg.h"
#include "engine/CExtPipe.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/IoObject.h"
#include "jobdriver/JobPackets.h"
#include "jobdriver/ScanInitialImagePath.h"
#include "jobdriver/zelkapi_background.h"

namespace {

// Model features the thread asks for.
enum : Device_Features {
  kFeatureRelease11 = 11,
  kFeatureScannerBackground = 13,
  kFeatureContinuousSetWindow = 15,
  kFeatureColorMatrix = 16,
  kFeatureRelease20 = 20,
  kFeatureAlwaysMediaCheck = 21,
  kFeatureForwardMultiFeed = 34,
  kFeatureDropTail = 37,
  kFeatureNoCalibration = 42,
  kFeaturePageCalibration = 10,
  kFeatureWaitStartScan = 60,
  kFeatureReleaseCancel = 61,
};

enum : int { kStageSetUp = 0, kStagePage = 1, kStageReading = 2, kStageReleasing = 3 };

// A failing device step: the stage it failed in.
struct IoStageFailure {
  int stage;
};

bool IsAdfMethod(uint16_t method) { return method == 1 || method == 4 || method == 5; }

// What the READ loop leaves for the end of the page.
struct PageState {
  int64_t remaining = 0;
  bool pageOK = true;
  bool eopSeen = false;
  bool eofSeen = false;
  bool blankPage = false;
  bool cancelled = false;
  bool deviceCancel = false;
  bool ioError = false;
  bool forwardMultiFeed = false;
  bool skewError = false;
  int32_t readStatus = 0;  // the bus object's status of the last failed READ
};

class IoThreadRun {
 public:
  explicit IoThreadRun(CScannerManagerScannerItem* item)
      : item_(item), io_(item->pIo), model_(item->pScanner) {}

  void Run();

 private:
  void SetUp();
  void SendTuneBlocks();
  void JpegTables();
  // One page; true when the job goes on.
  bool Page();
  void PageSetUp();
  void ReadLoop(PageState& s);
  // One READ; false when the page ends after it.
  bool ReadOnce(PageState& s);
  void ContinueMultiFeed(PageState& s);
  void EndOfPage(PageState& s, uint32_t size, uint32_t received);
  void EndOfFile(PageState& s, uint32_t size, uint32_t received);
  void ContinuousNextPage(PageState& s, uint32_t size, uint32_t received);
  void CarryIntoPage(PageState& s);
  // The valid bytes of a side's last READ cut so that the side holds whole lines.
  uint32_t WholeLines(uint32_t received) const {
    if (p_.ScanMode >= 5 || model_->blHWImageProcSet || bpl_ == 0) return received;
    const uint32_t partial = static_cast<uint32_t>((sideBytes_ + received) % bpl_);
    return partial <= received ? received - partial : 0;
  }
  void DumpNames();
  void DumpAppend(uint32_t size);
  void RenameDump();
  bool MultipleEop(PageState& s, uint32_t* received, bool toggles);
  bool EndTest(PageState& s, bool readFailed);
  bool EndThePage(PageState& s);
  void Failure(int stage, bool cancelled);
  void WaitForStart(bool* stop);

  JobPacketHeader Header(uint32_t type) const {
    JobPacketHeader h = MakeJobPacketHeader(type);
    h.bADFStatus = item_->bIOThreadADFStatus;
    return h;
  }
  // Takes the pending message into a packet.
  void TakeMessage(JobPacketHeader* h) {
    h->lMessageStatusLong = item_->dwIoThreadMessageLong;
    item_->dwIoThreadMessage = item_->dwIoThreadMessageLong = 0;
  }
  void ImagePacket(uint32_t size, uint32_t effective, bool last);
  void EndOfPagePacket(CExtPipe* pipe, int32_t message);
  void ImageInfoPacket(CExtPipe* pipe);
  void Write(const JobPacketHeader& h, bool copyRear);
  bool Feature(Device_Features f) const { return model_->GetFeature(f); }
  int32_t Status() const { return io_->GetLongStatus(); }

  CScannerManagerScannerItem* item_;
  IoObject* io_;
  CScanner* model_;
  SCANPARAMETER_UNION p_{};
  ZELK_InquiryData_UNION inquiry_{};
  ZELK_WindowDataSet_VER2 window_{};
  IoDuplexProperties dx_{};
  uint32_t bpl_ = 0;
  uint32_t pageCounter_ = 0;
  uint32_t pageLimit_ = 0;
  int stage_ = kStageSetUp;
  bool adf_ = false;
  bool sizeUnknown_ = false;
  bool forwardCapable_ = false;
  uint32_t shift_ = 0;  // where the current data begin in the I/O buffers
  int64_t readTotal_ = 0;
  int64_t frontRead_ = 0;
  uint32_t side_ = 0;       // ended image files (even: front sides, odd: rear sides)
  uint32_t carry_ = 0;      // bytes after an R2 end of page, at shift_, for the next page
  uint64_t sideBytes_ = 0;  // bytes of the side being read, in the packets before this READ
  bool cancelled_ = false;  // the READ loop saw a cancel or an I/O error
  bool dumping_ = false;
  char dumpName_[32] = {};
  uint8_t tables_[kIoJpegTableBlockSize] = {};
};

void IoThreadRun::Write(const JobPacketHeader& h, bool copyRear) {
  WriteJobPacket(item_->pIOPipe, h);
  if (copyRear && item_->blEOFDuplexMode && item_->pIOPipeRear) WriteJobPacket(item_->pIOPipeRear, h);
}

void IoThreadRun::ImagePacket(uint32_t size, uint32_t effective, bool last) {
  sideBytes_ += effective;
  if (dx_.blEOFSides) {
    IOThreadWriteEOFDuplexRawData(item_, side_, last ? 1 : 0, size, effective, shift_);
    return;
  }
  JobPacketHeader h = Header(kJobPacketImage);
  h.dwSize = size;
  h.dwEffectiveSize = effective;
  h.blLastImagePacket = last ? 1 : 0;
  TakeMessage(&h);
  WriteJobPacket(item_->pIOPipe, h, item_->pIOBuffer + shift_);
  if (dx_.blTwoPipes && item_->pIOPipeRear && item_->pIOBufferRear && size) {
    // The host reads the whole front side before the rear side: the rear pipe grows to hold a
    // side of unknown length (JPEG) rather than wait for a reader that first wants the front
    // side's end. Where it cannot grow, the write waits as for any side.
    if (sizeUnknown_)
      while (item_->pIOPipeRear->IsBufferFull(size) && item_->pIOPipeRear->EnlargeBuffer(size)) {
      }
    item_->pIOPipeRear->Write(size, item_->pIOBufferRear + shift_);
  }
  DumpAppend(size);
}

// The page's raw dumps (from debug level 3): "<device>-IORawFront<page>.raw" and its rear twin,
// emptied at the start of the page.
void IoThreadRun::DumpNames() {
  if (!dumping_) return;
  snprintf(item_->szIORawFront, sizeof item_->szIORawFront, "%s-IORawFront%03u.raw", dumpName_, pageCounter_);
  snprintf(item_->szIORawRear, sizeof item_->szIORawRear, "%s-IORawRear%03u.raw", dumpName_, pageCounter_);
  DeleteDebugRawFile(item_->szIORawFront);
  if (dx_.blTwoPipes) DeleteDebugRawFile(item_->szIORawRear);
}

void IoThreadRun::DumpAppend(uint32_t size) {
  if (!dumping_ || size == 0) return;
  AppendDebugRawFile(item_->szIORawFront, item_->pIOBuffer + shift_, size);
  if (dx_.blTwoPipes && item_->pIOBufferRear)
    AppendDebugRawFile(item_->szIORawRear, item_->pIOBufferRear + shift_, size);
}

// An ended image file's dump keeps its bytes under a name of its own: "_EOF<n>" after the page's
// name, n the side counter; sides one after the other name the front side's file by its sheet
// and the rear side's by the rear name.
void IoThreadRun::RenameDump() {
  if (!dumping_) return;
  char to[kIoRawFileNameSize];
  if (dx_.blEOFSides && (side_ & 1))
    snprintf(to, sizeof to, "%s-IORawFront%03u_EOF%03u.raw", dumpName_, pageCounter_, side_ / 2 + 1);
  else if (dx_.blEOFSides)
    snprintf(to, sizeof to, "%s-IORawRear%03u_EOF%03u.raw", dumpName_, pageCounter_, side_ / 2);
  else
    snprintf(to, sizeof to, "%s-IORawFront%03u_EOF%03u.raw", dumpName_, pageCounter_, side_);
  RenameDebugRawFile(item_->szIORawFront, to);
}

void IoThreadRun::EndOfPagePacket(CExtPipe* pipe, int32_t message) {
  JobPacketHeader h = Header(kJobPacketEndOfPage);
  h.lMessageStatusLong = message;
  WriteJobPacket(pipe, h);
  pipe->IncreasePageCount();
}

void IoThreadRun::ImageInfoPacket(CExtPipe* pipe) {
  const IoImageInformation info = io_->GetImageInformation();
  JobImageInfoPayload payload;
  payload.Width = info.Width;
  payload.Height = info.Height;
  payload.ImageSize = info.ImageSize;
  payload.JPEGDRI = info.JPEGDRI;
  payload.BytesPerLine = info.BytesPerLine;
  payload.ScanMode = info.ScanMode;
  memcpy(payload.bDQT_Y, tables_ + 4, kJobQuantTableBytes);
  memcpy(payload.bDQT_C, tables_ + 4 + kJobQuantTableBytes, kJobQuantTableBytes);
  JobPacketHeader h = Header(kJobPacketImageInfo);
  h.dwSize = sizeof payload;
  WriteJobPacket(pipe, h, reinterpret_cast<const uint8_t*>(&payload));
}

void IoThreadRun::SendTuneBlocks() {
  const uint8_t bits = inquiry_.bData[91];
  if (!adf_ || (bits & 3) == 0) return;
  uint8_t block[kIoTuneBlockSize];
  BuildIoTuneBlock(p_.TuneScanLengthBottom, p_.TuneScanLengthRight, bits, block);
  if (!io_->Send(block, kIoTuneBlockSize, kIoDataTuneBottomRight)) throw IoStageFailure{kStageSetUp};
  BuildIoTuneBlock(p_.TuneScanLengthTop, p_.TuneScanLengthLeft, bits, block);
  if (!io_->Send(block, kIoTuneBlockSize, kIoDataTuneTopLeft)) throw IoStageFailure{kStageSetUp};
}

void IoThreadRun::JpegTables() {
  const uint32_t format = TransferFormatOf(p_.ScanMode);
  if (format < 3 || format > 6) return;
  tables_[2] = 1;
  tables_[3] = kIoJpegTableBlockSize;
  memcpy(tables_ + 4, item_->bDQT_Y, kJobQuantTableBytes);
  memcpy(tables_ + 4 + kJobQuantTableBytes, item_->bDQT_C, kJobQuantTableBytes);
  const bool ok = p_.Compression == 0x84 ? io_->Send(tables_, kIoJpegTableBlockSize, kIoDataJpegTables)
                                         : io_->Read(tables_, kIoJpegTableBlockSize, kIoDataJpegTables);
  if (!ok) throw IoStageFailure{kStageSetUp};
}

void IoThreadRun::SetUp() {
  item_->bIOThreadADFStatus = item_->bLastADFStatus;
  dumping_ = gdwDebugLevel >= 3;
  SafeDumpNameText(item_->DeviceInformation.SerialNumber, dumpName_, sizeof dumpName_);
  item_->dwIoThreadMessage = item_->dwIoThreadMessageLong = 0;
  model_->GetInquiryData(&inquiry_);
  model_->GetNewScanParameter(&p_);
  bpl_ = static_cast<uint32_t>(static_cast<uint64_t>(p_.BitsPerPixel) * p_.PixelNum / 8);
  adf_ = IsAdfMethod(p_.ScanMethod);
  dx_ = IoDuplexPropertiesOf(p_.ScanMethod, model_->GetDuplexMode(), Feature(kFeatureDropTail));
  const uint32_t format = TransferFormatOf(p_.ScanMode);
  sizeUnknown_ = (format >= 3 && format <= 7) || model_->blHWImageProcSet;
  forwardCapable_ = !item_->blContinuousScan && Feature(kFeatureForwardMultiFeed);
  pageLimit_ = dx_.blSheetPages ? (p_.JobPages + 1) / 2 : p_.JobPages;

  if (adf_ && Feature(kFeatureScannerBackground) && p_.byBackgroundLines) {
    DbgPrintf(1, "IOThread: ScanBackground");
    if (!ScanBackgroundToBuffer(item_)) throw IoStageFailure{kStageSetUp};
  }
  memset(&window_, 0, sizeof window_);
  model_->GetWindowDescriptor(item_, &window_);
  SendTuneBlocks();
  JpegTables();
  if (!Feature(kFeatureNoCalibration) && !DoCalibration(item_, &p_)) throw IoStageFailure{kStageSetUp};
  if ((format == 1 || format == 2 || Feature(kFeatureColorMatrix)) && !DoSendYCCMatrix(item_))
    throw IoStageFailure{kStageSetUp};
  if (!item_->blHadSendGammaTable || item_->blGammaTableChanged == 1 || !(inquiry_.bData[88] & 0x10)) {
    DbgPrintf(1, "IOThread:Send Gamma");
    if (!DoSendGammaTable(item_)) throw IoStageFailure{kStageSetUp};
    item_->blHadSendGammaTable = 1;
  }
  if (adf_ && !Feature(kFeatureScannerBackground) && p_.byBackgroundLines) {
    DbgPrintf(1, "IOThread: ReadBackground");
    if (!GetBackgroundToBuffer(item_)) throw IoStageFailure{kStageSetUp};
  }
  if (adf_) {
    DbgPrintf(1, "IOThread: Counting Padding Values");
    if (!CountingPaddingValues(item_)) throw IoStageFailure{kStageSetUp};
  }
}

// The host's start of the next page; *stop when the host cancelled while the thread waited.
void IoThreadRun::WaitForStart(bool* stop) {
  *stop = false;
  if (!(p_.CtrlMode & 1) || !Feature(kFeatureWaitStartScan)) return;
  const bool rearNext = p_.ScanMethod == 4 && dx_.blSidePages && (pageCounter_ & 1);
  LockZelkMutex(&item_->mutexWaitStartScan);
  if (!item_->blIOWaitStartScan || !adf_ || rearNext) {
    item_->blIOWaitStartScan = 1;
    UnlockZelkMutex(&item_->mutexWaitStartScan);
    return;
  }
  DbgPrintf(1, "IOTHREAD: waiting for StartScan");
  // A start the host gave before this wait is counted, not lost.
  while (item_->dwPendingStartScan == 0)
    WaitZelkCondition(&item_->condWaitStartScan, &item_->mutexWaitStartScan);
  --item_->dwPendingStartScan;
  UnlockZelkMutex(&item_->mutexWaitStartScan);
  EnterZelkCriticalSection(&item_->csScanningStatus);
  const bool cancel = item_->blCancelFlag != 0;
  LeaveZelkCriticalSection(&item_->csScanningStatus);
  if (!cancel) return;
  DbgPrintf(1, "IOTHREAD: Do End Job , Reason=(User/IoError) Cancel");
  WriteJobPacket(item_->pIOPipe, JobEndPacket());
  *stop = true;
}

void IoThreadRun::PageSetUp() {
  stage_ = kStagePage;
  if (dx_.blSidePages && pageCounter_ % 2 == 0) return;
  const bool fixedWindow = inquiry_.bData[88] & 0x08;
  if (pageCounter_ >= 2 && !fixedWindow) {
    DbgPrintf(1, "Dump Window Descriptor");
    DbgDump(1, &window_, sizeof window_);
    DbgPrintf(1, "IOThread:Set Window");
    if (!io_->SetWindow(reinterpret_cast<uint8_t*>(&window_), sizeof window_))
      throw IoStageFailure{kStagePage};
  }
  if (pageCounter_ >= 2 && Feature(kFeaturePageCalibration) && !Feature(kFeatureNoCalibration) &&
      !fixedWindow && !DoCalibration(item_, &p_))
    throw IoStageFailure{kStagePage};
  // The USB bus object has no MICR reader: no page of this driver carries a MICR record.
  if (!item_->blReadSentImage) {
    DbgPrintf(1, "IOThread: Reserve Unit(0)");
    if (!io_->ReserveUnit(0)) throw IoStageFailure{kStagePage};
  } else {
    DbgPrintf(1, "IOThread: Reserve Unit(3)");
    if (!io_->ReserveUnit(3)) throw IoStageFailure{kStagePage};
    if (item_->blReadWithoutCallback) throw IoStageFailure{kStagePage};
  }
}

// The end of page inside a READ of `size` bytes whose first `received` are the page's (both from
// the current shift): the last packet of whole lines, then the page's type-5 and type-2; sides one
// after the other go on with the rear side after the front's; a continuous scan goes on with the
// next page in the same READ stream.
void IoThreadRun::EndOfPage(PageState& s, uint32_t size, uint32_t received) {
  if (!(dx_.blEOFSides && (side_ & 1))) readTotal_ += received;
  DbgPrintf(1, "IOThread: Get EOP size=%d", received);
  const uint32_t valid = received;
  received = WholeLines(received);
  const uint32_t packetSize = dx_.blFullSize ? size : received;
  if (dx_.blEOFSides)
    IOThreadWriteEOFDuplexRawData(item_, side_, 1, packetSize, received, shift_);
  else
    ImagePacket(packetSize, received, true);
  if (side_ != 0 || dx_.blEOFSides) {
    ++side_;
    RenameDump();
  }
  if (item_->blContinuousScan) {
    ContinuousNextPage(s, size, valid);
    return;
  }
  bool goesOn = false;
  CExtPipe* pipe = item_->pIOPipe;
  if (dx_.blEOFSides && item_->pIOPipeRear) {
    goesOn = (side_ & 1) != 0;
    if (!goesOn) pipe = item_->pIOPipeRear;
  }
  ImageInfoPacket(pipe);
  EndOfPagePacket(pipe, s.blankPage ? kJobBlankPaper : 0);
  if (goesOn) {
    // The rear side follows in the same page: its bytes are not counted, the loop must not end.
    s.eopSeen = s.blankPage = false;
    s.remaining = item_->i64FullImageSize;
    shift_ = 0;
    sideBytes_ = 0;
    return;
  }
  side_ = 0;
  sideBytes_ = 0;
  s.remaining = 0;
  const uint32_t end = shift_ + valid;
  if (item_->blR2EOPStyleEnabled && valid < size) {
    // The rest of the transfer begins the next page.
    carry_ = size - valid;
    shift_ = end;
    DbgPrintf(1, "IOThread: R2 EOP Mark=> Shift from %d size %d", shift_, carry_);
  } else {
    shift_ = 0;
  }
}

// Continuous scanning at an end of page: release (features 11 and 20), MEDIA CHECK, the page's
// type-5 and type-2, the rest of the transfer as the next page's first bytes (unless dropped),
// and, while paper remains, the next page's set-up.
void IoThreadRun::ContinuousNextPage(PageState& s, uint32_t size, uint32_t received) {
  const bool release = Feature(kFeatureRelease11) || Feature(kFeatureRelease20);
  if (release) {
    stage_ = kStageReleasing;
    if (!io_->ReleaseUnit(0)) throw IoStageFailure{kStageReleasing};
  }
  DbgPrintf(1, "IOThread: Continuous scan media check ");
  uint8_t reply[5] = {};
  if (!io_->MediaCheck(reply, sizeof reply, 0)) {
    const int32_t status = Status();
    if (status == kJobMultiFeed && item_->blContinueScanInMultiFeed) {
      DbgPrintf(1, "IOThread: Continuous scan get multi feed and continue");
      io_->SetLongStatus(0);
      item_->dwIoThreadMessageLong = kJobMultiFeed;
    } else if (status == kJobSkew && item_->blContinueScanInSkewError) {
      DbgPrintf(1, "IOThread: Continuous scan get skew error and continue");
      io_->SetLongStatus(0);
      item_->dwIoThreadMessageLong = kJobSkew;
    } else {
      throw IoStageFailure{stage_};
    }
  }
  item_->bIOThreadADFStatus = reply[4];
  ImageInfoPacket(item_->pIOPipe);
  EndOfPagePacket(item_->pIOPipe, s.blankPage ? kJobBlankPaper : 0);
  s.blankPage = false;
  if (!(item_->bIOThreadADFStatus & 1)) {
    // The feeder is empty: no page follows, so the rest of the transfer is no page's, and this
    // page's end stands (the loop then ends without another end of page).
    return;
  }
  sideBytes_ = 0;
  if (!dx_.blDropTail && received < size) {
    // The tail starts after the page's valid bytes, whole lines or not.
    const uint32_t page = shift_;
    shift_ += received;
    ImagePacket(size - received, size - received, false);
    shift_ = page;
  }
  DbgPrintf(1, "IOThread: Continuous scan in EOP Wait Pipe");
  if (item_->pIOPipe->IsHighUsage()) item_->pIOPipe->WaitToLowUsage();
  ++pageCounter_;
  DumpNames();
  if (release) {
    if (Feature(kFeatureContinuousSetWindow)) {
      DbgPrintf(1, "IOThread: continuous scan simulate Set Window");
      if (!io_->SetWindow(reinterpret_cast<uint8_t*>(&window_), sizeof window_)) throw IoStageFailure{stage_};
      if (Feature(kFeaturePageCalibration) && !DoCalibration(item_, &p_)) throw IoStageFailure{stage_};
      if ((p_.ScanMode == 6 || Feature(kFeatureColorMatrix)) && !DoSendYCCMatrix(item_))
        throw IoStageFailure{stage_};
    }
    DbgPrintf(1, "IOThread: Reserve Unit");
    if (!io_->ReserveUnit(0)) throw IoStageFailure{kStagePage};
  }
  readTotal_ = 0;
  s.eopSeen = false;
  stage_ = kStageReading;
}

// The end of one side's image file: its last packet, then type 5 and type 1 into the side's pipe.
void IoThreadRun::EndOfFile(PageState& s, uint32_t size, uint32_t received) {
  const bool rearSide = dx_.blEOFSides && (side_ & 1);
  if (rearSide) {
    DbgPrintf(1, "IOThread: Get EOF(R) size=%d", received);
  } else {
    readTotal_ += received;
    DbgPrintf(1, "IOThread: Get EOF(F) size=%d", received);
  }
  received = WholeLines(received);
  const uint32_t packetSize = dx_.blFullSize ? size : received;
  CExtPipe* pipe = item_->pIOPipe;
  if (dx_.blEOFSides) {
    IOThreadWriteEOFDuplexRawData(item_, side_, 1, packetSize, received, shift_);
    if (rearSide && item_->pIOPipeRear) pipe = item_->pIOPipeRear;
  } else {
    ImagePacket(packetSize, received, true);
  }
  ImageInfoPacket(pipe);
  WriteJobPacket(pipe, Header(kJobPacketEndOfFile));
  pipe->IncreasePageCount();
  ++side_;
  sideBytes_ = 0;
  s.eofSeen = false;
  RenameDump();
  if (dx_.blEOFSides) {
    // The front side's file is followed by the rear side's (whose bytes are not counted); the
    // rear side's ends the sheet.
    s.remaining = rearSide ? 0 : item_->i64FullImageSize;
  }
}

// The bytes after an R2 end of page begin this page, before its first READ.
void IoThreadRun::CarryIntoPage(PageState& s) {
  if (carry_ == 0) return;
  if (carry_ > s.remaining) carry_ = static_cast<uint32_t>(s.remaining);
  s.remaining -= carry_;
  DbgPrintf(1, "IOThread: R2 EOP Mark=> put last result in first block , from shift %d size %d", shift_,
            carry_);
  DbgPrintf(1, "IOThread: Remain %lld bytes", static_cast<long long>(s.remaining));
  ImagePacket(carry_, carry_, false);
  readTotal_ = carry_;
  shift_ = carry_ = 0;
}

// Several page ends in one transfer of `*received` bytes: READ 0x42 gives the offsets of the ends
// (with start offsets between them when `toggles`), 0xFF008005 a multi-feed, 0 the end of the list.
// Each page inside the transfer goes out as exactly its bytes, from the current shift to its end;
// the rest of the transfer then ends the page as usual. False when the list cannot be read or an
// offset lies outside the transfer or before the shift (the bus object then holds the status).
bool IoThreadRun::MultipleEop(PageState& s, uint32_t* received, bool toggles) {
  s.eopSeen = true;
  bool inPage = true;
  for (;;) {
    uint8_t v[4] = {};
    if (!io_->Read(v, sizeof v, kIoDataMultipleEop)) return false;
    const uint32_t value = GetBE32(v);
    if (value == 0) return true;
    if (value == 0xFF008005) {
      DbgPrintf(1, "IOThread: Multiple EOP Get multi feed in read image");
      if (!item_->blContinueScanInMultiFeed) {
        s.forwardMultiFeed = true;
        if (forwardCapable_) {
          *received = shift_;
          DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
        }
        return true;
      }
      ContinueMultiFeed(s);
      continue;
    }
    if (value > *received || (inPage && value < shift_)) {
      DbgPrintf(1, "IOThread: Multiple EOP mark %u outside the transfer (shift %u size %u)", value, shift_,
                *received);
      io_->SetLongStatus(kJobSystemError);
      return false;
    }
    if (inPage) {
      ImagePacket(value - shift_, value - shift_, true);
      EndOfPagePacket(item_->pIOPipe,
                      s.forwardMultiFeed && item_->blContinueScanInMultiFeed ? kJobMultiFeed : 0);
      s.forwardMultiFeed = false;
      sideBytes_ = 0;
    }
    shift_ = value;
    if (toggles) inPage = !inPage;
  }
}

// A multi-feed the job scans on through: handed to RELEASE UNIT where the model can forward it,
// else kept as the message of the next packet.
void IoThreadRun::ContinueMultiFeed(PageState& s) {
  if (forwardCapable_) {
    DbgPrintf(1, "IOThread: Foward multifeed to release uit");
    s.forwardMultiFeed = true;
  } else {
    item_->dwIoThreadMessageLong = kJobMultiFeed;
    DbgPrintf(1, "IOThread: set multi feed message");
  }
}

bool IoThreadRun::ReadOnce(PageState& s) {
  uint32_t size = item_->dwDefaultIOSize;
  const bool counting = !item_->blContinuousScan && !item_->blUnlimitScanLength && !sizeUnknown_ &&
                        !(dx_.blEOFSides && (side_ & 1));
  if (counting) {
    if (s.remaining < size) size = static_cast<uint32_t>(s.remaining);
    s.remaining -= size;
  }
  DbgPrintf(1, "IOThread: Read image %d Bytes remain %lld bytes", size, static_cast<long long>(s.remaining));
  uint8_t* front = dx_.dwBufferUse == 1 ? nullptr : item_->pIOBuffer;
  uint8_t* rear = dx_.dwBufferUse == 0   ? nullptr
                  : dx_.dwBufferUse == 1 ? item_->pIOBuffer
                                         : item_->pIOBufferRear;
  uint32_t received = 0;
  bool failed = !io_->ReadImage(item_, front, rear, size, kIoDataImage, &received);
  if (failed) {
    const int32_t status = Status();
    s.readStatus = status;
    bool takeOver = false;
    switch (status) {
      case kJobMultiFeed:
        DbgPrintf(1, "IOThread: Get multi feed in read image");
        if (item_->blContinueScanInMultiFeed) {
          takeOver = true;
          received = size;
          ContinueMultiFeed(s);
        } else if (forwardCapable_) {
          takeOver = true;
          received = 0;
          DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
          s.forwardMultiFeed = true;
          s.eopSeen = true;
        }
        break;
      case kJobEndOfFile:
        DbgPrintf(1, "IOThread: Set EOF for get EOF");
        takeOver = s.eofSeen = true;
        break;
      case kJobBlankPaper:
        DbgPrintf(1, "IOThread: Set BlankPaper as EOP");
        takeOver = s.blankPage = s.eopSeen = true;
        break;
      case kJobSkew:
        DbgPrintf(1, "IOThread: Get skew error in read image");
        if (item_->blContinueScanInSkewError) {
          takeOver = true;
          received = size;
          item_->dwIoThreadMessageLong = kJobSkew;
          DbgPrintf(1, "IOThread: set skew error message");
        }
        break;
      case kJobEndOfPage:
        DbgPrintf(1, "IOThread: Set EOP for get EOP");
        takeOver = s.eopSeen = true;
        break;
      case kJobStartOfPage:
        DbgPrintf(1, "IOThread: Get SOP");
        takeOver = s.eopSeen = true;
        break;
      case kJobEndOfPageMultiFeed:
        DbgPrintf(1, "IOThread: Get EOP with multi feed in read image");
        if (!item_->blContinueScanInMultiFeed) {
          s.forwardMultiFeed = true;
          if (forwardCapable_) {
            DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
            takeOver = s.eopSeen = true;
          }
        } else {
          takeOver = true;
          received = size;
          ContinueMultiFeed(s);
          s.eopSeen = true;
        }
        break;
      case kJobMultipleSopEop:
      case kJobMultipleEop:
        DbgPrintf(1, "IOThread: Get Multiple EOP");
        io_->SetLongStatus(0);
        takeOver = MultipleEop(s, &received, status == kJobMultipleSopEop);
        if (!takeOver) {
          s.eopSeen = false;
          s.readStatus = Status();
        }
        break;
      default:
        break;
    }
    if (takeOver) {
      io_->SetLongStatus(0);
      failed = false;
    }
  }
  s.pageOK = !failed;
  if (s.eopSeen) {
    EndOfPage(s, size - shift_, received - shift_);
  } else if (s.eofSeen) {
    EndOfFile(s, size - shift_, received - shift_);
  } else if (failed) {
    JobPacketHeader h = Header(kJobPacketImage);
    h.lStatusLong = s.forwardMultiFeed ? kJobMultiFeed : s.readStatus;
    WriteJobPacket(item_->pIOPipe, h);
    DbgPrintf(1, "IOThread: get error %ld (Endorser error=%d)", static_cast<long>(h.lStatusLong),
              io_->IsEndorserError() ? 1 : 0);
  } else {
    ImagePacket(size, size, s.remaining == 0);
    if (!(dx_.blEOFSides && (side_ & 1))) readTotal_ += size;
    DbgPrintf(1, "IOThread: get image OK");
  }
  return EndTest(s, failed);
}

// The loop's end test under csScanningStatus; true when the page goes on.
bool IoThreadRun::EndTest(PageState& s, bool readFailed) {
  EnterZelkCriticalSection(&item_->csScanningStatus);
  bool goOn = true;
  if (item_->blContinuousScan && !(item_->bIOThreadADFStatus & 1)) {
    DbgPrintf(1, "IOThread: Continuous scan no paper");
    goOn = false;
  } else if (item_->blCancelFlag) {
    s.cancelled = cancelled_ = true;
    DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", static_cast<long long>(s.remaining));
    goOn = false;
  } else if (s.remaining == 0) {
    DbgPrintf(1, "IOThread: Remaining size=0");
    goOn = false;
  } else if (readFailed) {
    s.cancelled = cancelled_ = true;
    if (s.readStatus == kJobReadAbort) {
      DbgPrintf(1, "IOThread: *user press HW cancel");
      s.deviceCancel = true;
    } else {
      DbgPrintf(1, "IOThread: *IoErrorCancel");
      s.ioError = true;
    }
    DbgPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", static_cast<long long>(s.remaining));
    goOn = false;
  } else if (item_->dwAPEndingPage != 0) {
    const uint32_t ending = dx_.blSheetPages ? (item_->dwAPEndingPage + 1) / 2 : item_->dwAPEndingPage;
    if (ending == pageCounter_ && !(dx_.blEOFSides && (side_ & 1))) {
      DbgPrintf(1, "IOThread: AP end current scanning page (page %d)", pageCounter_);
      goOn = false;
    }
    item_->dwAPEndingPage = 0;
  }
  LeaveZelkCriticalSection(&item_->csScanningStatus);
  return goOn;
}

void IoThreadRun::ReadLoop(PageState& s) {
  stage_ = kStageReading;
  while (ReadOnce(s)) {
  }
}

// Release, media check, the page's packets; true when the job goes on.
bool IoThreadRun::EndThePage(PageState& s) {
  stage_ = kStageReleasing;
  const char* reason = "?";
  bool ends = true;
  if (!adf_) {
    reason = "Not ADF mode";
  } else if (s.forwardMultiFeed && !item_->blContinueScanInMultiFeed) {
    s.pageOK = false;
  } else if (!s.pageOK) {
  } else if (s.cancelled) {
    reason = "(User/IoError) Cancel";
  } else if (pageLimit_ != 0 && pageCounter_ == pageLimit_) {
    reason = "till max scan count";
  } else if (!item_->blContinuousScan) {
    ends = false;
  } else {
    reason = "Continuous scan end job";
  }
  // A multi-feed or skew status of RELEASE UNIT or MEDIA CHECK: a message, or the page's error.
  auto takeStatus = [&](const char* where) {
    const int32_t status = Status();
    if (status == kJobMultiFeed) {
      DbgPrintf(1, "IOThread: Get multi feed in %s", where);
      if (item_->blContinueScanInMultiFeed) {
        item_->dwIoThreadMessageLong = kJobMultiFeed;
        DbgPrintf(1, "IOThread: set multi feed message");
        io_->SetLongStatus(0);
        s.pageOK = true;
        return;
      }
      DbgPrintf(1, "IOThread: treat multi feed as error");
      s.forwardMultiFeed = true;
    } else if (status == kJobSkew) {
      DbgPrintf(1, "IOThread: Get skew in %s", where);
      if (item_->blContinueScanInSkewError) {
        item_->dwIoThreadMessageLong = kJobSkew;
        DbgPrintf(1, "IOThread: set skew message");
        io_->SetLongStatus(0);
        s.pageOK = true;
        return;
      }
      DbgPrintf(1, "IOThread: treat skew as error");
      s.skewError = true;
    }
    s.pageOK = false;
    ends = true;
  };
  const bool oddSide = dx_.blSidePages && (pageCounter_ & 1);
  const bool keepSheet = !ends && oddSide && !dx_.blReleaseOdd;
  const bool noRelease = item_->blContinuousScan && Feature(kFeatureRelease11) && Feature(kFeatureRelease20);
  bool morePages = !ends;
  if (!keepSheet && !noRelease) {
    uint8_t control = 0;
    if (item_->blReadSentImage)
      control = 3;
    else if (Feature(kFeatureReleaseCancel) && (item_->blCancelFlag || s.deviceCancel))
      control = 1;
    DbgPrintf(1, "IOThread: Release unit Control link = %d", control);
    if (!io_->ReleaseUnit(control)) takeStatus("Release unit");
  }
  if (!keepSheet) {
    morePages = !ends;
    if (oddSide)
      morePages = false;
    else
      item_->bIOThreadADFStatus = 0;
    if (Feature(kFeatureAlwaysMediaCheck) || morePages) {
      uint8_t reply[5] = {};
      if (!io_->MediaCheck(reply, sizeof reply, 0)) {
        DbgPrintf(1, "IOThread: Get error in Media Check");
        takeStatus("Media Check");
      }
      item_->bIOThreadADFStatus = reply[4];
    }
  }
  if (!s.pageOK) {
    reason = "Have Error (After Release/MediaCheck)";
    ends = true;
  }
  if (!ends && !(item_->bIOThreadADFStatus & 1)) {
    reason = "No paper in ADF";
    ends = true;
  }
  if (ends) DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", reason);

  if (s.cancelled && !s.ioError) {
    JobPacketHeader h = Header(kJobPacketImage);
    h.lStatusLong = kJobReadAbort;
    h.blEndFlag = ends ? 1 : 0;
    Write(h, true);
  }
  if (!s.eopSeen) {
    EndOfPagePacket(item_->pIOPipe, 0);
    if (item_->blEOFDuplexMode && item_->pIOPipeRear) EndOfPagePacket(item_->pIOPipeRear, 0);
  }
  JobPacketHeader result = Header(kJobPacketPageResult);
  TakeMessage(&result);
  if (s.pageOK) {
    if (s.forwardMultiFeed && item_->blContinueScanInMultiFeed)
      result.lMessageStatusLong = kJobMultiFeed;
    else if (s.skewError && item_->blContinueScanInSkewError)
      result.lMessageStatusLong = kJobSkew;
  } else if (s.forwardMultiFeed && !item_->blContinueScanInMultiFeed) {
    result.lStatusLong = kJobMultiFeed;
  } else if (s.skewError && !item_->blContinueScanInSkewError) {
    result.lStatusLong = kJobSkew;
  } else {
    result.lStatusLong = Status();
  }
  result.blEndFlag = ends ? 1 : 0;
  WriteJobPacket(item_->pIOPipe, result);
  if (item_->blEOFDuplexMode && item_->pIOPipeRear) {
    WriteJobPacket(item_->pIOPipeRear, result);
    item_->pIOPipeRear->IncreasePageCount();
  }
  return !ends;
}

bool IoThreadRun::Page() {
  bool stop = false;
  WaitForStart(&stop);
  if (stop) return false;
  ++pageCounter_;
  DumpNames();
  DbgPrintf(1, "IOThread: Wait Pipe");
  if (item_->pIOPipe->IsHighUsage()) item_->pIOPipe->WaitToLowUsage();
  PageSetUp();
  PageState s;
  if (sizeUnknown_)
    s.remaining = kIoUnknownPageSize;
  else if (dx_.blSidePages && pageCounter_ % 2 == 0)
    s.remaining = frontRead_;
  else
    s.remaining = dx_.blDoubleSize ? 2 * item_->i64FullImageSize : item_->i64FullImageSize;
  readTotal_ = 0;
  sideBytes_ = 0;
  CarryIntoPage(s);
  if (s.remaining > 0 || !item_->blR2EOPStyleEnabled) ReadLoop(s);
  frontRead_ = readTotal_;
  return EndThePage(s);
}

void IoThreadRun::Failure(int stage, bool cancelled) {
  DbgPrintf(1, "IOTHREAD: Get Exception stage %d", stage);
  DbgPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
  const int32_t status = cancelled ? kJobReadAbort : Status();
  if (!item_->blReadSentImage) {
    io_->ReleaseUnit(0);
  } else {
    io_->ReleaseUnit(3);
    uint8_t reply[kIoImageInformationSize] = {};
    if (io_->Read(reply, sizeof reply, kIoDataImageInformation)) {
      IoImageInformation& info = item_->ImageInformation;
      info.Width = GetBE32(reply + 4);
      info.Height = GetBE32(reply + 8);
      info.ImageSize = GetBE32(reply + 12);
      info.JPEGDRI = GetBE16(reply + 16);
      info.BytesPerLine = GetBE32(reply + 18);
      info.ScanMode = GetBE32(reply + 22);
    }
  }
  JobPacketHeader h = Header(kJobPacketImage);
  h.lStatusLong = status;
  Write(h, true);
  EndOfPagePacket(item_->pIOPipe, 0);
  if (item_->blEOFDuplexMode && item_->pIOPipeRear) EndOfPagePacket(item_->pIOPipeRear, 0);
  JobPacketHeader end = Header(kJobPacketPageResult);
  end.blEndFlag = 1;
  Write(end, true);
  LockZelkMutex(&item_->mutexBackgroundVars);
  item_->blIsBackgroundComplete = 1;
  if (item_->blAPWaitingBackground) {
    item_->blAPWaitingBackground = 0;
    SignalZelkCondition(&item_->condBackgroundComplete);
  }
  UnlockZelkMutex(&item_->mutexBackgroundVars);
}

void IoThreadRun::Run() {
  try {
    SetUp();
    while (Page()) {
    }
  } catch (const IoStageFailure& f) {
    Failure(f.stage, cancelled_);
  }
}

}  // namespace

IoDuplexProperties IoDuplexPropertiesOf(uint16_t scanMethod, uint32_t duplexMode, bool dropTailFeature) {
  IoDuplexProperties d{};
  if (scanMethod != 4) {
    d.dwBufferUse = scanMethod == 5 || scanMethod == 12 ? 1 : 0;
    d.blDropTail = dropTailFeature ? 1 : 0;
    return d;
  }
  switch (duplexMode) {
    case 1:
    case 2:
    case 3:
      d.blSheetPages = d.blDoubleSize = 1;
      d.blFullSize = d.blDropTail = duplexMode != 1 ? 1 : 0;
      break;
    case 4:
    case 5:
      d.blReleaseOdd = duplexMode == 4 ? 1 : 0;
      d.blSidePages = 1;
      break;
    case 6:
      d.blEOFSides = d.blSheetPages = 1;
      break;
    default:
      d.dwBufferUse = 2;
      d.blTwoPipes = d.blSheetPages = 1;
      break;
  }
  return d;
}

void BuildIoTuneBlock(uint16_t first, uint16_t second, uint8_t inquiry91, uint8_t* block) {
  memset(block, 0, kIoTuneBlockSize);
  block[2] = 1;
  block[3] = kIoTuneBlockSize;
  uint16_t flags = 0, a = 0, b = 0;
  if (inquiry91 & 1) {
    a = first & 0x7FFF;
    if (first & 0x8000) flags |= 1;
  }
  if (inquiry91 & 2) {
    b = second & 0x7FFF;
    if ((first ^ second) & 0x8000) flags |= 2;
  }
  PutBE16(block + 4, flags);
  PutBE16(block + 6, a);
  PutBE16(block + 8, b);
}

void IOThreadWriteEOFDuplexRawData(CScannerManagerScannerItem* item, uint32_t side, uint8_t last,
                                   uint32_t size, uint32_t effectiveSize, uint32_t offset) {
  JobPacketHeader h = MakeJobPacketHeader(kJobPacketImage);
  h.bADFStatus = item->bIOThreadADFStatus;
  h.dwSize = size;
  h.dwEffectiveSize = effectiveSize;
  h.lMessageStatusLong = item->dwIoThreadMessageLong;
  h.blLastImagePacket = last;
  item->dwIoThreadMessage = item->dwIoThreadMessageLong = 0;
  CExtPipe* pipe = item->pIOPipe;
  if (side & 1) {
    DbgPrintf(1, "IOThread: EOF duplex write data to (Rear) pipe.");
    if (item->pIOPipeRear) pipe = item->pIOPipeRear;
  } else {
    DbgPrintf(1, "IOThread: EOF duplex write data to (Front) pipe.");
  }
  WriteJobPacket(pipe, h, item->pIOBuffer + offset);
  if (gdwDebugLevel >= 3 && size) AppendDebugRawFile(item->szIORawFront, item->pIOBuffer + offset, size);
}

void SignalIOThreadStartScan(CScannerManagerScannerItem* item) {
  LockZelkMutex(&item->mutexWaitStartScan);
  ++item->dwPendingStartScan;
  SignalZelkCondition(&item->condWaitStartScan);
  UnlockZelkMutex(&item->mutexWaitStartScan);
}

void* IOThread(void* argument) {
  auto* item = static_cast<CScannerManagerScannerItem*>(argument);
  DbgNewThread(GetCurrentZelkThreadId());
  {
    IoThreadRun run(item);
    run.Run();
  }
  DbgDelThread(GetCurrentZelkThreadId());
  return nullptr;
}
