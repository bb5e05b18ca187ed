// The records of the classic driver API that the model-family and the single-model drivers both
// exchange with the host, declared once: the NVM image, the two ability records, the two button
// records and the NVM initialisation record; and the NVM image's conversion to and from the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The scanner's non-volatile memory image; numbers in host order inside the driver.
struct NVMDATA {
  uint32_t PadScanCount;
  uint32_t ADFSingleModeScanCount;
  uint32_t ADFDuplexModeScanCount;
  uint32_t FlatbedScanCount;
  int16_t LeadingEdgeFletbed;
  int16_t SideEdgeFletbed;
  int16_t LeadingEgdeADFFrontPage;
  int16_t SideEdgeADFFrontPage;
  int16_t LeadingEdgeADFRearPage;
  int16_t SideEdgeADFRearPage;
  uint16_t BornMonth;
  uint16_t BornDay;
  uint16_t BornYear;
  uint16_t FirstScanMonth;
  uint16_t FirstScanDay;
  uint16_t FirstScanYear;
  uint16_t VerticalMagnification;
  uint16_t HorizontalMagnification;
  uint8_t CCDType;
  uint8_t ScanSpeed;
  char SN[24];
  uint16_t PowerSavingTime;
  uint8_t AutoFeed;
  uint32_t RollerCount;
  uint32_t MultifeedCount;
  uint32_t JamCount;
  uint8_t ReservedB;
  char IdentifyInfo[16];
  char FormalName[16];
  uint8_t FunctionCode;
  uint8_t PreFeed;
  uint8_t PreFeedTime;
  uint8_t ButtonNumber;
  uint16_t PowerOffTime;
  uint8_t Reserved[4];
};

// The short ability record (44 bytes, host order).
struct tagScannerAbility {
  char szProduct[8];         // 0: INQUIRY bytes 16-22 and a zero byte (or the formal name)
  char szRevision[4];        // 8: INQUIRY bytes 32-34 and a zero byte
  uint16_t wValue89;         // 12: INQUIRY bytes 89-90
  uint16_t wXResolution;     // 14
  uint16_t wYResolution;     // 16
  uint8_t bColorType;        // 18: 0x89 colour, 0x88 otherwise
  uint8_t bOne;              // 19: 1
  uint8_t bFlags;            // 20
  uint8_t bSources;          // 21: INQUIRY byte 62, after the accessory rule
  uint16_t wAreaValues[4];   // 22: INQUIRY bytes 81, 83, 85, 87
  uint8_t bZero;             // 30
  uint8_t bHalftoneCount;    // 31: INQUIRY byte 63
  uint8_t bNoFlag50Bit3[2];  // 32, 33: 1 when INQUIRY byte 50 bit 3 is clear
  uint16_t wExtValues[2];    // 34: INQUIRY bytes 77 and 79
  uint8_t bReserved[6];      // 38
};

// The extended ability record (142 bytes, host order).
struct SCANNERABILITYEX {
  char szVendor[8];                // 0: INQUIRY bytes 8-14 without trailing blanks
  uint8_t bReserved8[4];           // 8
  char szProduct[20];              // 12: INQUIRY bytes 16-31 without trailing blanks (or the formal name)
  char szRevision[4];              // 32: INQUIRY bytes 32-35
  uint8_t bReserved36[4];          // 36
  char szLinkText[8];              // 40: the bus object's link text
  uint8_t bReserved48[4];          // 48
  char szBusText[8];               // 52: the bus object's bus text
  uint8_t bHalftonePatterns[8];    // 60: INQUIRY bytes 65-72
  uint32_t dwFlags68;              // 68
  uint32_t dwFlags72;              // 72
  uint8_t bReserved76[4];          // 76
  uint16_t wAreaValues[4];         // 80: INQUIRY bytes 81, 83, 85, 87
  uint16_t wValue89;               // 88: INQUIRY bytes 89-90
  uint16_t wResolutions[4];        // 90
  uint16_t wFlags98;               // 98: as the short record's byte 20
  uint16_t wSources;               // 100: INQUIRY byte 62 and byte 155 bits 0-1
  uint8_t bReserved102[2];         // 102
  uint8_t bColorFlags;             // 104: INQUIRY byte 60
  uint8_t bBitDepths;              // 105: INQUIRY byte 61
  uint8_t bHalftoneCount;          // 106: INQUIRY byte 63
  uint8_t bHalftoneSpecial;        // 107: INQUIRY byte 64
  uint8_t bPixelBoundary[6];       // 108: line art, grey, colour, halftone, special halftone, 4-bit grey
  uint32_t dwFlags114;             // 114
  uint32_t dwFlags118;             // 118
  uint16_t wValue77;               // 122: INQUIRY bytes 77-78
  uint16_t wValue79;               // 124: INQUIRY bytes 79-80
  uint16_t wValue75;               // 126: INQUIRY bytes 75-76
  uint8_t bExtAbility92;           // 128: INQUIRY byte 92
  uint8_t bReserved129[2];         // 129
  uint8_t bCompression;            // 131: INQUIRY byte 129
  uint8_t bUltraSonicSensorCount;  // 132
  uint32_t dwFlags133;             // 133
  uint8_t bValue137;               // 137: from INQUIRY byte 153
  uint8_t bValue138;               // 138: from INQUIRY byte 154
  uint8_t bReserved139[3];         // 139
};

// The button state as the bus object reports it (bytes 0 to 7), then 8 zero bytes.
struct READBUTTONINDEX {
  uint8_t bState[8];
  uint8_t bReserved[8];
};

// The scanner's buttons: 3 when it has buttons, their number, then zeros.
struct BUTTONINFO {
  uint32_t dwButtonType;
  uint16_t wButtonCount;
  uint16_t wField6;  // 6: 4 on a single-model scanner with buttons, else 0
  uint8_t bReserved[16];
};

// The host record of InitializeNVM and CheckNVMData. At most its first 55 bytes are taken; a host
// record is at least 28 bytes long, since SN is always read.
struct NVMINITDATA {
  uint32_t dwSize;         // 0: the record's size
  char SN[24];             // 4-27
  uint8_t bReserved1[19];  // 28-46
  uint8_t CCDType;         // 47
  uint8_t bReserved2[6];   // 48-53
  uint8_t FunctionCode;    // 54
};

#pragma pack(pop)

static_assert(sizeof(NVMDATA) == 128, "NVM image is 128 bytes");
static_assert(offsetof(NVMDATA, LeadingEdgeFletbed) == 16, "");
static_assert(offsetof(NVMDATA, BornMonth) == 28, "");
static_assert(offsetof(NVMDATA, VerticalMagnification) == 40, "");
static_assert(offsetof(NVMDATA, CCDType) == 44, "");
static_assert(offsetof(NVMDATA, SN) == 46, "");
static_assert(offsetof(NVMDATA, PowerSavingTime) == 70, "");
static_assert(offsetof(NVMDATA, AutoFeed) == 72, "");
static_assert(offsetof(NVMDATA, RollerCount) == 73, "");
static_assert(offsetof(NVMDATA, MultifeedCount) == 77, "");
static_assert(offsetof(NVMDATA, JamCount) == 81, "");
static_assert(offsetof(NVMDATA, ReservedB) == 85, "");
static_assert(offsetof(NVMDATA, IdentifyInfo) == 86, "");
static_assert(offsetof(NVMDATA, FormalName) == 102, "");
static_assert(offsetof(NVMDATA, FunctionCode) == 118, "");
static_assert(offsetof(NVMDATA, ButtonNumber) == 121, "");
static_assert(offsetof(NVMDATA, PowerOffTime) == 122, "");
static_assert(offsetof(NVMDATA, Reserved) == 124, "");

static_assert(sizeof(tagScannerAbility) == 44, "short ability record is 44 bytes");
static_assert(offsetof(tagScannerAbility, wValue89) == 12, "");
static_assert(offsetof(tagScannerAbility, bColorType) == 18, "");
static_assert(offsetof(tagScannerAbility, bFlags) == 20, "");
static_assert(offsetof(tagScannerAbility, wAreaValues) == 22, "");
static_assert(offsetof(tagScannerAbility, bHalftoneCount) == 31, "");
static_assert(offsetof(tagScannerAbility, wExtValues) == 34, "");

static_assert(sizeof(SCANNERABILITYEX) == 142, "extended ability record is 142 bytes");
static_assert(offsetof(SCANNERABILITYEX, szProduct) == 12, "");
static_assert(offsetof(SCANNERABILITYEX, szRevision) == 32, "");
static_assert(offsetof(SCANNERABILITYEX, szLinkText) == 40, "");
static_assert(offsetof(SCANNERABILITYEX, szBusText) == 52, "");
static_assert(offsetof(SCANNERABILITYEX, bHalftonePatterns) == 60, "");
static_assert(offsetof(SCANNERABILITYEX, dwFlags68) == 68, "");
static_assert(offsetof(SCANNERABILITYEX, dwFlags72) == 72, "");
static_assert(offsetof(SCANNERABILITYEX, wAreaValues) == 80, "");
static_assert(offsetof(SCANNERABILITYEX, wValue89) == 88, "");
static_assert(offsetof(SCANNERABILITYEX, wResolutions) == 90, "");
static_assert(offsetof(SCANNERABILITYEX, wFlags98) == 98, "");
static_assert(offsetof(SCANNERABILITYEX, wSources) == 100, "");
static_assert(offsetof(SCANNERABILITYEX, bColorFlags) == 104, "");
static_assert(offsetof(SCANNERABILITYEX, bPixelBoundary) == 108, "");
static_assert(offsetof(SCANNERABILITYEX, dwFlags114) == 114, "");
static_assert(offsetof(SCANNERABILITYEX, dwFlags118) == 118, "");
static_assert(offsetof(SCANNERABILITYEX, wValue77) == 122, "");
static_assert(offsetof(SCANNERABILITYEX, bExtAbility92) == 128, "");
static_assert(offsetof(SCANNERABILITYEX, bCompression) == 131, "");
static_assert(offsetof(SCANNERABILITYEX, bUltraSonicSensorCount) == 132, "");
static_assert(offsetof(SCANNERABILITYEX, dwFlags133) == 133, "");
static_assert(offsetof(SCANNERABILITYEX, bValue137) == 137, "");
static_assert(offsetof(SCANNERABILITYEX, bValue138) == 138, "");

static_assert(sizeof(READBUTTONINDEX) == 16, "button state is 16 bytes");
static_assert(sizeof(BUTTONINFO) == 24, "button description is 24 bytes");
static_assert(offsetof(BUTTONINFO, wButtonCount) == 4, "");

static_assert(offsetof(BUTTONINFO, wField6) == 6, "");

static_assert(sizeof(NVMINITDATA) == 55, "NVMINITDATA is 55 bytes");
static_assert(offsetof(NVMINITDATA, SN) == 4, "");
static_assert(offsetof(NVMINITDATA, CCDType) == 47, "");
static_assert(offsetof(NVMINITDATA, FunctionCode) == 54, "");

// Turns every multi-byte number of an NVM image between wire (big-endian) and host order;
// bytes and texts pass unchanged. The same swap serves both directions.
void SwapNvmByteOrder(NVMDATA* nvm);
void NvmFromWire(const uint8_t wire[128], NVMDATA* out);
void NvmToWire(const NVMDATA& nvm, uint8_t wire[128]);
