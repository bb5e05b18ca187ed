// The JFIF stream parser: markers, tables, frame, scan, JFIF and Exif resolutions, and the cutting
// of the entropy-coded data into one segment node per restart interval.
#include "JPGDecoder.h"

#include <cstring>

#include "JPGInfoSettings.h"

namespace {

// Turns a JPEG stream into a filled JPGImageInfo. jpgReadJFIFInfo alternates between jpgNextMarker
// and ReadMarker; a segment reader gets the position of its length field, has SegmentEnd check the
// bounds and moves the position past what it read. The scan reader starts a list of segment nodes
// that restart markers extend, while used and capacity in Parser describe the last node's buffer.
// FinishParse then checks the record, derives the MCU geometry and builds the tables, which may
// arrive in any order before that. After a failure, what was allocated stays in the record.
constexpr int32_t kMarkerSOF0 = 0xC0, kMarkerDHT = 0xC4, kMarkerDQT = 0xDB, kMarkerDRI = 0xDD;
constexpr int32_t kMarkerDNL = 0xDC, kMarkerSOS = 0xDA, kMarkerEOI = 0xD9;
constexpr int32_t kMarkerAPP0 = 0xE0, kMarkerAPP1 = 0xE1;

bool IsRestart(int32_t code) { return code >= 0xD0 && code <= 0xD7; }
bool IsSkippedSegment(int32_t code) { return (code >= 0xE2 && code <= 0xEF) || code == 0xFE; }
bool IsRefusedFrame(int32_t code) {
  return (code >= 0xC1 && code <= 0xC3) || (code >= 0xC5 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCB) ||
         (code >= 0xCD && code <= 0xCF);
}

// Parser state: the record, the stream, and the fill and capacity of the current segment node.
struct Parser {
  JPGImageInfo* info;
  const uint8_t* data;
  uint32_t size;
  // Read by FinishParse alone: the marker loop still walks and copies the scan when just the
  // information is wanted.
  bool infoOnly;
  uint32_t used;
  uint32_t capacity;
};

int32_t Fail(int32_t code, const char* text, int line) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s %s MSGOut: %d\n", __FILE_NAME__, line, "jpgReadJFIFInfo", text, code);
  return code;
}
#define JPG_DAMAGED(code) Fail((code), "Error!!Damaged Jpeg data.", __LINE__)
#define JPG_DAMAGED_HEADER(code) Fail((code), "Error!!Damaged Jpeg header data.", __LINE__)
#define JPG_REFUSED(code) Fail((code), "Error!!", __LINE__)

// The segment whose length field is at pos: *pEnd = pos + length. A length below 2 or a segment
// that runs past the stream (or reaches its end, when strict) is damaged.
int32_t SegmentEnd(const Parser& ps, uint32_t pos, bool strict, uint32_t* pEnd) {
  // Comparing with size - 2 instead of adding to pos avoids a wrap in 32 bits; the 64-bit end
  // below does the same for the length.
  if (ps.size < 2 || pos > ps.size - 2) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  const uint32_t length = jpgRead16BE(ps.data + pos);
  const uint64_t end = static_cast<uint64_t>(pos) + length;
  if (length < 2 || end > ps.size || (strict && end == ps.size))
    return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  *pEnd = static_cast<uint32_t>(end);
  return JPGMsg_Ok;
}

int32_t ReadFrame(Parser& ps, uint32_t* pPos) {
  uint32_t end = 0;
  int32_t rc = SegmentEnd(ps, *pPos, false, &end);
  if (rc != JPGMsg_Ok) return rc;
  const uint8_t* s = ps.data + *pPos;
  // Bytes 0-7 must be there before the component count in s[7] can be read; each component then
  // needs 3 more, 17 in all for three. Fields are stored as they are read, so a refused frame
  // leaves the record partly filled.
  if (end - *pPos < 8) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  JPGImageInfo* info = ps.info;
  info->nBitsPerSample = s[2];
  if (s[2] != 8) return JPG_REFUSED(JPGMsg_Unsupported);
  info->nHeight = static_cast<int32_t>(jpgRead16BE(s + 3));
  info->nWidth = static_cast<int32_t>(jpgRead16BE(s + 5));
  info->nComponents = s[7];
  if (s[7] != 1 && s[7] != 3) return JPG_REFUSED(JPGMsg_Unsupported);
  if (end - *pPos < 8u + 3u * s[7]) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  for (int32_t k = 0; k < s[7]; ++k) {
    const uint8_t hv = s[9 + 3 * k], tq = s[10 + 3 * k];
    info->byHSampling[k] = hv >> 4;
    info->byVSampling[k] = hv & 15;
    // Only factors 1 and 2 pass. DeriveGeometry divides by them, so a zero must not get through,
    // and with 1 and 2 its quotients are exact.
    if ((hv >> 4) > 2 || (hv & 15) > 2 || (hv >> 4) == 0 || (hv & 15) == 0)
      return JPG_REFUSED(JPGMsg_Unsupported);
    if (tq > 3) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
    info->byQuantId[k] = tq;
  }
  info->nFrameMarker = kMarkerSOF0;
  *pPos = end;
  return JPGMsg_Ok;
}

// A table record of the given size, allocated on first use and zeroed.
template <typename T>
int32_t TableSlot(T** slot) {
  if (!*slot) *slot = static_cast<T*>(jpgSysAlloc(sizeof(T)));
  if (!*slot) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", __FILE_NAME__, __LINE__,
            "jpgReadJFIFInfo", JPGMsg_NoMemory, static_cast<int32_t>(sizeof(T)));
    return JPGMsg_NoMemory;
  }
  // A stream may define the same table again; clearing it here removes the old symbols and derived
  // look-ups while the block itself is reused.
  memset(*slot, 0, sizeof(T));
  return JPGMsg_Ok;
}

int32_t ReadHuffmanTables(Parser& ps, uint32_t* pPos) {
  uint32_t end = 0;
  int32_t rc = SegmentEnd(ps, *pPos, true, &end);
  if (rc != JPGMsg_Ok) return rc;
  uint32_t q = *pPos + 2;
  while (q < end) {
    const uint32_t remaining = end - q;
    // A table is one class and id byte, 16 code counts and the symbols: 12 symbols take 29 bytes,
    // and a segment with just that table has length 31.
    if (remaining <= 17) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
    const uint8_t classId = ps.data[q];
    if ((classId & 15) > 3) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
    JPGHuffTable** slot =
        (classId >> 4) ? &ps.info->pACTable[classId & 15] : &ps.info->pDCTable[classId & 15];
    if ((rc = TableSlot(slot)) != JPGMsg_Ok) return rc;
    int32_t count = 0;
    for (int32_t i = 0; i < 16; ++i) count += (*slot)->byBits[i] = ps.data[q + 1 + i];
    // With at most 255 symbols the positions run 0-254 and stay clear of 255, which byLookup uses
    // for no short code. The second test keeps the copy inside the segment.
    if (count > 255 || static_cast<uint32_t>(count) > remaining - 17)
      return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
    memcpy((*slot)->byVal, ps.data + q + 17, count);
    (*slot)->nCount = count;
    q += 17 + count;
  }
  *pPos = end;
  return JPGMsg_Ok;
}

int32_t ReadQuantTables(Parser& ps, uint32_t* pPos) {
  uint32_t end = 0;
  int32_t rc = SegmentEnd(ps, *pPos, false, &end);
  if (rc != JPGMsg_Ok) return rc;
  const uint32_t length = end - *pPos;
  const uint32_t n = (length - 2) / 65;
  // Each table is one id byte and 64 values, so two tables need length 2 + 130 = 132.
  if (length != 65 * n + 2) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  for (uint32_t i = 0, q = *pPos + 2; i < n; ++i, q += 65) {
    const uint8_t precisionId = ps.data[q];
    // The high half of the byte is the precision: non-zero means 16-bit values, refused as
    // unsupported before the id in the low half is checked against the four slots.
    if (precisionId > 15) return JPG_REFUSED(JPGMsg_Unsupported);
    if (precisionId > 3) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
    if ((rc = TableSlot(&ps.info->pQuantTable[precisionId])) != JPGMsg_Ok) return rc;
    for (int32_t k = 0; k < 64; ++k)
      ps.info->pQuantTable[precisionId]->byQuant[kJPGZigzag[k]] = ps.data[q + 1 + k];
  }
  *pPos = end;
  return JPGMsg_Ok;
}

// DRI and DNL: one 16-bit field behind the length.
int32_t ReadWordSegment(Parser& ps, uint32_t* pPos, int32_t* pField) {
  uint32_t end = 0;
  int32_t rc = SegmentEnd(ps, *pPos, false, &end);
  if (rc != JPGMsg_Ok) return rc;
  if (end - *pPos < 4) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  *pField = static_cast<int32_t>(jpgRead16BE(ps.data + *pPos + 2));
  *pPos = end;
  return JPGMsg_Ok;
}

// APP0: the "JFIF" identifier and the x and y densities; the rest (a thumbnail) is skipped.
int32_t ReadJfif(Parser& ps, uint32_t* pPos) {
  uint32_t end = 0;
  int32_t rc = SegmentEnd(ps, *pPos, false, &end);
  if (rc != JPGMsg_Ok) return rc;
  const uint8_t* s = ps.data + *pPos;
  // The y density ends at byte 13, hence 14 bytes. The unit in byte 9 is not read, so the
  // densities are stored as bare numbers.
  if (end - *pPos < 14 || memcmp(s + 2, "JFIF", 4) != 0) return JPG_DAMAGED(JPGMsg_DamagedHeader);
  ps.info->nXResolution = static_cast<int32_t>(jpgRead16BE(s + 10));
  ps.info->nYResolution = static_cast<int32_t>(jpgRead16BE(s + 12));
  *pPos = end;
  return JPGMsg_Ok;
}

// The x and y resolutions of the first IFD of an Exif block (t: the TIFF header, n bytes).
int32_t ReadExifResolutions(JPGImageInfo* info, const uint8_t* t, uint32_t n) {
  if (n < 8) return JPG_DAMAGED(JPGMsg_DamagedHeader);
  bool bigEndian;
  if (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 0x2A)
    bigEndian = true;
  else if (t[0] == 'I' && t[1] == 'I' && t[2] == 0x2A && t[3] == 0)
    bigEndian = false;
  else
    return JPG_DAMAGED(JPGMsg_DamagedHeader);
  auto read16 = [&](uint64_t at) { return bigEndian ? jpgRead16BE(t + at) : jpgRead16LE(t + at); };
  auto read32 = [&](uint64_t at) { return bigEndian ? jpgRead32BE(t + at) : jpgRead32LE(t + at); };
  // Offsets count from t, not from the start of the stream. They are held in 64 bits so that a
  // value near 2^32 cannot wrap past the checks against n.
  const uint64_t ifd = read32(4);
  if (ifd + 2 > n) return JPG_DAMAGED(JPGMsg_DamagedHeader);
  const uint32_t entries = read16(ifd);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t e = ifd + 2 + 12ull * i;
    if (e + 12 > n) return JPG_DAMAGED(JPGMsg_DamagedHeader);
    // An entry is tag (2 bytes), type (2), count (4) and value offset (4). Tags 282 and 283 are
    // the x and y resolutions, 8-byte rationals stored at that offset; type and count are not
    // looked at.
    const uint32_t tag = read16(e);
    if (tag != 282 && tag != 283) continue;
    const uint64_t at = read32(e + 8);
    if (at + 8 > n) return JPG_DAMAGED(JPGMsg_DamagedHeader);
    const uint32_t numerator = read32(at), denominator = read32(at + 4);
    // 720000 / 10000 gives 72, a fraction is dropped, and a zero denominator leaves the numerator
    // as the value.
    const int32_t value = static_cast<int32_t>(denominator ? numerator / denominator : numerator);
    (tag == 282 ? info->nXResolution : info->nYResolution) = value;
  }
  return JPGMsg_Ok;
}

// APP1: an Exif block gives the resolutions; anything else is logged and skipped.
int32_t ReadApp1(Parser& ps, uint32_t* pPos) {
  uint32_t end = 0;
  int32_t rc = SegmentEnd(ps, *pPos, true, &end);
  if (rc != JPGMsg_Ok) return rc;
  const uint8_t* s = ps.data + *pPos + 2;
  const uint32_t length = end - *pPos - 2;
  // The identifier is followed by a zero and a pad byte of 0 or 0xFF. Another APP1 is passed over,
  // but once the identifier matches, a damaged TIFF header or directory fails the whole parse.
  if (length < 6 || memcmp(s, "Exif\0", 5) != 0 || (s[5] != 0x00 && s[5] != 0xFF)) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", PX_WHERE,
            JPGMsg_DamagedHeader);
    *pPos = end;
    return JPGMsg_Ok;
  }
  rc = ReadExifResolutions(ps.info, s + 6, length - 6);
  if (rc == JPGMsg_Ok) *pPos = end;
  return rc;
}

void Append(Parser& ps, uint8_t* out, uint32_t from, uint32_t to) {
  if (!out || to <= from) return;
  memcpy(out + ps.used, ps.data + from, to - from);
  ps.used += to - from;
}

// Walks the entropy-coded bytes from s to the marker that ends them: RSTn, EOI or DNL (its code is
// returned with *pPos at its 0xFF), or the end of the data (-1). With out, the bytes are appended
// at ps.used without the stuffed zeros; stray markers and skipped segments stay in the data.
int32_t WalkEntropy(Parser& ps, uint32_t s, uint8_t* out, uint32_t* pPos) {
  uint32_t pos = s;
  for (;;) {
    uint32_t p = pos;
    const int32_t code = jpgNextMarker(ps.data, &p, ps.size);
    if (code == -1) {
      Append(ps, out, s, ps.size);
      *pPos = ps.size;
      return -1;
    }
    if (code == 0) {
      // FF 00 stands for a data byte FF: p is behind the zero, so copying up to p - 1 keeps the FF
      // and drops the 00.
      Append(ps, out, s, p - 1);
    } else if (IsRestart(code) || code == kMarkerEOI || code == kMarkerDNL) {
      // p - 2 is the marker's 0xFF; with the position left there, the main loop meets the marker
      // again and acts on it.
      Append(ps, out, s, p - 2);
      *pPos = p - 2;
      return code;
    } else {
      Append(ps, out, s, p);
      if (out) JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Damaged Jpeg data\n", PX_WHERE);
    }
    s = pos = p;
  }
}

// Copies one segment of entropy-coded data (from s) into the current node. A restart marker
// closes a non-empty node and opens the next. *pPos is left at the ending marker or the end.
int32_t ReadEntropyData(Parser& ps, uint32_t s, uint32_t* pPos) {
  JPGImageInfo* info = ps.info;
  JPGEcsNode* node = info->pEcsLast;
  uint32_t end = 0;
  // This first walk writes nothing and just finds the end. Dropping stuffed zeros can only shorten
  // the data, so raw more bytes behind ps.used are enough for the second walk.
  WalkEntropy(ps, s, nullptr, &end);
  const uint32_t raw = end - s;
  uint8_t* room = jpgEcsReserve(node->pData, ps.used, &ps.capacity, raw, raw);
  if (!room) return Fail(JPGMsg_NoMemory, "Error!!Allocate ECS", __LINE__);
  node->pData = room;
  const int32_t code = WalkEntropy(ps, s, node->pData, pPos);
  node->nLength = ps.used;
  // A restart marker after an empty stretch opens no node, and the next stretch goes into the same
  // one. A new node has no buffer of its own yet, so fill and capacity start again at zero.
  if (IsRestart(code) && ps.used > 0) {
    uint32_t length = ps.used;
    JPGEcsNode* next = jpgEcsNodeAppend(&info->nEcsCount, node, &length, 0, 0);
    if (!next) return Fail(JPGMsg_NoMemory, "Error!!Allocate ECS", __LINE__);
    next->nLength = 0;
    info->pEcsLast = next;
    ps.used = ps.capacity = 0;
  }
  return JPGMsg_Ok;
}

int32_t ReadScan(Parser& ps, uint32_t* pPos) {
  uint32_t end = 0;
  int32_t rc = SegmentEnd(ps, *pPos, false, &end);
  if (rc != JPGMsg_Ok) return rc;
  const uint8_t* s = ps.data + *pPos;
  JPGImageInfo* info = ps.info;
  if (end - *pPos < 3) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  const int32_t ns = s[2];
  // All components must come in one scan. The table ids below go to the components by their
  // position in the scan header.
  if (ns != info->nComponents) return JPG_REFUSED(JPGMsg_Unsupported);
  if (end - *pPos < 6u + 2u * ns) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  for (int32_t k = 0; k < ns; ++k) {
    const uint8_t tables = s[4 + 2 * k];
    if ((tables >> 4) > 3 || (tables & 15) > 3) return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
    info->byDCTableId[k] = tables >> 4;
    info->byACTableId[k] = tables & 15;
  }
  const uint8_t* spectral = s + 3 + 2 * ns;
  if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0) return JPG_REFUSED(JPGMsg_Unsupported);
  // A second scan replaces the first one's segments.
  jpgEcsListFree(info->pEcsFirst);
  info->pEcsFirst = info->pEcsLast = nullptr;
  info->nEcsCount = 0;
  JPGEcsNode* node = jpgEcsNodeCreate(&info->nEcsCount, 0, 0);
  if (!node) return Fail(JPGMsg_NoMemory, "Error!!Allocate ECS", __LINE__);
  node->nLength = 0;
  info->pEcsFirst = info->pEcsLast = node;
  ps.used = ps.capacity = 0;
  return ReadEntropyData(ps, end, pPos);
}

// Acts on one marker met by the main loop; *pPos is just behind it. *pStop ends the loop.
int32_t ReadMarker(Parser& ps, int32_t code, uint32_t* pPos, bool* pStop) {
  if (code == kMarkerSOF0) return ReadFrame(ps, pPos);
  if (IsRefusedFrame(code)) return JPG_REFUSED(JPGMsg_Unsupported);
  switch (code) {
    case kMarkerDHT:
      return ReadHuffmanTables(ps, pPos);
    case kMarkerDQT:
      return ReadQuantTables(ps, pPos);
    case kMarkerDRI:
      return ReadWordSegment(ps, pPos, &ps.info->nRestartMCUs);
    // DNL brings the number of lines after the scan, so the frame header may say 0 until then;
    // FinishParse tests the height only when the marker loop is done.
    case kMarkerDNL:
      return ReadWordSegment(ps, pPos, &ps.info->nHeight);
    case kMarkerAPP0:
      return ReadJfif(ps, pPos);
    case kMarkerAPP1:
      return ReadApp1(ps, pPos);
    case kMarkerSOS:
      return ReadScan(ps, pPos);
    case kMarkerEOI:
      *pStop = true;
      return JPGMsg_Ok;
    default:
      break;
  }
  // Restart markers before a scan, and markers without a case such as SOI, are passed over: the
  // position stays behind the two marker bytes and the search goes on from there.
  if (IsRestart(code) && ps.info->pEcsLast) return ReadEntropyData(ps, *pPos, pPos);
  return JPGMsg_Ok;
}

// Largest sampling factors, MCU size and (for decoding) the per-component scales. A single
// component is one block per MCU whatever its factors (non-interleaved scan, ITU-T T.81 A.2.2).
void DeriveGeometry(JPGImageInfo* info) {
  if (info->nComponents == 1) info->byHSampling[0] = info->byVSampling[0] = 1;
  int32_t hmax = 1, vmax = 1;
  for (int32_t k = 0; k < info->nComponents; ++k) {
    if (info->byHSampling[k] > hmax) hmax = info->byHSampling[k];
    if (info->byVSampling[k] > vmax) vmax = info->byVSampling[k];
  }
  // Luma 2x2 with chroma 1x1 gives hmax = vmax = 2, an MCU of 16x16, and scales of 1 for luma and
  // 2 for chroma.
  info->nMCUWidth = 8 * hmax;
  info->nMCUHeight = 8 * vmax;
  for (int32_t k = 0; k < info->nComponents; ++k) {
    info->byHScale[k] = static_cast<uint8_t>(hmax / info->byHSampling[k]);
    info->byVScale[k] = static_cast<uint8_t>(vmax / info->byVSampling[k]);
  }
}

int32_t BuildTables(JPGImageInfo* info) {
  for (int32_t i = 0; i < kJPGMaxTables; ++i) {
    int32_t rc = JPGMsg_Ok;
    // Every table present is built, used or not, so a bad spare table fails the image too. The
    // look-ahead is derived from the codes and therefore follows jpgBuildHuffTb.
    if (info->pQuantTable[i] && (rc = jpgBuildQuantTb(0, info->pQuantTable[i], 12)) < 1) return rc;
    if (info->pDCTable[i] && (rc = jpgBuildHuffTb(info->pDCTable[i])) < 1) return rc;
    if (info->pDCTable[i]) jpgBuildHuffLookahead(info->pDCTable[i], 0);
    if (info->pACTable[i] && (rc = jpgBuildHuffTb(info->pACTable[i])) < 1) return rc;
    if (info->pACTable[i]) jpgBuildHuffLookahead(info->pACTable[i], 1);
  }
  // Frame and scan stored just the ids, since tables may come later; this is where each component
  // is known to have its three tables.
  for (int32_t k = 0; k < info->nComponents; ++k) {
    if (info->byQuantId[k] > 3 || !info->pQuantTable[info->byQuantId[k]] || info->byDCTableId[k] > 3 ||
        !info->pDCTable[info->byDCTableId[k]] || info->byACTableId[k] > 3 ||
        !info->pACTable[info->byACTableId[k]])
      return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  }
  return JPGMsg_Ok;
}

int32_t FinishParse(JPGImageInfo* info, bool infoOnly) {
  if (info->nComponents < 1 || info->nBitsPerSample < 8 || info->nWidth < 1 || info->nHeight < 1)
    return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  DeriveGeometry(info);
  if (infoOnly) return JPGMsg_Ok;
  // A single empty node means the scan held no data. An empty last node behind others can remain
  // after a closing restart marker and passes.
  if (!info->pEcsFirst || (info->nEcsCount == 1 && info->pEcsFirst->nLength == 0))
    return JPG_DAMAGED_HEADER(JPGMsg_DamagedHeader);
  int32_t rc = BuildTables(info);
  if (rc < 1) return rc;
  info->pZeroPosition = static_cast<uint8_t*>(jpgSysAlloc(256, true));
  if (!info->pZeroPosition) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", PX_WHERE, JPGMsg_NoMemory,
            256);
    return JPGMsg_NoMemory;
  }
  jpgBuildZeroPositionTable(0, info->pZeroPosition);
  // While parsing, pEcsLast was the tail for appending; the decoder uses it as its place in the
  // list, so it goes back to the first node, index 0.
  info->pEcsLast = info->pEcsFirst;
  info->nEcsLastIndex = 0;
  return JPGMsg_Ok;
}

}  // namespace

int32_t jpgNextMarker(const uint8_t* pData, uint32_t* pPos, uint32_t nEnd) {
  uint32_t pos = *pPos;
  while (pos < nEnd) {
    if (pos + 1 >= nEnd) break;
    // The search stops one byte short of the end, so the code byte at pos + 1 can be read without
    // another test.
    const void* ff = memchr(pData + pos, 0xFF, nEnd - 1 - pos);
    if (!ff) {
      pos = nEnd - 1;
      break;
    }
    pos = static_cast<uint32_t>(static_cast<const uint8_t*>(ff) - pData);
    const uint8_t c = pData[pos + 1];
    // Fill bytes of 0xFF may precede a marker; stepping one byte makes the second 0xFF the
    // candidate, so FF FF D9 yields D9.
    if (c == 0xFF) {
      ++pos;
      continue;
    }
    pos += 2;
    if (!IsSkippedSegment(c)) {
      *pPos = pos;
      return c;
    }
    // A segment the codec does not read: skipped by its length (a length below 2 skips nothing).
    const uint32_t length = pos + 2 <= nEnd ? jpgRead16BE(pData + pos) : 0;
    const uint64_t next = static_cast<uint64_t>(pos) + (length >= 2 ? length : 2);
    if (next >= nEnd) {
      *pPos = nEnd;
      return c;
    }
    pos = static_cast<uint32_t>(next);
  }
  *pPos = pos;
  return -1;
}

int32_t jpgReadJFIFInfo(JPGImageInfo* pInfo, const uint8_t* pData, uint32_t nSize, int32_t nDoReadInfoOnly) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!pInfo || !pData || nSize == 0) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  // TableSlot reuses any non-null table pointer and ReadScan frees the list at pEcsFirst, so the
  // record must come in zeroed or with valid blocks.
  Parser ps{pInfo, pData, nSize, nDoReadInfoOnly != 0, 0, 0};
  uint32_t pos = 0;
  bool stop = false;
  // EOI ends the loop, and so does a position at the end, so a scan that runs out before EOI still
  // goes to FinishParse. Finding no further marker while bytes are left is an error.
  while (pos < nSize && !stop) {
    const int32_t code = jpgNextMarker(pData, &pos, nSize);
    if (code == -1) return JPG_DAMAGED(JPGMsg_DamagedHeader);
    const int32_t rc = ReadMarker(ps, code, &pos, &stop);
    if (rc != JPGMsg_Ok) return rc;
  }
  const int32_t rc = FinishParse(pInfo, ps.infoOnly);
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, rc);
  return rc;
}
