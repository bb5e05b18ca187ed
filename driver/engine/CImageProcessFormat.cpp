// The format, gamma and layout stage kinds: widening samples to 16 bits, colour to gray, software
// gamma, colour-plane unpacking, mirroring, left and right padding, and a plain copy.
#include <cstring>

#include "CImageProcess.h"
#include "CImageProcessFormatKernels.h"
#include "CImageProcessKinds.h"
#include "EngineMemory.h"
#include "StageKernels.h"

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
  uint32_t i = ActiveStageKernels() == kStageKernelsReference ? 0 : DoubleBytesSse2(in, n, out);
  for (; i < n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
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

// Stores a gray byte once, or twice in a row for C24ToG16.
template <bool Twice>
inline void PutGray(uint8_t* out, uint32_t i, uint8_t value) {
  if (Twice)
    out[2 * i] = out[2 * i + 1] = value;
  else
    out[i] = value;
}

// Gray bytes of `pixels` RGB pixels by the fast paths: the choice of mode taken out of the loop,
// the division by 10000 an exact multiply and shift, and the vector kernels for weights that fit
// them. The record's divisor is always 10000.
template <bool Twice>
void FastGray(const CImageProcess_ColorToGrayPrivate& g, const uint8_t* in, uint32_t pixels, uint8_t* out) {
  uint32_t i = 0;
  if (g.bMode == 0) {
    in += g.bChannelOffset;
    for (; i < pixels; ++i, in += 3) PutGray<Twice>(out, i, *in);
    return;
  }
  if (GrayWeightsFitVectors(g)) {
    i = ActiveStageKernels() == kStageKernelsAvx2 ? GrayPixelsAvx2(in, pixels, g, out, Twice)
                                                  : GrayPixelsSse2(in, pixels, g, out, Twice);
    in += 3 * i;
  }
  const uint32_t wr = static_cast<uint32_t>(g.iWeightR), wg = static_cast<uint32_t>(g.iWeightG),
                 wb = static_cast<uint32_t>(g.iWeightB);
  for (; i < pixels; ++i, in += 3)
    PutGray<Twice>(out, i, static_cast<uint8_t>(DivideBy10000(in[0] * wr + in[1] * wg + in[2] * wb)));
}

// Every sample of `bytes` bytes of whole lines through its channel's table: a line's bytes are a
// multiple of the channels, so the channel of byte k is k mod channels.
void FastGamma(const CImageProcess_Parameter_SWGamma& p, const uint8_t* __restrict in, uint64_t bytes,
               uint8_t* __restrict out) {
  const uint8_t* t0 = p.bTable[0];
  const uint8_t* t1 = p.bTable[1];
  const uint8_t* t2 = p.bTable[2];
  uint64_t i = 0;
  if (p.dwChannels == 1) {
    for (; i + 4 <= bytes; i += 4) {
      uint8_t a = t0[in[i]], b = t0[in[i + 1]], c = t0[in[i + 2]], d = t0[in[i + 3]];
      out[i] = a;
      out[i + 1] = b;
      out[i + 2] = c;
      out[i + 3] = d;
    }
    for (; i < bytes; ++i) out[i] = t0[in[i]];
  } else if (p.dwChannels == 2) {
    for (; i < bytes; i += 2) {
      out[i] = t0[in[i]];
      out[i + 1] = t1[in[i + 1]];
    }
  } else {
    for (; i + 12 <= bytes; i += 12) {
      uint8_t v[12];
      for (int k = 0; k < 12; k += 3) {
        v[k] = t0[in[i + k]];
        v[k + 1] = t1[in[i + k + 1]];
        v[k + 2] = t2[in[i + k + 2]];
      }
      memcpy(out + i, v, sizeof v);
    }
    for (; i < bytes; i += 3) {
      uint8_t r = t0[in[i]], g = t1[in[i + 1]], b = t2[in[i + 2]];
      out[i] = r;
      out[i + 1] = g;
      out[i + 2] = b;
    }
  }
}

// One line of `pixels` pixels of `pixelBytes` bytes in reverse pixel order.
template <uint32_t PixelBytes>
void MirrorFixed(const uint8_t* in, uint64_t pixels, uint64_t from, uint8_t* out) {
  for (uint64_t k = from; k < pixels; ++k)
    memcpy(out + (pixels - 1 - k) * PixelBytes, in + k * PixelBytes, PixelBytes);
}

void FastMirror(const uint8_t* in, uint32_t pixels, uint32_t pixelBytes, uint8_t* out) {
  switch (pixelBytes) {
    case 1:
      return MirrorFixed<1>(in, pixels, MirrorBytesSse2(in, pixels, out), out);
    case 2:
      return MirrorFixed<2>(in, pixels, 0, out);
    case 3:
      return MirrorFixed<3>(in, pixels,
                            ActiveStageKernels() == kStageKernelsAvx2 ? MirrorRgbAvx2(in, pixels, out)
                                                                      : MirrorRgbSse2(in, pixels, out),
                            out);
    case 4:
      return MirrorFixed<4>(in, pixels, 0, out);
    default:
      for (uint64_t k = 0; k < pixels; ++k)
        memcpy(out + (pixels - 1 - k) * pixelBytes, in + k * pixelBytes, pixelBytes);
  }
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
  stage->dwOutputSize = pixels;
  if (ActiveStageKernels() != kStageKernelsReference) return FastGray<false>(g, in, pixels, out);
  for (uint32_t i = 0; i < pixels; ++i, in += 3) out[i] = GrayOf(g, in);
}

void CImageProcess::ResetC24ToG16(CImageProcess_StageInformation* stage) { Nothing(stage); }

// The gray byte of C24ToG8, written twice.
void CImageProcess::DoC24ToG16(CImageProcess_StageInformation* stage) {
  uint32_t pixels = stage->dwInputSize / 3;
  if (!ResizeStageBuffer(stage, 2 * pixels)) return;
  const auto& g = *static_cast<const CImageProcess_ColorToGrayPrivate*>(stage->pPrivate);
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  stage->dwOutputSize = 2 * pixels;
  if (ActiveStageKernels() != kStageKernelsReference) return FastGray<true>(g, in, pixels, out);
  for (uint32_t i = 0; i < pixels; ++i, in += 3) out[2 * i] = out[2 * i + 1] = GrayOf(g, in);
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
  const StageKernelSet set = ActiveStageKernels();
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t* in = stage->pInput + y * lineBytes;
    uint8_t* red = stage->pOutput + y * lineBytes;
    uint8_t* green = red + pixels;
    uint8_t* blue = green + pixels;
    // A line holds at most a block's bytes, so its pixel count fits 32 bits.
    uint64_t j =
        set == kStageKernelsAvx2   ? RgbToPlanesAvx2(in, static_cast<uint32_t>(pixels), red, green, blue)
        : set == kStageKernelsSse2 ? RgbToPlanesSse2(in, static_cast<uint32_t>(pixels), red, green, blue)
                                   : 0;
    for (in += 3 * j; j < pixels; ++j, in += 3) {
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
  if (ActiveStageKernels() != kStageKernelsReference) {
    FastGamma(p, in, lines * lineBytes, out);
  } else {
    for (uint64_t y = 0; y < lines; ++y) {
      for (uint32_t k = 0; k < p.dwPixels; ++k)
        for (uint32_t c = 0; c < p.dwChannels; ++c, ++in, ++out) *out = p.bTable[c][*in];
    }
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
  const bool fast = ActiveStageKernels() != kStageKernelsReference;
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t* in = stage->pInput + y * lineBytes;
    uint8_t* out = stage->pOutput + y * lineBytes;
    if (fast) {
      FastMirror(in, p.dwPixelPerLine, p.dwBytePerPixel, out);
      continue;
    }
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

// ---- ModifyWidth (0x23, the job driver's) ----

// A source line of 0 bytes would leave no line to count; it is refused as a bad block.
void CImageProcess::InitModifyWidth(CImageProcess_StageInformation* stage) {
  if (ParameterOf<CImageProcess_Parameter_ModifyWidth>(stage).dwSrcBytesPerLine == 0)
    SetStageBadParameter(stage);
}

void CImageProcess::ResetModifyWidth(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each whole line cut to its leading dwDstBytesPerLine bytes or padded to them with bPaddingValue;
// a trailing partial line is dropped.
void CImageProcess::DoModifyWidth(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_ModifyWidth>(stage);
  uint64_t lines = stage->dwInputSize / p.dwSrcBytesPerLine;
  if (!ResizeStageLines(stage, lines, p.dwDstBytesPerLine)) return;
  const uint32_t kept = p.dwDstBytesPerLine < p.dwSrcBytesPerLine ? p.dwDstBytesPerLine : p.dwSrcBytesPerLine;
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  for (uint64_t y = 0; y < lines; ++y, in += p.dwSrcBytesPerLine, out += p.dwDstBytesPerLine) {
    memcpy(out, in, kept);
    memset(out + kept, p.bPaddingValue, p.dwDstBytesPerLine - kept);
  }
  stage->dwOutputSize = static_cast<uint32_t>(lines * p.dwDstBytesPerLine);
}

// ---- NoProcessing (0xFFFE) ----

void CImageProcess::InitNoProcessing(CImageProcess_StageInformation* stage) { Nothing(stage); }
void CImageProcess::ResetNoProcessing(CImageProcess_StageInformation* stage) { Nothing(stage); }

void CImageProcess::DoNoProcessing(CImageProcess_StageInformation* stage) {
  if (!ResizeStageBuffer(stage, stage->dwInputSize)) return;
  if (stage->dwInputSize != 0) memcpy(stage->pOutput, stage->pInput, stage->dwInputSize);
  stage->dwOutputSize = stage->dwInputSize;
}
