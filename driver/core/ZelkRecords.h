// Records of the model-family driver: the INQUIRY reply, the host scan parameter with the gamma
// tables, the device record, and the current device's copies (the NVM image is a classic record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ClassicRecords.h"  // NVMDATA and the other records the single-model driver shares
#include "bus/ZelkBusAddress.h"

#pragma pack(push, 1)

// The scanner's INQUIRY reply, bytes as received (two-byte values are big-endian).
struct ZELK_InquiryData {
  uint8_t bPeripheral;             // 0
  uint8_t bReserved1[3];           // 1-3
  uint8_t bAdditionalLength;       // 4: the reply has this + 5 bytes
  uint8_t bReserved2[3];           // 5-7
  char szVendor[8];                // 8-15
  char szProduct[16];              // 16-31
  char szRevision[4];              // 32-35
  uint8_t bDeviceClass;            // 36: bits 4-6 device class code
  uint8_t bReserved3;              // 37
  uint8_t bOpticalResolution;      // 38: hundreds of dpi
  uint8_t bResolutionFlags;        // 39: bit 5 = bytes 40-47 hold resolutions
  uint8_t bResolutions[8];         // 40-47: four 16-bit resolutions
  uint8_t bReserved4[2];           // 48-49
  uint8_t bScanFlags;              // 50: bit 0 X/Y may differ, bits 1-2 keeps window/gamma
  uint8_t bFeature51;              // 51
  uint8_t bFeature52;              // 52
  uint8_t bReserved5;              // 53
  uint8_t bPixelBoundary[6];       // 54-59: colour, grey, 4-bit grey, line art, halftone, pattern
  uint8_t bColorFlags;             // 60: bit 6 colour supported
  uint8_t bBitDepths;              // 61
  uint8_t bScanSources;            // 62
  uint8_t bHalftoneCount;          // 63
  uint8_t bHalftoneSpecial;        // 64
  uint8_t bHalftonePatterns[8];    // 65-72
  uint8_t bReserved6[2];           // 73-74
  uint8_t bExtValues[6];           // 75-80: three 16-bit values
  uint8_t bAreaValues[8];          // 81-88: four 16-bit values
  uint8_t bValue89[2];             // 89-90: a 16-bit value
  uint8_t bModelCode;              // 91
  uint8_t bExtAbility92;           // 92
  uint8_t bAccessoryFlags;         // 93: bit 7 accessory state readable
  uint8_t bFeatures94[3];          // 94-96
  uint8_t bReserved7[5];           // 97-101
  uint8_t bSensorLayout[2];        // 102-103
  uint8_t bReserved8[24];          // 104-127
  uint8_t bUltrasonic;             // 128: bit 0 ultrasonic sensors present
  uint8_t bCompression;            // 129: bit 3 the scanner makes JPEG
  uint8_t bReserved9[3];           // 130-132
  uint8_t bUltrasonicArea;         // 133: bit 2 concern areas settable
  uint8_t bReserved10[13];         // 134-146
  uint8_t bUltrasonicSensors;      // 147: count, 0 counts as 1
  uint8_t bFeatures148[17];        // 148-164
};

// The host's scan parameter, little-endian.
struct tagScanParameter {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Length;
  uint16_t PixelNum;
  uint16_t LineNum;
  uint8_t ScanMode;
  uint8_t ScanMethod;
  uint8_t BitPerPixel;
  uint8_t ScanSpeed;
  int8_t Contrast;
  int8_t Brightness;
  uint8_t HTPatternNo;
  uint8_t Highlight;
  uint8_t Shadow;
  uint8_t ColorFilter;
  uint8_t Invert;
  uint8_t IntelligentMultiFeedStyle;
  uint16_t ExtScanParam;
  uint16_t RExposure;
  uint16_t GExposure;
  uint16_t BExposure;
  uint16_t XRes;
  uint16_t YRes;
  uint16_t RGain;
  uint16_t GGain;
  uint16_t BGain;
  int16_t lensPosition;
  uint8_t byBackgroundLines;
  uint8_t byPagesThisJob;
  uint8_t CompressionArgument;
  uint16_t HiWordLength;
  uint16_t HiWordLineNum;
  uint8_t UltraSonicIntension;
  uint32_t ExtScanParam2;
  uint8_t bReserved[6];
  uint8_t EnableBatchScan;
  uint16_t wPaperLength;
  uint16_t ExtIndex;
  uint16_t ExtSize;
};


// One device found on a bus (2048 bytes, little-endian), as the transport lists it and as a bus
// object keeps it to open the device again.
struct ZelkDrvDeviceInformation {
  char szDeviceName[256];    // 0: empty in the transport's records, filled in the host's copy
  char szVendor[64];         // 256: INQUIRY bytes 8-15 without trailing blanks
  char szProduct[64];        // 320: INQUIRY bytes 16-31 without trailing blanks
  char szSerialNumber[128];  // 384: from the non-volatile memory
  ZelkBusAddress Address;    // 512: an IPv4 address with its first number in the most significant byte
  uint32_t dwBusType;        // 640: a ZelkBusKind
  uint8_t bSource;           // 644: INQUIRY byte 62, the scan sources
  uint8_t bReserved[1403];   // 645-2047: zero
};

#pragma pack(pop)

static_assert(sizeof(ZELK_InquiryData) == 165, "INQUIRY record is 165 bytes");
static_assert(offsetof(ZELK_InquiryData, szVendor) == 8, "");
static_assert(offsetof(ZELK_InquiryData, szProduct) == 16, "");
static_assert(offsetof(ZELK_InquiryData, szRevision) == 32, "");
static_assert(offsetof(ZELK_InquiryData, bDeviceClass) == 36, "");
static_assert(offsetof(ZELK_InquiryData, bOpticalResolution) == 38, "");
static_assert(offsetof(ZELK_InquiryData, bResolutions) == 40, "");
static_assert(offsetof(ZELK_InquiryData, bScanFlags) == 50, "");
static_assert(offsetof(ZELK_InquiryData, bPixelBoundary) == 54, "");
static_assert(offsetof(ZELK_InquiryData, bColorFlags) == 60, "");
static_assert(offsetof(ZELK_InquiryData, bScanSources) == 62, "");
static_assert(offsetof(ZELK_InquiryData, bHalftonePatterns) == 65, "");
static_assert(offsetof(ZELK_InquiryData, bExtValues) == 75, "");
static_assert(offsetof(ZELK_InquiryData, bAreaValues) == 81, "");
static_assert(offsetof(ZELK_InquiryData, bModelCode) == 91, "");
static_assert(offsetof(ZELK_InquiryData, bAccessoryFlags) == 93, "");
static_assert(offsetof(ZELK_InquiryData, bFeatures94) == 94, "");
static_assert(offsetof(ZELK_InquiryData, bSensorLayout) == 102, "");
static_assert(offsetof(ZELK_InquiryData, bUltrasonic) == 128, "");
static_assert(offsetof(ZELK_InquiryData, bCompression) == 129, "");
static_assert(offsetof(ZELK_InquiryData, bUltrasonicArea) == 133, "");
static_assert(offsetof(ZELK_InquiryData, bUltrasonicSensors) == 147, "");
static_assert(offsetof(ZELK_InquiryData, bFeatures148) == 148, "");

static_assert(sizeof(tagScanParameter) == 69, "scan parameter is 69 bytes");
static_assert(offsetof(tagScanParameter, ScanMode) == 12, "");
static_assert(offsetof(tagScanParameter, Contrast) == 16, "");
static_assert(offsetof(tagScanParameter, IntelligentMultiFeedStyle) == 23, "");
static_assert(offsetof(tagScanParameter, ExtScanParam) == 24, "");
static_assert(offsetof(tagScanParameter, XRes) == 32, "");
static_assert(offsetof(tagScanParameter, YRes) == 34, "");
static_assert(offsetof(tagScanParameter, lensPosition) == 42, "");
static_assert(offsetof(tagScanParameter, byBackgroundLines) == 44, "");
static_assert(offsetof(tagScanParameter, CompressionArgument) == 46, "");
static_assert(offsetof(tagScanParameter, HiWordLength) == 47, "");
static_assert(offsetof(tagScanParameter, HiWordLineNum) == 49, "");
static_assert(offsetof(tagScanParameter, UltraSonicIntension) == 51, "");
static_assert(offsetof(tagScanParameter, ExtScanParam2) == 52, "");
static_assert(offsetof(tagScanParameter, EnableBatchScan) == 62, "");
static_assert(offsetof(tagScanParameter, wPaperLength) == 63, "");
static_assert(offsetof(tagScanParameter, ExtIndex) == 65, "");
static_assert(offsetof(tagScanParameter, ExtSize) == 67, "");

static_assert(sizeof(ZelkDrvDeviceInformation) == 2048, "device record is 2048 bytes");
static_assert(offsetof(ZelkDrvDeviceInformation, szVendor) == 256, "");
static_assert(offsetof(ZelkDrvDeviceInformation, szProduct) == 320, "");
static_assert(offsetof(ZelkDrvDeviceInformation, szSerialNumber) == 384, "");
static_assert(offsetof(ZelkDrvDeviceInformation, Address) == 512, "");
static_assert(offsetof(ZelkDrvDeviceInformation, dwBusType) == 640, "");
static_assert(offsetof(ZelkDrvDeviceInformation, bSource) == 644, "");

enum : uint32_t { kGammaTableCount = 8, kGammaTableSize = 256 };

extern ZELK_InquiryData InquiryData;         // INQUIRY reply of the current device
extern tagScanParameter gSaveScanParameter;  // the host's parameter of the current or next job
extern uint8_t bGammaTable[kGammaTableCount][kGammaTableSize];
extern NVMDATA NvmScanner;                   // NVM image of the current device, host order

// Logs every field as "<prefix>.<name> = %i" (texts as "<prefix>.<name> = %s", bounded by the
// field's length, since a full field carries no terminating zero).
void LogNvmFields(const char* prefix, const NVMDATA& nvm, bool withScanSpeed);

// Sets the eight gamma tables to the identity.
void SetIdentityGammaTables();
