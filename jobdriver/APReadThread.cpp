// The host read thread of a page and its callback.
#include "jobdriver/APReadThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/dbg.h"
#include "engine/ZELKJFIFWriter.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/JobControl.h"
#include "jobdriver/JobPackets.h"
#include "jobdriver/JobReadPath.h"
#include "jobdriver/zelkapi.h"

namespace {

// Runs the host's side of reading one page. APReadThread builds an APReader on the device item,
// and Run calls Start, which must come first because it sets the format, the block size and the
// bytes left, then NextRound until a round ends the thread. A round reads into the item's host
// buffer, works out its lines and end flags, fills the status list and delivers. Delivery passes
// the block to the callback, or feeds it to the JFIF writer and calls back with the finished
// stream. The part fields in the item outlive the reader, so a page sent in parts continues in a
// later run.
enum : uint16_t { kCtrlFixedPages = 0x2 };
enum : uint32_t {
  kInquiryJpegFileByte = 96,
  kJpegFileDelivery = 1,  // INQUIRY byte 96, bits 0-1: the device sends complete JPEG files
  kSizeOfError = 0xFFFFFFFF,
};

bool IsJpegTransfer(uint8_t format) { return format >= 3 && format <= 7; }

// The luminance sampling class of a JPEG transfer's ScanMode.
uint32_t SamplingOf(uint32_t scanMode) {
  switch (scanMode) {
    case 0x3000004:
      return 3;
    case 0x4000004:
      return 1;
    default:
      return 0;  // 0x5000004, 0x6000002 and any other
  }
}

// What one round hands to the host.
struct Round {
  // Made anew for each round, so flags and codes don't carry over; what must survive sits in
  // APReader's members. Lines and pixels of -1 mean that the counts are not known yet.
  uint32_t size = 0;
  int32_t lines = 0;
  int32_t pixels = 0;
  int32_t status = 0;
  int32_t message = 0;
  bool eop = false;
  bool eof = false;
};

class APReader {
 public:
  explicit APReader(CScannerManagerScannerItem* item)
      : item_(item),
        model_(item->pScanner),
        callback_(reinterpret_cast<ZELKAPReadCallback>(item->pAPCallback)),
        list_(reinterpret_cast<STATUSLIST*>(item->StatusList)) {}
  void Run();

 private:
  // False when the page holds nothing to read.
  bool Start();
  // One block out of the read path; false when the round ends the thread.
  bool NextRound();
  void Read(uint8_t* buffer, uint32_t size, Round* r);
  void FixedPageRound(Round* r);
  void ImageFileRound(Round* r);
  // The data call and the answer; false when the thread ends.
  bool Deliver(Round* r);
  bool DeliverJfif(Round* r);
  bool JfifFailed(int result);
  int32_t Call(uint8_t* data, uint32_t size, int32_t lines, int32_t pixels, const Round& r);
  bool Answer(int32_t answer);
  // Polled between rounds, after a block has been handled, so a stop request does not interrupt a
  // read already under way.
  bool StopAsked() const { return __atomic_load_n(&item_->blStopAPRead, __ATOMIC_ACQUIRE) != 0; }
  void Dump(const void* data, uint32_t size) const;
  void NextPageInContinuousScan(const char* extension);

  CScannerManagerScannerItem* item_;
  CScanner* model_;
  ZELKAPReadCallback callback_;
  STATUSLIST* list_;
  SCANPARAMETER_UNION host_{};
  ZELK_InquiryData_UNION inquiry_{};
  uint8_t format_ = 0;
  bool jpeg_ = false;
  bool jfif_ = false;      // the page is assembled into a JFIF stream here
  uint64_t pageLeft_ = 0;  // page bytes not yet delivered
  uint32_t block_ = 0;     // bytes read per round
  bool endOfPageSeen_ = false;
  uint64_t totalBytes_ = 0;
  uint64_t totalLines_ = 0;
  // The last device message of a JPEG page, kept because the rounds before the final JFIF delivery
  // make no callback that could report it.
  int32_t pendingMessage_ = 0;
};

bool APReader::Start() {
  model_->GetAPScanParameter(&host_);
  model_->GetInquiryData(&inquiry_);
  if (!model_->blHWImageProcSet)
    item_->ImageInformation.ScanMode |= ImageModeMaskOf(host_.ScanMode, host_.BitsPerPixel);
  // The top byte of ScanMode is the transfer format: 0x3000004 gives 3, a JPEG transfer.
  format_ = static_cast<uint8_t>(host_.ScanMode >> 24);
  jpeg_ = IsJpegTransfer(format_);
  jfif_ = jpeg_ && (inquiry_.bData[kInquiryJpegFileByte] & 0x3) != kJpegFileDelivery;
  if (jpeg_) {
    // Cleared for JPEG pages that need no assembly too, because Run frees the writer whenever
    // jpeg_ is set.
    memset(&item_->JfifWriter, 0, sizeof item_->JfifWriter);
    item_->JfifWriter.dwWidth = host_.PixelNum;
    item_->JfifWriter.dwHeight = host_.LineNum;
  }
  // The min keeps the subtraction from wrapping: with 3000 lines on the page and 1000 delivered in
  // earlier parts, 2000 are left; with 3500 delivered, 0.
  const uint32_t lines = item_->blPageInParts
                             ? host_.LineNum - std::min(host_.LineNum, item_->dwPartLinesBefore)
                             : host_.LineNum;
  pageLeft_ = uint64_t{lines} * host_.BytesPerLine;
  // A read size of 0 asks for the rest of the page in one block.
  const uint64_t block = item_->dwAPReadSize ? item_->dwAPReadSize : pageLeft_;
  // A block never reaches past the host buffer: the rest of the page follows in the next rounds.
  const uint64_t buffer = item_->pAPBuffer && item_->i64APBufferSize > 0 ? item_->i64APBufferSize : 0;
  block_ = static_cast<uint32_t>(std::min<uint64_t>({block, buffer, UINT32_MAX}));
  // A missing or empty host buffer makes block_ 0, so the thread ends without calling the host.
  return pageLeft_ != 0 && block_ != 0;
}

// End flags are added to those already in the round. When the read fails, the last status code
// goes to either message or status, so a device message leaves status 0 and does not end the
// thread as an error would.
void APReader::Read(uint8_t* buffer, uint32_t size, Round* r) {
  READSCAN_PARAM param;
  memset(&param, 0, sizeof param);
  param.pBuffer = buffer;
  param.pBufferRear = nullptr;
  param.dwBufferSize = size;
  const bool ok = ReadScanInternal(item_, &param);
  r->size = param.dwEffectiveSize;
  r->eop = r->eop || param.blEOP;
  r->eof = r->eof || param.blEOF;
  if (ok) return;
  bool isMessage = false;
  int32_t code = 0;
  GetLastStatusCode(item_, &isMessage, &code);
  if (isMessage) {
    r->message = code;
    r->status = 0;
    if (jpeg_) pendingMessage_ = code;
  } else {
    r->status = code;
  }
}

void APReader::FixedPageRound(Round* r) {
  const uint32_t effective = r->size;
  // With a read size set, a round before the end of the file counts as a full block however few
  // bytes arrived. Without one, that holds once the end of the page has been seen.
  if ((item_->dwAPReadSize && !r->eof) || (!item_->dwAPReadSize && endOfPageSeen_))
    r->size = block_;
  else
    r->size = effective;
  if (r->eop) endOfPageSeen_ = true;
  if (r->eop && r->size < pageLeft_) {
    // The device ended the page early: the rest of the page is padding, up to the buffer's end.
    const uint64_t upTo = std::min<uint64_t>(pageLeft_, static_cast<uint64_t>(item_->i64APBufferSize));
    if (upTo > r->size) {
      Round refill;
      Read(item_->pAPBuffer + r->size, static_cast<uint32_t>(upTo - r->size), &refill);
      // The first read's error or message wins over the refill's.
      if (!r->status) r->status = refill.status;
      if (!r->message) r->message = refill.message;
      r->size = static_cast<uint32_t>(upTo);
    }
    r->eop = false;
  }
  // From here eop is true exactly when this round completes the page's byte count, whatever the
  // device reported. The clamp also keeps the subtraction from pageLeft_ below from wrapping.
  if (r->size >= pageLeft_) {
    r->size = static_cast<uint32_t>(pageLeft_);
    r->eop = true;
  }
  r->lines = host_.BytesPerLine ? static_cast<int32_t>(r->size / host_.BytesPerLine) : 0;
  r->pixels = static_cast<int32_t>(host_.PixelNum);
  totalBytes_ += r->size;
  totalLines_ += static_cast<uint32_t>(r->lines);
  pageLeft_ -= r->size;
  if (pageLeft_ == 0) {
    item_->ImageInformation.ImageSize = static_cast<uint32_t>(totalBytes_);
    item_->ImageInformation.Height = static_cast<uint32_t>(totalLines_);
    // The page is complete, so the next one must not start with lines subtracted for earlier
    // parts.
    item_->blPageInParts = item_->blPageInPartsEnded = 0;
    item_->dwPartLinesBefore = item_->dwLastPartLines = 0;
  }
}

// Here pageLeft_ is not counted down by bytes. It drops to 0 at the end of the page or of a file,
// which is what makes Deliver end the thread.
void APReader::ImageFileRound(Round* r) {
  IoImageInformation& info = item_->ImageInformation;
  if (r->eop) {
    if (format_ != 0 && (host_.CtrlMode & kCtrlFixedPages)) {
      // For fixed-length pages the height comes from the requested length less the earlier parts,
      // not from the image information: 3000 lines with 1000 before give 2000.
      r->lines = static_cast<int32_t>(host_.LineNum - std::min(host_.LineNum, item_->dwPartLinesBefore));
      info.Height = static_cast<uint32_t>(r->lines);
    } else {
      r->lines = static_cast<int32_t>(info.Height);
    }
    r->pixels = static_cast<int32_t>(info.Width);
    if (item_->blPageInParts) item_->blPageInPartsEnded = 1;
    item_->blPageInParts = 0;
    item_->dwPartLinesBefore = item_->dwLastPartLines = 0;
    pageLeft_ = 0;
  } else if (r->eof) {
    r->lines = static_cast<int32_t>(info.Height);
    r->pixels = static_cast<int32_t>(info.Width);
    // End of file without end of page means that one part is done. The sum of its lines is what
    // Start subtracts when the page continues.
    item_->dwPartLinesBefore += static_cast<uint32_t>(r->lines);
    item_->dwLastPartLines = static_cast<uint32_t>(r->lines);
    item_->blPageInParts = 1;
    pageLeft_ = 0;
  } else if (format_ == 0 && !model_->blHWImageProcSet) {
    r->lines = host_.BytesPerLine ? static_cast<int32_t>(r->size / host_.BytesPerLine) : 0;
    r->pixels = static_cast<int32_t>(host_.PixelNum);
  } else {
    // Bytes of compressed or hardware-processed data can't be converted to lines, so the counts
    // stay unknown until an end flag arrives.
    r->lines = r->pixels = -1;
  }
}

void APReader::Dump(const void* data, uint32_t size) const {
  if (gdwDebugLevel >= 3 && size) AppendDebugRawFile(item_->szAPRawFileNameFront, data, size);
}

// Call it after Dump, so that the finished page's data still goes to its own file; the name built
// here is for the page that follows. The page number advances at any debug level.
void APReader::NextPageInContinuousScan(const char* extension) {
  EnterZelkCriticalSection(&item_->csScanningStatus);
  ++item_->dwScanningPage;
  const uint32_t page = item_->dwScanningPage;
  LeaveZelkCriticalSection(&item_->csScanningStatus);
  if (gdwDebugLevel < 3) return;
  char serial[64];
  SafeDumpNameText(item_->DeviceInformation.SerialNumber, serial, sizeof serial);
  snprintf(item_->szAPRawFileNameFront, sizeof item_->szAPRawFileNameFront, "%s-APRawFront%03u.%s", serial,
           page, extension);
}

// The round is passed for the log alone. The callback takes status, message and end flags from the
// status list, which must be filled before this call.
int32_t APReader::Call(uint8_t* data, uint32_t size, int32_t lines, int32_t pixels, const Round& r) {
  DbgPrintf(1, " *** CallBack --> dwReceivedSize=%d, lReceivedLines=%ld, lReceivedPixels=%ld",
            static_cast<int>(size), static_cast<long>(lines), static_cast<long>(pixels));
  DbgPrintf(1, " *** CallBack --> lStatus=%d, lMessage=%ld, blEOP=%d, blEOF=%d", static_cast<int>(r.status),
            static_cast<long>(r.message), r.eop ? 1 : 0, r.eof ? 1 : 0);
  const int32_t answer = callback_(item_->pAPContext, item_->pAPHandle, data, size, lines, pixels, list_);
  DbgPrintf(1, " *** AP return --> lAPRet=%ld", static_cast<long>(answer));
  return answer;
}

// Answer 0 goes on, 2 also stops the scan, and any other value just ends the thread.
bool APReader::Answer(int32_t answer) {
  if (answer == 0) return true;
  if (answer == 2) ZELKStopScan(item_->pAPContext, item_->pAPHandle, 1);
  DbgPrintf(1, " AP call exit!!");
  return false;
}

// The status goes into the list first, then the host is called with no data, a size of 0xFFFFFFFF
// and counts of -1. Answer's result is dropped because the thread ends anyway, but an answer of 2
// still stops the scan.
bool APReader::JfifFailed(int result) {
  const int32_t status = AnalyzeZELKJFIFWriterErr(result);
  AnalyzeStatusToList(status, 0, 0, 0, list_);
  DbgPrintf(1, " ****** ZELKJFIFRet has error = %d", result);
  DbgPrintf(1, " *** CallBack --> dwReceivedSize=-1, lReceivedLines=-1, lReceivedPixels=-1");
  DbgPrintf(1, " *** CallBack --> lStatus=%d, lMessage=0, blEOP=0, blEOF=0", static_cast<int>(status));
  const int32_t answer = callback_(item_->pAPContext, item_->pAPHandle, nullptr, kSizeOfError, -1, -1, list_);
  DbgPrintf(1, " *** AP return --> lAPRet=%ld", static_cast<long>(answer));
  Answer(answer);
  return false;
}

bool APReader::DeliverJfif(Round* r) {
  _JFIF* jfif = &item_->JfifWriter;
  // In mid-page the data is only appended to the stream. The host hears nothing until the end,
  // unless an error makes it get an empty call.
  if (!r->eop && !r->eof) {
    if (r->status) {
      DbgPrintf(1, " *** CallBack --> Has error lStatus=%ld", static_cast<long>(r->status));
      Answer(Call(nullptr, 0, 0, 0, *r));
      return false;
    }
    DbgPrintf(1, " *** Write to ZELKJFIF size=%d", static_cast<int>(r->size));
    if (r->size) {
      const int result = ZELKJFIFWrite(jfif, item_->pAPBuffer, static_cast<int32_t>(r->size), 0);
      if (result != 1) return JfifFailed(result);
    }
    return !StopAsked();
  }
  DbgPrintf(1, " *** Write to ZELKJFIF size=%d", static_cast<int>(r->size));
  if (r->size) {
    const int result = ZELKJFIFWrite(jfif, item_->pAPBuffer, static_cast<int32_t>(r->size), 0);
    if (result != 1) return JfifFailed(result);
  }
  // Set as late as this because the real width and height are known only at the end; they replace
  // the requested ones from Start.
  jfif->dwBitsPerPixel = host_.BitsPerPixel;
  jfif->dwWidth = item_->ImageInformation.Width;
  jfif->dwHeight = item_->ImageInformation.Height;
  jfif->wXResolution = host_.XRes;
  jfif->wYResolution = host_.YRes;
  jfif->dwSampling = SamplingOf(host_.ScanMode);
  jfif->pQuantTableY = item_->bDQT_Y;
  jfif->pQuantTableC = item_->bDQT_C;
  // The call without data and with a last argument of 1 finishes the stream; pJFIF and dwLength
  // are used only after it succeeds.
  const int result = ZELKJFIFWrite(jfif, nullptr, 0, 1);
  if (result != 1) return JfifFailed(result);
  Dump(jfif->pJFIF, static_cast<uint32_t>(jfif->dwLength));
  if (item_->blContinuousScan) NextPageInContinuousScan("jpg");
  // Each round refills the status list, so a message from an earlier round is put back before the
  // one callback that can show it.
  if (pendingMessage_) {
    r->message = pendingMessage_;
    AnalyzeStatusToList(r->status, r->message, r->eop, r->eof, list_);
  }
  const int32_t answer = Call(jfif->pJFIF, static_cast<uint32_t>(jfif->dwLength), r->lines, r->pixels, *r);
  item_->ImageInformation.ImageSize = static_cast<uint32_t>(jfif->dwLength);
  Answer(answer);
  return false;
}

bool APReader::Deliver(Round* r) {
  if (jfif_) return DeliverJfif(r);
  Dump(item_->pAPBuffer, r->size);
  if (item_->blContinuousScan && r->eop) NextPageInContinuousScan(jpeg_ ? "jpg" : "raw");
  const bool goOn = Answer(Call(item_->pAPBuffer, r->size, r->lines, r->pixels, *r));
  // A block with an error status is still delivered before that status ends the thread.
  return goOn && pageLeft_ != 0 && r->status == 0 && !StopAsked();
}

bool APReader::NextRound() {
  Round r;
  Read(item_->pAPBuffer, block_, &r);
  if (item_->blAPReadImageFile)
    ImageFileRound(&r);
  else
    FixedPageRound(&r);
  // Must follow the round functions, which can change eop, and precede Deliver, whose callback
  // gets this list.
  AnalyzeStatusToList(r.status, r.message, r.eop, r.eof, list_);
  return Deliver(&r);
}

void APReader::Run() {
  DbgPrintf(1, " *** AP thread start!");
  MarkAPReadThread(item_);
  if (!callback_) {
    DbgPrintf(1, " *** CallBackFunc is NULL!");
  } else if (Start()) {
    while (NextRound()) {
    }
  }
  // The stream given to the callback belongs to this writer, so it is freed only when no further
  // callback can follow.
  if (jpeg_) ZELKJFIFFree(&item_->JfifWriter);
  DbgPrintf(1, " *** AP thread end!");
}

}  // namespace

int32_t AnalyzeZELKJFIFWriterErr(int code) {
  switch (code) {
    case -1:
    case -3:
    case -8:
      return kJobParameterError;
    case -2:
    case -4:
    case -7:
      return kJobUnknownError;
    case -5:
    case -6:
      return kJobOutOfMemory;
    default:
      return 0;
  }
}

void* APReadThread(void* argument) {
  auto* item = static_cast<CScannerManagerScannerItem*>(argument);
  DbgNewThread(GetCurrentZelkThreadId());
  {
    APReader reader(item);
    reader.Run();
  }
  DbgDelThread(GetCurrentZelkThreadId());
  return nullptr;
}
