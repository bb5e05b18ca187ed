// The crop-and-deskew engine's process-wide state, context selector, allocators, channel
// positions and log helpers.
#include "CDCCommon.h"

#include "PixtrelChannels.h"

// Keeps one engine-wide settings block and two context sets, and hands out pointers into whichever
// set the selector names. Callers choose a set with cdcSelectContext and then fetch its records,
// so the selection is shared state that affects later accessor calls. The allocator wrappers turn
// away sizes beyond 32 bits before narrowing them, and the pixel helpers turn a channel-sequence
// code into byte positions.
CDC_ENGINE gCDCEngine = {
    0,      0,      0,      0, 0,  // sizes, mode flags, busy
    {0, 0}, {0, 0},                // black-background steps
    {0, 0}, {0, 0}, {0, 0},        // other steps, chrominance step
    0,                             // context set 0
    18,                            // DefaultBackgroundLumDiff
    255,                           // DefaultBackgroundColor
    0,                             // nEnableBGColor
};

CDC_CONTEXT gCDCContexts[2];

// The result comes back unchanged, which lets CDC_RETURN log and return in one statement.
int32_t CdcLogOut(uint32_t level, const char* file, int line, const char* function, int32_t result) {
  CDC_LOG(level, "[%s:%d] %s MSGOut: %d\n", file, line, function, result);
  return result;
}

void CdcLogInts(uint32_t level, const char* file, int line, const char* function, const CdcNamedInt* values,
                size_t count) {
  for (size_t i = 0; i < count; ++i)
    CDC_LOG(level, "[%s:%d] %s In: %s=%d\n", file, line, function, values[i].name, values[i].value);
}

void CdcLogDoubles(uint32_t level, const char* file, int line, const char* function,
                   const CdcNamedDouble* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    CDC_LOG(level, "[%s:%d] %s In: %s=%f\n", file, line, function, values[i].name, values[i].value);
}

void CdcFreeBlock(void* block, const char* name, const char* file, int line, const char* function) {
  CDC_LOG(kCdcLogFree, "[%s:%d] %s In: Free memory-%s=%p\n", file, line, function, name, block);
  SysFreeMemory(block);
}

uint32_t CdcLogSize(uint64_t size) { return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size); }

void* cdcAllocMemory(void* old, uint64_t size) {
  // The check has to come before the cast: 4294967296 would narrow to 0 and ask for an empty block
  // instead of giving null.
  return size > UINT32_MAX ? nullptr : SysAllocMemory(old, static_cast<uint32_t>(size), 0);
}

void* cdcAllocOutput(void* old, uint64_t size) {
  return size > UINT32_MAX ? nullptr : AllocMemory(old, static_cast<uint32_t>(size), 0);
}

int32_t cdcGetRGBChannelSequence(int32_t nChannels, int32_t code, int32_t* positions) {
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s In\n", PX_WHERE);
  if ((nChannels != 1 && nChannels != 3 && nChannels != 4) || !positions || code < 0 || code > 5) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogHelper, kCdcBadArgument);
  }
  if (nChannels == 1) {
    positions[0] = 0;
  } else {
    // Four entries are copied even for three-byte pixels, so the caller's array needs room for
    // four values.
    for (int i = 0; i < 4; ++i) positions[i] = kPXChannelOrders[code][i];
  }
  CDC_RETURN(kCdcLogHelper, kCdcDone);
}

// The format is written before the positions are checked, so a caller must look at the return
// value before using *f, and f must not be null.
int32_t cdcGetPixelFormat(int32_t nChannels, int32_t code, CdcPixelFormat* f) {
  int32_t pos[4] = {0, 0, 0, 0};
  const int32_t result = cdcGetRGBChannelSequence(nChannels, code, pos);
  *f = {nChannels, pos[0], pos[1], pos[2], nChannels == 1};
  // Each position must lie inside the pixel; a position of 3 in a three-byte pixel would touch the
  // next pixel.
  if (result == kCdcDone && (pos[0] >= nChannels || pos[1] >= nChannels || pos[2] >= nChannels)) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters.\n", CDC_WHERE("cdcGetRGBChannelSequence"));
    return kCdcBadArgument;
  }
  return result;
}

// A pointer fetched earlier keeps naming the old set. Any nonzero flag becomes 1, which keeps the
// index within the two sets.
void cdcSelectContext(int32_t flag) { gCDCEngine.nCDCContextSel = CdcFlag(flag); }

CDC_BG* cdcGetBgInfo() { return &gCDCContexts[gCDCEngine.nCDCContextSel].Bg; }
CDC_IN* cdcGetInputInfo() { return &gCDCContexts[gCDCEngine.nCDCContextSel].In; }
CDC_INFO* cdcGetCDCInfo() { return &gCDCContexts[gCDCEngine.nCDCContextSel].Info; }
CDC_OUT* cdcGetOutputInfo() { return &gCDCContexts[gCDCEngine.nCDCContextSel].Out; }
CDC_DOC* cdcGetDocInfo() { return &gCDCContexts[gCDCEngine.nCDCContextSel].Doc; }

int32_t cdcSetPageMode(int32_t flag) { return gCDCEngine.nCDCPageMode = CdcFlag(flag); }
int32_t cdcGetPageMode() { return gCDCEngine.nCDCPageMode; }
void cdcSetSwitchBgMode(int32_t flag) { gCDCEngine.nSwitchBgMode = CdcFlag(flag); }
int32_t cdcGetSwitchBgMode() { return gCDCEngine.nSwitchBgMode; }
