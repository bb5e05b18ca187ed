// The JPEG decode worker: gathers a page's image packets into a JFIF file, completes it with the
// page's JPEG information, decodes it through the image library in strips as tall as the decode
// buffer, and passes the lines on in packets; every other packet goes through unchanged.
#include "JPEGDecodeThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CExtPipe.h"
#include "CPixtrel.h"
#include "CScanner.h"
#include "EngineMemory.h"
#include "PipePacketHeader.h"
#include "ScanJob.h"
#include "ZELKJFIFWriter.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_scan.h"

namespace {

enum : uint32_t {
  kStatusSystemError = 250,
  kLongSystemError = 2023,
  kMinimumPayloadBuffer = 0x10000,
  kDumpLevel = 3,
};

// What the JPEG information packet says about the page.
struct JpegInformation {
  bool received;
  uint32_t width;
  uint32_t height;
  uint32_t size;
  uint8_t tableY[64];  // luminance quantisation table
  uint8_t tableC[64];  // chrominance quantisation table
};

uint32_t Word32(const uint8_t* p) {
  uint32_t value;
  memcpy(&value, p, sizeof value);
  return value;
}

uint32_t Big16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }

class JpegDecodeWorker {
 public:
  JpegDecodeWorker();
  ~JpegDecodeWorker();
  JpegDecodeWorker(const JpegDecodeWorker&) = delete;
  JpegDecodeWorker& operator=(const JpegDecodeWorker&) = delete;

  // Handles packets until the page status that ends the job.
  void Run();

 private:
  // One packet whose header has been read; false after the one that ends the job.
  bool Handle(const PipePacketHeader& header);
  void GatherImage(const PipePacketHeader& header);
  void ReadInformation(const PipePacketHeader& header);
  void FinishPage(PipePacketHeader endOfPage);
  void Forward(const PipePacketHeader& header, const char* what);
  void ForgetPage();

  // The page's decoding; false (the page's lines end there) on any failure.
  bool DecodePage();
  bool CompleteFile();
  bool FrameMatchesLines();
  bool DecodeStrips();
  bool DecodeStrip(uint32_t lines);
  void WriteLines(const uint8_t* lines, uint32_t count);
  void ReleaseCodecSlot();
  void DumpFile(const char* format, const uint8_t* data, uint32_t length) const;

  bool Grow(uint32_t size);
  void CopyPayload(uint32_t size);
  void WriteOut(const PipePacketHeader& header, const uint8_t* payload);

  tagScanParameter param_;
  // The decoded line: the derived parameter's pixels x bits / 8. It stays the worker's own; the
  // job's dwBytesPerLine is the host's line, which the stages after this one and the read path use.
  uint32_t bytesPerLine_;
  uint32_t transferSize_;
  _JFIF jfif_;
  NIDATA ni_;
  PipePacketHeader template_;
  JpegInformation info_;
  uint32_t page_ = 1;
  bool cancelled_ = false;
  bool gatherFailed_ = false;  // a payload of this page could not be kept
  uint8_t* buffer_ = nullptr;  // the worker's own payload buffer
  uint32_t capacity_ = 0;
};

JpegDecodeWorker::JpegDecodeWorker() {
  memset(&param_, 0, sizeof param_);
  pScanner->GetNewScanParameter(&param_);
  bytesPerLine_ = static_cast<uint32_t>(param_.PixelNum) * param_.BitPerPixel / 8;
  transferSize_ = pScanner->GetTransferSize();
  memset(&jfif_, 0, sizeof jfif_);
  memset(&ni_, 0, sizeof ni_);
  memset(&template_, 0, sizeof template_);
  memset(&info_, 0, sizeof info_);
}

JpegDecodeWorker::~JpegDecodeWorker() {
  ZELKJFIFFree(&jfif_);
  ReleaseCodecSlot();
  FreeEngineMemory(buffer_);
}

void JpegDecodeWorker::Run() {
  PipePacketHeader header;
  do {
    pJPEGDecodeInputPipe->Read(sizeof header, reinterpret_cast<uint8_t*>(&header));
  } while (Handle(header));
}

bool JpegDecodeWorker::Handle(const PipePacketHeader& header) {
  switch (header.dwType) {
    case kPacketImage:
      if (header.dwSize != 0)
        GatherImage(header);
      else
        Forward(header, "Forward");  // a status only
      return true;
    case kPacketJpegInfo:
      ReadInformation(header);
      return true;
    case kPacketEndOfPage:
      if (info_.received) {
        FinishPage(header);
      } else {
        // Without JPEG information the page cannot be decoded; what was gathered of it must not
        // run into the next page.
        Forward(header, "Write back");
        ForgetPage();
      }
      return true;
    case kPacketPageStatus:
      Forward(header, "Forward");
      EnterZelkCriticalSection(&csScanningStatus);
      cancelled_ = blCancelFlag != 0;
      LeaveZelkCriticalSection(&csScanningStatus);
      return header.blEndOfJob == 0;
    default:
      Forward(header, "Forward");
      return true;
  }
}

// ---- Packets ----

bool JpegDecodeWorker::Grow(uint32_t size) {
  if (size <= capacity_) return true;
  uint32_t wanted = std::max<uint32_t>(size, kMinimumPayloadBuffer);
  auto* larger = static_cast<uint8_t*>(AllocEngineMemory(wanted));
  if (!larger) return false;
  FreeEngineMemory(buffer_);
  buffer_ = larger;
  capacity_ = wanted;
  return true;
}

void JpegDecodeWorker::WriteOut(const PipePacketHeader& header, const uint8_t* payload) {
  pJPEGDecodeOutputPipe->Write(sizeof header, reinterpret_cast<const uint8_t*>(&header));
  if (header.dwSize != 0) pJPEGDecodeOutputPipe->Write(header.dwSize, payload);
}

// Moves `size` payload bytes from the input to the output pipe through the worker's own buffer.
void JpegDecodeWorker::CopyPayload(uint32_t size) {
  Grow(std::min<uint32_t>(size, kMinimumPayloadBuffer));
  while (size > 0) {
    uint32_t piece = std::min(size, capacity_);
    if (piece == 0) {  // no buffer at all: the pipe moves the bytes one at a time
      uint8_t byte;
      pJPEGDecodeInputPipe->Read(1, &byte);
      pJPEGDecodeOutputPipe->Write(1, &byte);
      --size;
      continue;
    }
    pJPEGDecodeInputPipe->Read(piece, buffer_);
    pJPEGDecodeOutputPipe->Write(piece, buffer_);
    size -= piece;
  }
}

void JpegDecodeWorker::Forward(const PipePacketHeader& header, const char* what) {
  DbgPrintf(2, "JPEGDecThread: %s Packet (Type=%d)", what, static_cast<int>(header.dwType));
  pJPEGDecodeOutputPipe->Write(sizeof header, reinterpret_cast<const uint8_t*>(&header));
  CopyPayload(header.dwSize);
}

void JpegDecodeWorker::GatherImage(const PipePacketHeader& header) {
  DbgPrintf(2, "JPEGDecThread: Get Image Packet size=%d", static_cast<int>(header.dwSize));
  DbgPrintf(2, "JPEGDecThread: Is Last Image Packet=%d", header.blLastImagePacket);
  DbgPrintf(2, "JPEGDecThread: Effective size=%d", static_cast<int>(header.dwEffectiveSize));
  if (cancelled_) {  // image data that arrives while cancelled is dropped
    pJPEGDecodeInputPipe->Read(header.dwSize, nullptr);
    return;
  }
  if (header.bADFStatus) template_.bADFStatus = header.bADFStatus;
  if (header.dwStatus) template_.dwStatus = header.dwStatus;
  if (header.dwStatusLong) template_.dwStatusLong = header.dwStatusLong;
  if (header.dwMessageStatus) template_.dwMessageStatus = header.dwMessageStatus;
  if (header.dwMessageStatusLong) template_.dwMessageStatusLong = header.dwMessageStatusLong;
  if (gatherFailed_ || !Grow(header.dwSize)) {
    if (!gatherFailed_) DbgPrintf(1, "JPEGDecThread: no memory for a packet of %u bytes", header.dwSize);
    gatherFailed_ = true;
    pJPEGDecodeInputPipe->Read(header.dwSize, nullptr);
    return;
  }
  pJPEGDecodeInputPipe->Read(header.dwSize, buffer_);
  // Only the valid bytes of the payload belong to the page, never more than arrived.
  uint32_t valid = std::min(header.dwEffectiveSize, header.dwSize);
  if (valid == 0) return;
  int result = valid > INT32_MAX ? -1 : ZELKJFIFWrite(&jfif_, buffer_, static_cast<int32_t>(valid), 0);
  if (result != 1) {
    DbgPrintf(1, "JPEGDecThread: JFIF write failed (%d)", result);
    gatherFailed_ = true;
  }
}

void JpegDecodeWorker::ReadInformation(const PipePacketHeader& header) {
  DbgPrintf(2, "JPEGDecThread: Get JPEG information Packet (Type=%d)", static_cast<int>(header.dwType));
  if (!Grow(header.dwSize) || header.dwSize < kJpegInfoPayloadSize) {
    DbgPrintf(1, "JPEGDecThread: JPEG information of %u bytes not usable", header.dwSize);
    pJPEGDecodeInputPipe->Read(header.dwSize, nullptr);
    return;
  }
  pJPEGDecodeInputPipe->Read(header.dwSize, buffer_);
  info_.width = Word32(buffer_);
  info_.height = Word32(buffer_ + 4);
  info_.size = Word32(buffer_ + 8);
  memcpy(info_.tableY, buffer_ + 12, 64);
  memcpy(info_.tableC, buffer_ + 76, 64);
  info_.received = true;
  DbgPrintf(2, "JPEGDecThread: Width = %d)", static_cast<int>(info_.width));
  DbgPrintf(2, "JPEGDecThread: Height = %d)", static_cast<int>(info_.height));
  DbgPrintf(2, "JPEGDecThread: Size = %d)", static_cast<int>(info_.size));
}

void JpegDecodeWorker::FinishPage(PipePacketHeader endOfPage) {
  if (!cancelled_ && !DecodePage()) {
    endOfPage.dwStatus = kStatusSystemError;
    endOfPage.dwStatusLong = kLongSystemError;
  }
  DbgPrintf(2, "JPEGDecThread: Write back Packet (Type=%d)", static_cast<int>(endOfPage.dwType));
  // The page is counted on the output before its end is there to read: a reader that counted
  // down first would find nothing to take away, and the page would stay counted for good.
  pJPEGDecodeOutputPipe->IncreasePageCount();
  pJPEGDecodeOutputPipe->Write(sizeof endOfPage, reinterpret_cast<const uint8_t*>(&endOfPage));
  CopyPayload(endOfPage.dwSize);
  ForgetPage();
  ++page_;
  pJPEGDecodeInputPipe->DecreasePageCount();
}

void JpegDecodeWorker::ForgetPage() {
  ZELKJFIFFree(&jfif_);
  memset(&info_, 0, sizeof info_);
  memset(&template_, 0, sizeof template_);
  gatherFailed_ = false;
}

// ---- Decoding ----

bool JpegDecodeWorker::DecodePage() {
  bool completed = CompleteFile();
  if (info_.height == 0) return true;  // nothing to decode
  if (!completed || gatherFailed_ || !FrameMatchesLines()) return false;
  bool decoded = DecodeStrips();
  ReleaseCodecSlot();
  return decoded;
}

uint32_t ComponentsOf(uint32_t bitsPerPixel) { return bitsPerPixel / 8; }

bool JpegDecodeWorker::CompleteFile() {
  jfif_.dwBitsPerPixel = param_.BitPerPixel;
  jfif_.wXResolution = param_.XRes;
  jfif_.wYResolution = param_.YRes;
  jfif_.dwWidth = info_.width;
  jfif_.dwHeight = info_.height;
  jfif_.dwSampling = JfifSamplingOfScanMode(param_.ScanMode);
  jfif_.pQuantTableY = info_.tableY;
  jfif_.pQuantTableC = info_.tableC;
  int result = ZELKJFIFWrite(&jfif_, nullptr, 0, 1);
  if (result != 1) {
    DbgPrintf(1, "JPEGDecThread: JFIF completion failed (%d)", result);
    return false;
  }
  DumpFile("JPEGDecode--JPEGFront%03d.jpeg", jfif_.pJFIF, static_cast<uint32_t>(jfif_.dwLength));
  return true;
}

// The decoder writes lines of the stream's own width and components, while strips and packets are
// cut by the line length of the job; a page whose lines would not be exactly that long (or whose
// height differs from its information) is not decoded at all.
bool JpegDecodeWorker::FrameMatchesLines() {
  JfifFrame frame{};
  bool read = ReadJfifFrame(jfif_.pJFIF, static_cast<size_t>(jfif_.dwLength), &frame);
  uint64_t infoLine = uint64_t{info_.width} * ComponentsOf(param_.BitPerPixel);
  uint64_t streamLine = uint64_t{frame.width} * frame.components;
  if (read && bytesPerLine_ != 0 && infoLine == bytesPerLine_ && streamLine == bytesPerLine_ &&
      frame.height == info_.height)
    return true;
  DbgPrintf(1, "JPEGDecThread: page %ux%u (stream %ux%u, %u components) does not fit %u bytes per line",
            info_.width, info_.height, frame.width, frame.height, frame.components, bytesPerLine_);
  return false;
}

bool JpegDecodeWorker::DecodeStrips() {
  uint32_t stripLines = dwJpegDecodeBufferSize / bytesPerLine_;
  if (!pPixtrel || !pJPEGDecodeBuffer || stripLines == 0) {
    DbgPrintf(1, "JPEGDecThread: no decoder or decode buffer");
    return false;
  }
  const uint32_t height = info_.height;
  ni_.Jpeg.JPEGDecodeLines = static_cast<uint16_t>(height < stripLines ? 0 : stripLines);
  DbgPrintf(2, "JPEGDecThread: Start decode , lines=%d", ni_.Jpeg.JPEGDecodeLines);
  for (uint32_t posY = 0; posY < height;) {
    uint32_t lines = std::min(stripLines, height - posY);
    ni_.Jpeg.PosY = static_cast<uint16_t>(posY);
    if (!DecodeStrip(lines)) return false;
    posY += lines;
  }
  return true;
}

bool JpegDecodeWorker::DecodeStrip(uint32_t lines) {
  unsigned long size = static_cast<unsigned long>(jfif_.dwLength);
  int32_t status = 0;
  uint8_t* target = pJPEGDecodeBuffer;
  long result = pPixtrel->Vovun_JpegDecoder(jfif_.pJFIF, &target, &ni_, &size, &status);
  // Damaged data can come back as a success with a status word: neither strip is delivered.
  if (result != 0 || status != 0 || target != pJPEGDecodeBuffer) {
    DbgPrintf(1, "JPEGDecThread: error lout=%ld , lStatus=%ld", result, static_cast<long>(status));
    return false;
  }
  if (gdwDebugLevel >= kDumpLevel) {
    char name[64];
    snprintf(name, sizeof name, "JPEGDecode--RawFront%03d.raw", static_cast<int>(page_));
    DeleteDebugRawFile(name);
    AppendDebugRawFile(name, pJPEGDecodeBuffer, lines * bytesPerLine_);
  }
  WriteLines(pJPEGDecodeBuffer, lines);
  return true;
}

// The strip in packets of at most one transfer block each (at least one line).
void JpegDecodeWorker::WriteLines(const uint8_t* lines, uint32_t count) {
  const uint32_t perPacket = std::max<uint32_t>(transferSize_ / bytesPerLine_, 1);
  while (count > 0) {
    uint32_t n = std::min(count, perPacket);
    PipePacketHeader packet = template_;
    packet.dwType = kPacketImage;
    packet.dwSize = packet.dwEffectiveSize = n * bytesPerLine_;
    WriteOut(packet, lines);
    lines += packet.dwSize;
    count -= n;
  }
}

// A page that ended early leaves its codec slot taken; the reset form of the call frees it.
void JpegDecodeWorker::ReleaseCodecSlot() {
  if (ni_.Jpeg.ImageId == 0 || !pPixtrel) return;
  unsigned long size = 0;
  int32_t status = 0;
  pPixtrel->Vovun_JpegDecoder(nullptr, nullptr, &ni_, &size, &status);
}

void JpegDecodeWorker::DumpFile(const char* format, const uint8_t* data, uint32_t length) const {
  if (gdwDebugLevel < kDumpLevel) return;
  char name[64];
  snprintf(name, sizeof name, format, static_cast<int>(page_));
  DeleteDebugRawFile(name);
  AppendDebugRawFile(name, data, length);
}

// The stage's default entry in the job's worker table.
[[maybe_unused]] const bool kEntered = (gJobThreadEntries[kJobThreadJpegDecode] = JPEGDecodeThread, true);

}  // namespace

uint32_t JfifSamplingOfScanMode(uint8_t scanMode) {
  switch (scanMode) {
    case 7:
      return 3;
    case 8:
      return 1;
    default:
      return 0;
  }
}

bool ReadJfifFrame(const uint8_t* data, size_t length, JfifFrame* frame) {
  if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t pos = 2;
  while (pos + 4 <= length) {
    if (data[pos] != 0xFF) return false;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
    const size_t size = Big16(data + pos + 2);
    if (size < 2 || pos + 2 + size > length) return false;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (size < 8) return false;
      frame->height = Big16(data + pos + 5);
      frame->width = Big16(data + pos + 7);
      frame->components = data[pos + 9];
      return true;
    }
    pos += 2 + size;
  }
  return false;
}

void* JPEGDecodeThread(void*) {
  const unsigned long id = GetCurrentZelkThreadId();
  DbgNewThread(id);
  {
    JpegDecodeWorker worker;
    worker.Run();
  }
  DbgPrintf(2, "JPEGDecThread: End of job");
  DbgDelThread(id);
  return nullptr;
}
