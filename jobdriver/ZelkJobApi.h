// The job API of the multi-device job driver as a host sees it: the records that cross it and the
// exported functions. Plain declarations only, so that a test that loads the library by file name
// can include it without linking the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef ZELK_JOB_EXPORT
#define ZELK_JOB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Records the host passes in begin with this version; no other is taken.
enum : uint16_t { kJobRecordVersion = 200 };

#pragma pack(push, 1)

// One device of the host's list. Every text is a buffer of its own, null-terminated; Address is
// always null. `next` links the entries of the one array in order; the last one holds null.
struct DEVLIST_ENTRY {
  char* DeviceName;    // 256 bytes: "usb:0x%04X:0x%04X[:serial]" and the other forms
  char* VendorName;    // 64 bytes
  char* ModelName;     // 64 bytes
  char* SerialNumber;  // 128 bytes
  char* Interface;     // 10 bytes: "usb", "scsi", "tcpip", "virtual", "dualusb" or "???"
  uint32_t VID;
  uint32_t PID;
  char* Address;
  DEVLIST_ENTRY* next;
};

// The head of the host's list; the driver owns it and keeps it until the next listing or until
// the driver is closed.
struct DEVLIST {
  uint16_t wReserved;  // always 0
  DEVLIST_ENTRY* pEntries;
};

// The device ability record, version 200, filled from the INQUIRY reply (multi-byte fields in
// host order). The five texts are allocated with the record; both belong to the device and stay
// valid until its next ability request.
struct DEVICEABILITY200 {
  uint16_t Version;  // 200
  uint16_t Size;     // the record's size in this build
  char* VendorName;
  char* ModelName;
  char* InquiryText;
  char* InterfaceText;
  char* InterfaceName;
  uint16_t InquiryWord16;
  uint32_t InquiryTriples[6];
  uint16_t InquiryWords36[6];
  uint8_t bReserved0[2];
  uint8_t InquiryByteAt48;
  uint8_t bReserved1[3];
  uint32_t InquiryTriple51;
  uint32_t InquiryWord54;
  uint32_t InquiryWord56;
  uint16_t InquiryWords58[3];
  uint8_t InquiryByteAt64;
  uint8_t ListAt66Count;
  uint8_t ListAt66[8];
  uint8_t ListAt68Count;
  uint8_t ListAt68[8];
  uint8_t InquiryBytes70[6];
  uint8_t InquiryBytes76[2];
  uint8_t bReserved2[2];
  uint8_t InquiryByte93;
  uint16_t InquiryWord94;
  uint8_t InquiryBytes103[9];
  uint8_t bReserved3[11];
  uint32_t CapabilityFlagsA;
  uint32_t CapabilityFlagsB;
  uint32_t CapabilityFlagsC;
  uint8_t bReserved4[72];
};

// The fields both NVM block versions have, in their order; Size is one byte in version 1 and two
// in version 2, so every later field of version 2 lies one byte further on.
#define ZELK_NVM_COMMON_FIELDS(SizeType) \
  uint16_t CtrlID;                       \
  uint8_t Version;                       \
  SizeType Size;                         \
  uint32_t PadScanCount;                 \
  uint32_t ADFSingleModeScanCount;       \
  uint32_t ADFDuplexModeScanCount;       \
  uint32_t FlatbedScanCount;             \
  int16_t LeadingEdgeFletbed;            \
  int16_t SideEdgeFletbed;               \
  int16_t LeadingEgdeADFFrontPage;       \
  int16_t SideEdgeADFFrontPage;          \
  int16_t LeadingEdgeADFRearPage;        \
  int16_t SideEdgeADFRearPage;           \
  uint16_t BornMonth;                    \
  uint16_t BornDay;                      \
  uint16_t BornYear;                     \
  uint16_t FirstScanMonth;               \
  uint16_t FirstScanDay;                 \
  uint16_t FirstScanYear;                \
  uint16_t VerticalMagnification;        \
  uint16_t HorizontalMagnification;      \
  uint8_t CCDType;                       \
  uint8_t ScanSpeed;                     \
  char SN[24];                           \
  uint16_t PowerSavingTime;              \
  uint8_t bReserved1;                    \
  uint32_t RollerCount;                  \
  uint32_t MultifeedCount;               \
  uint32_t JamCount;                     \
  uint8_t bReserved2;                    \
  char IdentifyInfo[16];                 \
  char FormalName[16];                   \
  uint8_t byte122;                       \
  uint8_t PreFeed;                       \
  uint8_t PreFeedTime;                   \
  uint8_t FunctionIndex;                 \
  uint16_t PowerOffTime;                 \
  uint32_t PowerOnTime;

// The NVM block in host form (numbers in host order): version 1 (Version 100), 132 bytes, and
// version 2 (Version 200), 262 bytes.
struct NVMDATA_V1 {
  ZELK_NVM_COMMON_FIELDS(uint8_t)
};
struct NVMDATA_V2 {
  ZELK_NVM_COMMON_FIELDS(uint16_t)
  uint32_t ReverseRollerCount;
  uint32_t PickupRollerCount;
  uint8_t bReserved3[121];
};

// What ZELKInitializeNVM stores besides the date and the fixed settings.
struct NVMINIT_UNION {
  uint16_t Version;  // 200
  uint8_t bReserved1[2];
  char SN[24];
  uint8_t bReserved2[19];
  uint8_t CCDType;
  uint8_t bReserved3[6];
  uint8_t FunctionIndex;
};

// The host's scan parameter, version 200 (host byte order).
struct SCANPARAMETER_UNION {
  uint16_t Version;
  uint16_t Size;
  uint16_t BaseRes;
  uint8_t bReserved1[2];
  uint32_t Left;  // 1/300 inch
  uint32_t Top;
  uint32_t Width;
  uint32_t Length;
  uint16_t XRes;  // dpi
  uint16_t YRes;
  uint32_t PixelNum;
  uint32_t LineNum;  // 0xFFFFFFFF: not known in advance
  uint32_t BytesPerLine;
  uint32_t ScanMode;  // image mode in the low 24 bits, transfer format in the high byte
  uint16_t ScanMethod;
  uint16_t Compression;
  uint8_t BitsPerPixel;
  uint8_t SpeedMode;
  int8_t Contrast;
  int8_t Brightness;
  uint8_t DitherIndex;
  uint8_t Highlight;
  uint8_t Shadow;
  uint8_t ColorFilter;
  uint8_t Invert;
  uint16_t CtrlMode;
  uint8_t CacheMode;
  uint32_t CacheSize;
  uint32_t JobPages;
  uint32_t DetectFeedLength;
  uint8_t byBackgroundLines;
  uint8_t Threshold;
  uint16_t TuneScanLengthBottom;
  uint16_t TuneScanLengthTop;
  uint16_t TuneScanLengthLeft;
  uint16_t TuneScanLengthRight;
  uint8_t bReserved2[14];
  uint32_t ExtParam0;
  uint32_t ExtParam1;
  uint32_t ExtParam2;
  uint32_t ExtParam3;
  uint32_t ExtParam4;
};

// The image processing the scanner's own hardware does on one side, version 200.
struct HWIMAGEPROCPARAMETER_UNION {
  uint16_t Version;
  uint16_t Size;
  uint8_t AutoColor;
  uint8_t BlurLevel;
  uint8_t SharpenLevel;
  uint8_t RemoveBG;
  uint8_t BlankDetect;
  uint8_t Hori_MagSwitch;
  uint8_t Ver_MagSwitch;
  uint8_t WatermarkSwitch;
  uint8_t ImageMode;
  uint8_t AutoOrientation;
  uint8_t CropDeskew;
  uint16_t CropDeskewMarginBottom;  // bits 0 to 6 the size, bit 7 set for a negative margin
  uint16_t CropDeskewMarginRight;
  uint16_t CropDeskewMarginTop;
  uint16_t CropDeskewMarginLeft;
  uint8_t Rotate;
  uint32_t ImageWidthResize;
  uint32_t ImageHeightResize;
  uint8_t CropBgPaddingR;
  uint8_t CropBgPaddingG;
  uint8_t CropBgPaddingB;
  uint8_t bReserved[97];
};

// The image information of the last page, handed out by the driver.
struct IMAGEINFORMATION_UNION {
  uint16_t Version;  // 200
  uint16_t Size;     // 64
  uint32_t Width;
  uint32_t Height;
  uint32_t ImageSize;
  uint32_t BytesPerLine;
  uint32_t ScanMode;
  uint16_t JPEGDRI;
  uint8_t bReserved[38];
};

#pragma pack(pop)

static_assert(offsetof(DEVLIST_ENTRY, DeviceName) == 0, "");
static_assert(offsetof(DEVLIST, pEntries) == 2, "");
static_assert(offsetof(DEVICEABILITY200, VendorName) == 4, "");
#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit build: 4-byte pointers.
static_assert(sizeof(DEVLIST) == 6, "the list head is 6 bytes");
static_assert(sizeof(DEVLIST_ENTRY) == 36, "a list entry is 36 bytes");
static_assert(offsetof(DEVLIST_ENTRY, VID) == 20 && offsetof(DEVLIST_ENTRY, next) == 32, "");
static_assert(sizeof(DEVICEABILITY200) == 222, "the ability record is 222 bytes");
enum : size_t { kAbilityPointerShift = 0 };
#else
// The 64-bit build: natural 8-byte pointers; the five texts move every later ability field by
// 20 bytes.
static_assert(sizeof(DEVLIST) == 10, "the list head is 10 bytes");
static_assert(sizeof(DEVLIST_ENTRY) == 64, "a list entry is 64 bytes");
static_assert(offsetof(DEVLIST_ENTRY, VID) == 40 && offsetof(DEVLIST_ENTRY, next) == 56, "");
static_assert(sizeof(DEVICEABILITY200) == 242, "the ability record is 242 bytes");
enum : size_t { kAbilityPointerShift = 20 };
#endif
static_assert(offsetof(DEVICEABILITY200, InquiryWord16) == 24 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryTriples) == 26 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryWords36) == 50 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryByteAt48) == 64 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryTriple51) == 68 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryWords58) == 80 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryByteAt64) == 86 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, ListAt66) == 88 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, ListAt68Count) == 96 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryBytes70) == 105 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryBytes76) == 111 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryByte93) == 115 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryWord94) == 116 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, InquiryBytes103) == 118 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, CapabilityFlagsA) == 138 + kAbilityPointerShift, "");
static_assert(offsetof(DEVICEABILITY200, CapabilityFlagsC) == 146 + kAbilityPointerShift, "");

static_assert(sizeof(NVMDATA_V1) == 132, "version-1 NVM block");
static_assert(sizeof(NVMDATA_V2) == 262, "version-2 NVM block");
static_assert(offsetof(NVMDATA_V1, PadScanCount) == 4 && offsetof(NVMDATA_V2, PadScanCount) == 5, "");
static_assert(offsetof(NVMDATA_V1, SN) == 50 && offsetof(NVMDATA_V2, SN) == 51, "");
static_assert(offsetof(NVMDATA_V1, RollerCount) == 77 && offsetof(NVMDATA_V2, RollerCount) == 78, "");
static_assert(offsetof(NVMDATA_V1, FormalName) == 106 && offsetof(NVMDATA_V2, FormalName) == 107, "");
static_assert(offsetof(NVMDATA_V1, PowerOffTime) == 126 && offsetof(NVMDATA_V2, PowerOffTime) == 127, "");
static_assert(offsetof(NVMDATA_V1, PowerOnTime) == 128 && offsetof(NVMDATA_V2, PowerOnTime) == 129, "");
static_assert(offsetof(NVMDATA_V2, ReverseRollerCount) == 133 &&
                  offsetof(NVMDATA_V2, PickupRollerCount) == 137,
              "");
static_assert(sizeof(NVMINIT_UNION) == 55, "NVM initialisation record");
static_assert(offsetof(NVMINIT_UNION, SN) == 4 && offsetof(NVMINIT_UNION, CCDType) == 47 &&
                  offsetof(NVMINIT_UNION, FunctionIndex) == 54,
              "");
static_assert(sizeof(SCANPARAMETER_UNION) == 116, "scan parameter, version 200");
static_assert(offsetof(SCANPARAMETER_UNION, ScanMode) == 40 &&
                  offsetof(SCANPARAMETER_UNION, CtrlMode) == 57 &&
                  offsetof(SCANPARAMETER_UNION, CacheSize) == 60 &&
                  offsetof(SCANPARAMETER_UNION, ExtParam0) == 96,
              "");
static_assert(offsetof(SCANPARAMETER_UNION, Left) == 8 && offsetof(SCANPARAMETER_UNION, XRes) == 24 &&
                  offsetof(SCANPARAMETER_UNION, ScanMethod) == 44 &&
                  offsetof(SCANPARAMETER_UNION, Contrast) == 50 &&
                  offsetof(SCANPARAMETER_UNION, ColorFilter) == 55 &&
                  offsetof(SCANPARAMETER_UNION, DetectFeedLength) == 68 &&
                  offsetof(SCANPARAMETER_UNION, byBackgroundLines) == 72 &&
                  offsetof(SCANPARAMETER_UNION, TuneScanLengthRight) == 80 &&
                  offsetof(SCANPARAMETER_UNION, ExtParam4) == 112,
              "");
static_assert(sizeof(HWIMAGEPROCPARAMETER_UNION) == 132, "device image processing, version 200");
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginBottom) == 15 &&
                  offsetof(HWIMAGEPROCPARAMETER_UNION, ImageWidthResize) == 24 &&
                  offsetof(HWIMAGEPROCPARAMETER_UNION, CropBgPaddingB) == 34 &&
                  offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginLeft) == 21 &&
                  offsetof(HWIMAGEPROCPARAMETER_UNION, Rotate) == 23 &&
                  offsetof(HWIMAGEPROCPARAMETER_UNION, ImageHeightResize) == 28,
              "");
static_assert(sizeof(IMAGEINFORMATION_UNION) == 64, "image information, version 200");
static_assert(offsetof(IMAGEINFORMATION_UNION, Width) == 4 && offsetof(IMAGEINFORMATION_UNION, Height) == 8 &&
                  offsetof(IMAGEINFORMATION_UNION, ImageSize) == 12 &&
                  offsetof(IMAGEINFORMATION_UNION, BytesPerLine) == 16 &&
                  offsetof(IMAGEINFORMATION_UNION, ScanMode) == 20 &&
                  offsetof(IMAGEINFORMATION_UNION, JPEGDRI) == 24 &&
                  offsetof(IMAGEINFORMATION_UNION, bReserved) == 26,
              "");

// The exports. Every handle call takes the host's context value and a pointer to the device
// handle first, and returns 0 or a negative code of ZELKObj::ErrorTable.
ZELK_JOB_EXPORT int32_t ZELKInitializeDriver(uint32_t ctrlId);
ZELK_JOB_EXPORT int32_t ZELKTerminateDriver();
ZELK_JOB_EXPORT int32_t ZELKGetDeviceList(uint32_t context, DEVLIST** list, uint32_t* count);
ZELK_JOB_EXPORT int32_t ZELKInitializeDevice(uint32_t context, char* target, uint32_t* handle);
ZELK_JOB_EXPORT int32_t ZELKTerminateDevice(uint32_t context, uint32_t* handle);
ZELK_JOB_EXPORT int32_t ZELKResetDevice(uint32_t context, uint32_t* handle);
ZELK_JOB_EXPORT int32_t ZELKGetDeviceAbility(uint32_t context, uint32_t* handle, void** ability);
ZELK_JOB_EXPORT int32_t ZELKDeviceStatus(uint32_t context, uint32_t* handle);
// The host's scan parameter (SCANPARAMETER_UNION), image processing of a side (0 both, 1 front,
// 2 rear) and gamma tables.
ZELK_JOB_EXPORT int32_t ZELKSetParameter(uint32_t context, uint32_t* handle, void* parameter);
ZELK_JOB_EXPORT int32_t ZELKSetHWProcess(uint32_t context, uint32_t* handle, void* parameter, uint32_t side);
ZELK_JOB_EXPORT int32_t ZELKSetGamma(uint32_t context, uint32_t* handle, void* table, int size, int bits,
                                     int filter, int head);
// Tag 0: the whole block (the value at `out` receives the address of the driver's host-form
// copy); tags 1 to 12: one field (the address of that field in the copy).
ZELK_JOB_EXPORT int32_t ZELKReadNVMData(uint32_t context, uint32_t* handle, uintptr_t* out, int32_t tag);
// Tag 0: a whole host-form block of the device's version; tags 1 to 12: one field of the length
// that `type` names (1 to 6: 1, 2, 4, 16, 24 or 6 bytes).
ZELK_JOB_EXPORT int32_t ZELKWriteNVMData(uint32_t context, uint32_t* handle, uint32_t tag, int32_t type,
                                         void* data, int32_t writeToDevice);
ZELK_JOB_EXPORT int32_t ZELKInitializeNVM(uint32_t context, uint32_t* handle, NVMINIT_UNION* init);
ZELK_JOB_EXPORT int32_t ZELKTestNVM(uint32_t context, uint32_t* handle);

// The job's control. A host scans a job as ZELKStartJob, ZELKSetParameter, then per page
// ZELKStartScan with its callback and ZELKStopScan(..., 0), and finally ZELKStopJob.
struct STATUSLIST;  // the status list of each callback (48 bytes: version 200, size, ten codes)
// The host's read callback, called on the page's read thread with each block: `data` and its
// `size`, the lines and pixels in it, and the status list; null and 0, 0, 0 for a status-only
// call, null and -1, -1, -1 after a JFIF assembly error. Answers 0 go on, 1 stop reading, 2 cancel.
typedef int32_t (*ZELKAPReadCallback)(uint32_t context, uint32_t* handle, uint8_t* data, uint32_t size,
                                      int32_t lines, int32_t pixels, STATUSLIST* list);
ZELK_JOB_EXPORT int32_t ZELKStartJob(uint32_t context, uint32_t* handle);
ZELK_JOB_EXPORT int32_t ZELKStartScan(uint32_t context, uint32_t* handle, ZELKAPReadCallback callback,
                                      uint32_t blockSize);
// Control 0 ends the page, 1 cancels.
ZELK_JOB_EXPORT int32_t ZELKStopScan(uint32_t context, uint32_t* handle, int32_t control);
ZELK_JOB_EXPORT int32_t ZELKStopJob(uint32_t context, uint32_t* handle);
ZELK_JOB_EXPORT int32_t ZELKReleasePaper(uint32_t context, uint32_t* handle);
// Sensor 0 the feeder's paper (byte 4 of MEDIA CHECK, bit 0: paper present), 1 REQUEST SENSE.
ZELK_JOB_EXPORT int32_t ZELKSensorStatus(uint32_t context, uint32_t* handle, int32_t* sensor,
                                         uint8_t* status);
// The value at `information` receives the address of the device's IMAGEINFORMATION_UNION.
ZELK_JOB_EXPORT int32_t ZELKRequestImageInfo(uint32_t context, uint32_t* handle, void** information);

// Device services: the general operation, the command pass-through, the data services and host
// image sending.
#pragma pack(push, 1)

// The command pass-through, passed by value: each phase a buffer, its size and an I/O type word
// (ZELKUSBIOTYPE) that this driver gives no meaning. Natural pointers in each build.
struct SCSICOMMAND_PARAM {
  uint8_t* pCmd;
  uint8_t bCmdSize;
  uint32_t CmdIOType;
  uint8_t* pData;
  uint32_t dwDataSize;
  uint32_t DataIOType;
  uint8_t* pStatus;
  uint32_t dwStatusSize;
  uint32_t StatusIOType;
};

// The description of an image the host sends to the scanner's image processor, version 200.
struct SENDIMAGEINFORMATION_UNION {
  uint16_t Version;    // 200
  uint16_t Size;       // only logged: the bytes of the record's dump
  uint32_t ImageMode;  // 0 to 5, as the low bits of ScanMode
  uint32_t ImageWidth;
  uint32_t ImageHeight;
  uint8_t BitsPerPixel;
  uint8_t bReserved[19];
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8 ? sizeof(SCSICOMMAND_PARAM) == 45 : sizeof(SCSICOMMAND_PARAM) == 33,
              "pass-through record, packed");
static_assert(offsetof(SCSICOMMAND_PARAM, CmdIOType) == sizeof(void*) + 1 &&
                  offsetof(SCSICOMMAND_PARAM, dwDataSize) == 2 * sizeof(void*) + 5 &&
                  offsetof(SCSICOMMAND_PARAM, StatusIOType) == 3 * sizeof(void*) + 17,
              "");
static_assert(sizeof(SENDIMAGEINFORMATION_UNION) == 36 &&
                  offsetof(SENDIMAGEINFORMATION_UNION, ImageMode) == 4 &&
                  offsetof(SENDIMAGEINFORMATION_UNION, BitsPerPixel) == 16,
              "");

// Operation 1 reads the tag into `data`, 2 writes it from `data`: `count` elements of `type`
// (DDS_DATA_TYPE, 2 to 15).
ZELK_JOB_EXPORT int32_t ZELKGeneralOperation(uint32_t context, uint32_t* handle, uint8_t operation,
                                             uint32_t tag, uint32_t type, uint32_t count, void* data);
// Logs the three phases; this driver passes nothing to the device.
ZELK_JOB_EXPORT int32_t ZELKSCSICommand(uint32_t context, uint32_t* handle, SCSICOMMAND_PARAM param);
// The value at `record` receives the address of the device's 20-byte push-button record.
ZELK_JOB_EXPORT int32_t ZELKReadPushButton(uint32_t context, uint32_t* handle, uint8_t** record);
ZELK_JOB_EXPORT int32_t ZELKReadRawData(uint32_t context, uint32_t* handle, uint8_t* buffer, uint32_t size);
ZELK_JOB_EXPORT int32_t ZELKReadFlashRAMData(uint32_t context, uint32_t* handle, uint8_t* buffer,
                                             uint32_t size);
// Writes the 44-byte flash information record.
ZELK_JOB_EXPORT int32_t ZELKReadFlashRAMInfo(uint32_t context, uint32_t* handle, uint8_t* info);
// Stores the 36-byte raw-data control record of version 200.
ZELK_JOB_EXPORT int32_t ZELKSendRawDataControl(uint32_t context, uint32_t* handle, uint8_t* control);
// Sends the 20-byte raw-data command and writes the 36-byte reply.
ZELK_JOB_EXPORT int32_t ZELKSendControlRawData(uint32_t context, uint32_t* handle, uint8_t* command,
                                               uint8_t* reply);
ZELK_JOB_EXPORT int32_t ZELKShadingCalibration(uint32_t context, uint32_t* handle, uint8_t mode);
ZELK_JOB_EXPORT int32_t ZELKReadUltraSonicRawData(uint32_t context, uint32_t* handle, uint8_t* buffer,
                                                  uint32_t size);
// Host image sending: empty the image, describe it (SENDIMAGEINFORMATION_UNION), append its
// bytes, end the sending.
ZELK_JOB_EXPORT int32_t ZELKStartSend(uint32_t context, uint32_t* handle);
ZELK_JOB_EXPORT int32_t ZELKSendImageInfo(uint32_t context, uint32_t* handle, void* information);
ZELK_JOB_EXPORT int32_t ZELKSendImageData(uint32_t context, uint32_t* handle, void* data, uint32_t size);
ZELK_JOB_EXPORT int32_t ZELKStopSend(uint32_t context, uint32_t* handle);
// The read-back of the sent image: a job whose start sends the held image and whose page is the
// scanner's processed image (to `callback`; with none, only its information for
// ZELKRequestImageInfo); ZELKStopRead ends it as ZELKStopScan(..., 0) ends a page.
ZELK_JOB_EXPORT int32_t ZELKStartRead(uint32_t context, uint32_t* handle, ZELKAPReadCallback callback,
                                      uint32_t blockSize);
ZELK_JOB_EXPORT int32_t ZELKStopRead(uint32_t context, uint32_t* handle);
