// The background module's pipelines: the colour detection of a page or of its foreground.
#pragma once

#include <cstdint>

#include "BGPCommon.h"
#include "BGPDetection.h"

// The foreground sensitivity value of the pipelines for byForegroundSensitivity s (0-20): from 84
// at 0 down to 2 at 20.
int32_t BgpForegroundSensitivityValue(int32_t s);

// The detector's smallest region: regionSize100In2 hundredths of a square inch at detectResolution,
// in the share analysed pixels of the reduced page's width x height; at least 1.
int32_t BgpMinimumRegion(int32_t detectResolution, int32_t regionSize100In2, int32_t analysed, int32_t width,
                         int32_t height);

// Lists the main colours of a page (8 bits per channel, 1, 3 or 4 channels in channel-sequence
// code 0-5, rows stride bytes apart, equal resolutions of at least 50 dpi), or of its foreground,
// into colours (maxColors 1-16 records, largest regions first) and their number into *count,
// detected at detectResolution. The pixels analysed: the bytes 255 of givenMask (useGivenMask;
// givenMaskStride bytes a row), else with foregroundOnly the dark pixels by block->lPerformanceMode
// (0 dynamic threshold, 1 byThreshold, 2 the document threshold), else the whole page; then thinned
// lErosionIterations times and filtered by the colour-of-interest mode lBgpMode (3-8) with
// lColorDetectRange. With foregroundOnly, maskOut (maskOutStride bytes a row, optional) receives
// the analysed mask, its pixels then labelled with the colours' lIndex. *count is written only once
// the colours are listed. Returns 1 (or the last step's positive code); 2 for a page under one inch
// or over 65535 pixels (nothing allocated, nothing listed); -2 wrong parameters; -3 without memory;
// -4 an unsupported format; a step's own failure.
int32_t PXBGPColorDetection(const BgpParamBlock* block, int32_t* count, int32_t maxColors,
                            BgpColorRecord* colours, const uint8_t* source, int32_t bitsPerChannel,
                            int32_t channels, int32_t channelSeq, int32_t width, int32_t height,
                            int32_t stride, int32_t xResolution, int32_t yResolution,
                            int32_t detectResolution, int32_t useGivenMask, const uint8_t* givenMask,
                            int32_t givenMaskStride, int32_t foregroundOnly, uint8_t* maskOut,
                            int32_t maskOutStride);

// The detector's smallest region of the background processing at 50 dpi: trunc(regionSize100In2 x
// 0.88 x 50 x 50 / 100); and its range scale for byBackgroundSensitivity s (0-20): from 114 at 0
// down to 86 at 20.
int32_t BgpBackgroundMinPixels(int32_t regionSize100In2);
int32_t BgpBackgroundRangeScale(int32_t s);

// Writes into destination (height rows of destinationStride bytes; may be source) a copy of the
// page (8 bits per channel, 1, 3 or 4 channels in channel-sequence code 0-5) whose background is
// cleaned by block: the foreground (dark pixels by lPerformanceMode) keeps its source pixels; the
// background pixels are snapped to the background colours detected at 50 dpi or, with lBgpMode 1
// and lDoRemoveAll 2, all replaced by one fill colour. Returns the last step's positive code (1
// also when no colour is found: the destination then holds the copy); 2 for a page under one inch
// or over 65535 pixels (the destination holds the copy); -2 wrong parameters; -3 without memory;
// -4 an unsupported format (also unequal resolutions, nothing written); a step's own failure (the
// destination then holds the copy).
int32_t PXBGPBackgroundProcessing(const BgpParamBlock* block, const uint8_t* source, uint8_t* destination,
                                  int32_t bitsPerChannel, int32_t channels, int32_t channelSeq, int32_t width,
                                  int32_t height, int32_t sourceStride, int32_t destinationStride,
                                  int32_t xResolution, int32_t yResolution);
