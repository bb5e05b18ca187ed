// Host image sending: the image a host hands the driver for the scanner's own image processor, its
// description as the 36-byte big-endian block the job start sends with data type 0x9A, and its
// bytes, held in the item until the job start sends them with data type 0x00.
#include <cstring>
#include <new>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : uint8_t { kSendImageInfoVersion = 100 };
enum : uint32_t { kMaxImageMode = 5 };

void BuildSendImageInfo(const SENDIMAGEINFORMATION_UNION& info, uint8_t* block) {
  memset(block, 0, kSendImageInfoSize);
  block[2] = kSendImageInfoVersion;
  block[3] = kSendImageInfoSize;
  PutBE32(block + 4, ImageModeMaskOf(info.ImageMode, info.BitsPerPixel));  // the image-mode bit
  PutBE32(block + 8, info.ImageWidth);
  PutBE32(block + 12, info.ImageHeight);
  // In 32 bits, as the scanner takes it.
  const uint32_t size = info.BitsPerPixel * info.ImageWidth / 8 * info.ImageHeight;
  PutBE32(block + 16, size);
}

void LogSendImageInfo(const SENDIMAGEINFORMATION_UNION& info) {
  DbgPrintf(1, "======= Union version = %i =======", info.Version);
  DbgPrintf(1, "AP.ImageInfo.Size         = %i", info.Size);
  DbgPrintf(1, "AP.ImageInfo.ImageMode    = %i", info.ImageMode);
  DbgPrintf(1, "AP.ImageInfo.ImageWidth   = %i", info.ImageWidth);
  DbgPrintf(1, "AP.ImageInfo.ImageHeight  = %i", info.ImageHeight);
  DbgPrintf(1, "AP.ImageInfo.BitsPerPixel = %i", info.BitsPerPixel);
}

void DiscardSentImage(CScannerManagerScannerItem* item) {
  delete[] item->pSendImageBuffer;
  item->pSendImageBuffer = nullptr;
  item->dwSendImageSize = 0;
}

}  // namespace

bool TransToUnionSendImageInfo(SENDIMAGEINFORMATION_UNION* out, const void* in) {
  uint16_t version;
  memcpy(&version, in, sizeof version);
  if (version != kJobRecordVersion) {
    DbgPrintf(1, "Not support version = %d", version);
    return false;
  }
  memcpy(out, in, sizeof *out);
  return true;
}

ZELK_JOB_EXPORT int32_t ZELKStartSend(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=> ZELKStartSend -------> HDevice = %d", "<= ZELKStartSend ret=%d"}, handle,
                         [](CScannerManagerScannerItem* item) {
                           DiscardSentImage(item);
                           return static_cast<int32_t>(kJobOK);
                         });
}

ZELK_JOB_EXPORT int32_t ZELKSendImageInfo(uint32_t, uint32_t* handle, void* information) {
  return RunHandleExport(
      {"=> ZELKSendImageInfoHWProcess -------> HDevice = %d", "<= ZELKSendImageInfoHWProcess ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) {
        if (!information) FailWithCode(kJobParameterError);
        uint16_t head[2];
        memcpy(head, information, sizeof head);
        DbgPrintf(1, "======= User Send Image Info version = %i =======", head[0]);
        DbgDump(1, information,
                head[1] < sizeof(SENDIMAGEINFORMATION_UNION) ? head[1] : sizeof(SENDIMAGEINFORMATION_UNION));
        SENDIMAGEINFORMATION_UNION info;
        if (!TransToUnionSendImageInfo(&info, information)) FailWithCode(kJobParameterError);
        LogSendImageInfo(info);
        if (info.ImageMode > kMaxImageMode) {
          DbgPrintf(1, " APParam.ImageMode %d is not support.", info.ImageMode);
          FailWithCode(kJobParameterError);
        }
        BuildSendImageInfo(info, item->bSendImageInfo);
        return static_cast<int32_t>(kJobOK);
      });
}

// Appends the bytes to those held. A total past 32 bits is refused, and running out of memory
// gives -2006; both leave the held bytes as they were.
ZELK_JOB_EXPORT int32_t ZELKSendImageData(uint32_t, uint32_t* handle, void* data, uint32_t size) {
  return RunHandleExport({"=> ZELKSendImageData -------> HDevice = %d", "<= ZELKSendImageData ret=%d"},
                         handle, [&](CScannerManagerScannerItem* item) {
                           DbgPrintf(1, "  size = %d", size);
                           if (size == 0) return static_cast<int32_t>(kJobOK);
                           if (!data || size > UINT32_MAX - item->dwSendImageSize)
                             FailWithCode(kJobParameterError);
                           const uint32_t held = item->dwSendImageSize;
                           uint8_t* grown = new (std::nothrow) uint8_t[size_t{held} + size];
                           if (!grown) FailWithCode(kJobOutOfMemory);
                           if (held) memcpy(grown, item->pSendImageBuffer, held);
                           memcpy(grown + held, data, size);
                           delete[] item->pSendImageBuffer;
                           item->pSendImageBuffer = grown;
                           item->dwSendImageSize = held + size;
                           return static_cast<int32_t>(kJobOK);
                         });
}

// The held bytes stay for the job start.
ZELK_JOB_EXPORT int32_t ZELKStopSend(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=> ZELKStopSend -------> HDevice = %d", "<= ZELKStopSend ret=%d"}, handle,
                         [](CScannerManagerScannerItem*) { return static_cast<int32_t>(kJobOK); });
}

// Starts the job as ZELKStartScan does, as a read-back of the sent image: the job start sends the
// held image and the I/O thread reads the processed image back (to `callback`; with none, only its
// information, for ZELKRequestImageInfo).
ZELK_JOB_EXPORT int32_t ZELKStartRead(uint32_t context, uint32_t* handle, ZELKAPReadCallback callback,
                                      uint32_t blockSize) {
  return RunHandleExport({"=> ZELKStartRead -------> HDevice = %d", "<= ZELKStartRead ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           item->blReadSentImage = 1;
                           if (!callback) item->blReadWithoutCallback = 1;
                           return ZELKStartScan(context, handle, callback, blockSize);
                         });
}

// Ends the read-back as ZELKStopScan(..., 0) ends a page; the read-back flags are cleared.
ZELK_JOB_EXPORT int32_t ZELKStopRead(uint32_t context, uint32_t* handle) {
  return RunHandleExport({"=> ZELKStopRead -------> HDevice = %d", "<= ZELKStopRead ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           const int32_t code = ZELKStopScan(context, handle, 0);
                           item->blReadSentImage = item->blReadWithoutCallback = 0;
                           return code;
                         });
}
