// Entropy-coded segment nodes, clearing of image records, and the Huffman, quantisation and
// zero-position table builders.
#include "JPGInfoSettings.h"

#include <cstring>

namespace {

// A buffer of size + kJPGEcsTail bytes whose tail (or whole, when asked) is zero.
uint8_t* NewSegmentBuffer(uint64_t size, bool zeroAll) {
  // The 64-bit size keeps the added tail from wrapping even for a size near the 32-bit limit.
  // Without zeroAll only the tail is cleared, so the caller must fill the first size bytes itself.
  uint8_t* p = static_cast<uint8_t*>(jpgSysAlloc(size + kJPGEcsTail, zeroAll));
  if (p && !zeroAll) memset(p + size, 0, kJPGEcsTail);
  return p;
}

// Counts from the top bit of a code of length bits: 110 with length 3 gives 2, and a code of ones
// alone gives length.
int32_t LeadingOnes(uint32_t code, int32_t length) {
  int32_t k = 0;
  while (k < length && ((code >> (length - 1 - k)) & 1u)) ++k;
  return k;
}

int32_t SumOfBits(const JPGHuffTable* t) {
  int32_t n = 0;
  for (int32_t i = 0; i < 16; ++i) n += t->byBits[i];
  return n;
}

// Canonical codes (ITU-T T.81 Annex C); false when a length is over-subscribed or its all-ones
// code is taken (no code may consist of 1-bits only).
bool AssignCodes(JPGHuffTable* t) {
  uint32_t code = 0;
  int32_t p = 0;
  // p walks the symbols in order of code length while code counts up and doubles at each new
  // length. With one code of length 2 and five of length 3, the codes are 00, then 010 to 110.
  for (int32_t length = 1; length <= 16; ++length) {
    for (int32_t i = 0; i < t->byBits[length - 1]; ++i, ++p, ++code) {
      t->wCode[p] = static_cast<uint16_t>(code);
      t->bySize[p] = static_cast<uint8_t>(length);
    }
    // code is now one past the last code handed out, so reaching 2^length means that the all-ones
    // code was used. Two codes of length 1 (0 and 1) leave code at 2 and fail here.
    if (code >= (1u << length)) return false;
    code <<= 1;
  }
  return true;
}

// Works from wLook, which must be filled first. Where a code and its value bits fit together into
// kJPGLookBits bits, the entry holds the finished value, the run and the total length; other
// entries stay zero, except end of block.
void FillAcFast(JPGHuffTable* t) {
  memset(t->acFast, 0, sizeof t->acFast);
  for (uint32_t i = 0; i < (1u << kJPGLookBits); ++i) {
    const uint16_t e = t->wLook[i];
    // Codes are at least 1 bit long, so a real entry has a non-zero high byte, and 0 can stand for
    // no short code.
    if (!e) continue;
    const int32_t length = e >> 8, rs = e & 0xFF, run = rs >> 4, size = rs & 15;
    // Symbol 0 is the end of block. Its size is 0, so the next test moves on and this entry is not
    // overwritten.
    if (rs == 0) t->acFast[i] = {0, kJPGAcFastEnd, static_cast<uint8_t>(length)};
    if (size == 0 || length + size > kJPGLookBits) continue;
    // Takes the value bits that follow the code. With 9 look-up bits, a code of 4 and a size of 2,
    // the index is shifted right by 3 and masked with 3.
    int32_t v = static_cast<int32_t>((i >> (kJPGLookBits - length - size)) & ((1u << size) - 1));
    // JPEG stores negative values with a leading 0 bit: for size 2 the bits 01 give 1, which is
    // below 2, so the value becomes 1 - 3 = -2.
    if (v < (1 << (size - 1))) v -= (1 << size) - 1;
    t->acFast[i] = {static_cast<int16_t>(v), static_cast<uint8_t>(run), static_cast<uint8_t>(length + size)};
  }
}

}  // namespace

uint8_t* jpgEcsReserve(uint8_t* pBuffer, uint32_t nUsed, uint32_t* pnCapacity, uint32_t nInitial,
                       uint32_t nNeed) {
  if (!pnCapacity) return nullptr;
  if (!pBuffer || *pnCapacity == 0) {
    // The old buffer is freed only after this allocation succeeds. nNeed plays no part here, so
    // nInitial must already cover the first request.
    uint8_t* fresh = NewSegmentBuffer(nInitial, true);
    if (!fresh) return nullptr;
    jpgSysFree(pBuffer);
    *pnCapacity = nInitial;
    return fresh;
  }
  // The first test keeps the unsigned subtraction from wrapping. The comparison is strict: with
  // capacity 100, 90 used and 10 needed, the buffer still grows, to 110.
  if (*pnCapacity >= nUsed && *pnCapacity - nUsed > nNeed) return pBuffer;
  const uint64_t capacity = static_cast<uint64_t>(*pnCapacity) + nNeed;
  // The sum is taken in 64 bits, so an overflow is caught here and capacity plus tail still fits
  // 32 bits.
  if (capacity > UINT32_MAX - kJPGEcsTail) return nullptr;
  uint8_t* grown = NewSegmentBuffer(capacity, false);
  if (!grown) return nullptr;
  // The byte at index nUsed is kept too when it lies inside the old buffer; everything behind the
  // kept part is zeroed.
  const uint64_t keep = nUsed < *pnCapacity ? static_cast<uint64_t>(nUsed) + 1 : *pnCapacity;
  memcpy(grown, pBuffer, keep);
  memset(grown + keep, 0, capacity - keep);
  jpgSysFree(pBuffer);
  *pnCapacity = static_cast<uint32_t>(capacity);
  return grown;
}

JPGEcsNode* jpgEcsNodeCreate(int32_t* pnCount, uint32_t nCapacity, uint32_t /*nStep*/) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!pnCount || *pnCount < 0) return nullptr;
  JPGEcsNode* node = static_cast<JPGEcsNode*>(jpgSysAlloc(sizeof(JPGEcsNode), true));
  if (!node) return nullptr;
  node->pData = NewSegmentBuffer(nCapacity, true);
  if (!node->pData) {
    jpgSysFree(node);
    return nullptr;
  }
  // The length starts as the full capacity; jpgEcsNodeAppend replaces it with the real length when
  // it closes the node.
  node->nLength = nCapacity;
  ++*pnCount;
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_Ok);
  return node;
}

JPGEcsNode* jpgEcsNodeAppend(int32_t* pnCount, JPGEcsNode* pCurrent, uint32_t* pnSegmentLength,
                             uint32_t nCapacity, uint32_t nStep) {
  if (!pCurrent) return jpgEcsNodeCreate(pnCount, nCapacity, nStep);
  if (!pnSegmentLength || *pnSegmentLength == 0) return pCurrent;
  // The new node is made before the current one is changed, so a failure leaves the list and the
  // segment length as they were.
  JPGEcsNode* next = jpgEcsNodeCreate(pnCount, nCapacity, nStep);
  if (!next) return nullptr;
  const uint32_t length = *pnSegmentLength;
  pCurrent->nLength = length;
  uint8_t* exact = NewSegmentBuffer(length, false);
  // Trimming only saves memory. If the smaller buffer cannot be had, the node keeps its old one
  // and nLength is still right.
  if (exact) {
    memcpy(exact, pCurrent->pData, length);
    jpgSysFree(pCurrent->pData);
    pCurrent->pData = exact;
  }
  *pnSegmentLength = 0;
  pCurrent->pNext = next;
  return next;
}

void jpgEcsListFree(JPGEcsNode* pHead) {
  while (pHead) {
    JPGEcsNode* next = pHead->pNext;
    jpgSysFree(pHead->pData);
    jpgSysFree(pHead);
    pHead = next;
  }
}

// Pointers are nulled after being freed, so a record can be cleared repeatedly. jpgNewImageInfo
// also calls this on a zeroed record, so each pointer must be either null or owned by the record.
void jpgClearImageInfo(JPGImageInfo* pInfo) {
  if (!pInfo) return;
  jpgSysFree(pInfo->pStream);
  pInfo->pStream = nullptr;
  pInfo->nStreamSize = 0;
  pInfo->nCompactMode = 0;
  jpgEcsListFree(pInfo->pEcsFirst);
  pInfo->pEcsFirst = nullptr;
  pInfo->pEcsLast = nullptr;
  pInfo->nEcsLastIndex = 0;
  pInfo->nEcsCount = pInfo->nRestartMCUs = pInfo->nBytesPerPixel = pInfo->nChannelSeq = 0;
  pInfo->nComponents = pInfo->nBitsPerSample = pInfo->nWidth = pInfo->nHeight = 0;
  pInfo->nXResolution = pInfo->nYResolution = pInfo->nFrameMarker = 0;
  for (int32_t k = 0; k < 4; ++k) {
    pInfo->byHSampling[k] = pInfo->byVSampling[k] = pInfo->byHScale[k] = pInfo->byVScale[k] = 0;
    pInfo->byQuantId[k] = pInfo->byDCTableId[k] = pInfo->byACTableId[k] = 255;
    jpgSysFree(pInfo->pQuantTable[k]);
    jpgSysFree(pInfo->pDCTable[k]);
    jpgSysFree(pInfo->pACTable[k]);
    pInfo->pQuantTable[k] = nullptr;
    pInfo->pDCTable[k] = pInfo->pACTable[k] = nullptr;
  }
  // A non-zero MCU size matters because PXJPGJpegDecoderStrip takes a remainder by nMCUHeight.
  pInfo->nMCUWidth = pInfo->nMCUHeight = 8;
  jpgSysFree(pInfo->pZeroPosition);
  pInfo->pZeroPosition = nullptr;
}

// Stores in byFirstByOnes[k] the index of the first symbol whose code starts with k ones.
// Canonical codes never lose leading ones as they go on, so one pass is enough. Codes 00, 010,
// 011, 100, 101, 110 give 3 for k = 1 and 5 for k = 2; a k without codes keeps nCount.
int32_t jpgSortHuffTb(JPGHuffTable* pTable) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!pTable) return JPGMsg_Ok;
  const int32_t n = pTable->nCount < 0 ? 0 : (pTable->nCount > 256 ? 256 : pTable->nCount);
  pTable->byFirstByOnes[0] = 0;
  for (int32_t k = 1; k <= 16; ++k) pTable->byFirstByOnes[k] = static_cast<uint8_t>(pTable->nCount);
  int32_t previous = 0;
  for (int32_t p = 0; p < n; ++p) {
    const int32_t k = LeadingOnes(pTable->wCode[p], pTable->bySize[p]);
    if (k != previous) pTable->byFirstByOnes[k] = static_cast<uint8_t>(p);
    previous = k;
  }
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d, Return: JPGMsg_Ok\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}

int32_t jpgBuildHuffTb(JPGHuffTable* pTable) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!pTable) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_Ok;
  }
  const int32_t n = SumOfBits(pTable);
  // The tests run in this order so that the symbol count is limited before AssignCodes writes one
  // entry per symbol. The limit of 255 also keeps indices at 254 or below, leaving 255 free as the
  // mark for no short code in byLookup.
  if (n > 255 || n != pTable->nCount || !AssignCodes(pTable)) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Damaged Jpeg header data. MSGOut: %d\n", PX_WHERE,
            JPGMsg_DamagedHeader);
    return JPGMsg_DamagedHeader;
  }
  jpgSortHuffTb(pTable);
  memset(pTable->byLookup, 255, sizeof pTable->byLookup);
  pTable->nShortCount = 0;
  for (int32_t p = 0; p < n && pTable->bySize[p] <= 8; ++p) {
    // A short code fills each byte that begins with it: 010 has a spread of 32 and covers entries
    // 64 to 95. Sizes never decrease, so the loop can stop at the first code over 8 bits.
    const int32_t spread = 1 << (8 - pTable->bySize[p]);
    memset(pTable->byLookup + pTable->wCode[p] * spread, p, spread);
    pTable->nShortCount = p + 1;
  }
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d, Return: JPGMsg_Ok\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}

// Reads wCode and bySize, so jpgBuildHuffTb must have succeeded on the table first.
int32_t jpgBuildHuffLookahead(JPGHuffTable* pTable, int32_t nIsAC) {
  if (!pTable) return JPGMsg_BadArgument;
  int32_t p = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    const int32_t count = pTable->byBits[length - 1];
    // No code is as small as -1, so a length without codes can never match.
    pTable->nMaxCode[length] = -1;
    pTable->nValOffset[length] = 0;
    if (count == 0) continue;
    // Adding this offset to a code of the length gives its symbol index. If length 3 starts at
    // symbol 1 with code 010, the offset is -1, and code 101 leads to symbol 4.
    pTable->nValOffset[length] = p - pTable->wCode[p];
    p += count;
    pTable->nMaxCode[length] = pTable->wCode[p - 1];
  }
  pTable->nMaxCode[0] = pTable->nMaxCode[17] = -1;
  memset(pTable->wLook, 0, sizeof pTable->wLook);
  for (int32_t q = 0; q < p && pTable->bySize[q] <= kJPGLookBits; ++q) {
    const int32_t spread = 1 << (kJPGLookBits - pTable->bySize[q]);
    // The length sits in the high byte and the symbol in the low one: length 4 with symbol 0x11 is
    // stored as 0x0411.
    const uint16_t entry = static_cast<uint16_t>((pTable->bySize[q] << 8) | pTable->byVal[q]);
    for (int32_t i = 0; i < spread; ++i) pTable->wLook[pTable->wCode[q] * spread + i] = entry;
  }
  if (nIsAC) FillAcFast(pTable);
  return JPGMsg_Ok;
}

int32_t jpgBuildZeroPositionTable(int32_t nMode, uint8_t* pTable) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (nMode == 0 && pTable) {
    for (int32_t b = 0; b < 255; ++b)
      pTable[b] = static_cast<uint8_t>(LeadingOnes(static_cast<uint32_t>(b), 8));
    // Kept out of the loop, which would have stored 8 for eight ones. Other bytes get their plain
    // count, such as 3 for 0xE5.
    pTable[255] = 255;
  }
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d, Return: JPGMsg_Ok\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}

int32_t jpgBuildQuantTb(int32_t /*nMode*/, JPGQuantTable* pTable, int32_t nShift) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!pTable || nShift < 1 || nShift > 24) {
    JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  // Half of the divisor rounds to nearest. With a shift of 12, a product of 6144 (1.5) becomes 2
  // and 6143 becomes 1. The check above keeps this shift count from going negative.
  const int32_t half = 1 << (nShift - 1);
  for (int32_t i = 0; i < 64; ++i)
    pTable->lScaled[i] = (pTable->byQuant[i] * kJPGAanScale[i] + half) >> nShift;
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}
