// Rules that several direct CScanner subclasses share in their derivations: the 200-dpi scan of
// 201 to 300 dpi requests, the optical-resolution sets and mode changes of the software-imaging
// models, and the transfer size that the driver configuration file may set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CScanner.h"

// 201 to 300 dpi is scanned at 200 x 200 dpi with the scaling flag set; lineart and halftone
// become grey 8. True when it changed the parameter (the width must be recomputed).
bool ScanMidResolutionsAt200(CScanner* model);

// An X resolution outside `set` (ascending) becomes the next value of the set, or its largest,
// for both resolutions, with the scaling flag set. True when it changed the parameter.
bool SnapToOpticalResolution(CScanner* model, const uint16_t* set, size_t count);

// Lineart and halftone become grey 8, or with `toColour` colour 24 (grey too). True when changed.
bool ScanBinaryAsGreyOrColour(CScanner* model, bool toColour);

// The transfer size of the software-imaging models: 65536 unless the configuration file holds a
// "KatorTransferSize" line; the last such line counts. A value that is not a positive decimal
// number keeps 65536, one above the 24-bit READ length is cut to 0xFFFFFF.
uint32_t ReadKatorTransferSize(const char* configPath);
uint32_t ParseKatorTransferSize(const char* word);

// The constructor values of the software-imaging models, the transfer size read from the running
// build's configuration file.
void InitializeSoftwareImagingModel(CScanner* model);
