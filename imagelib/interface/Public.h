// The library's shared services: log, timer and debug dumps; allocator and array helpers; INI
// reader, library folder and product settings; pixel-format converters; image rotation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PixtrelRecords.h"
#include "ZelkExport.h"

// The source file, line and function that fill the "[%s:%d] %s" head of a log line.
#define PX_WHERE __FILE_NAME__, __LINE__, __func__

// ---- Log, timer and debug dumps ----

// Message levels: bit 31 marks the category, bits 0-27 the detail.
constexpr uint32_t kPXLogTime = 0x80000000u;   // timing lines
constexpr uint32_t kPXLogEntry = 0x80000001u;  // entry and exit lines, argument values, errors
constexpr uint32_t kPXLogCategory = 0x80000000u;
constexpr uint32_t kPXDebugImageBit = 0x40000000u;
constexpr int kPXMaxLogNames = 50;
constexpr size_t kPXMaxLogNameLength = 49;

// Appends prefix and the formatted message to logName (empty: "DebugLog.Log") in the debug
// folder when the debug word lets the level through.
void LogMessage(uint32_t level, const char* logName, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The monotonic clock in whole milliseconds; does nothing while the debug word is 0.
void GetTimeMs(int32_t* pMs);
// Writes an image as a TIFF file in the debug folder; kind 1 = 1-bit, 2 = 8-bit gray, 4 = RGB.
void DumpDebugImage(uint32_t level, const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine,
                    int32_t kind, int32_t xRes, int32_t yRes, const char* name);
// The same for an image given as a table of row pointers of rowBytes each.
void DumpDebugImage2D(uint32_t level, const uint8_t* const* rows, int32_t width, int32_t height,
                      int32_t rowBytes, int32_t kind, int32_t xRes, int32_t yRes, const char* name);
// Writes size bytes as they are into a file in the debug folder.
void DumpDebugData(uint32_t level, const void* data, uint32_t size, const char* name);
// The name of an export's dump: "<prefix>_XXXX_<role>" with the page number's four last decimal
// digits (out holds size bytes).
void PXDumpName(char* out, size_t size, const char* prefix, uint32_t page, const char* role);

// '*' in pattern stands for any run of characters; returns 1 on a match.
int32_t MatchWildcard(const char* text, const char* pattern);
// Matches base name and extension (split at the first '.') separately; returns 1 on a match.
int32_t MatchFileName(const char* name, const char* pattern);
// Removes the regular files of folder that match pattern and were last modified at least days
// ago (a year counted as 360 days, a month as 30). folderLength above 1000 is refused (-1).
// Returns the number of files removed.
int32_t DeleteOldFiles(const char* folder, uint32_t folderLength, const char* pattern, int32_t days);

// ---- Allocator and array helpers ----

constexpr uint16_t kPXAllocZero = 0x40;  // the first size bytes of the result are zero

typedef void* (*PXAllocHook)(size_t size);
typedef void (*PXFreeHook)(void* p);
typedef void* (*PXReallocHook)(void* p, size_t size);
typedef size_t (*PXUsableSizeHook)(void* p);

// A new block (p null) or p reused or grown to size bytes; null when memory runs out (p stays).
void* AllocMemory(void* p, uint32_t size, uint16_t flags);
void* SysAllocMemory(void* p, uint32_t size, uint16_t flags);
ZELK_EXPORT int32_t FreeMemory(void* p);
int32_t SysFreeMemory(void* p);
// A test seam of the process heap, apart from the host's hooks (which SysAllocMemory never
// uses): the gate is asked before every SysAllocMemory call, and 0 fails that call as exhausted
// memory (the block passed in stays as it was); the watch sees every block that SysFreeMemory
// releases. AllocMemory and FreeMemory do not pass through it. Null gate and watch remove it.
typedef int32_t (*PXSysAllocGate)(void* p, uint32_t size);
typedef void (*PXSysFreeWatch)(void* p);
void SetSysAllocSeam(PXSysAllocGate gate, PXSysFreeWatch watch);
// Installs host allocation hooks (all four or none); returns 1 when all four are set.
int32_t SetAllocFunctions(PXAllocHook allocHook, PXFreeHook freeHook, PXReallocHook reallocHook,
                          PXUsableSizeHook sizeHook);

// FreeMemory of the pointer that pp holds (the pointer itself is not cleared); returns 1.
template <typename T>
int32_t FreeArray(T** pp) {
  if (pp) FreeMemory(*pp);
  return 1;
}
int32_t AllocByteArray(uint32_t n, uint8_t** pp);
int32_t AllocShortArray(uint32_t n, int16_t** pp);
int32_t AllocIntArray(uint32_t n, int32_t** pp);
int32_t AllocDoubleArray(uint32_t n, double** pp);
// One zeroed block: a table of rows pointers, then rows x cols elements; entry i is row i.
int32_t AllocByteArray2D(uint32_t rows, uint32_t cols, uint8_t*** ppp);
int32_t AllocIntArray2D(uint32_t rows, uint32_t cols, int32_t*** ppp);
int32_t AllocDoubleArray2D(uint32_t rows, uint32_t cols, double*** ppp);
// A table of rows pointers into image: entry k = image + (firstRow + k) x stride + firstByte.
int32_t MakeRowPointers(uint8_t* image, uint32_t height, uint32_t stride, uint8_t*** ppTable, uint32_t rows,
                        uint32_t rowBytes, uint32_t bytesPerPixel, uint32_t firstRow, uint32_t firstByte);
// The same for images of 4-byte and 8-byte elements; stride, cols and firstCol count elements.
int32_t MakeRowPointers32(int32_t* image, uint32_t height, uint32_t stride, int32_t*** ppTable, uint32_t rows,
                          uint32_t cols, uint32_t firstRow, uint32_t firstCol);
int32_t MakeRowPointers64(double* image, uint32_t height, uint32_t stride, double*** ppTable, uint32_t rows,
                          uint32_t cols, uint32_t firstRow, uint32_t firstCol);
// Writes status -1014 and the text "This code does not support this not Windows OS." into msg.
int32_t ReportUnsupportedPlatform(int32_t* pStatus, char* msg, int32_t size);

// ---- INI reader, library folder and product settings ----

constexpr int32_t kPXIniNotFound = -1009;
constexpr char kPXIniFileName[] = "Pixtrel.ini";
constexpr char kPXDriverConfPath[] = "/tmp/DrvLog/Debug.conf";

// Reads keyName of sectionName (null or empty: any section) from fileName, looked up as named
// and then in the library's folder. type 'i': a 32-bit value, *pSize becomes 4; 's': text, *pSize
// holds the capacity on entry and the length on return. Returns 0, -1009 (not found), -4005
// (no file) or -4003 (bad arguments).
int32_t ReadIniFile(const char* fileName, const char* sectionName, const char* keyName, void* pValue,
                    int32_t* pSize, char type);
// keyName from the product's series section, the product section, then section "Pixtrel".
int32_t ReadScannerSettings(const char* fileName, const char* strPIDVID, const char* keyName, void* pValue,
                            int32_t* pSize, char type);
// The folder of the library file with its trailing '/'; returns its length (0 when unknown).
int32_t GetLibraryDir(int32_t size, char* buf);
// The next line of fd without its newline, through a NUL-terminated read buffer and a read
// position that the caller keeps (readBuf[0] = 0 and *pPos = 0 to start); -1 at the end.
int32_t ReadFdLine(int fd, char* line, int32_t lineSize, char* readBuf, int32_t readBufSize, int32_t* pPos);
// Writes item's value with the width of the settings table; item 0 resets the store.
int32_t GetProductSetting(void* unused, const char* product, int32_t item, void* pOut);
// Sets one item of the store (items 1 to 41; not exported): the library reads no settings file,
// so only tests change the defaults. GetProductSetting with item 0 restores them. Returns 0, or
// -4003 for an item outside the table.
int32_t SetProductSetting(int32_t item, double value);
// The named product item: every product gets zeros.
int32_t GetProductData(const char* product, const char* itemName, void* pValue, int32_t size);
// "0x" and up to eight hexadecimal digits, or a decimal number up to 4294967295; else 0.
uint32_t ParseUnsigned(const char* text);
// Reads keyName from the driver configuration file: lines of a key and a value separated by
// blanks or tabs. type 'd' decimal (int32), 'u' through ParseUnsigned (uint32), 's' text of at
// most size - 1 characters. Returns 0 when found, -1009 when not, -4005 without file, -4003 for
// bad arguments.
int32_t ReadDebugConf(const char* keyName, char type, void* pValue, int32_t size,
                      const char* path = kPXDriverConfPath);

// ---- Pixel-format converters and tone table ----

int32_t Color2BW(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t inBytes, int32_t outBytes,
                 int32_t threshold, int32_t BackgroundColor, int32_t filter);
int32_t Gray2BW(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t inBytes, int32_t outBytes,
                int32_t threshold, int32_t BackgroundColor);
int32_t Color2Gray(uint8_t* dst, const uint8_t* src, NIDATA* pNi);
void BuildToneTable(uint8_t* table, int32_t brightness, int32_t contrast, uint8_t white, uint8_t black,
                    uint16_t gamma, intptr_t invert);
int32_t ColorToBinaryAutoThreshold(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep,
                                   int32_t colStep);
int32_t GrayToBinaryAutoThreshold(const uint8_t* image, int32_t lineLength, int32_t height, int32_t rowStep,
                                  int32_t colStep);
int32_t BW2BinArray(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep, int32_t colStep,
                    uint8_t*** pppOut);
int32_t Color2BinArray(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep, int32_t colStep,
                       int32_t threshold, uint8_t*** pppOut);
int32_t Gray2BinArray(const uint8_t* image, int32_t width, int32_t height, int32_t rowStep, int32_t colStep,
                      int32_t threshold, uint8_t*** pppOut);
int32_t BW2MaskScaled(const uint8_t* image, int32_t width, int32_t height, int32_t lineLength, int32_t step,
                      uint8_t** ppOut, int32_t* pOutWidth, int32_t* pOutHeight);
int32_t BW2Gray(const uint8_t* image, int32_t lineLength, int32_t width, int32_t height, uint8_t** ppOut);
int32_t Color2GrayScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step, uint8_t scanMode,
                         uint8_t** ppOut);
int32_t RGB2GrayScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step, uint8_t** ppOut);
int32_t RGB2Gray(const uint8_t* image, int32_t width, int32_t height, uint8_t** ppOut);
int32_t Gray2GrayScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step, uint8_t** ppOut);
int32_t GetBit(uint8_t value, int32_t n);
int32_t BW2Mask(const uint8_t* image, int32_t width, int32_t height, int32_t lineLength, int32_t rowStep,
                int32_t colStep, uint8_t** ppOut);
int32_t Color2ColorScaled(const uint8_t* image, int32_t width, int32_t height, int32_t step, uint8_t** ppOut);

// ---- Rotation ----

// Angles count counter-clockwise in 1/128 degree.
constexpr int32_t kPXAngle90 = 11520;
constexpr int32_t kPXAngle180 = 23040;
constexpr int32_t kPXAngle270 = 34560;

// Rotates a 1-, 8- or 24-bit image by 0, 90, 180 or 270 degrees into *ppDes (allocated or grown;
// equal to src: in place). Returns 0, -1012 without memory, -4003 for missing buffers or sizes.
int32_t RotateImage(uint8_t* src, uint8_t** ppDes, int32_t bitsPerPixel, int32_t width, int32_t height,
                    int32_t bytesPerLine, int32_t* pNewBytesPerLine, int32_t* pNewWidth, int32_t* pNewHeight,
                    int32_t angle);
