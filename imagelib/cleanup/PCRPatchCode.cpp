// The patch-code module's library-level entries (argument checks, the engines' codes turned into
// result and status), its patch-type tables and its busy marker.
#include "PCRPatchCode.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <initializer_list>

#include "PixtrelRecords.h"
#include "Public.h"

// Indexed by type - SS_PATCHTYPE_FIRST, and the counterpart of kPCRReaderTypes below, which is
// indexed by pattern - 3, so an entry changed in one table must change in the other. For example,
// slot 0 holds pattern 7, and kPCRReaderTypes[7 - 3] is -1034; slot 4 holds pattern 3, and
// kPCRReaderTypes[0] is -1030. Patterns 4 and 8 appear in no slot here and are 0 in the reader
// table.
const int32_t kPCRCreatorPatterns[10] = {7, 11, 13, 14, 3, 5, 6, 10, 9, 12};
const int32_t kPCRReaderTypes[12] = {-1030, 0,     -1029, -1028, -1034, 0,
                                     -1026, -1027, -1033, -1025, -1032, -1031};

// The index stays within the twelve entries only for patterns 3 to 14, so the lookup depends on
// pcrIsValidPattern refusing everything else. 0 means no type.
int32_t pcrTypeOfPattern(uint32_t pattern) {
  return pcrIsValidPattern(pattern) ? kPCRReaderTypes[pattern - 3] : 0;
}

// Returns 0 for a type outside the range, which CreatorRefusal then turns into SS_ILLEGALDATA.
uint32_t pcrPatternOfType(int32_t type) {
  return type >= SS_PATCHTYPE_FIRST && type <= SS_PATCHTYPE_LAST
             ? static_cast<uint32_t>(kPCRCreatorPatterns[type - SS_PATCHTYPE_FIRST])
             : 0u;
}

namespace {

constexpr uint32_t kLogError = 0x80000001u;
constexpr uint32_t kLogEntry = 0x80000002u;

// A plain flag, not a count: after two pcrSetRunning calls a single pcrReset clears it. It is
// atomic so that threads can set and read it without a data race.
std::atomic<int32_t> gPcrRunning{0};

struct NamedValue {
  const char* name;
  int32_t value;
};

// One entry line a numeric argument: "In: name=value".
void LogArguments(int line, const char* function, std::initializer_list<NamedValue> arguments) {
  for (const NamedValue& a : arguments)
    LogMessage(kLogEntry, "", "", "[%s:%d] %s In: %s=%d\n", __FILE_NAME__, line, function, a.name, a.value);
}

// An engine's code as the entries report it: `done` for 1 (and any other code of 0 or more but
// 2), -1024 for 2 (no result), and the failures.
PXEngineOutcome TranslateEngineCode(int32_t code, int32_t done) {
  // No result comes back as result 0 with SS_NOOUTPUT, so a result of 0 alone does not mean
  // success; callers have to look at the status too.
  switch (code) {
    case kPCRNoResult:
      return {0, SS_NOOUTPUT};
    case kPCRBadArgument:
      return {ERR_BADVALUE, SS_ILLEGALDATA};
    case kPCRNoMemory:
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    case kPCRNotSupported:
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
    default:
      return code >= 0 ? PXEngineOutcome{0, done} : PXEngineOutcome{ERR_UNKNOWN, SS_ILLEGALDATA};
  }
}

// The sequences that place a byte of a three-channel pixel in the next pixel.
bool SequenceFitsChannels(int32_t channels, int32_t sequence) {
  return !(channels == 3 && (sequence == 2 || sequence == 4 || sequence == 5));
}

// ---- Reader ----

PXEngineOutcome ReaderOutcome(const uint8_t* pSrc, int32_t bitsPerPixel, int32_t sequence, int32_t width,
                              int32_t height, int32_t bytesPerLine, int32_t xRes, int32_t yRes) {
  // The checks run from here in a fixed order, and the first that fails decides the status when
  // several arguments are bad.
  if (!pSrc) return {ERR_BADVALUE, SS_NULLPOINTER};
  if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
    return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  // The row size is computed in 64 bits so that a large width cannot overflow, and rounded up to
  // whole bytes: 10 pixels need 2 bytes at 1 bit and 30 bytes at 24 bits. A larger bytesPerLine is
  // accepted as row padding.
  if (height <= 0 || width <= 0 || int64_t{bytesPerLine} < (int64_t{bitsPerPixel} * width + 7) / 8)
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  // Each resolution falls back to 200 on its own, so one missing value does not discard the other.
  if (xRes <= 0) xRes = 200;
  if (yRes <= 0) yRes = 200;
  // The engine takes bits per channel and a channel count instead of bits per pixel: 24 becomes
  // depth 8 with 3 channels, 1 becomes depth 1 with 1 channel.
  const int32_t depth = bitsPerPixel == 1 ? 1 : 8;
  const int32_t channels = bitsPerPixel == 1 ? 1 : bitsPerPixel / 8;
  if (sequence < 0 || sequence > 5 || !SequenceFitsChannels(channels, sequence))
    return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  // Starts at 0 because the type is looked up below before the engine's code is judged, also when
  // the engine found nothing.
  uint32_t pattern = 0;
  const int32_t code = PXPCRPatchCodeReader(&pattern, pSrc, depth, channels, sequence, width, height,
                                            bytesPerLine, xRes, yRes);
  return TranslateEngineCode(code, pcrTypeOfPattern(pattern));
}

// ---- Creator ----

// A creator call's outcome and the bytes per line it reports (0 when it ended before them).
struct CreatorRun {
  // What CreateSheet hands back to the entry, which writes the caller's outputs from it and uses
  // allocated to decide whether the block is its own to free.
  PXEngineOutcome outcome;
  int32_t bytesPerLine;
  bool allocated;  // *pDst is a block of this call
};

// The checks before the buffer, in their order; {0, 0} when all pass.
PXEngineOutcome CreatorRefusal(uint32_t pattern, uint8_t** pDst, int32_t* plBytesPerLine,
                               int32_t bitsPerPixel, int32_t sequence, int32_t width, int32_t height) {
  // Must come first: CreateSheet reads *pDst once these checks have passed.
  if (!pDst || !plBytesPerLine) return {ERR_BADVALUE, SS_NULLPOINTER};
  if (bitsPerPixel != 8 && bitsPerPixel != 1 && bitsPerPixel != 32 && bitsPerPixel != 24)
    return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  if (pattern == 0 || width <= 0 || height <= 0) return {ERR_BADVALUE, SS_ILLEGALDATA};
  const int32_t channels = bitsPerPixel == 1 ? 1 : bitsPerPixel / 8;
  if (sequence < 0 || sequence > 5 || !SequenceFitsChannels(channels, sequence))
    return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  return {0, SS_SUCCESS};
}

// A new zero-filled sheet of height rows of bytesPerLine bytes into *pDst; false when the size is
// beyond the allocator or memory runs out.
bool AllocateSheet(uint8_t** pDst, int32_t height, int64_t bytesPerLine) {
  // Both factors are positive and at most INT32_MAX here, so the 64-bit product cannot wrap. The
  // allocator takes a 32-bit size, hence the limit: 50000 rows of 150000 bytes are 7500000000 and
  // are refused, where a bare cast would allocate too little.
  const uint64_t size = uint64_t(height) * uint64_t(bytesPerLine);
  void* block =
      size <= UINT32_MAX ? AllocMemory(nullptr, static_cast<uint32_t>(size), kPXAllocZero) : nullptr;
  if (!block) {
    LogMessage(kLogError, "", "", "[%s:%d] %s Error!! - Memory allocated. AllocatedSize=%" PRIu64 "\n",
               __FILE_NAME__, __LINE__, "pcrPatchCodeCreator", size);
    return false;
  }
  *pDst = static_cast<uint8_t*>(block);
  return true;
}

CreatorRun CreateSheet(int32_t type, uint8_t** pDst, int32_t* plBytesPerLine, int32_t bitsPerPixel,
                       int32_t sequence, int32_t width, int32_t height, int32_t xRes, int32_t yRes) {
  const uint32_t pattern = pcrPatternOfType(type);
  // Starts with 0 bytes per line and no block, so each early return below reports exactly that.
  CreatorRun run{CreatorRefusal(pattern, pDst, plBytesPerLine, bitsPerPixel, sequence, width, height), 0,
                 false};
  if (run.outcome.result != 0) return run;
  if (xRes <= 0) xRes = 200;
  if (yRes <= 0) yRes = 200;
  const int32_t depth = bitsPerPixel == 1 ? 1 : 8;
  const int32_t channels = bitsPerPixel == 1 ? 1 : bitsPerPixel / 8;
  // Rows are packed to whole bytes with no further alignment: 1001 pixels at 1 bit take 1008 / 8 =
  // 126 bytes.
  const int64_t bytesPerLine = (int64_t{width} * bitsPerPixel + 7) / 8;
  // The engine and *plBytesPerLine take 32 bits.
  const bool own = !*pDst;
  // The width test stands first so that an oversized row never reaches the allocator; at 32 bits a
  // width of 536870912 already gives 2147483648. A caller's own buffer arrives without a size, so
  // it must hold height times bytesPerLine bytes.
  if (bytesPerLine > INT32_MAX || (own && !AllocateSheet(pDst, height, bytesPerLine))) {
    run.outcome = {ERR_LOWMEMORY, SS_LOWMEMORY};
    return run;
  }
  // Set only once the allocation has succeeded, so the entry never frees a caller's buffer.
  run.allocated = own;
  run.bytesPerLine = static_cast<int32_t>(bytesPerLine);
  const int32_t code = PXPCRPatchCodeCreator(pattern, *pDst, depth, channels, sequence, width, height,
                                             run.bytesPerLine, xRes, yRes);
  run.outcome = TranslateEngineCode(code, SS_SUCCESS);
  return run;
}

}  // namespace

void pcrSetRunning() { gPcrRunning.store(1); }
void pcrReset() { gPcrRunning.store(0); }
int32_t pcrIsRunning() { return gPcrRunning.load(); }

int32_t pcrPatchCodeReader(const uint8_t* pSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                           int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                           int32_t* pStatus) {
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In: pSrc=%p\n", PX_WHERE, static_cast<const void*>(pSrc));
  LogArguments(__LINE__, __func__,
               {{"lBitsPerPixel", lBitsPerPixel},
                {"lChannelSeq", lChannelSeq},
                {"lWidth", lWidth},
                {"lHeight", lHeight},
                {"lBytesPerLine", lBytesPerLine},
                {"lXResolution", lXResolution},
                {"lYResolution", lYResolution}});
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In: pStatus=%p\n", PX_WHERE, static_cast<void*>(pStatus));
  // Without a place for the status the call ends before the image is looked at.
  if (!pStatus) {
    LogMessage(kLogEntry, "", "", "[%s:%d] %s MSGOut: %d\n", PX_WHERE, ERR_BADVALUE);
    return ERR_BADVALUE;
  }
  const PXEngineOutcome o = ReaderOutcome(pSrc, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine,
                                          lXResolution, lYResolution);
  *pStatus = o.status;
  LogMessage(kLogEntry, "", "", "[%s:%d] %s Out: *pStatus=%d\n", PX_WHERE, *pStatus);
  LogMessage(kLogEntry, "", "", "[%s:%d] %s MSGOut: %d\n", PX_WHERE, o.result);
  return o.result;
}

// *pDst is an input as well: null asks for a new sheet, which belongs to the caller after success,
// while any other value is drawn into as the caller's buffer. It must therefore be set before the
// call.
int32_t pcrPatchCodeCreator(int32_t lType, uint8_t** pDst, int32_t* plBytesPerLine, int32_t lBitsPerPixel,
                            int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lXResolution,
                            int32_t lYResolution, int32_t* pStatus) {
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In: lType=%d\n", PX_WHERE, lType);
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In: pDst=%p\n", PX_WHERE, static_cast<void*>(pDst));
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In: plBytesPerLine=%p\n", PX_WHERE,
             static_cast<void*>(plBytesPerLine));
  LogArguments(__LINE__, __func__,
               {{"lBitsPerPixel", lBitsPerPixel},
                {"lChannelSeq", lChannelSeq},
                {"lWidth", lWidth},
                {"lHeight", lHeight},
                {"lXResolution", lXResolution},
                {"lYResolution", lYResolution}});
  LogMessage(kLogEntry, "", "", "[%s:%d] %s In: pStatus=%p\n", PX_WHERE, static_cast<void*>(pStatus));
  if (!pStatus) {
    LogMessage(kLogEntry, "", "", "[%s:%d] %s MSGOut: %d\n", PX_WHERE, ERR_BADVALUE);
    return ERR_BADVALUE;
  }
  const CreatorRun run = CreateSheet(lType, pDst, plBytesPerLine, lBitsPerPixel, lChannelSeq, lWidth, lHeight,
                                     lXResolution, lYResolution);
  // A sheet that was not drawn (a failure, or too small) leaves no block of this call behind; a
  // caller's buffer stays where it is.
  const bool drawn = run.outcome.result == 0 && run.outcome.status == SS_SUCCESS;
  // pDst can still be null here, since CreatorRefusal reports that case as an outcome and does not
  // end the entry.
  if (!drawn && pDst) {
    if (run.allocated) {
      // Clearing *pDst afterwards keeps the caller from holding a freed block, and lets a repeated
      // call allocate again.
      FreeMemory(*pDst);
      *pDst = nullptr;
    }
    LogMessage(kLogEntry, "", "", "[%s:%d] %s Out: *pDst=%p\n", PX_WHERE, static_cast<void*>(*pDst));
  }
  // Written on failure too: 0 after a refusal or failed allocation, but the computed row size once
  // the engine has run, even if it drew nothing.
  if (plBytesPerLine) {
    *plBytesPerLine = run.bytesPerLine;
    LogMessage(kLogEntry, "", "", "[%s:%d] %s Out: *plBytesPerLine=%d\n", PX_WHERE, *plBytesPerLine);
  }
  *pStatus = run.outcome.status;
  LogMessage(kLogEntry, "", "", "[%s:%d] %s Out: *pStatus=%d\n", PX_WHERE, *pStatus);
  LogMessage(kLogEntry, "", "", "[%s:%d] %s MSGOut: %d\n", PX_WHERE, run.outcome.result);
  return run.outcome.result;
}
