// The image library's lifecycle: initialise and terminate (counted), debug settings, the
// per-product reset, the version text and the orientation hooks.
#pragma once

#include <cstdint>

#include "ZelkExport.h"

// Count of InitializeLib calls not yet matched by TerminateLib.
extern int32_t nPXInitializeCount;
// The debug word: bits 0-27 detail level, bit 30 image dumps, bit 31 category; 0 writes nothing.
extern uint32_t nDebugLevel;
// Folder of the log files and dumps: at most 511 characters.
constexpr int kPXDebugFolderSize = 512;
extern char strDebugFolder[kPXDebugFolderSize];

// The orientation entry through which the crop, merge and orientation exports reach the
// orientation engine: (pSrc, Angle, bitsPerPixel, iWidth, iHeight, bytes, XRes, pResultWidth,
// pResultHeight, AOAngleType, AOMode, AreaLeft, AreaTop, AreaRight, AreaBottom).
typedef int32_t (*PXDetectAngleFn)(const uint8_t* pSrc, int32_t* pAngle, int32_t bitsPerPixel, int32_t width,
                                   int32_t height, int32_t bytesPerLine, int32_t xRes, int32_t* pResultWidth,
                                   int32_t* pResultHeight, int32_t angleType, int32_t aoMode,
                                   int32_t areaLeft, int32_t areaTop, int32_t areaRight, int32_t areaBottom);
typedef int32_t (*PXDetectAngleAuxFn)();
// Null until the first InitializeLib installs them.
extern PXDetectAngleFn DetectAngle;
extern PXDetectAngleAuxFn DetectAngleAux;
// What InitializeLib installs as DetectAngleAux: takes nothing and returns 0.
int32_t DetectAngleAuxDefault();

// The version text "1, 1, 183, 0".
extern const char kPixtrelVersion[];

int32_t GetInitializeCount();
// Copies the version text into dst; returns the bytes written including the terminator.
int32_t GetLibVersion(int32_t size, char* dst);
// The calling user's home folder (no trailing '/'), empty for the user id 0; dst holds 512 bytes.
void GetUserHomeDir(char* dst);
void SetDebugLevel(uint32_t level, const char* folder);
// Takes folder (when not null and not longer than 511 characters); a folder that does not exist
// becomes the current working directory.
void SetDebugFolder(const char* folder);

ZELK_EXPORT int32_t InitializeLib(const char* unused);
ZELK_EXPORT int32_t TerminateLib();
ZELK_EXPORT int32_t SetDebugMode(int32_t level, const char* path);
ZELK_EXPORT int32_t IdentifyProductSetting(const char* productId, const char* dataFile, int32_t* pStatus);
