// The JFIF assembler: one growing buffer per page with 1024 bytes reserved in front, the device's
// blocks appended behind them (restart markers between them when an interval is set), and the
// headers written backwards into the reserved area on completion, so that the data is never copied
// again. Also the MCU count of a restart interval and the quantisation tables of a JPEG job.
#include "ZELKJFIFWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BuildProfile.h"
#include "EngineMemory.h"

// clang-format off
const uint8_t ZzToOrg[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t HuffmanStuff[432] = {
    // Luminance DC (K.3): class 0, id 0.
    0xFF, 0xC4, 0x00, 0x1F, 0x00,  //
    0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,  //
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // Luminance AC (K.5): class 1, id 0.
    0xFF, 0xC4, 0x00, 0xB5, 0x10,  //
    0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D,  //
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,  //
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,  //
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,  //
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,  //
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,  //
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,  //
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,  //
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,  //
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,  //
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,  //
    0xF9, 0xFA,
    // Chrominance DC (K.4): class 0, id 1.
    0xFF, 0xC4, 0x00, 0x1F, 0x01,  //
    0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  //
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // Chrominance AC (K.6): class 1, id 1.
    0xFF, 0xC4, 0x00, 0xB5, 0x11,  //
    0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,  //
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,  //
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,  //
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,  //
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,  //
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,  //
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,  //
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,  //
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,  //
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,  //
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,  //
    0xF9, 0xFA,
};
// clang-format on

// The assembler's revision goes with the build's date: the builds dated 0.9.2015.120 and older,
// which also carry the earlier page read, carry the earlier assembler.
JfifAssemblerRevision JfifRevisionOfBuild() {
  if (BuildProfile().olderBuild) return kJfifRevisionOlder;
  return BuildProfile().earlyPageRead ? kJfifRevision2015_120 : kJfifRevisionCurrent;
}

void PutWordBuffer(uint16_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr size_t kHeaderWindow = 1020;  // the part of a device header that is parsed
constexpr uint8_t kSOF0 = 0xC0, kDRI = 0xDD, kSOS = 0xDA, kEOI = 0xD9, kAPP0 = 0xE0, kAPP1 = 0xE1,
                  kCOM = 0xFE;

// A neutral comment, blank-padded to the COM segment's text length.
const char kCommentText[] = "JFIF file assembled from the scanner's JPEG data";

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool EndsWithEOI(const uint8_t* p, int64_t from, int64_t end) {
  return end - from >= 2 && p[end - 2] == 0xFF && p[end - 1] == kEOI;
}

bool StartsWithHeader(const uint8_t* data, int32_t length) {
  return length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Up to 100 tries with a 10-microsecond sleep after each (one try in the older build). With a
// block given, the new one starts with its first `keep` bytes and replaces it.
void* AllocateWithRetries(void* block, size_t keep, int64_t size, JfifAssemblerRevision revision) {
  int tries = revision == kJfifRevisionOlder ? 1 : 100;
  for (int t = 0; t < tries; ++t) {
    void* memory = block ? GrowEngineBuffer(block, keep, static_cast<size_t>(size))
                         : AllocEngineBuffer(static_cast<size_t>(size));
    if (memory) return memory;
    if (t + 1 < tries) usleep(10);
  }
  return nullptr;
}

// The first allocation of a page, scaled to the image; the reserved area starts zero-filled.
int StartAllocation(_JFIF* j, int32_t length, JfifAssemblerRevision revision) {
  int64_t size;
  if (length < 1) {
    size = length + 6 * kMiB;
  } else {
    int64_t blocks = (int64_t{j->dwWidth} + 7) / 8 * ((int64_t{j->dwHeight} + 7) / 8);
    size = std::max<int64_t>(int64_t{length} * (blocks / 135000 + 1) + 2 * kMiB, 4 * kMiB);
  }
  if (size > INT32_MAX) size = kJfifReservedBytes + int64_t{length} + 2 * kMiB;
  if (size > INT32_MAX) return -5;
  auto* block = static_cast<uint8_t*>(AllocateWithRetries(nullptr, 0, size, revision));
  if (!block) return -5;
  memset(block, 0, kJfifReservedBytes);
  j->pAllocation = block;
  j->pJFIF = block;
  j->dwAllocSize = static_cast<int32_t>(size);
  j->dwLength = kJfifReservedBytes;
  return 1;
}

// Makes room for `length` more bytes (and an EOI) in 2-MiB steps, the bytes in use moving to the
// larger block; a failed growth leaves the record with its previous block.
int Grow(_JFIF* j, int32_t length, JfifAssemblerRevision revision) {
  int64_t needed = int64_t{j->dwLength} + length + 1;
  if (needed < j->dwAllocSize) return 1;
  if (!j->pAllocation) return revision == kJfifRevisionOlder ? -5 : -4;
  int64_t size = j->dwAllocSize;
  while (needed >= size) size += 2 * kMiB;
  if (size > INT32_MAX) return -5;
  auto* block = static_cast<uint8_t*>(
      AllocateWithRetries(j->pAllocation, static_cast<size_t>(j->dwLength), size, revision));
  if (!block) return -5;
  j->pAllocation = block;
  j->pJFIF = block;
  j->dwAllocSize = static_cast<int32_t>(size);
  return 1;
}

// A record being built: its file starts at the allocation, with the reserved area in use.
bool InUse(const _JFIF* j) {
  return j->pJFIF == j->pAllocation && j->dwLength >= kJfifReservedBytes && j->dwLength <= j->dwAllocSize;
}

// ---- Device headers ----

struct Segment {
  uint8_t marker;
  size_t begin, end;  // the segment's bytes within the block, its marker included
};

// The segments of a device header that starts with FF D8, up to SOS or EOI, within the block and
// the parsed window. Segments are listed while they end inside the window; a segment whose length
// runs past the block makes the header unusable (false).
struct HeaderWalk {
  Segment segments[kHeaderWindow / 4];
  size_t count = 0;
  size_t stop = 2;  // where the walk stopped: SOS, EOI, or the first byte not parsed
  bool atSOS = false;
  size_t sosEnd = 0;
};

bool WalkHeader(const uint8_t* data, size_t length, HeaderWalk* walk) {
  size_t window = std::min(length, kHeaderWindow);
  size_t pos = 2;
  while (pos + 1 < window && data[pos] == 0xFF) {
    uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == kEOI) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      pos += 2;
      continue;
    }
    if (pos + 4 > length) return false;
    size_t end = pos + 2 + Word(data + pos + 2);
    if (end < pos + 4 || end > length) return false;
    if (marker == kSOS) {
      walk->atSOS = true;
      walk->sosEnd = end;
      break;
    }
    if (end > window) break;
    walk->segments[walk->count++] = {marker, pos, end};
    pos = end;
  }
  walk->stop = pos;
  return true;
}

// What a kept SOF0 says about the image; the height field's offset only when it lies in the segment.
void ReadFrame(_JFIF* j, const uint8_t* seg, size_t size, uint32_t keptAt) {
  if (size >= 7) j->dwSOFHeightOffset = keptAt + 5;
  if (size < 10) return;
  j->dwBitsPerPixel = uint32_t{seg[4]} * seg[9];
  j->dwFrameHeight = Word(seg + 5);
  j->dwWidth = Word(seg + 7);
  if (j->iRestartInterval == 0) j->dwHeight = j->dwFrameHeight;
  if (size < 12) return;
  switch (seg[11]) {
    case 0x11:
      j->dwSampling = 0;
      break;
    case 0x21:
      j->dwSampling = 1;
      break;
    case 0x12:
      j->dwSampling = 2;
      break;
    case 0x22:
      j->dwSampling = 3;
      break;
    default:
      break;
  }
}

// The first block's own header: APP0, APP1 and COM are dropped, the other segments kept behind the
// reserved area. Returns where the block's data (SOS onwards) begins.
size_t KeepFirstHeader(_JFIF* j, const uint8_t* data, const HeaderWalk& walk) {
  j->blHeaderFound = 1;
  for (size_t i = 0; i < walk.count; ++i) {
    const Segment& s = walk.segments[i];
    if (s.marker == kAPP0 || s.marker == kAPP1 || s.marker == kCOM) continue;
    size_t size = s.end - s.begin;
    auto keptAt = static_cast<uint32_t>(j->dwLength);
    memcpy(j->pJFIF + keptAt, data + s.begin, size);
    j->dwLength += static_cast<int32_t>(size);
    if (s.marker == kSOF0) ReadFrame(j, data + s.begin, size, keptAt);
    if (s.marker == kDRI && size >= 6) j->dwDRIOffset = keptAt + 4;
  }
  return walk.stop;
}

// A later block with its own header: only its entropy-coded data, from the end of its SOS to the
// end of the last EOI near its end. False for a header that cannot be skipped.
bool LaterBlockData(const uint8_t* data, int32_t length, JfifAssemblerRevision revision, size_t* from,
                    size_t* to) {
  size_t size = static_cast<size_t>(length);
  size_t search = revision == kJfifRevisionCurrent ? 258 : 130;
  size_t lowest = size > search ? size - search : 0;
  *to = size;
  for (size_t p = size - 2;; --p) {
    if (data[p] == 0xFF && data[p + 1] == kEOI) {
      *to = p + 2;
      break;
    }
    if (p == lowest) break;
  }
  HeaderWalk walk;
  if (!WalkHeader(data, size, &walk) || !walk.atSOS || walk.sosEnd > *to) return false;
  *from = walk.sosEnd;
  return true;
}

// Appends data behind what is there. The EOI that ends the data so far becomes the next restart
// marker (with an interval set) or goes; the data then always ends with an EOI.
void AppendData(_JFIF* j, const uint8_t* data, size_t size, bool firstBlock) {
  uint8_t* file = j->pJFIF;
  if (!firstBlock && EndsWithEOI(file, kJfifReservedBytes, j->dwLength)) {
    if (j->iRestartInterval != 0 && j->dwChunkCount >= 1)
      file[j->dwLength - 1] = static_cast<uint8_t>(0xD0 + (j->dwChunkCount - 1) % 8);
    else
      j->dwLength -= 2;
  }
  int64_t from = firstBlock ? j->dwLength : kJfifReservedBytes;
  if (size) memcpy(file + j->dwLength, data, size);
  j->dwLength += static_cast<int32_t>(size);
  if (!EndsWithEOI(file, from, j->dwLength)) {
    file[j->dwLength] = 0xFF;
    file[j->dwLength + 1] = kEOI;
    j->dwLength += 2;
  }
  if (j->iRestartInterval != 0) ++j->dwChunkCount;
}

int Append(_JFIF* j, const uint8_t* data, int32_t length, JfifAssemblerRevision revision) {
  if (length < 0 || (length > 0 && !data)) return -1;
  if (!j->pAllocation) {
    int started = StartAllocation(j, length, revision);
    if (started != 1) return started;
  } else if (!InUse(j)) {
    return -4;
  }
  int grown = Grow(j, length, revision);
  if (grown != 1) return grown;
  bool firstBlock = j->dwLength == kJfifReservedBytes;
  size_t from = 0, to = static_cast<size_t>(length);
  if (StartsWithHeader(data, length)) {
    if (firstBlock) {
      HeaderWalk walk;
      if (!WalkHeader(data, to, &walk)) return -1;
      from = KeepFirstHeader(j, data, walk);
    } else if (!LaterBlockData(data, length, revision, &from, &to)) {
      return -1;
    }
  }
  AppendData(j, data + from, to - from, firstBlock);
  return 1;
}

// ---- Completion ----

// Headers are composed front to back in a scratch area, then copied to end at the data.
struct HeaderText {
  uint8_t bytes[kJfifReservedBytes];
  size_t size = 0;
  void Put(const uint8_t* p, size_t n) {
    memcpy(bytes + size, p, n);
    size += n;
  }
  void Word(uint16_t v) {
    PutWordBuffer(v, bytes + size);
    size += 2;
  }
  void Byte(uint8_t v) { bytes[size++] = v; }
  void Marker(uint8_t marker, uint16_t length) {
    Byte(0xFF);
    Byte(marker);
    Word(length);
  }
};

void PutOpening(HeaderText* h, const _JFIF* j, JfifAssemblerRevision revision) {
  h->Byte(0xFF);
  h->Byte(0xD8);
  static const uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 0, 1};
  h->Marker(kAPP0, 16);
  h->Put(kJfif, sizeof kJfif);
  h->Word(j->wXResolution);
  h->Word(j->wYResolution);
  h->Byte(0);
  h->Byte(0);
  size_t text = revision == kJfifRevisionOlder ? 50 : 54;
  h->Marker(kCOM, static_cast<uint16_t>(text + 2));
  memset(h->bytes + h->size, ' ', text);
  memcpy(h->bytes + h->size, kCommentText, sizeof kCommentText - 1);
  h->size += text;
}

// The restart interval written into a DRI: the one given, or recomputed from the frame height.
int RestartInterval(const _JFIF* j, uint16_t* interval) {
  int32_t value = j->iRestartInterval;
  bool required = value < 0;
  if (j->dwFrameHeight > 0 || required) {
    uint32_t count = 0;
    int result = ZELKJFIFGetDRI(j->dwSampling, j->dwBitsPerPixel, static_cast<int32_t>(j->dwWidth),
                                static_cast<int32_t>(j->dwFrameHeight), &count);
    if (result == 1 && count > 0)
      value = static_cast<int32_t>(count);
    else if (required)
      return result == 1 ? -1 : result;
  }
  *interval = static_cast<uint16_t>(value);
  return 1;
}

int CompleteWithHeader(_JFIF* j, JfifAssemblerRevision revision, HeaderText* h) {
  if (j->dwHeight > 0 && j->dwSOFHeightOffset)
    PutWordBuffer(static_cast<uint16_t>(j->dwHeight), j->pJFIF + j->dwSOFHeightOffset);
  bool insertDRI = false;
  uint16_t interval = 0;
  if (j->iRestartInterval != 0 && j->dwChunkCount > 1) {
    bool keptZero = j->dwDRIOffset && Word(j->pJFIF + j->dwDRIOffset) == 0;
    if (!j->dwDRIOffset || keptZero) {
      int result = RestartInterval(j, &interval);
      if (result != 1) return result;
    }
    if (keptZero) PutWordBuffer(interval, j->pJFIF + j->dwDRIOffset);
    insertDRI = !j->dwDRIOffset;
  }
  PutOpening(h, j, revision);
  if (insertDRI) {
    h->Marker(kDRI, 4);
    h->Word(interval);
  }
  return 1;
}

void PutQuantTable(HeaderText* h, uint8_t id, const uint8_t* table) {
  h->Marker(0xDB, 67);
  h->Byte(id);
  for (int k = 0; k < 64; ++k) h->Byte(table[ZzToOrg[k]]);
}

void PutFrameAndScan(HeaderText* h, const _JFIF* j, bool colour, bool withDRI, uint16_t interval) {
  static const uint8_t kSamplingByte[4] = {0x11, 0x21, 0x12, 0x22};
  h->Marker(kSOF0, colour ? 17 : 11);
  h->Byte(8);
  h->Word(static_cast<uint16_t>(j->dwHeight));
  h->Word(static_cast<uint16_t>(j->dwWidth));
  if (colour) {
    const uint8_t components[] = {3, 1, kSamplingByte[j->dwSampling], 0, 2, 0x11, 1, 3, 0x11, 1};
    h->Put(components, sizeof components);
    h->Put(HuffmanStuff, 432);
  } else {
    const uint8_t component[] = {1, 1, 0x11, 0};
    h->Put(component, sizeof component);
    h->Put(HuffmanStuff, 216);
  }
  if (withDRI) {
    h->Marker(kDRI, 4);
    h->Word(interval);
  }
  if (colour) {
    const uint8_t scan[] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    h->Marker(kSOS, 12);
    h->Put(scan, sizeof scan);
  } else {
    const uint8_t scan[] = {1, 1, 0x00, 0, 63, 0};
    h->Marker(kSOS, 8);
    h->Put(scan, sizeof scan);
  }
}

// The 20-byte bi-level header (the layout of an ITU-T T.82 image header); no EOI follows the data.
void CompleteBilevel(_JFIF* j, HeaderText* h) {
  const uint8_t start[] = {0, 0, 1, 0};
  h->Put(start, sizeof start);
  for (uint32_t value : {j->dwWidth, j->dwHeight, 128u}) {
    h->Word(static_cast<uint16_t>(value >> 16));
    h->Word(static_cast<uint16_t>(value));
  }
  const uint8_t end[] = {16, 0, 0, 0x40};
  h->Put(end, sizeof end);
  if (EndsWithEOI(j->pJFIF, kJfifReservedBytes, j->dwLength)) j->dwLength -= 2;
}

int CompleteHeaderless(_JFIF* j, JfifAssemblerRevision revision, HeaderText* h) {
  if (j->dwBitsPerPixel == 1) {
    CompleteBilevel(j, h);
    return 1;
  }
  bool colour = j->dwBitsPerPixel == 24;
  if ((!colour && j->dwBitsPerPixel != 8) || (colour && j->dwSampling > 3) || !j->pQuantTableY) return -1;
  uint16_t interval = 0;
  if (j->iRestartInterval != 0) {
    int result = RestartInterval(j, &interval);
    if (result != 1) return result;
  }
  PutOpening(h, j, revision);
  if (colour && j->pQuantTableC) PutQuantTable(h, 1, j->pQuantTableC);
  PutQuantTable(h, 0, j->pQuantTableY);
  PutFrameAndScan(h, j, colour, j->iRestartInterval != 0, interval);
  return 1;
}

// Writes the headers so that they end where the data begins and makes the file start with them.
int Complete(_JFIF* j, JfifAssemblerRevision revision) {
  if (!j->pAllocation) {
    int started = StartAllocation(j, 0, revision);
    if (started != 1) return started;
  }
  if (!InUse(j)) return -4;
  HeaderText h;
  int result = j->blHeaderFound ? CompleteWithHeader(j, revision, &h) : CompleteHeaderless(j, revision, &h);
  if (result != 1) return result;
  uint8_t* start = j->pJFIF + kJfifReservedBytes - h.size;
  memcpy(start, h.bytes, h.size);
  j->pJFIF = start;
  j->dwLength = j->dwLength - kJfifReservedBytes + static_cast<int32_t>(h.size);
  return 1;
}

bool IntervalAllowed(int32_t interval, JfifAssemblerRevision revision) {
  int32_t lowest = revision == kJfifRevisionCurrent ? -1 : 0;
  return interval >= lowest && interval <= 65535;
}

}  // namespace

int ZELKJFIFWrite(_JFIF* jfif, const uint8_t* data, int32_t length, int32_t final) {
  if (!jfif || final < 0) return -1;
  JfifAssemblerRevision revision = JfifRevisionOfBuild();
  if (!IntervalAllowed(jfif->iRestartInterval, revision)) return -8;
  return final ? Complete(jfif, revision) : Append(jfif, data, length, revision);
}

int ZELKJFIFFree(_JFIF* jfif) {
  if (!jfif) return 0;
  FreeEngineBuffer(jfif->pAllocation);
  memset(jfif, 0, sizeof *jfif);
  return 0;
}

int ZELKJFIFGetDRI(uint32_t sampling, uint32_t bits, int32_t width, int32_t height, uint32_t* out) {
  if (out) *out = 0;
  if (bits == 1) return -3;
  if (bits != 8 && bits != 24) return -1;
  if (width <= 0 || height <= 0 || !out || height % 16 != 0) return -1;
  int64_t w8 = (int64_t{width} + 7) / 8, h8 = (int64_t{height} + 7) / 8;
  int64_t w16 = (int64_t{width} + 15) / 16, h16 = (int64_t{height} + 15) / 16;
  int64_t count;
  if (bits == 8 || sampling == 0)
    count = w8 * h8;
  else if (sampling == 1)
    count = w16 * h8;
  else if (sampling == 2)
    count = w8 * h16;
  else if (sampling == 3)
    count = w16 * h16;
  else
    return -1;
  *out = static_cast<uint32_t>(count);
  return count >= 65536 ? -8 : 1;
}

namespace {

// 8 x 8 blocks of the image, counted as at least 40000.
long double QuantBlocks(int32_t width, int32_t height) {
  int64_t blocks = (int64_t{width} + 7) / 8 * ((int64_t{height} + 7) / 8);
  return static_cast<long double>(std::max<int64_t>(blocks, 40000));
}

// The base tables divided by t = m held to 1..255, with the rounding offset trunc(t) - 1 (for
// m > 1), each entry held to 4..255.
void ScaleQuantTables(long double m, uint8_t* tableY, uint8_t* tableC) {
  long double t = std::min<long double>(std::max<long double>(m, 1), 255);
  long double r = m > 1 ? truncl(t) - 1 : 0;
  auto scale = [&](uint8_t base) {
    long double v = truncl((base + r) / t);
    return static_cast<uint8_t>(v < 4 ? 4 : v > 255 ? 255 : v);
  };
  for (int i = 0; i < 64; ++i) {
    tableY[i] = scale(JfifLuminanceQuantTable[i]);
    tableC[i] = scale(JfifChrominanceQuantTable[i]);
  }
}

int32_t QuantLevel(int32_t quality) { return std::min(std::max(quality, 1), 8); }

}  // namespace

int ZELKJFIFGetQuantTb(int32_t quality, int32_t components, int32_t sampling, int32_t width, int32_t height,
                       uint8_t* tableY, uint8_t* tableC) {
  if (!tableY || !tableC) return -1;
  long double k;
  if (components == 1 || (components == 3 && sampling == 0))
    k = 1215000;
  else if (components == 3 && (sampling == 1 || sampling == 2))
    k = 1944000.125L;
  else if (components == 3 && sampling == 3)
    k = 3645000;
  else
    return -1;
  long double m = k / QuantBlocks(width, height) * QuantLevel(quality) / 6;
  ScaleQuantTables(m, tableY, tableC);
  return 1;
}

int ZELKJFIFGetQuantTb(int32_t quality, int32_t width, int32_t height, uint8_t* tableY, uint8_t* tableC) {
  if (!tableY || !tableC) return -1;
  int32_t g = QuantLevel(quality);
  long double m = 6480000 / QuantBlocks(width, height) * (g * g) / 6;
  ScaleQuantTables(m, tableY, tableC);
  return 1;
}
