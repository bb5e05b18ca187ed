// The bus-independent half of a device connection: the scanner's command set, its flags and the
// sense values, over a transport's DoIo.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "IoObjectSense.h"
#include "ZelkMicrData.h"
#include "ZelkRecords.h"
#include "zelkobj.h"

struct ImprinterParameter;

// The command templates, in the order the object holds them.
enum IoCommand : uint32_t {
  kCmdTestUnitReady,
  kCmdRequestSense,
  kCmdMediaCheck,
  kCmdInquiry,
  kCmdReserveUnit,
  kCmdReleaseUnit,
  kCmdStartScan,
  kCmdSetWindow,
  kCmdRead,
  kCmdSend,
  kCmdObjectPosition,
  kIoCommandCount
};

enum : uint32_t {
  kCommandBlockSize = 10,
  kDefaultQualifier = 0x0A0D,     // the READ qualifier unless a caller gives another
  kMaxTransferLength = 0xFFFFFF,  // READ, SEND and SET WINDOW carry the length in 24 bits
  kMaxMediaCheckLength = 0xFF,
};

// Operation codes of the command set.
enum : uint8_t {
  kOpTestUnitReady = 0x00,
  kOpRequestSense = 0x03,
  kOpMediaCheck = 0x08,
  kOpInquiry = 0x12,
  kOpReserveUnit = 0x16,
  kOpReleaseUnit = 0x17,
  kOpStartScan = 0x1B,
  kOpSetWindow = 0x24,
  kOpRead = 0x28,
  kOpSend = 0x2A,
  kOpObjectPosition = 0x31,
};

// Whether a read that the scanner aborted (long status 2010) is the endorser's page abort: an
// endorser is attached (bEndorserStatus) and the current model has feature 47. The model layer
// installs the real query; until it does, the answer is no.
using EndorserAbortQuery = bool (*)();
void SetEndorserAbortQuery(EndorserAbortQuery query);  // null restores the default
bool IsEndorserPageAbort();

class IoObject : public ZELKObj {
 public:
  IoObject();
  virtual ~IoObject();
  IoObject(const IoObject&) = delete;
  IoObject& operator=(const IoObject&) = delete;

  virtual bool InitializeDevice(ZelkDrvDeviceInformation* info);
  virtual bool TerminateDevice();
  virtual bool CheckDevice();
  virtual bool TestUnit();
  virtual bool TestUnit(uint8_t control);
  virtual bool Inquiry(uint8_t* buffer, uint32_t length);
  virtual bool Inquiry(uint8_t* buffer, uint32_t length, uint8_t unit);
  virtual bool RequestSense();
  virtual bool MediaCheck(uint8_t value, uint32_t length, uint8_t* buffer);
  virtual bool ReleaseUnit(uint8_t controlLink);
  virtual bool ReserveUnit();
  virtual bool StartScan(bool first, bool second);
  virtual bool SetWindow(uint8_t* data, uint32_t length);
  virtual bool Read(uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier, uint8_t readType);
  virtual bool Read(uint8_t* buffer, uint32_t length, uint8_t dataType, uint8_t readType);
  virtual bool ReadImage(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t dataType, uint32_t* sizeOut);
  virtual bool Send(uint8_t* data, uint32_t length, uint8_t dataType, uint16_t qualifier);
  virtual bool ObjectPosition(uint8_t value);
  virtual bool ProcessSense();
  virtual bool ProcessEndoserData();
  virtual bool EndorserInquiry(uint8_t* buffer, uint32_t length);
  virtual uint8_t GetEndorserStatus();
  virtual bool EndoserDoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength);
  virtual bool IsEndorserError();
  virtual bool IsMicrOK();
  virtual uint32_t GetMicrStatus();
  virtual bool IsMicrReady();
  virtual bool GetMicrData(T_MICR_DATA* record);
  virtual uint8_t GetImprinterStatus();
  virtual bool SetImprinterParameter(ImprinterParameter* setting, void* digitFont, void* printOutData);
  virtual bool ImprinterDoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength);
  virtual bool ImprinterSend(uint8_t dataType, uint32_t length, uint8_t* data);
  virtual bool ImprinterSend(uint8_t dataType, uint16_t qualifier, uint32_t length, uint8_t* data);
  virtual bool DoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) = 0;
  virtual bool FilterBeforeIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength);
  virtual bool FilterAfterIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                             bool* reset);
  virtual bool GetButtonStatus(uint8_t* buttons) = 0;
  virtual bool PrepareReadImage();
  virtual bool FinishReadImage();
  virtual bool IoLockStart();
  virtual bool IoLockEnd();

  void SetTimeout(uint32_t in, uint32_t out);
  // True when the field holds a terminating zero; otherwise the whole field is cleared.
  static bool CheckAndFixString(char* text, uint32_t length);
  // "Global\ZELKDrv2006ACCESS" followed by the letters and digits of `input`, cut to fit.
  static void GetLockName(const char* input, char* output, size_t outputSize);

  // The recursive lock held over every exchange (command block, data, status and the REQUEST
  // SENSE a check condition draws), so that the host thread and the workers never interleave
  // on the pipes. A caller may hold it across several commands to read their status.
  void LockExchange() { pthread_mutex_lock(&exchangeLock_); }
  void UnlockExchange() { pthread_mutex_unlock(&exchangeLock_); }

  // INQUIRY for 96 bytes and READ of the 128-byte non-volatile memory, used while listing.
  static const uint8_t bInquiryCommand[kCommandBlockSize];
  static const uint8_t bReadNVMCommand[kCommandBlockSize];

  uint32_t dwReadTimeout;
  uint32_t dwWriteTimeout;
  ZelkDrvDeviceInformation DeviceInfo;  // kept to open the device again
  uint8_t blMultiFeedContinue;          // the last SET WINDOW asked to go on after a multiple feed
  uint8_t bMultiFeedEvent;              // a multiple feed stored before the first image READ
  uint8_t blFirstRead;                  // set by SET WINDOW and RELEASE UNIT, cleared by the first image READ
  uint8_t bSenseData[kSenseBufferSize];
  uint32_t dwEOPSize;           // information field of the last sense
  uint32_t dwCompressedWidth;   // sense bytes 22-24
  uint32_t dwCompressedHeight;  // sense bytes 25-27
  uint32_t dwCompressedSize;    // sense bytes 28-31
  uint8_t blCompression;        // the last SET WINDOW selected compression type 2 or 3
  uint8_t blScanStarted;        // the last START SCAN succeeded and no RELEASE UNIT followed
  char szLinkText[16];
  char szBusText[16];
  uint8_t bCommand[kIoCommandCount][kCommandBlockSize];

 private:
  struct ImageSide;
  bool Transfer(IoCommand command, uint8_t* buffer, uint32_t inLength, uint32_t outLength);
  void FillSendTemplate(uint8_t dataType, uint16_t qualifier, uint32_t length);
  ImageSide ReadImageSide(uint8_t* buffer, uint32_t size, uint8_t dataType, bool front);
  bool FinishReadImageResult(const ImageSide& front, const ImageSide& rear, bool both, uint32_t* sizeOut);
  bool LockStartOnce(bool mayReopen);

  pthread_mutex_t exchangeLock_;
};

// The current device's bus object, or null while no device is selected.
extern IoObject* pIo;

// Holds a bus object's exchange lock for a scope.
class IoExchangeGuard {
 public:
  explicit IoExchangeGuard(IoObject* io) : io_(io) { io_->LockExchange(); }
  ~IoExchangeGuard() { io_->UnlockExchange(); }
  IoExchangeGuard(const IoExchangeGuard&) = delete;
  IoExchangeGuard& operator=(const IoExchangeGuard&) = delete;

 private:
  IoObject* io_;
};
