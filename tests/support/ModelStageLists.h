// Stage lists of a model described as text (stage name and the fields the builders set), and the
// check that the engine's stage processor accepts a list.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "CImageProcess.h"
#include "CScanner.h"
#include "DriverLog.h"
#include "TestModel.h"

namespace model_stages {

using Stages = std::vector<std::string>;

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// One stage as its name and the fields the builders set.
inline std::string Describe(const CImageProcess_InitializeParameter& stage) {
  const void* p = stage.pParameter;
  switch (stage.dwStageID) {
    case kStageC24ToG16:
    case kStageC24ToG8: {
      auto b = static_cast<const CImageProcess_Parameter_ColorToGray*>(p);
      return Format("%s px=%u w=%.6f/%.6f/%.6f filter=%u",
                    stage.dwStageID == kStageC24ToG8 ? "C24ToG8" : "C24ToG16", b->dwPixel, b->CofficientR,
                    b->CofficientG, b->CofficientB, b->ColorFilter);
    }
    case kStageG8ToLineart: {
      auto b = static_cast<const CImageProcess_Parameter_Lineart*>(p);
      return Format("Lineart px=%u threshold=%u", b->dwPixel, b->bThreshold);
    }
    case kStageG8ToHalftone: {
      auto b = static_cast<const CImageProcess_Parameter_Halftone*>(p);
      return Format("Halftone px=%u custom=%u index=%u", b->dwPixel, b->blCustomHalftoneTable,
                    b->bTableIndex);
    }
    case kStageR2YCCToC24: {
      auto b = static_cast<const CImageProcess_Parameter_YCCToC24*>(p);
      return Format("R2YCCToC24 px=%u w=%.3f/%.3f/%.3f gamma=%u", b->dwPixel, b->fYCCRPart, b->fYCCGPart,
                    b->fYCCBPart, b->blApplyGamma);
    }
    case kStageC24ToR2YCC: {
      auto b = static_cast<const CImageProcess_Parameter_C24ToR2YCC*>(p);
      return Format("C24ToR2YCC px=%u w=%.3f/%.3f/%.3f", b->dwPixel, b->fYCCRPart, b->fYCCGPart,
                    b->fYCCBPart);
    }
    case kStageBiLinearScale:
    case kStageNearestScale: {
      auto b = static_cast<const CImageProcess_Parameter_Scale*>(p);
      return Format("%s %ux%u->%ux%u rate=%u/%u lineart=%u color=%u byRate=%u",
                    stage.dwStageID == kStageNearestScale ? "Nearest" : "Bilinear", b->dwSrcWidth,
                    b->dwSrcLength, b->dwDestWidth, b->dwDestLength, b->dwYRateFraction[0],
                    b->dwYRateFraction[1], b->blLineart, b->blColor, b->blYByRate);
    }
    case kStageCutImage: {
      auto b = static_cast<const CImageProcess_Parameter_CutImage*>(p);
      return Format("Cut color=%u delay=%u px=%u left=%u right=%u top=%u", b->blColor, b->blDelayCutTop,
                    b->dwPixel, b->dwCutLeft, b->dwCutRight, b->dwCutTop);
    }
    case kStageSWGamma: {
      auto b = static_cast<const CImageProcess_Parameter_SWGamma*>(p);
      return Format("SWGamma channels=%u px=%u", b->dwChannels, b->dwPixels);
    }
    case kStageLineDifference: {
      auto b = static_cast<const CImageProcess_Parameter_LineDifference*>(p);
      return Format("LineDiff px=%u skips=%u/%u/%u", b->dwPixel, b->dwSkipLines[0], b->dwSkipLines[1],
                    b->dwSkipLines[2]);
    }
    case kStageRinixRgbCisPack: {
      auto b = static_cast<const CImageProcess_Parameter_RinixRgbCisPack*>(p);
      return Format(
          "CisPack P=%u b=%u left=%u px=%u reverse=%u notReorder=%u notCut=%u "
          "cuts=%u/%u,%u/%u,%u/%u,%u/%u order=%u,%u,%u,%u",
          b->dwPixelsPerSection, b->dwBytesPerPixel, b->dwLeft, b->dwPixels, b->blReverse,
          b->blNotReorderSection, b->blNotCutUnUsedPixels, b->bCutSection0Left, b->bCutSection0Right,
          b->bCutSection1Left, b->bCutSection1Right, b->bCutSection2Left, b->bCutSection2Right,
          b->bCutSection3Left, b->bCutSection3Right, b->bSectionOrder[0], b->bSectionOrder[1],
          b->bSectionOrder[2], b->bSectionOrder[3]);
    }
    case kStageG8ToG16:
    case kStageKatorColorPack:
    case kStageG8ToErrorDiffusion:
    case kStageBackgroundColorUnpack:
    case kStageC24ToC48:
      return Format("%s px=%u", GetImageProcessStageName(stage.dwStageID),
                    static_cast<const CImageProcess_Parameter_Pixel*>(p)->dwPixel);
    default:
      return Format("id %u", stage.dwStageID);
  }
}

inline Stages List(CScanner& model, uint32_t index) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  model.GetImageProcessVariable(index, &count, &list);
  Stages out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(Describe(list[i]));
  return out;
}

inline const CImageProcess_InitializeParameter* Find(CScanner& model, uint32_t index, uint32_t id) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  model.GetImageProcessVariable(index, &count, &list);
  for (uint32_t i = 0; i < count; ++i)
    if (list[i].dwStageID == id) return &list[i];
  return nullptr;
}

// Whether the engine's table has working operations for stage kind `id`.
inline bool EngineHasStageKind(uint32_t id) {
  for (const CImageProcess_StageKind* k = CImageProcess_FunctionTable; k->dwStageID != kStageTableEnd; ++k)
    if (k->dwStageID == id) return k->Init != nullptr && k->Do != nullptr;
  return false;
}

enum EngineVerdict { kEngineAccepts, kEngineRefuses, kEngineLacksKind };

// What CImageProcess::Initialize makes of list `index` of `model` (an empty list is accepted).
// kEngineLacksKind: the list holds a kind that the engine of this tree does not implement yet.
inline EngineVerdict EngineCheck(CScanner& model, uint32_t index) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  model.GetImageProcessVariable(index, &count, &list);
  for (uint32_t i = 0; i < count; ++i)
    if (!EngineHasStageKind(list[i].dwStageID)) return kEngineLacksKind;
  if (count == 0) return kEngineAccepts;
  CImageProcess process;
  return process.Initialize(count, list) ? kEngineAccepts : kEngineRefuses;
}

// Checks lists 0 to 3 of `model`: every list whose kinds the engine implements must be accepted.
// Returns the number of lists that wait for a kind the engine lacks.
inline int ExpectEngineAcceptsLists(CScanner& model) {
  int waiting = 0;
  for (uint32_t index = 0; index < 4; ++index) {
    EngineVerdict verdict = EngineCheck(model, index);
    EXPECT_NE(kEngineRefuses, verdict) << "list " << index;
    if (verdict == kEngineLacksKind) ++waiting;
  }
  return waiting;
}

// Runs SetScanParameter of `model` on `host` with `inquiry` as the scanner's reply and the model as
// the current one; returns the messages the derivation logged.
inline std::vector<std::string> SetAndLog(CScanner* model, const tagScanParameter& host,
                                          const InquiryBuilder& inquiry = InquiryBuilder()) {
  ScopedInquiry scopedInquiry(inquiry);
  ScopedCurrentModel current(model);
  ScopedDriverLog log(1);
  tagScanParameter record = host;
  model->SetScanParameter(&record);
  return log.Messages();
}

inline uint32_t DerivedLines(const CScanner& m) {
  return static_cast<uint32_t>(m.NewScanParameter.HiWordLineNum) << 16 | m.NewScanParameter.LineNum;
}

}  // namespace model_stages
