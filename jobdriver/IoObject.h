// The job driver's bus object: the 12-byte command set over a transport's DoIo, with the page
// read and its status folding, sense processing, the device check around the exports, and the
// answers of the absent endorser, imprinter and MICR channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "core/ZelkMicrData.h"
#include "jobdriver/ZelkJobRecords.h"
#include "jobdriver/zelkobj.h"

struct ImprinterParameter;

enum : uint32_t {
  kJobCommandBlockSize = 12,
  kJobSenseDataSize = 44,
  kJobInquiryHeaderSize = 5,
  kJobInquiryMaxLength = 256,
  kJobMaxMediaCheckLength = 0xFF,     // MEDIA CHECK carries its length in one byte
  kJobMaxSetWindowLength = 0xFFFFFF,  // SET WINDOW in three
  kJobWindowMultiFeedByte = 62,       // window data byte whose bit 3 stops the feed at a multi-feed
};

// Operation codes of the 12-byte command set.
enum : uint8_t {
  kJobOpRequestSense = 0xE3,
  kJobOpMediaCheck = 0xE8,
  kJobOpInquiry = 0xE2,
  kJobOpReserveUnit = 0xE6,
  kJobOpReleaseUnit = 0xE7,
  kJobOpSetWindow = 0xE4,
  kJobOpRead = 0xA8,
  kJobOpSend = 0xAA,
  kJobOpReset = 0xFF,
};

// READ data types whose data do not begin with the controller id: image data, the background
// and test-image types, and the page-end list (4-byte values ending with 0).
bool JobDataTypeCarriesNoId(uint16_t dataType);

// What the exchanges of one thread leave in the bus object: the long status of its last failed
// command, its last sense data, and the page-end values that sense carried.
struct IoExchangeResults {
  int32_t lLongStatus = 0;
  uint8_t bSenseData[kJobSenseDataSize] = {};
  uint32_t dwEOPSize = 0;
  IoImageInformation ImageInformation{};
};

class IoObject : public ZELKObj {
 public:
  IoObject();
  virtual ~IoObject();
  IoObject(const IoObject&) = delete;
  IoObject& operator=(const IoObject&) = delete;

  // The slots, in their order.
  virtual bool InitializeDevice(ZelkDrvDeviceInformation* info);
  virtual bool TerminateDevice();
  virtual bool CheckDevice();
  virtual bool RequestSense(uint8_t selector);
  virtual bool ProcessSense();
  virtual bool MediaCheck(uint8_t* buffer, uint32_t length, uint8_t mode);
  virtual bool Inquiry(uint8_t* buffer, uint32_t length);
  virtual bool Inquiry(uint8_t* buffer, uint32_t length, uint8_t unit);
  virtual bool ReserveUnit(uint8_t unit);
  virtual bool ReleaseUnit(uint8_t unit);
  virtual bool SetWindow(uint8_t* data, uint32_t length);
  virtual bool Read(uint8_t* buffer, uint32_t length, uint16_t dataType);
  virtual bool ReadImage(void* item, uint8_t* front, uint8_t* rear, uint32_t size, uint16_t dataType,
                         uint32_t* outSize);
  virtual bool Send(uint8_t* buffer, uint32_t length, uint16_t dataType);
  virtual bool ResetScanner();
  virtual bool ProcessEndoserData();
  virtual bool EndorserInquiry(uint8_t* buffer, uint32_t length);
  virtual uint8_t GetEndorserStatus();
  virtual bool EndoserDoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength);
  virtual bool IsEndorserError();
  virtual bool IsMicrOK();
  virtual uint32_t GetMicrStatus();
  virtual bool IsMicrReady();
  virtual bool GetMicrData(T_MICR_DATA* record);
  virtual void SetEnableMicr(uint8_t enable);
  virtual uint8_t GetImprinterStatus();
  virtual bool SetImprinterParameter(ImprinterParameter* setting, void* digitFont, void* printOutData);
  virtual bool ImprinterDoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength);
  virtual bool ImprinterSend(uint8_t dataType, uint32_t length, uint8_t* data);
  virtual bool ImprinterSend(uint8_t dataType, uint16_t qualifier, uint32_t length, uint8_t* data);
  // One command exchange: `inLength` bytes from the device into `data`, or else `outLength` bytes
  // from `data` to the device. False with the reason in the calling thread's long status.
  virtual bool DoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength) = 0;
  virtual bool DoIoPass(uint8_t* buffer, uint32_t length, ZELKUSBIOTYPE type);
  virtual bool FilterBeforeIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength);
  virtual bool FilterAfterIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength,
                             bool* reset);
  virtual bool GetButtonStatus(uint8_t* buttons) = 0;
  virtual bool PrepareReadImage();
  virtual bool FinishReadImage();
  // Brackets the command exchanges of an export: clears the caller's long status and checks the
  // device, opening it again from the stored record when the transport reports it lost. It takes
  // no lock: each exchange holds the device lock by itself.
  virtual bool IoLockStart();
  virtual bool IoLockEnd();

  bool GetCtrlID(uint16_t* out) const;
  // The scan-job semaphore of the job exports: there is none.
  uint32_t WaitSemaphoreInScanJob() { return 0; }
  void ReleaseSemaphoreInScanJob() {}
  void SetTimeout(uint32_t in, uint32_t out);
  // Writes `name` followed by "_sem" into `out`, cut to `outSize` bytes (always terminated).
  void GetSemaphoreName(const char* name, char* out, size_t outSize);

  // The calling thread's results of its last exchanges.
  int32_t GetLongStatus();
  void SetLongStatus(int32_t code);
  uint8_t* SenseData();  // kJobSenseDataSize bytes
  uint32_t GetEOPSize();
  IoImageInformation GetImageInformation();

  // The device lock: held over every exchange (command block, data, status and the REQUEST SENSE
  // a check condition draws) and over the two reads of a page block; recursive, so that a caller
  // may hold it across several commands.
  std::recursive_mutex& DeviceLock() { return deviceLock_; }

  // INQUIRY of the device listing, before any bus object exists: 0xE2, the controller id (written
  // by the driver's initialisation), 0x60 in byte 10. The listing sends copies of it.
  static uint8_t bInquiryCommand[kJobCommandBlockSize];

  uint32_t dwTimeoutIn;  // stored by SetTimeout, read by nothing in this driver
  uint32_t dwTimeoutOut;
  ZelkDrvDeviceInformation DeviceInformation;  // kept to open the device again
  uint8_t blWindowMultiFeedContinue;  // the last window asked the device to feed on after a multi-feed
  char InterfaceText[16];
  char InterfaceName[16];
  uint16_t wCtrlID;
  uint8_t bRequestSenseCmd[kJobCommandBlockSize];
  uint8_t bMediaCheckCmd[kJobCommandBlockSize];
  uint8_t bInquiryCmd[kJobCommandBlockSize];
  uint8_t bReserveUnitCmd[kJobCommandBlockSize];
  uint8_t bReleaseUnitCmd[kJobCommandBlockSize];
  uint8_t bSetWindowCmd[kJobCommandBlockSize];
  uint8_t bReadCmd[kJobCommandBlockSize];
  uint8_t bSendCmd[kJobCommandBlockSize];
  uint8_t bResetCmd[kJobCommandBlockSize];

 protected:
  IoExchangeResults& Results();

 private:
  // The long status of a bus object is kept per thread (GetLongStatus): the base word stays 0.
  using ZELKObj::lLongStatus;

  struct ImageSide;
  ImageSide ReadImageSide(uint8_t* buffer, uint32_t size, uint16_t dataType, bool front);
  uint32_t ClampEndLength(uint32_t size, bool front, bool endOfFile);
  bool FoldImageSides(const ImageSide& front, const ImageSide& rear, bool both);
  bool IoLockStartOnce(bool mayReopen);

  std::recursive_mutex deviceLock_;
  std::mutex resultsLock_;
  std::list<std::pair<std::thread::id, IoExchangeResults>> results_;  // stable addresses
};
