// The job driver's record of one listed device: its bus and model objects, a copy of its device
// record, its device state, and the state, buffers, pipes, threads and locks of its job. Every
// engine function of the driver works on one of these.
#pragma once

#include <cstdint>

#include "core/ZelkDrvThreadType.h"
#include "core/ZelkMicrData.h"
#include "engine/ZELKJFIFWriter.h"
#include "jobdriver/ZelkJobApi.h"
#include "jobdriver/ZelkJobRecords.h"

class IoObject;
class CScanner;
class CExtPipe;
class CImageProcess;

enum : uint32_t {
  kSendImageInfoSize = 36,
  kPushButtonRecordSize = 20,
  kPaddingValueCount = 6,  // front channels 0-2, rear 3-5
  kJobQuantTableSize = 64,
  kJobHuffmanLengthsSize = 16,
  kJobHuffmanValuesSize = 256,
  kJobStateResetSize = 200,  // the bytes that ZELKStartJob sets to 0xFF
  kFirmwareScanParameterSize = sizeof(SCANPARAMETER_UNION),
  kRawFileNameSize = 256,
  kIoRawFileNameSize = 64,
  kPipesPerJob = 5,  // each pipe of the job once, then null
  kItemMicrDataSize = 80,
  kStatusListSize = 48,
  kRawDataControlSize = 36,
  kShadingReplySize = 36,
  kRawDataCommandSize = 20,
  kRawDataReplySize = 36,
  kNoBackgroundRaster = 0xFFFFFFFF,  // the background settings while no raster is held
};

struct CScannerManagerScannerItem {
  // Device and objects.
  IoObject* pIo;       // null for a device listed busy
  CScanner* pScanner;  // null for a device listed busy
  CScannerManagerScannerItem* pNext;
  ZelkDrvDeviceInformation DeviceInformation;  // its blDeviceBusy: every handle call answers -2001
  uint8_t blDeviceOpened;                      // initialised by ZELKInitializeDevice

  // Host image sending.
  uint8_t bSendImageInfo[kSendImageInfoSize];
  uint32_t dwSendImageSize;
  uint8_t* pSendImageBuffer;
  uint8_t blReadSentImage;
  uint8_t blReadWithoutCallback;

  // Device data.
  DEVICEABILITY200* pDeviceAbility;  // owned, from the last ability request
  IMAGEINFORMATION_UNION APImageInformation;
  uint8_t PushButtonRecord[kPushButtonRecordSize];
  uint8_t blHWCancelReadFullImage;
  uint8_t* pGammaTable;    // two sets of four tables
  uint16_t wGammaSetSize;  // bytes of one set
  uint8_t blGammaTableChanged;
  uint8_t bPaddingValues[kPaddingValueCount];
  double fYCCComponents[3];  // RGB weights of the luminance
  uint8_t blEnableMicr;
  uint8_t bDQT_Y[kJobQuantTableSize];
  uint8_t bDQT_C[kJobQuantTableSize];
  uint8_t bDHT_Y_AC_L[kJobHuffmanLengthsSize];
  uint8_t bDHT_Y_AC_V[kJobHuffmanValuesSize];
  uint8_t bDHT_Y_DC_L[kJobHuffmanLengthsSize];
  uint8_t bDHT_Y_DC_V[kJobHuffmanValuesSize];
  uint8_t bDHT_C_AC_L[kJobHuffmanLengthsSize];
  uint8_t bDHT_C_AC_V[kJobHuffmanValuesSize];
  uint8_t bDHT_C_DC_L[kJobHuffmanLengthsSize];
  uint8_t bDHT_C_DC_V[kJobHuffmanValuesSize];
  _JFIF JfifWriter;

  // Job setup.
  uint8_t blContinuousScan;
  uint8_t blUnlimitScanLength;
  uint8_t blTransferDuplexTwoSide;
  uint8_t blDuplex;
  uint8_t blDuplexMode7;
  uint8_t blEOFDuplexMode;
  uint8_t blScanRearByDuplex;
  uint8_t blR2EOPStyleEnabled;
  uint8_t blDeMuxDuplex;
  uint8_t blContinueScanInMultiFeed;
  uint8_t blContinueScanInSkewError;
  uint8_t blScanJpegModes;
  uint32_t dwDeDuplexInterlaceSize;
  uint32_t dwPipeMemoryUsageDivider;
  int64_t i64PipeDiskModeHardLimit;
  uint32_t dwBatchScanCachePageLow;
  uint32_t dwBatchScanCachePageHigh;
  int64_t i64BatchScanDisableThreshold;
  uint8_t blASICImageProcess;  // the device processes images in its own hardware
  uint32_t dwScanBufferSize;
  uint32_t DuplexModeThisJob;

  // Job state.
  uint32_t dwScanningPage;
  uint32_t dwEndedPages;
  uint32_t dwAPEndingPage;
  uint8_t blThreadScanning;
  uint8_t blAPJobWorking;  // a job runs for the host: ZELKDeviceStatus answers -2001
  uint8_t blCancelFlag;
  uint8_t bJobStateReset[kJobStateResetSize];
  ZELK_CRITICAL_SECTION csScanningStatus;
  uint8_t blHadSendScanParameter;
  uint8_t blHadSendGammaTable;
  SCANPARAMETER_UNION gFirmwareScanParameter;  // the parameter last sent with SET WINDOW
  char szAPRawFileNameFront[kRawFileNameSize];
  char szAPRawFileNameRear[kRawFileNameSize];
  uint8_t blPageInParts;
  uint8_t blPageInPartsEnded;
  uint32_t dwPartLinesBefore;
  uint32_t dwLastPartLines;
  CImageProcess* pImageProcessObj;
  CImageProcess* pImageProcessRearObj;
  uint8_t blScanFromMemory;
  uint8_t bLastADFStatus;
  uint8_t bDuplexNextADFStatus;
  int64_t i64FullImageSize;
  uint8_t* pAllocBuffer;
  uint8_t* pIOBuffer;
  uint8_t* pIOBufferRear;
  uint8_t* pImageBuffer;
  uint8_t* pAPBuffer;
  int64_t i64APBufferSize;  // bytes of pAPBuffer
  uint32_t dwMinTransferSize;
  uint32_t dwDefaultIOSize;
  CExtPipe* pIOPipe;
  CExtPipe* pIOPipeRear;
  CExtPipe* pDeDuplexOutputPipe;
  CExtPipe* pDeDuplexOutputPipeRear;
  CExtPipe* pImageInputPipe;
  CExtPipe* pImageInputPipeRear;
  CExtPipe* pImageOutputPipe;
  CExtPipe* pImageOutputPipeRear;
  CExtPipe* pReadPipe;
  CExtPipe* pReadPipeRear;
  CExtPipe* PipeCreated[kPipesPerJob];

  // Background raster.
  uint32_t dwBackgroundResolution;  // kNoBackgroundRaster while none is held, like the next three
  uint32_t dwBackgroundMode;
  uint32_t dwBackgroundMethod;
  uint32_t dwBackgroundLines;
  uint32_t dwBackgroundSizeOneSide;
  uint32_t dwBackgroundPixels;
  uint8_t* pBackgroundFront;
  uint8_t* pBackgroundRear;
  uint8_t blBackgroundHaveError;
  uint8_t blIsBackgroundComplete;
  uint8_t blAPWaitingBackground;
  ZELK_MUTEX mutexBackgroundVars;
  ZELK_CONDITION condBackgroundComplete;

  // Page end and threads.
  uint8_t blStopScanForwardDuplexCode;
  uint8_t blStopScanForwardDuplexMessage;
  int32_t dwStopScanForwardDuplexCodeLong;
  uint8_t blStopScanHasMessage;
  ZELK_THREAD threadIO;
  unsigned long threadIdIO;
  ZELK_THREAD threadDeMux;
  unsigned long threadIdDeMux;
  ZELK_THREAD threadImageProcess;
  unsigned long threadIdImageProcess;
  ZELK_THREAD threadAPRead;
  unsigned long threadIdAPRead;
  ZELK_MUTEX mutexWaitStartScan;
  ZELK_CONDITION condWaitStartScan;
  uint8_t blIOWaitStartScan;
  uint32_t dwPendingStartScan;  // host starts not yet taken by the I/O thread, under mutexWaitStartScan
  void* pAPCallback;            // the host's read callback of the job
  uint32_t pAPContext;
  uint32_t* pAPHandle;
  uint8_t blStopAPRead;
  uint8_t bIOThreadADFStatus;
  char szIORawFront[kIoRawFileNameSize];
  char szIORawRear[kIoRawFileNameSize];
  int32_t dwIoThreadMessage;
  int32_t dwIoThreadMessageLong;

  // Read state.
  uint32_t dwReadRemainSize;
  CExtPipe* pReadScanPipe;
  CExtPipe* pReadScanPipeRear;
  uint8_t bReadADFStatus;
  uint8_t blReadPageEnded;
  uint8_t blReadMessagePending;
  int32_t dwReadMessageCode;
  uint8_t blReadPipeFailed;
  uint32_t dwPrevPacketType;
  uint32_t dwLastPacketType;
  uint8_t blAPReadImageFile;
  uint32_t dwReadStage;
  uint32_t dwReadBlockSize;
  uint32_t dwRearPendingSize;
  uint8_t blReadForward;
  uint8_t blReadForwardMessage;
  uint32_t dwReadForwardSize;
  int32_t lReadForwardCode;
  uint32_t dwReadForwardCount;
  uint32_t dwAPReadSize;
  uint8_t blReadBlocking;
  uint8_t blAPReadSizeFixed;
  IoImageInformation ImageInformation;  // of the last page
  T_MICR_DATA MicrData;
  uint8_t bMicrData[kItemMicrDataSize];
  uint8_t StatusList[kStatusListSize];  // the status list handed to the host's callback

  // Status.
  int32_t lStatusLong;         // error status: 0 or a negative code
  int32_t lMessageStatusLong;  // message status: a condition the job continues through

  // Raw-data services.
  uint8_t RawDataControl[kRawDataControlSize];
  uint8_t ShadingReply[kShadingReplySize];
  uint8_t RawDataCommand[kRawDataCommandSize];
  uint8_t RawDataReply[kRawDataReplySize];
};
