// Fixtures of the crop-and-deskew engine's tests: a fake engine behind the entry points that
// answers with any module code and records what it was given, the first call's 51 arguments with
// working defaults, a mark that shows whether the engine was reset, the log of one call, and a
// guard that starts every test from a freshly reset engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CDCCommon.h"
#include "CDCCropDeskewCont.h"
#include "CDCCropDeskewContLib.h"
#include "CDCInfoSettings.h"
#include "CDCModelSettings.h"
#include "PixtrelTestUtil.h"
#include "TempDir.h"

namespace cdc_test {

constexpr uint32_t kAllLines = 0x8000000Fu;

// What the fake engine answers and what it was last given.
struct FakeEngine {
  // First call.
  int32_t firstCode = kCdcDone;
  float angle = 1.5f;
  int32_t requestLines = 7, outWidth = 120, outHeight = 80;
  int firstCalls = 0;
  CDC_SETTINGS settings{};
  CDC_SIDE side{};
  int32_t channels = 0, channelSeq = 0;
  // Second call.
  int32_t readCode = kCdcDone;
  int readCalls = 0;
  uint8_t* readSrcReq = nullptr;
  uint8_t* readDst = nullptr;
  int32_t readHeightReq = -1, readDstBytesPerLine = 0, readChannels = 0;
  // Edge clean.
  int32_t edgeCode = kCdcDone;
  int edgeCalls = 0;
  uint8_t* edgeData = nullptr;
  int32_t edgeChannels = 0, edgeSeq = -1, edgeBytesPerLine = 0;
  double edgeFills[4] = {};        // top, left, right, bottom
  std::vector<uint8_t> edgeImage;  // the image as the engine saw it (height x bytes per line)
};

inline FakeEngine& Fake() {
  static FakeEngine fake;
  return fake;
}

inline int32_t FakeFirstCall(CDC_SETTINGS* s, CDC_SIDE* side, uint8_t*, int32_t, int32_t nChannels,
                             int32_t seq, int32_t, int32_t, int32_t, int32_t, int32_t, float* pAngle,
                             int32_t* pRequest, int32_t*, int32_t*, int32_t* pWidth, int32_t* pHeight) {
  FakeEngine& f = Fake();
  ++f.firstCalls;
  f.settings = *s;
  f.side = *side;
  f.channels = nChannels;
  f.channelSeq = seq;
  if (pAngle) *pAngle = f.angle;
  if (pRequest) *pRequest = f.requestLines;
  *pWidth = f.outWidth;
  *pHeight = f.outHeight;
  return f.firstCode;
}

inline int32_t FakeRead(uint8_t*, uint8_t* pSrcReq, uint8_t* pDst, int32_t, int32_t nChannels, int32_t,
                        int32_t, int32_t, int32_t, int32_t heightReq, int32_t, int32_t dstBytesPerLine) {
  FakeEngine& f = Fake();
  ++f.readCalls;
  f.readSrcReq = pSrcReq;
  f.readDst = pDst;
  f.readHeightReq = heightReq;
  f.readDstBytesPerLine = dstBytesPerLine;
  f.readChannels = nChannels;
  return f.readCode;
}

inline int32_t FakeEdgeClean(uint8_t* data, int32_t, int32_t nChannels, int32_t seq, int32_t, int32_t height,
                             int32_t bytesPerLine, int32_t, int32_t, double top, double left, double right,
                             double bottom) {
  FakeEngine& f = Fake();
  ++f.edgeCalls;
  f.edgeData = data;
  f.edgeChannels = nChannels;
  f.edgeSeq = seq;
  f.edgeBytesPerLine = bytesPerLine;
  f.edgeFills[0] = top;
  f.edgeFills[1] = left;
  f.edgeFills[2] = right;
  f.edgeFills[3] = bottom;
  f.edgeImage.assign(data, data + static_cast<size_t>(height) * bytesPerLine);
  return f.edgeCode;
}

// Every test starts from a reset engine with the fake behind the entries and the shipped keys,
// and leaves the engine reset and its entries as they were.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gCDCEngineEntries;
    gCDCEngineEntries = {&FakeFirstCall, &FakeRead, &FakeEdgeClean};
    Fake() = FakeEngine();
    ResetAll();
  }
  void TearDown() override {
    ResetAll();
    gCDCEngineEntries = saved_;
    cdcSetModelKeys(nullptr);
  }
  static void ResetAll() {
    cdcSelectContext(1);
    cdcResetCDC();
    cdcResetCDC();
    gCDCEngine.DefaultBackgroundLumDiff = 18;
    gCDCEngine.DefaultBackgroundColor = 255;
    gCDCEngine.nEnableBGColor = 0;
    gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 0;
  }

 private:
  CDCEngineEntries saved_{};
};

// A mark in side A's background of the ordinary set, which only a reset clears.
inline void MarkState() {
  gCDCContexts[0].Bg.DoGetBackground[0] = 1;
  gCDCContexts[0].Bg.backgroundVal[0] = 77;
}
inline bool WasReset() { return gCDCContexts[0].Bg.backgroundVal[0] == 0; }

// The first call's arguments, ready to pass its checks: a 300 x 400 RGB page at 300 dpi.
struct FirstCallArgs {
  std::vector<uint8_t> page = std::vector<uint8_t>(900 * 400, 200);
  uint16_t vid = 0x1111, pid = 0x2222;
  uint8_t* src = page.data();
  int32_t rear = 0, internal = 1, firstDoc = 1, crop = 1, cropReferFront = 0, cropWithin = 0;
  int32_t deskew = 1, deskewReferFront = 0, keepShadow = 0, switchBg = 0, padded = 0, fillBad = 0, erode = 0;
  int32_t pageMode = 0, enableBg = 0, bgColor = 255, useLum = 1, useChr = 1;
  int32_t bits = 24, seq = 1, width = 300, height = 400, bytesPerLine = 900, xRes = 300, yRes = 300;
  int32_t eopGap = 10, unit = 300;
  int32_t extraT = 0, extraB = 0, extraL = 0, extraR = 0;
  int32_t shadowT = 0, shadowB = 0, shadowL = 0, shadowR = 0;
  int32_t fillT = 0, fillB = 0, fillL = 0, fillR = 0;
  int32_t orientation = 0;
  uint8_t padR = 1, padG = 2, padB = 3;
  float angle = -99.0f;
  int32_t requestLines = -99, dstWidth = -99, dstHeight = -99, status = -99;
  float* pAngle = &angle;
  int32_t* pRequestLines = &requestLines;
  int32_t* pDstWidth = &dstWidth;
  int32_t* pDstHeight = &dstHeight;
  int32_t* pStatus = &status;

  int32_t Call() {
    return cdcCropDeskewCont(vid, pid, src, rear, internal, firstDoc, crop, cropReferFront, cropWithin,
                             deskew, deskewReferFront, keepShadow, switchBg, padded, fillBad, erode, pageMode,
                             enableBg, bgColor, useLum, useChr, bits, seq, width, height, bytesPerLine, xRes,
                             yRes, eopGap, unit, extraT, extraB, extraL, extraR, shadowT, shadowB, shadowL,
                             shadowR, fillT, fillB, fillL, fillR, orientation, padR, padG, padB, pAngle,
                             pRequestLines, pDstWidth, pDstHeight, pStatus);
  }
};

// The second call's arguments for the page of FirstCallArgs.
struct ReadCallArgs {
  std::vector<uint8_t> page = std::vector<uint8_t>(900 * 400, 200);
  std::vector<uint8_t> requested = std::vector<uint8_t>(900 * 7, 100);
  uint8_t* src = page.data();
  uint8_t* srcReq = requested.data();
  uint8_t* out = nullptr;
  uint8_t** pDst = &out;
  int32_t bits = 24, srcSeq = 1, dstSeq = 1, width = 300, height = 400, heightReq = 7, bytesPerLine = 900;
  int32_t xRes = 300, yRes = 300, status = -99;
  int32_t* pStatus = &status;

  int32_t Call() {
    return cdcReadImage(src, srcReq, pDst, bits, srcSeq, dstSeq, width, height, heightReq, bytesPerLine, xRes,
                        yRes, pStatus);
  }
  // An output of the caller's own, which the call must never free.
  std::vector<uint8_t> callerBuffer;
  void UseCallerBuffer(size_t size) {
    callerBuffer.assign(size, 0);
    out = callerBuffer.data();
  }
  ~ReadCallArgs() {
    if (out && out != callerBuffer.data()) FreeMemory(out);
  }
};

// The default log of what call writes with every line let through.
struct CallLog {
  std::string text;
  int Count(const std::string& what) const {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};
inline CallLog LogOf(const std::function<void()>& call, uint32_t level = kAllLines) {
  TempDir dir;
  {
    ScopedDebug debug(level, dir.path());
    call();
  }
  return {FileExists(dir.file("DebugLog.Log")) ? ReadFileText(dir.file("DebugLog.Log")) : std::string()};
}

}  // namespace cdc_test
