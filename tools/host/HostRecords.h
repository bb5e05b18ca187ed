// The records a host exchanges with the drivers, declared by the host itself: the model-family
// driver's scan parameter, device record and read request, and the single-model driver's scan
// parameter and extended abilities, with their layouts pinned for both builds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

#pragma pack(push, 1)
// The host's scan parameter (69 bytes, packed, little-endian). Area values are in 1/300 inch.
struct ScanParameter {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Length;  // low 16 bits; HiWordLength holds the rest
  uint16_t PixelNum;
  uint16_t LineNum;    // low 16 bits; HiWordLineNum holds the rest
  uint8_t ScanMode;    // 0 line art, 1 halftone, 2 gray, 4 colour
  uint8_t ScanMethod;  // 0 flatbed, 1 feeder, 4 feeder duplex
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

// One device of GetDeviceList (1024 bytes).
struct DeviceInformation {
  char szDeviceName[256];
  char szVendor[64];
  char szProduct[64];
  char szSerialNumber[128];
  uint8_t bAddress[128];
  uint32_t dwBusType;
  uint8_t bSource;
  uint8_t bReserved[379];
};

// The read request of ReadScanEx2: 75 bytes with 4-byte pointers, 87 with 8-byte pointers.
struct ReadRequest {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint8_t* pBuffer;
  uint8_t* pBufferRear;
  uint32_t dwBufferSize;
  uint32_t dwReturnsize;
  uint32_t dwEffectiveSize;
  uint32_t dwEffectiveOffset;
  void (*status_func)(uint32_t delivered);
  uint8_t bStatus[4];
  uint32_t dwJPEGResultLength;
  uint8_t bReserved[31];
};
// The single-model driver's scan parameter (76 bytes, packed, little-endian): the fields of the
// family's record in their own places. Area values are in 1/300 inch.
struct SingleScanParameter {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Length;
  uint16_t PixelNum;
  uint16_t LineNum;  // low 16 bits; HiWordLineNum holds the rest
  uint8_t ScanMode;  // 0 line art, 1 halftone, 2 gray, 4 colour
  uint8_t ScanMethod;
  uint8_t BitPerPixel;
  uint8_t ScanSpeed;
  uint8_t Contrast;
  uint8_t Brightness;
  uint8_t HTPatternNo;
  uint8_t Highlight;
  uint8_t Shadow;
  uint8_t ColorFilter;  // 0 none, 1 red, 2 green, 3 blue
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
  uint8_t bReserved47;
  uint16_t HiWordLength;
  uint16_t HiWordLineNum;
  uint8_t UltraSonicIntension;
  uint8_t bReserved53[3];
  uint32_t ExtScanParam2;
  uint8_t bReserved60[6];
  uint8_t EnableBatchScan;
  uint8_t bReserved67;
  uint16_t wPaperLength;
  uint16_t ExtIndex;
  uint16_t ExtSize;
  uint8_t bReserved74[2];
};

// The extended abilities of the single-model driver, as far as the host reads them; the driver
// writes its first 142 bytes.
struct ScannerAbilityEx {
  char szVendor[8];  // zero-terminated
  uint8_t bReserved8[4];
  char szProduct[16];  // blank-padded
  uint8_t bReserved28[4];
  char szRevision[4];
  uint8_t bReserved36[4];
  char szLinkText[8];  // "USB 2.0"
  uint8_t bReserved48[4];
  char szBusText[8];  // "USB"
  uint8_t bReserved60[20];
  uint16_t wMaxWidth;  // 80: pixels at 300 dpi
  uint8_t bReserved82[66];
};
#pragma pack(pop)

static_assert(sizeof(SingleScanParameter) == 76, "single-model scan parameter is 76 bytes");
static_assert(offsetof(SingleScanParameter, ScanMode) == 12, "");
static_assert(offsetof(SingleScanParameter, ColorFilter) == 21, "");
static_assert(offsetof(SingleScanParameter, ExtScanParam) == 24, "");
static_assert(offsetof(SingleScanParameter, XRes) == 32, "");
static_assert(offsetof(SingleScanParameter, lensPosition) == 42, "");
static_assert(offsetof(SingleScanParameter, byPagesThisJob) == 45, "");
static_assert(offsetof(SingleScanParameter, HiWordLength) == 48, "");
static_assert(offsetof(SingleScanParameter, HiWordLineNum) == 50, "");
static_assert(offsetof(SingleScanParameter, UltraSonicIntension) == 52, "");
static_assert(offsetof(SingleScanParameter, ExtScanParam2) == 56, "");
static_assert(offsetof(SingleScanParameter, EnableBatchScan) == 66, "");
static_assert(offsetof(SingleScanParameter, wPaperLength) == 68, "");
static_assert(offsetof(SingleScanParameter, ExtSize) == 72, "");

static_assert(sizeof(ScannerAbilityEx) == 148, "extended abilities are 148 bytes");
static_assert(offsetof(ScannerAbilityEx, szProduct) == 12, "");
static_assert(offsetof(ScannerAbilityEx, szRevision) == 32, "");
static_assert(offsetof(ScannerAbilityEx, szLinkText) == 40, "");
static_assert(offsetof(ScannerAbilityEx, szBusText) == 52, "");
static_assert(offsetof(ScannerAbilityEx, wMaxWidth) == 80, "");

static_assert(sizeof(ScanParameter) == 69, "scan parameter is 69 bytes");
static_assert(offsetof(ScanParameter, ScanMode) == 12, "");
static_assert(offsetof(ScanParameter, ExtScanParam) == 24, "");
static_assert(offsetof(ScanParameter, XRes) == 32, "");
static_assert(offsetof(ScanParameter, byPagesThisJob) == 45, "");
static_assert(offsetof(ScanParameter, HiWordLength) == 47, "");
static_assert(offsetof(ScanParameter, HiWordLineNum) == 49, "");
static_assert(offsetof(ScanParameter, ExtScanParam2) == 52, "");
static_assert(offsetof(ScanParameter, EnableBatchScan) == 62, "");
static_assert(offsetof(ScanParameter, ExtSize) == 67, "");

static_assert(sizeof(DeviceInformation) == 1024, "device record is 1024 bytes");
static_assert(offsetof(DeviceInformation, szVendor) == 256, "");
static_assert(offsetof(DeviceInformation, szProduct) == 320, "");
static_assert(offsetof(DeviceInformation, szSerialNumber) == 384, "");
static_assert(offsetof(DeviceInformation, dwBusType) == 640, "");

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(ReadRequest) == 87, "read request is 87 bytes with 8-byte pointers");
static_assert(offsetof(ReadRequest, pBuffer) == 8, "");
static_assert(offsetof(ReadRequest, pBufferRear) == 16, "");
static_assert(offsetof(ReadRequest, dwBufferSize) == 24, "");
static_assert(offsetof(ReadRequest, dwReturnsize) == 28, "");
static_assert(offsetof(ReadRequest, dwEffectiveSize) == 32, "");
static_assert(offsetof(ReadRequest, dwEffectiveOffset) == 36, "");
static_assert(offsetof(ReadRequest, status_func) == 40, "");
static_assert(offsetof(ReadRequest, bStatus) == 48, "");
static_assert(offsetof(ReadRequest, dwJPEGResultLength) == 52, "");
#else
static_assert(sizeof(ReadRequest) == 75, "read request is 75 bytes with 4-byte pointers");
static_assert(offsetof(ReadRequest, pBuffer) == 8, "");
static_assert(offsetof(ReadRequest, pBufferRear) == 12, "");
static_assert(offsetof(ReadRequest, dwBufferSize) == 16, "");
static_assert(offsetof(ReadRequest, dwReturnsize) == 20, "");
static_assert(offsetof(ReadRequest, dwEffectiveSize) == 24, "");
static_assert(offsetof(ReadRequest, dwEffectiveOffset) == 28, "");
static_assert(offsetof(ReadRequest, status_func) == 32, "");
static_assert(offsetof(ReadRequest, bStatus) == 36, "");
static_assert(offsetof(ReadRequest, dwJPEGResultLength) == 40, "");
#endif

// The records of the job driver's API, as the host declares them (packed, host byte order).
#pragma pack(push, 1)
// One device of the job driver's list: each text a null-terminated buffer of the driver's; the
// entries of the one array are linked by `next`, the last holding null.
struct JobDeviceEntry {
  char* DeviceName;
  char* VendorName;
  char* ModelName;
  char* SerialNumber;
  char* Interface;
  uint32_t VID;
  uint32_t PID;
  char* Address;
  JobDeviceEntry* next;
};
// The head of the list; the driver keeps it until its next listing.
struct JobDeviceList {
  uint16_t wReserved;
  JobDeviceEntry* pEntries;
};
// The job driver's scan parameter, version 200 (116 bytes). Area values are in 1/300 inch.
struct JobScanParameter {
  uint16_t Version;  // 200
  uint16_t Size;     // 116
  uint16_t BaseRes;
  uint8_t bReserved1[2];
  uint32_t Left;
  uint32_t Top;
  uint32_t Width;
  uint32_t Length;
  uint16_t XRes;
  uint16_t YRes;
  uint32_t PixelNum;
  uint32_t LineNum;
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
  uint32_t ExtParam[5];
};
// The status list of each callback: the codes from entry 0 on, the first 0 ending them.
struct JobStatusList {
  uint16_t Version;
  uint16_t Size;
  uint32_t dwReserved;
  int32_t lStatusCode[10];
};
// The image information of the device's last page (64 bytes).
struct JobImageInformation {
  uint16_t Version;
  uint16_t Size;
  uint32_t Width;
  uint32_t Height;
  uint32_t ImageSize;
  uint32_t BytesPerLine;
  uint32_t ScanMode;
  uint16_t JPEGDRI;
  uint8_t bReserved[38];
};
#pragma pack(pop)

// The job driver's read callback: each block of a page with its size, lines, pixels and status
// list, on the driver's read thread; null data with size 0 is a status-only call, null with
// 0xFFFFFFFF an assembly error. Answers 0 go on, 1 stop reading, 2 cancel.
using JobReadCallback = int32_t (*)(uint32_t context, uint32_t* handle, uint8_t* data, uint32_t size,
                                    int32_t lines, int32_t pixels, JobStatusList* list);

static_assert(sizeof(JobScanParameter) == 116, "job scan parameter is 116 bytes");
static_assert(offsetof(JobScanParameter, Left) == 8 && offsetof(JobScanParameter, XRes) == 24 &&
                  offsetof(JobScanParameter, PixelNum) == 28 && offsetof(JobScanParameter, ScanMode) == 40 &&
                  offsetof(JobScanParameter, ScanMethod) == 44 &&
                  offsetof(JobScanParameter, BitsPerPixel) == 48 &&
                  offsetof(JobScanParameter, CtrlMode) == 57 && offsetof(JobScanParameter, CacheSize) == 60 &&
                  offsetof(JobScanParameter, JobPages) == 64 && offsetof(JobScanParameter, ExtParam) == 96,
              "");
static_assert(sizeof(JobStatusList) == 48 && offsetof(JobStatusList, lStatusCode) == 8, "");
static_assert(sizeof(JobImageInformation) == 64 && offsetof(JobImageInformation, ScanMode) == 20 &&
                  offsetof(JobImageInformation, JPEGDRI) == 24,
              "");
static_assert(offsetof(JobDeviceEntry, DeviceName) == 0 && offsetof(JobDeviceList, pEntries) == 2, "");
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(JobDeviceList) == 10 && sizeof(JobDeviceEntry) == 64,
              "job device list, 8-byte pointers");
static_assert(offsetof(JobDeviceEntry, SerialNumber) == 24 && offsetof(JobDeviceEntry, VID) == 40 &&
                  offsetof(JobDeviceEntry, Address) == 48 && offsetof(JobDeviceEntry, next) == 56,
              "");
#else
static_assert(sizeof(JobDeviceList) == 6 && sizeof(JobDeviceEntry) == 36, "job device list, 4-byte pointers");
static_assert(offsetof(JobDeviceEntry, SerialNumber) == 12 && offsetof(JobDeviceEntry, VID) == 20 &&
                  offsetof(JobDeviceEntry, Address) == 28 && offsetof(JobDeviceEntry, next) == 32,
              "");
#endif

// Codes of the job driver's status list.
constexpr int32_t kJobEndOfPageCode = -2022;
constexpr int32_t kJobEndOfFileCode = -2038;
constexpr int32_t kJobNoPaperCode = -2015;
// The transfer format of a colour JPEG page in the high byte of ScanMode.
constexpr uint32_t kJobJpegTransfer = 0x03000000;

// Bits of the read request and of its first status byte.
enum : uint32_t {
  kReadReportEffective = 0x10000000,  // dwFlags: report dwEffectiveSize and dwEffectiveOffset
};
enum : uint8_t {
  kPageEvent = 0x80,
  kPageStart = 0x04,
  kPageEnd = 0x02,
  kPaperRemains = 0x01,  // at a front page's end: its rear page follows
};

// Scan methods and modes the host offers.
enum : uint8_t {
  kMethodFlatbed = 0,
  kMethodFeeder = 1,
  kMethodDuplex = 4,
  kModeLineart = 0,
  kModeHalftone = 1,
  kModeGray = 2,
  kModeColour = 4,
};

// Long status of an empty feeder, which ends a feeder job after its last page.
constexpr int32_t kLongNoPaper = 2015;
// Short codes of the conditions a job continues through: multiple feed and skew.
constexpr uint8_t kShortMultiFeed = 187;
constexpr uint8_t kShortSkew = 253;

}  // namespace host
