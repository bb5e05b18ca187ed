// Stage names of the stage-list dump and the YCC weights shared by the models and the stages.
#include "CImageProcessTypes.h"

// Holds two pieces of constant-like data: the luma weights in red, green, blue order, and a
// private id-to-name table that GetImageProcessStageName searches. The weights are a writable
// global, so a change to them reaches every later reader.
double fYCCComponents[3] = {0.299, 0.587, 0.114};

namespace {

// Pairs an id with a string literal, so no entry owns memory.
struct StageName {
  uint32_t id;
  const char* name;
};

// Rows are matched by id and not by position, so their order is free. kStageModifyWidth and
// kStageTableEnd have no row.
const StageName kStageNames[] = {
    {kStageC48ToC24, "Color 48 to Color 24"},
    {kStageC48ToG16, "Color 48 to Gray 16"},
    {kStageC48ToG8, "Color 48 to Gray 8"},
    {kStageC24ToC48, "Color 24 to Color 48"},
    {kStageC24ToG16, "Color 24 to Gray 16"},
    {kStageC24ToG8, "Color 24 to Gray 8"},
    {kStageG16ToC48, "Gray 16 to Color 48"},
    {kStageG16ToC24, "Gray 16 to Color 24"},
    {kStageG16ToG8, "Gray 16 to Gray 8"},
    {kStageG8ToC48, "Gray 8 to Color 48"},
    {kStageG8ToC24, "Gray 8 to Color 24"},
    {kStageG8ToG16, "Gray 8 to Gray 16"},
    {kStageG8ToLineart, "Gray 8 to Lineart"},
    {kStageG8ToHalftone, "Gray 8 to Halftone"},
    {kStageG8ToErrorDiffusion, "Gray 8 to Error Diffusion"},
    {kStageR2YCCToC24, "R2 YCC to Color 24"},
    {kStageC24ToR2YCC, "Color 24 to R2 YCC"},
    {kStageKatorColorPack, "Kator Color Pack"},
    {kStageBiLinearScale, "Bilinear Scale"},
    {kStageNearestScale, "Nearest Scale"},
    {kStageHighQualityScaleUp, "High Quality Scale up"},
    {kStageCutImage, "Cut Image"},
    {kStageLineDifference, "Line Difference"},
    {kStageRutalDuplexToFaceDown, "Rutal Duplex to Face Down"},
    {kStageRutalDuplexToFaceUp, "Rutal Duplex to Face Up"},
    {kStageBackgroundColorUnpack, "Background Color Unpack"},
    {kStageR2ShiftBug, "R2 Shift bug"},
    {kStageSWGamma, "Software gamma"},
    {kStageKetunYCC422ToC24, "Ketun YCC422 to C24"},
    {kStageKetunYCC422ToTrueGray, "Ketun YCC422 to TrueGray"},
    {kStageKetunCisPack, "Ketun Cis Pack"},
    {kStageRinixRgbCisPack, "Rinix RGB Cis Pack"},
    {kStageHorizontalMirror, "Horizontal Mirror"},
    {kStageLeftRightPadding, "Left Right Padding"},
    {kStageNoProcessing, "No Processing"},
};

}  // namespace

// Walks the table from the front and returns the first match. The pointer stays valid for the
// whole run and must not be freed.
const char* GetImageProcessStageName(uint32_t stageId) {
  for (const StageName& entry : kStageNames)
    if (entry.id == stageId) return entry.name;
  // An id such as 0x23 ends here, so callers must handle null before printing.
  return nullptr;
}
