// The format, gamma and layout stage kinds: widening samples to 16 bits, colour to gray, software
// gamma, colour-plane unpacking, mirroring, left and right padding, and a plain copy.
#include <cstring>

#include "CImageProcess.h"
#include "CImageProcessKinds.h"
#include "EngineMemory.h"

namespace {

void Nothing(CImageProcess_StageInformation*) {}

// Each input byte twice in a row.
void DoubleEveryByte(CImageProcess_StageInformation* stage) {
  uint32_t n = stage->dwInputSize;
  if (n > (UINT32_MAX - 32) / 2) {
    SetStageNoMemory(stage);
    return;
  }
  if (!CImageProcess::ResizeStageBuffer(stage, 2 * n)) return;
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  for (uint32_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
  stage->dwOutputSize = 2 * n;
}

// The gray byte of one RGB pixel under the private record of InitColorToGray. The weighted sum is
// unsigned 32-bit arithmetic whose low 8 bits are kept, without clamping.
inline uint8_t GrayOf(const CImageProcess_ColorToGrayPrivate& g, const uint8_t* pixel) {
  if (g.bMode == 0) return pixel[g.bChannelOffset];
  uint32_t sum = pixel[0] * static_cast<uint32_t>(g.iWeightR) + pixel[1] * static_cast<uint32_t>(g.iWeightG) +
                 pixel[2] * static_cast<uint32_t>(g.iWeightB);
  return static_cast<uint8_t>(sum / g.dwDivisor);
}

// The bytes of a trailing partial line, which no line loop writes, pass through unchanged.
void CopyTail(CImageProcess_StageInformation* stage, uint64_t wholeBytes) {
  uint32_t from = static_cast<uint32_t>(wholeBytes);
  if (from < stage->dwInputSize)
    memcpy(stage->pOutput + from, stage->pInput + from, stage->dwInputSize - from);
}

}  // namespace

// ---- C24ToC48 (0x04) and G8ToG16 (0x0C) ----

void CImageProcess::InitC24ToC48(CImageProcess_StageInformation* stage) { Nothing(stage); }
void CImageProcess::ResetC24ToC48(CImageProcess_StageInformation* stage) { Nothing(stage); }
void CImageProcess::DoC24ToC48(CImageProcess_StageInformation* stage) { DoubleEveryByte(stage); }

void CImageProcess::InitG8ToG16(CImageProcess_StageInformation* stage) { Nothing(stage); }
void CImageProcess::ResetG8ToG16(CImageProcess_StageInformation* stage) { Nothing(stage); }
void CImageProcess::DoG8ToG16(CImageProcess_StageInformation* stage) { DoubleEveryByte(stage); }

// ---- C24ToG16 (0x05) and C24ToG8 (0x06) ----

// A ColorFilter above 3 would take a byte past the pixel: such a block is refused.
void CImageProcess::InitColorToGray(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_ColorToGray>(stage);
  if (p.ColorFilter > 3) {
    SetStageBadParameter(stage);
    return;
  }
  auto* g = static_cast<CImageProcess_ColorToGrayPrivate*>(
      AllocEngineMemory(sizeof(CImageProcess_ColorToGrayPrivate)));
  if (!g) {
    SetStageNoMemory(stage);
    return;
  }
  memset(g, 0, sizeof *g);
  stage->pPrivate = g;
  if (p.ColorFilter != 0) {
    g->bMode = 0;
    g->bChannelOffset = static_cast<uint8_t>(p.ColorFilter - 1);
    return;
  }
  g->bMode = 1;
  g->dwDivisor = 10000;
  // Double arithmetic in both builds: 0.299 becomes 2990 (extended precision would give 2989).
  g->iWeightR = static_cast<int32_t>(p.CofficientR * 10000.0);
  g->iWeightG = static_cast<int32_t>(p.CofficientG * 10000.0);
  g->iWeightB = static_cast<int32_t>(p.CofficientB * 10000.0);
}

void CImageProcess::ResetC24ToG8(CImageProcess_StageInformation* stage) { Nothing(stage); }

// One gray byte per RGB pixel; the block is a run of pixels, a partial pixel is dropped.
void CImageProcess::DoC24ToG8(CImageProcess_StageInformation* stage) {
  uint32_t pixels = stage->dwInputSize / 3;
  if (!ResizeStageBuffer(stage, pixels)) return;
  const auto& g = *static_cast<const CImageProcess_ColorToGrayPrivate*>(stage->pPrivate);
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  for (uint32_t i = 0; i < pixels; ++i, in += 3) out[i] = GrayOf(g, in);
  stage->dwOutputSize = pixels;
}

void CImageProcess::ResetC24ToG16(CImageProcess_StageInformation* stage) { Nothing(stage); }

// The gray byte of C24ToG8, written twice.
void CImageProcess::DoC24ToG16(CImageProcess_StageInformation* stage) {
  uint32_t pixels = stage->dwInputSize / 3;
  if (!ResizeStageBuffer(stage, 2 * pixels)) return;
  const auto& g = *static_cast<const CImageProcess_ColorToGrayPrivate*>(stage->pPrivate);
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  for (uint32_t i = 0; i < pixels; ++i, in += 3) out[2 * i] = out[2 * i + 1] = GrayOf(g, in);
  stage->dwOutputSize = 2 * pixels;
}

// ---- BackgroundColorUnpack (0x1A) ----

void CImageProcess::InitBackgroundColorUnpack(CImageProcess_StageInformation* stage) {
  if (ParameterOf<CImageProcess_Parameter_Pixel>(stage).dwPixel == 0) SetStageBadParameter(stage);
}

void CImageProcess::ResetBackgroundColorUnpack(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each line of RGB pixels becomes a red, a green and a blue plane.
void CImageProcess::DoBackgroundColorUnpack(CImageProcess_StageInformation* stage) {
  if (!ResizeStageBuffer(stage, stage->dwInputSize)) return;
  uint64_t pixels = ParameterOf<CImageProcess_Parameter_Pixel>(stage).dwPixel;
  uint64_t lineBytes = 3 * pixels;
  uint64_t lines = stage->dwInputSize / lineBytes;
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t* in = stage->pInput + y * lineBytes;
    uint8_t* red = stage->pOutput + y * lineBytes;
    uint8_t* green = red + pixels;
    uint8_t* blue = green + pixels;
    for (uint64_t j = 0; j < pixels; ++j, in += 3) {
      red[j] = in[0];
      green[j] = in[1];
      blue[j] = in[2];
    }
  }
  CopyTail(stage, lines * lineBytes);
  stage->dwOutputSize = stage->dwInputSize;
}

// ---- SWGamma (0x1C) ----

// The block has a table for each of at most three channels; a line must hold at least one byte.
void CImageProcess::InitSWGamma(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_SWGamma>(stage);
  if (p.dwChannels == 0 || p.dwChannels > 3 || p.dwPixels == 0) SetStageBadParameter(stage);
}

void CImageProcess::ResetSWGamma(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each sample through its channel's table.
void CImageProcess::DoSWGamma(CImageProcess_StageInformation* stage) {
  if (!ResizeStageBuffer(stage, stage->dwInputSize)) return;
  const auto& p = ParameterOf<CImageProcess_Parameter_SWGamma>(stage);
  uint64_t lineBytes = static_cast<uint64_t>(p.dwChannels) * p.dwPixels;
  uint64_t lines = stage->dwInputSize / lineBytes;
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  for (uint64_t y = 0; y < lines; ++y) {
    for (uint32_t k = 0; k < p.dwPixels; ++k)
      for (uint32_t c = 0; c < p.dwChannels; ++c, ++in, ++out) *out = p.bTable[c][*in];
  }
  CopyTail(stage, lines * lineBytes);
  stage->dwOutputSize = stage->dwInputSize;
}

// ---- HorizontalMirror (0x21) ----

void CImageProcess::InitHorizontalMirror(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_HorizontalMirror>(stage);
  if (p.dwPixelPerLine == 0 || p.dwBytePerPixel == 0) SetStageBadParameter(stage);
}

void CImageProcess::ResetHorizontalMirror(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each line from its last pixel to its first, the bytes of a pixel kept in their order.
void CImageProcess::DoHorizontalMirror(CImageProcess_StageInformation* stage) {
  if (!ResizeStageBuffer(stage, stage->dwInputSize)) return;
  const auto& p = ParameterOf<CImageProcess_Parameter_HorizontalMirror>(stage);
  uint64_t pixelBytes = p.dwBytePerPixel;
  uint64_t lineBytes = static_cast<uint64_t>(p.dwPixelPerLine) * pixelBytes;
  uint64_t lines = stage->dwInputSize / lineBytes;
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t* in = stage->pInput + y * lineBytes;
    uint8_t* out = stage->pOutput + y * lineBytes;
    for (uint64_t k = 0, last = p.dwPixelPerLine - 1; k < p.dwPixelPerLine; ++k)
      memcpy(out + (last - k) * pixelBytes, in + k * pixelBytes, pixelBytes);
  }
  CopyTail(stage, lines * lineBytes);
  stage->dwOutputSize = stage->dwInputSize;
}

// ---- LeftRightPadding (0x22) ----

void CImageProcess::InitLeftRightPadding(CImageProcess_StageInformation* stage) {
  if (ParameterOf<CImageProcess_Parameter_LeftRightPadding>(stage).dwSourceBytesPerLine == 0)
    SetStageBadParameter(stage);
}

void CImageProcess::ResetLeftRightPadding(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each whole line framed by fill bytes; a trailing partial line is dropped.
void CImageProcess::DoLeftRightPadding(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_LeftRightPadding>(stage);
  uint64_t lines = stage->dwInputSize / p.dwSourceBytesPerLine;
  uint64_t outLine =
      static_cast<uint64_t>(p.dwLeftPaddingBytes) + p.dwSourceBytesPerLine + p.dwRightPaddingBytes;
  uint64_t outBytes = lines * outLine;
  if (outBytes > UINT32_MAX - 32) {
    SetStageNoMemory(stage);
    return;
  }
  if (!ResizeStageBuffer(stage, static_cast<uint32_t>(outBytes))) return;
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  for (uint64_t y = 0; y < lines; ++y, in += p.dwSourceBytesPerLine) {
    memset(out, p.bPaddingValue, p.dwLeftPaddingBytes);
    out += p.dwLeftPaddingBytes;
    memcpy(out, in, p.dwSourceBytesPerLine);
    out += p.dwSourceBytesPerLine;
    memset(out, p.bPaddingValue, p.dwRightPaddingBytes);
    out += p.dwRightPaddingBytes;
  }
  stage->dwOutputSize = static_cast<uint32_t>(outBytes);
}

// ---- NoProcessing (0xFFFE) ----

void CImageProcess::InitNoProcessing(CImageProcess_StageInformation* stage) { Nothing(stage); }
void CImageProcess::ResetNoProcessing(CImageProcess_StageInformation* stage) { Nothing(stage); }

void CImageProcess::DoNoProcessing(CImageProcess_StageInformation* stage) {
  if (!ResizeStageBuffer(stage, stage->dwInputSize)) return;
  if (stage->dwInputSize != 0) memcpy(stage->pOutput, stage->pInput, stage->dwInputSize);
  stage->dwOutputSize = stage->dwInputSize;
}
