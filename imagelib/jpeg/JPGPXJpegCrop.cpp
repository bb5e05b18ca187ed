// The JPEG page crop's slots and page input: taking and freeing slot ids, the input nodes, and the
// strips a page arrives in (JPEG strips joined into one stream per node, raw lines kept raw or
// encoded into JPEG strips on the way in).
#include "JPGPXJpegCrop.h"

#include <cstring>
#include <mutex>

#include "JPGCommon.h"
#include "JPGJpegLib.h"

JPGCrop jpgCropSlots[kJPGCropMaxId + 1] = {};
int32_t jpgCropBusy[kJPGCropMaxId + 1] = {};

namespace {

// Serialises taking and freeing slot ids.
std::mutex gCropSlotLock;

constexpr int32_t kAssignPasses = 1000;
constexpr int32_t kNodeSlack = 1024;      // every node buffer has this many bytes beyond its size
constexpr uint32_t kMarkerWindow = 2048;  // the header must reach SOS within these bytes
constexpr uint32_t kEndWindow = 64;       // EOI is looked for in the last bytes of a strip
constexpr int32_t kMaxRestartMCUs = 65535;
constexpr double kJpegFromInches = 32.0;  // raw pages this long are held as JPEG
constexpr uint8_t kInboundQuality = 30;   // quality byte of strips encoded for holding only

int32_t Done(int32_t* pStatus, int32_t result, int32_t status) {
  if (pStatus) *pStatus = status;
  return result;
}

void FreeNodeList(JPGCropImage* node) {
  while (node) {
    JPGCropImage* next = node->pNextImage;
    jpgSysFree(node->pMemory);
    jpgSysFree(node);
    node = next;
  }
}

// Frees a record's nodes and line buffer and clears it (lock held).
void FreeSlotRecord(int32_t id) {
  JPGCrop& slot = jpgCropSlots[id];
  jpgCropBusy[id] = 0;
  FreeNodeList(slot.pFirst);
  jpgSysFree(slot.pLineBuffer);
  slot = JPGCrop{};
}

JPGCropImage* LastNode(const JPGCrop& slot) {
  JPGCropImage* node = slot.pFirst;
  while (node && node->pNextImage) node = node->pNextImage;
  return node;
}

// FNV-1a over the bytes of a segment; the SOF0 height field is left out.
uint64_t HashBytes(uint64_t h, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace

// ---- Slot ids and nodes ----

int32_t jpgPXAssignedImageId(uint8_t* pbyJPGImageId, int32_t* pStatus) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In: pbyJPGImageId=%p\n", PX_WHERE, static_cast<void*>(pbyJPGImageId));
  if (!pbyJPGImageId) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal pointer=%p\n", PX_WHERE,
            static_cast<void*>(pbyJPGImageId));
    return Done(pStatus, ERR_ILLEGALINPUTBUFFER, SS_NULLPOINTER);
  }
  jpgPXReset(pbyJPGImageId, 0);
  for (int32_t pass = 0; pass < kAssignPasses; ++pass) {
    std::lock_guard<std::mutex> lock(gCropSlotLock);
    for (int32_t id = 1; id <= kJPGCropMaxId; ++id) {
      if (jpgCropBusy[id]) continue;
      FreeSlotRecord(id);
      jpgCropBusy[id] = 1;
      *pbyJPGImageId = static_cast<uint8_t>(id);
      JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d, Id=%d\n", PX_WHERE, 0, id);
      return Done(pStatus, 0, SS_SUCCESS);
    }
  }
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Busy...\n", PX_WHERE);
  return Done(pStatus, ERR_UNKNOWN, SS_PROCESSFAILED);
}

void jpgPXReset(uint8_t* pbyJPGImageId, int32_t lResetAll) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In: Id=%d, lResetAll=%d\n", PX_WHERE, pbyJPGImageId ? *pbyJPGImageId : -1,
          lResetAll);
  if (!lResetAll && (!pbyJPGImageId || *pbyJPGImageId > kJPGCropMaxId)) return;
  {
    std::lock_guard<std::mutex> lock(gCropSlotLock);
    if (lResetAll) {
      for (int32_t id = 0; id <= kJPGCropMaxId; ++id) FreeSlotRecord(id);
    } else {
      FreeSlotRecord(*pbyJPGImageId);
    }
  }
  if (pbyJPGImageId) *pbyJPGImageId = 0;
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s Out\n", PX_WHERE);
}

JPGCropImage* jpgPXCreateImage(int32_t byJPGImageId, int32_t nImageSize, JPGCropImage* pImage) {
  if (nImageSize <= 0 || byJPGImageId < 0 || byJPGImageId > kJPGCropMaxId) return nullptr;
  JPGCrop& slot = jpgCropSlots[byJPGImageId];
  JPGCropImage* node = static_cast<JPGCropImage*>(jpgSysAlloc(sizeof(JPGCropImage), true));
  if (!node) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Jpeg low memory. Size = %d.\n", PX_WHERE,
            static_cast<int32_t>(sizeof(JPGCropImage)));
    return nullptr;
  }
  const uint64_t bytes = static_cast<uint64_t>(nImageSize) + kNodeSlack;
  node->pMemory = static_cast<uint8_t*>(jpgSysAlloc(bytes));
  if (!node->pMemory) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory. Size = %d.\n", PX_WHERE, static_cast<int32_t>(bytes));
    jpgSysFree(node);
    return nullptr;
  }
  node->nMemorySize = nImageSize;
  JPG_LOG(0x80000004u, "[%s:%d] %s Node=%p, Size = %d.\n", PX_WHERE, static_cast<void*>(node), nImageSize);
  if (!slot.pFirst || pImage == slot.pFirst) {
    node->pNextImage = slot.pFirst;
    slot.pFirst = node;
    return node;
  }
  JPGCropImage* before = slot.pFirst;
  while (before && before->pNextImage != pImage) before = before->pNextImage;
  if (!before) {  // pImage is not in the list
    jpgSysFree(node->pMemory);
    jpgSysFree(node);
    return nullptr;
  }
  node->pNextImage = pImage;
  before->pNextImage = node;
  return node;
}

int32_t jpgPXDoJpegResize(JPGCropImage* pImage, int32_t nAddSize) {
  if (nAddSize < 0 || !pImage) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Wrong parameters or input.\n", PX_WHERE);
    return 0;
  }
  if (pImage->nMemorySize < pImage->nImageSize) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Wrong size. nImageSize=%d, nMemorySize=%d\n", PX_WHERE,
            pImage->nImageSize, pImage->nMemorySize);
    return 0;
  }
  const bool short_ = pImage->nMemorySize - pImage->nImageSize < nAddSize;
  const int64_t needed = short_ ? static_cast<int64_t>(pImage->nImageSize) + nAddSize : pImage->nImageSize;
  if (nAddSize != 0 && pImage->nMemorySize >= needed) return 1;
  uint8_t* memory = needed <= INT32_MAX - kNodeSlack
                        ? static_cast<uint8_t*>(jpgSysAlloc(static_cast<uint64_t>(needed) + kNodeSlack))
                        : nullptr;
  if (!memory) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Memory allocated failed, use the original buffer.\n", PX_WHERE);
    return 0;
  }
  if (pImage->nImageSize > 0) memcpy(memory, pImage->pMemory, static_cast<size_t>(pImage->nImageSize));
  jpgSysFree(pImage->pMemory);
  pImage->pMemory = memory;
  pImage->nMemorySize = static_cast<int32_t>(needed);
  return 1;
}

// ---- Strips ----

namespace {

// What one call adds, and where the slot stands.
struct InputCall {
  uint8_t* pbyId;
  int32_t rearSide, doDirectJpegOut, compactMode, jpegOut;
  uint8_t quality;
  int32_t* pStatus;
};

// A JPEG strip: its header values and where its parts lie.
struct JpegStrip {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  int32_t bits = 0, width = 0, height = 0, xRes = 0, yRes = 0;
  int32_t mcuCount = 0, segments = 0, restartMCUs = 0, mcuWidth = 0, mcuHeight = 0;
  uint32_t sof = 0, dri = 0, sos = 0;  // marker offsets (dri 0: none)
  bool hasSof = false, hasDri = false;
  uint32_t ecsBegin = 0, ecsEnd = 0;  // the entropy-coded data
  uint64_t headerKey = 0xCBF29CE484222325ull;
};

int32_t Refuse(const InputCall& call, int32_t result, int32_t status) {
  return Done(call.pStatus, result, status);
}

int32_t IllegalInput(const InputCall& call) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal input parameters.\n", PX_WHERE);
  return Refuse(call, ERR_BADVALUE, SS_ILLEGALDATA);
}

int32_t UnsupportedFormat(const InputCall& call) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Unsupport Jpeg image format.\n", PX_WHERE);
  return Refuse(call, ERR_NOTSUPPORT, SS_ILLEGALDATA);
}

int32_t LowMemory(const InputCall& call, int64_t size) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Low memory. Size = %d.\n", PX_WHERE, static_cast<int32_t>(size));
  return Refuse(call, ERR_LOWMEMORY, SS_LOWMEMORY);
}

// Walks the segments of the header from SOI: SOF0, DRI and SOS, every one inside the stream and
// SOS within the first 2048 bytes; the key covers the tables, the frame (but its height) and the
// scan. False when the header cannot be used.
bool FindMarkers(JpegStrip& s) {
  const uint8_t* d = s.data;
  const uint32_t window = s.size < kMarkerWindow ? s.size : kMarkerWindow;
  uint32_t at = 2;
  for (;;) {
    while (at + 1 < window && d[at] == 0xFF && d[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 2 > window || d[at] != 0xFF) return false;
    const uint8_t marker = d[at + 1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (at + 4 > s.size) return false;
    const uint32_t length = jpgRead16BE(d + at + 2);
    const uint64_t next = static_cast<uint64_t>(at) + 2 + length;
    if (length < 2 || next > s.size) return false;
    if (marker == 0xC0 && length >= 8) {
      s.sof = at, s.hasSof = true;
      s.headerKey = HashBytes(HashBytes(s.headerKey, d + at, 5), d + at + 7, length - 5);
    } else if (marker == 0xDD && length == 4) {
      s.dri = at, s.hasDri = true;
    } else if (marker == 0xDB || marker == 0xC4) {
      s.headerKey = HashBytes(s.headerKey, d + at, length + 2);
    } else if (marker == 0xDA) {
      s.sos = at;
      s.ecsBegin = static_cast<uint32_t>(next);
      s.headerKey = HashBytes(s.headerKey, d + at, length + 2);
      return s.hasSof;
    }
    at = static_cast<uint32_t>(next);
  }
}

// The end of the entropy-coded data: the last EOI marker in the strip's last 64 bytes, else the
// end of the stream.
uint32_t FindDataEnd(const JpegStrip& s) {
  const uint32_t from = s.size - s.ecsBegin > kEndWindow ? s.size - kEndWindow : s.ecsBegin;
  for (uint32_t i = s.size; i-- > from + 1;)
    if (s.data[i - 1] == 0xFF && s.data[i] == 0xD9) return i - 1;
  return s.size;
}

// The checks of a JPEG strip and its header values; 0 when it can be added.
int32_t ReadJpegStrip(const InputCall& call, const uint8_t* pSrc, uint32_t size, JpegStrip& s) {
  if (size < 256) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%u\n", PX_WHERE,
            static_cast<const void*>(pSrc), size);
    return Refuse(call, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  s.data = pSrc, s.size = size;
  int32_t status = 0;
  const int32_t result =
      jpgGetJFIFImageInfo(pSrc, size, &s.bits, &s.width, &s.height, &s.xRes, &s.yRes, &s.mcuCount,
                          &s.segments, &s.restartMCUs, &s.mcuWidth, &s.mcuHeight, &status);
  if (result != 0) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!! Out=%d, Status=%d\n", PX_WHERE, result, status);
    return Refuse(call, result, status);
  }
  if (s.bits != 8 && s.bits != 24) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: BitsPerPixel=%d\n", PX_WHERE, s.bits);
    return Refuse(call, ERR_NOTSUPPORT, SS_NOTSUPPORT);
  }
  if (s.width < 1 || s.height < 1 || s.xRes < 1 || s.yRes < 1) return IllegalInput(call);
  if (!FindMarkers(s)) return UnsupportedFormat(call);
  s.ecsEnd = FindDataEnd(s);
  return 0;
}

// A strip can share a node with others when it is one restart interval of a known MCU count.
bool Joinable(const JpegStrip& s) {
  return s.segments == 1 && s.mcuCount >= 1 && s.mcuCount <= kMaxRestartMCUs;
}

// The first strip of a slot sets what the slot holds.
void TakeFirstStrip(JPGCrop& slot, bool jpeg, int32_t doDirect, int32_t channels, int32_t sequence,
                    int32_t width, int32_t widthStep, int32_t xRes, int32_t yRes) {
  slot.nIsJpeg = jpeg ? 1 : 0;
  slot.nDoDirectJpegOut = doDirect;
  slot.nChannels = channels;
  slot.nDepth = 8;
  slot.nChannelSeq = sequence;
  slot.nResolutionX = xRes, slot.nResolutionY = yRes;
  slot.nImageWidth = width;
  slot.nImageWidthStep = widthStep;
  slot.nImageHeight = slot.nImageStripNum = 0;
  slot.nCropTop = slot.nCropLeft = slot.nCropRight = slot.nCropBottom = 0;
  slot.nOutWidth = slot.nOutHeight = slot.nOutWidthStep = slot.nOutPosY = 0;
}

// The node a strip goes into: the last one, or a new one with room for `room` bytes (the last
// node is closed first where the rules say so). Null when memory runs out.
JPGCropImage* NodeFor(int32_t id, JPGCrop& slot, const JpegStrip* jpeg, int32_t height, int64_t room,
                      bool* created) {
  JPGCropImage* last = LastNode(slot);
  bool fresh = !last || last->nClosed;
  if (!fresh && jpeg) {
    const int32_t average = last->nStripNum > 0 ? last->nImageLines / last->nStripNum : 0;
    if (!Joinable(*jpeg) || last->nStripNum < 1 || last->nHeaderKey != jpeg->headerKey || average < height ||
        last->nImageLines + static_cast<int64_t>(height) > kJPGCropNodeLines) {
      last->nClosed = 1;
      fresh = true;
    }
  }
  *created = fresh;
  if (room > INT32_MAX - kNodeSlack) return nullptr;
  if (fresh) return jpgPXCreateImage(id, static_cast<int32_t>(room), nullptr);
  return jpgPXDoJpegResize(last, static_cast<int32_t>(room)) ? last : nullptr;
}

void Append(JPGCropImage* node, const uint8_t* p, uint32_t n) {
  memcpy(node->pMemory + node->nImageSize, p, n);
  node->nImageSize += static_cast<int32_t>(n);
}

// Copies a strip's header into a new node so that it carries a DRI segment of one strip's MCUs.
void WriteNodeHeader(JPGCropImage* node, const JpegStrip& s) {
  const bool interval = s.mcuCount >= 1 && s.mcuCount <= kMaxRestartMCUs;
  const uint8_t mcus[2] = {static_cast<uint8_t>(s.mcuCount >> 8), static_cast<uint8_t>(s.mcuCount)};
  if (!s.hasDri) {
    Append(node, s.data, s.sos);
    if (interval) {
      const uint8_t dri[4] = {0xFF, 0xDD, 0x00, 0x04};
      Append(node, dri, 4);
      Append(node, mcus, 2);
    }
    Append(node, s.data + s.sos, s.ecsBegin - s.sos);
  } else {
    Append(node, s.data, s.ecsBegin);
    // A strip of one segment is one interval whatever its own restart interval says.
    if (interval && (s.restartMCUs == 0 || s.segments == 1)) memcpy(node->pMemory + s.dri + 4, mcus, 2);
  }
  node->nSOFHeightPos = static_cast<int32_t>(s.sof + 5);
}

// Stores a checked JPEG strip in the slot.
int32_t StoreJpegStrip(const InputCall& call, int32_t id, const JpegStrip& s) {
  JPGCrop& slot = jpgCropSlots[id];
  const bool first = slot.pFirst == nullptr;
  if (first) {
    const int32_t direct = call.doDirectJpegOut || call.compactMode ? 1 : 0;
    TakeFirstStrip(slot, true, direct, s.bits / 8, s.bits == 8 ? 0 : 1, s.width, s.bits * s.width / 8, s.xRes,
                   s.yRes);
  } else if (!slot.nIsJpeg || s.width != slot.nImageWidth || s.bits != slot.nChannels * 8) {
    return IllegalInput(call);  // a strip of another page shape, or JPEG after raw lines
  }
  const int64_t room = static_cast<int64_t>(s.size) + 64;
  bool created = false;
  JPGCropImage* node = NodeFor(id, slot, &s, s.height, room, &created);
  if (!node) return LowMemory(call, room);
  const int32_t average = node->nStripNum > 0 ? node->nImageLines / node->nStripNum : s.height;
  if (!created && average != s.height) node->nClosed = 1;
  // A strip that is not one plain interval, or whose last MCU row is only partly image, ends its node.
  if (!Joinable(s) || s.height % (s.mcuHeight > 0 ? s.mcuHeight : 8) != 0) node->nClosed = 1;
  if (created) {
    node->nHeaderKey = s.headerKey;
    WriteNodeHeader(node, s);
    slot.nImageStripNum += 1;
  } else {
    node->pMemory[node->nImageSize - 1] = static_cast<uint8_t>(0xD0 + ((node->nStripNum - 1) & 7));
  }
  Append(node, s.data + s.ecsBegin, s.ecsEnd - s.ecsBegin);
  const uint8_t eoi[2] = {0xFF, 0xD9};
  Append(node, eoi, 2);
  if (node->nStripNum == 0) node->nFirstStripLines = s.height;
  node->nImageLines += s.height;
  node->pMemory[node->nSOFHeightPos] = static_cast<uint8_t>(node->nImageLines >> 8);
  node->pMemory[node->nSOFHeightPos + 1] = static_cast<uint8_t>(node->nImageLines);
  node->nStripNum += 1;
  slot.nImageHeight += s.height;
  return Refuse(call, 0, SS_SUCCESS);
}

int32_t AddJpegStrip(const InputCall& call, int32_t id, const uint8_t* pSrc, uint32_t size) {
  JpegStrip s;
  const int32_t rc = ReadJpegStrip(call, pSrc, size, s);
  return rc != 0 ? rc : StoreJpegStrip(call, id, s);
}

// The geometry of a raw strip.
struct RawStrip {
  const uint8_t* data;
  int32_t bits, sequence, width, height, widthStep, xRes, yRes;
  int64_t Tight() const { return (static_cast<int64_t>(bits) * width + 7) / 8; }
};

// Raw lines kept raw: one node holds the page's lines at the slot's line length.
int32_t StoreRawStrip(const InputCall& call, int32_t id, const RawStrip& r) {
  JPGCrop& slot = jpgCropSlots[id];
  if (!slot.pFirst) {
    TakeFirstStrip(slot, false, call.doDirectJpegOut ? 1 : 0, r.bits / 8, r.sequence, r.width, r.widthStep,
                   r.xRes, r.yRes);
  } else if (slot.nIsJpeg || r.width != slot.nImageWidth || r.bits != slot.nChannels * 8 ||
             r.sequence != slot.nChannelSeq) {
    return IllegalInput(call);
  }
  const int64_t room = static_cast<int64_t>(slot.nImageWidthStep) * r.height;
  bool created = false;
  JPGCropImage* node = NodeFor(id, slot, nullptr, r.height, room, &created);
  if (!node) return LowMemory(call, room);
  // Each line: what the strip has of it (never beyond its own line length), the rest cleared.
  const int64_t take = r.widthStep < slot.nImageWidthStep ? r.widthStep : slot.nImageWidthStep;
  for (int32_t y = 0; y < r.height; ++y) {
    uint8_t* line = node->pMemory + node->nImageSize;
    memcpy(line, r.data + static_cast<int64_t>(y) * r.widthStep, static_cast<size_t>(take));
    if (take < slot.nImageWidthStep) memset(line + take, 0, static_cast<size_t>(slot.nImageWidthStep - take));
    node->nImageSize += slot.nImageWidthStep;
  }
  if (created) {
    node->nFirstStripLines = r.height;
    slot.nImageStripNum += 1;
  }
  node->nImageLines += r.height;
  slot.nImageHeight += r.height;
  return Refuse(call, 0, SS_SUCCESS);
}

// The layout of a block of raw lines to be encoded.
struct RawBlock {
  const uint8_t* data;
  int32_t bits, sequence, width, lines, lineLength, xRes, yRes;
};

// Encodes a block of raw lines with JpegEncoder and adds the stream as a JPEG strip (the direct
// output flag from the caller's JPEG output, its compact mode).
int32_t EncodeAndAdd(const InputCall& call, int32_t id, const RawBlock& b, int32_t compactMode) {
  NIDATA ni{};
  const bool gray = b.bits == 8;
  const uint8_t quality = call.jpegOut ? call.quality : kInboundQuality;
  const uint8_t mode = gray ? 2 : b.sequence == 2 ? 8 : b.sequence == 5 ? 16 : 4;
  ni.InImage.ScanMode = mode;
  ni.OutImage.OutMode = mode;
  ni.InImage.Channels = gray ? 1 : (b.sequence == 2 || b.sequence == 5) ? 4 : 3;
  if (gray)
    ni.OutImage.Gray.Compression = 2, ni.OutImage.Gray.JpegQuality = quality;
  else
    ni.OutImage.Color.Compression = 2, ni.OutImage.Color.JpegQuality = quality;
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(b.bits);
  ni.InImage.Pixel = b.width;
  ni.InImage.Line = b.lines;
  ni.InImage.BytesPerLine = b.lineLength;
  ni.InImage.XRes = static_cast<uint16_t>(b.xRes);
  ni.InImage.YRes = static_cast<uint16_t>(b.yRes);
  uint8_t* stream = nullptr;
  uint32_t size = 0;
  int32_t status = 0;
  const MSGOut result = gJPGCropCalls.JpegEncoder(b.data, &stream, &ni, &size, &status);
  if (result != 0 || !stream || size == 0) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Jpeg encoder failed: Out=%d, Status=%d\n", PX_WHERE, result,
            status);
    FreeMemory(stream);
    return Refuse(call, result != 0 ? result : ERR_UNKNOWN, result != 0 ? status : SS_PROCESSFAILED);
  }
  InputCall add = call;
  add.doDirectJpegOut = call.jpegOut ? 1 : 0;
  add.compactMode = compactMode;
  const int32_t rc = AddJpegStrip(add, id, stream, size);
  FreeMemory(stream);
  return rc;
}

// The lines of a block per MCU count: 8-line MCU rows of at most 65535 MCUs.
int32_t BufferCapacity(int32_t width) { return (65535 / ((width + 7) / 8)) * 8; }

// A new line buffer for lines of the given layout.
int32_t OpenLineBuffer(const InputCall& call, JPGCrop& slot, const RawStrip& r) {
  const int32_t capacity = BufferCapacity(r.width);
  const uint64_t bytes = static_cast<uint64_t>(capacity + 16) * static_cast<uint64_t>(r.widthStep);
  slot.pLineBuffer = static_cast<uint8_t*>(jpgSysAlloc(bytes));
  if (!slot.pLineBuffer) return LowMemory(call, static_cast<int64_t>(bytes));
  // Until the first JPEG strip is stored the slot describes the waiting lines.
  if (!slot.pFirst) {
    slot.nChannels = r.bits == 8 ? 1 : 3;
    slot.nChannelSeq = r.bits == 8 ? 0 : 1;
    slot.nDepth = 8;
    slot.nResolutionX = r.xRes, slot.nResolutionY = r.yRes;
    slot.nImageWidth = r.width;
    slot.nImageWidthStep = r.widthStep;
  }
  slot.nBufferLines = 0;
  slot.nBufferCapacity = capacity;
  slot.nBufferBitsPerPixel = r.bits;
  slot.nBufferChannelSeq = r.sequence;
  slot.nBufferWidthStep = r.widthStep;
  return 0;
}

// Raw lines encoded on the way in: they wait in the line buffer, and each full buffer becomes a
// JPEG strip.
int32_t BufferRawStrip(const InputCall& call, int32_t id, const RawStrip& r) {
  JPGCrop& slot = jpgCropSlots[id];
  // The lines must fit the page held so far: its width, gray or colour, and the waiting lines' layout.
  if (r.width > 65535 ||
      (slot.pFirst && (r.width != slot.nImageWidth || (r.bits == 8) != (slot.nChannels == 1))))
    return IllegalInput(call);
  if (!slot.pLineBuffer) {
    const int32_t rc = OpenLineBuffer(call, slot, r);
    if (rc != 0) return rc;
  } else if (r.bits != slot.nBufferBitsPerPixel || r.sequence != slot.nBufferChannelSeq ||
             r.width != slot.nImageWidth || r.Tight() > slot.nBufferWidthStep) {
    return IllegalInput(call);
  }
  const size_t tight = static_cast<size_t>(r.Tight());
  for (int32_t y = 0; y < r.height; ++y) {
    memcpy(slot.pLineBuffer + static_cast<int64_t>(slot.nBufferLines) * slot.nBufferWidthStep,
           r.data + static_cast<int64_t>(y) * r.widthStep, tight);
    if (++slot.nBufferLines < slot.nBufferCapacity) continue;
    const RawBlock block{slot.pLineBuffer,
                         slot.nBufferBitsPerPixel,
                         slot.nBufferChannelSeq,
                         r.width,
                         slot.nBufferLines,
                         slot.nBufferWidthStep,
                         r.xRes,
                         r.yRes};
    const int32_t rc = EncodeAndAdd(call, id, block, call.compactMode);
    if (rc != 0) return rc;
    slot.nBufferLines = 0;
  }
  return Refuse(call, 0, SS_SUCCESS);
}

// A raw slot whose page grew to 32 inches (or went compact) is held as JPEG from now on: its lines
// are encoded in blocks of the line buffer's capacity, the last short block waits in a new line
// buffer. The slot is taken again, so the page may get another id.
int32_t SwitchToJpeg(const InputCall& call, uint8_t* pbyId) {
  const JPGCrop old = jpgCropSlots[*pbyId];
  jpgCropSlots[*pbyId].pFirst = nullptr;
  int32_t rc = jpgPXAssignedImageId(pbyId, call.pStatus);
  JPGCropImage* node = old.pFirst;
  const int32_t capacity = old.nBufferCapacity > 0 ? old.nBufferCapacity : BufferCapacity(old.nImageWidth);
  if (rc == 0 && (capacity < 1 || old.nImageWidth > 65535)) rc = IllegalInput(call);
  for (; node && rc == 0; node = node->pNextImage) {
    if (!node->pMemory || old.nImageWidthStep <= 0 || node->nImageLines <= 0) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal input parameters.\n", PX_WHERE);
      rc = Refuse(call, ERR_DATAERROR, SS_NOIMAGE);
      break;
    }
    const bool lastNode = node->pNextImage == nullptr;
    const RawStrip shape{nullptr, old.nChannels * 8,   old.nChannelSeq,  old.nImageWidth,
                         0,       old.nImageWidthStep, old.nResolutionX, old.nResolutionY};
    for (int32_t from = 0; from < node->nImageLines && rc == 0; from += capacity) {
      const int32_t lines = node->nImageLines - from < capacity ? node->nImageLines - from : capacity;
      const uint8_t* at = node->pMemory + static_cast<int64_t>(from) * old.nImageWidthStep;
      if (lines == capacity || !lastNode) {
        const RawBlock block{at,    shape.bits,          shape.sequence, shape.width,
                             lines, old.nImageWidthStep, shape.xRes,     shape.yRes};
        rc = EncodeAndAdd(call, *pbyId, block, call.compactMode);
        continue;
      }
      JPGCrop& slot = jpgCropSlots[*pbyId];
      rc = OpenLineBuffer(call, slot, shape);
      if (rc != 0) break;
      slot.nBufferCapacity = capacity;
      memcpy(slot.pLineBuffer, at, static_cast<size_t>(lines) * static_cast<size_t>(old.nImageWidthStep));
      slot.nBufferLines = lines;
    }
  }
  // The old nodes go, used or not (a failure resets the slot at the end of the call).
  FreeNodeList(old.pFirst);
  return rc;
}

// The checks of a raw strip; 0 when it can be added.
int32_t CheckRawStrip(const InputCall& call, const RawStrip& r) {
  if (r.bits != 8 && r.bits != 24 && r.bits != 32) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: BitsPerPixel=0x%d\n", PX_WHERE, r.bits);
    return Refuse(call, ERR_NOTSUPPORT, SS_NOTSUPPORT);
  }
  if (r.height < 1 || r.width < 1 || r.xRes < 1 || r.yRes < 1 || r.widthStep < r.Tight())
    return IllegalInput(call);
  // A layout whose channel offsets lie outside its pixels cannot be read.
  int32_t order[4] = {0, 0, 0, 0};
  if (jpgGetRGBChannelSequence(r.bits / 8, r.bits == 8 ? 0 : r.sequence, order) != JPGMsg_Ok ||
      (r.bits > 8 && (order[0] >= r.bits / 8 || order[1] >= r.bits / 8 || order[2] >= r.bits / 8)))
    return IllegalInput(call);
  return 0;
}

int32_t AddRawStrip(const InputCall& call, uint8_t* pbyId, const RawStrip& r) {
  int32_t rc = CheckRawStrip(call, r);
  if (rc != 0) return rc;
  const JPGCrop& slot = jpgCropSlots[*pbyId];
  if (slot.nIsJpeg || slot.pLineBuffer) return BufferRawStrip(call, *pbyId, r);
  const double inches = (static_cast<double>(slot.nImageHeight) + r.height) / r.yRes;
  if (!call.compactMode && inches < kJpegFromInches) return StoreRawStrip(call, *pbyId, r);
  if (slot.pFirst) {
    if (r.width != slot.nImageWidth || r.bits != slot.nChannels * 8 || r.sequence != slot.nChannelSeq)
      return IllegalInput(call);
    rc = SwitchToJpeg(call, pbyId);
    if (rc != 0) return rc;
  }
  return BufferRawStrip(call, *pbyId, r);
}

// The id byte of a call must be given and name a slot; else -4000/-1015.
bool IdIsUsable(const InputCall& call, bool adding) {
  if (!call.pbyId) {
    if (adding)
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal image Id address: pbyId=%p\n", PX_WHERE,
              static_cast<void*>(call.pbyId));
    else
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal image Id: pbyId=%p\n", PX_WHERE,
              static_cast<void*>(call.pbyId));
    Refuse(call, ERR_UNKNOWN, SS_PROCESSFAILED);
    return false;
  }
  if (*call.pbyId > kJPGCropMaxId) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal image Id: byId=%d\n", PX_WHERE, *call.pbyId);
    Refuse(call, ERR_UNKNOWN, SS_PROCESSFAILED);
    return false;
  }
  return true;
}

// A failed call loses the page: the slot is reset.
int32_t EndOfInput(const InputCall& call, int32_t result) {
  if (result < 0) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Reset JpegCrop: IsRearSide=%d, msg=%d, lStatus=%d\n", PX_WHERE,
            call.rearSide, result, call.pStatus ? *call.pStatus : 0);
    jpgPXReset(call.pbyId, 0);
  }
  return result;
}

}  // namespace

int32_t jpgPXSetInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpeg, int32_t lDoDirectJpegOut,
                      int32_t lIsCompactMode, int32_t lIsJpegOut, uint8_t byJpegQuality, const uint8_t* pSrc,
                      uint32_t ulSrcJFIFSize, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                      int32_t lHeight, int32_t lWidthStep, int32_t lResolutionX, int32_t lResolutionY,
                      int32_t* pStatus) {
  JPG_LOG(kJPGLogSlot,
          "[%s:%d] %s In: pbyId=%p, lIsRearSide=%d, lIsJpeg=%d, lIsCompactMode=%d, lIsJpegOut=%d\n", PX_WHERE,
          static_cast<void*>(pbyId), lIsRearSide, lIsJpeg, lIsCompactMode, lIsJpegOut);
  const InputCall call{pbyId,      lIsRearSide,   lDoDirectJpegOut, lIsCompactMode,
                       lIsJpegOut, byJpegQuality, pStatus};
  if (!IdIsUsable(call, true)) return ERR_UNKNOWN;
  int32_t result;
  if (!pSrc) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%u\n", PX_WHERE,
            static_cast<const void*>(pSrc), ulSrcJFIFSize);
    result = Refuse(call, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER);
  } else if (lIsJpeg) {
    const JPGCrop& slot = jpgCropSlots[*pbyId];
    // JPEG strips follow the raw lines of a page neither as nodes nor in the waiting buffer.
    result = (slot.pFirst && !slot.nIsJpeg) || slot.pLineBuffer
                 ? IllegalInput(call)
                 : AddJpegStrip(call, *pbyId, pSrc, ulSrcJFIFSize);
  } else {
    const RawStrip r{pSrc,         lBitsPerPixel, lBitsPerPixel == 8 ? 0 : lChannelSeq,
                     lWidth,       lHeight,       lWidthStep,
                     lResolutionX, lResolutionY};
    result = AddRawStrip(call, pbyId, r);
  }
  result = EndOfInput(call, result);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d, Id=%d\n", PX_WHERE, result, *pbyId);
  return result;
}

int32_t jpgPXFinishInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpegOut, uint8_t byJpegQuality,
                         int32_t* pStatus) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In: pbyId=%p, lIsRearSide=%d, lIsJpegOut=%d\n", PX_WHERE,
          static_cast<void*>(pbyId), lIsRearSide, lIsJpegOut);
  const InputCall call{pbyId, lIsRearSide, lIsJpegOut ? 1 : 0, 1, lIsJpegOut, byJpegQuality, pStatus};
  if (!IdIsUsable(call, false)) return ERR_UNKNOWN;
  const int32_t id = *pbyId;
  int32_t result = Refuse(call, 0, SS_SUCCESS);
  JPGCrop& slot = jpgCropSlots[id];
  if (slot.pLineBuffer && slot.nBufferLines >= 1) {
    const RawBlock block{slot.pLineBuffer,  slot.nBufferBitsPerPixel, slot.nBufferChannelSeq,
                         slot.nImageWidth,  slot.nBufferLines,        slot.nBufferWidthStep,
                         slot.nResolutionX, slot.nResolutionY};
    result = EncodeAndAdd(call, id, block, 1);
    if (result != 0)
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Input failed: Out=%d, Status=%d\n", PX_WHERE, result,
              pStatus ? *pStatus : 0);
  }
  JPGCrop& after = jpgCropSlots[id];
  jpgSysFree(after.pLineBuffer);
  after.pLineBuffer = nullptr;
  after.nBufferLines = after.nBufferCapacity = 0;
  result = EndOfInput(call, result);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, result);
  return result;
}
