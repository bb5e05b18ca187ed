// The single-model driver's USB transport: the device search and the command transaction.
#include "usbio_linux.h"

#include "BuildProfile.h"
#include "debug.h"
#include "scanner.h"
#include "usbio.h"
#include "usbio_linux_libusb.h"

namespace {

// Runs one scanner command over the bulk pipes and reduces the outcome to 1 or 0 plus a code in
// gErrCode. DoIo takes the device lock and hands over to DoIoHeld, which logs around Transaction;
// that opens the device on demand, runs Exchange and judges the status byte. The per-thread flag
// tFailedBySense describes the latest transaction only, so a caller has to ask for it before
// sending another command.
enum : uint8_t { kStatusGood = 0, kStatusCheckCondition = 2, kOpRequestSense = 0x03 };
enum : int32_t { kTransportLogLevel = 3 };

// Whether this thread's last transaction failed on the device's sense.
thread_local bool tFailedBySense = false;

// The search itself; the caller holds the device lock.
int FindScannerHeld() {
  LogIn("FindScanner", kTransportLogLevel);
  if (!pZelkLibUsb.pHandle) {  // the first device with the build's ids that opens
    const ZelkDeviceRow& row = BuildProfile().devices[0];
    pZelkLibUsb.pHandle = LibUsbOpenFirstDevice(row.vendorId, row.productId, LibUsbOpenStyle::kClassic,
                                                [](LibUsbHandleStructure*) { return true; });
  }
  const int found = pZelkLibUsb.pHandle ? 1 : 0;
  LogOut("FindScanner", found, kTransportLogLevel);
  return found;
}

// Block, data phase and status byte; false when a phase failed.
bool Exchange(LibUsbHandleStructure* h, const uint8_t* command, uint8_t* data, uint32_t readLength,
              uint32_t writeLength, uint8_t* status) {
  if (!pZelkLibUsb.WriteFile(h, command, kCommandBlockSize)) return false;
  // A nonzero readLength wins, so with both lengths set nothing is written from data. With both at
  // zero the status byte follows the block directly.
  if (readLength != 0) {
    if (!pZelkLibUsb.ReadFile(h, data, readLength)) return false;
  } else if (writeLength != 0 && !pZelkLibUsb.WriteFile(h, data, writeLength)) {
    return false;
  }
  return pZelkLibUsb.ReadFile(h, status, 1) != 0;
}

int Transaction(uint8_t* command, uint8_t* data, uint32_t readLength, uint32_t writeLength) {
  tFailedBySense = false;
  bool checkCondition = false;
  int result = 0;
  uint8_t status = 0;
  if ((pZelkLibUsb.pHandle || FindScannerHeld()) &&
      Exchange(pZelkLibUsb.pHandle, command, data, readLength, writeLength, &status)) {
    if (status == kStatusGood) {
      result = 1;
    } else if (status == kStatusCheckCondition && command[0] == kOpRequestSense) {
      // A check condition on REQUEST SENSE itself counts as success; drawing another sense here
      // could recurse without end.
      result = 1;
    } else if (status == kStatusCheckCondition) {
      checkCondition = true;
      if (RequestSense()) {
        const int32_t code = gErrCode;
        result = code == 0 || code == kErrEndOfPage ? 1 : 0;
        // Set after RequestSense returns, because a transaction nested in it clears the flag on
        // entry. Code 0 or kErrEndOfPage leaves it false.
        tFailedBySense = result == 0;
      }
    }
  }
  if (!result && !checkCondition) gErrCode = kErrTransfer;
  return result;
}

}  // namespace

int FindScanner() {
  DeviceTransactionLock lock;
  return FindScannerHeld();
}

int DoIo(uint8_t* command, uint8_t* data, uint32_t readLength, uint32_t writeLength) {
  DeviceTransactionLock lock;
  return DoIoHeld(command, data, readLength, writeLength);
}

int DoIoHeld(uint8_t* command, uint8_t* data, uint32_t readLength, uint32_t writeLength) {
  LogPrintf(kFunctionLog, kTransportLogLevel, "In   0 : DoIo : Code = 0x%02X 0x%02X 0x%02X", command[0],
            command[1], command[2]);
  const int result = Transaction(command, data, readLength, writeLength);
  LogOut("DoIo", result, kTransportLogLevel);
  return result;
}

bool LastFailureFromSense() { return tFailedBySense; }

void SetErrorUnlessFromSense(int32_t code) {
  if (!tFailedBySense) gErrCode = code;
}

// Call this straight after each command, while the flag still belongs to it. A deviceCode_ of 0
// means no sense failure has been kept yet.
int SenseFailures::Note(int result) {
  if (!result && deviceCode_ == 0 && tFailedBySense) deviceCode_ = gErrCode;
  return result;
}

void SenseFailures::SetErrorUnlessFromSense(int32_t code) const { gErrCode = deviceCode_ ? deviceCode_ : code; }

int FailWithoutTransfer(int32_t code) {
  // A flag left true by an earlier command would make SetErrorUnlessFromSense keep this code as if
  // the device had sent it.
  tFailedBySense = false;
  gErrCode = code;
  return 0;
}

void ReleaseScanner() {
  DeviceTransactionLock lock;
  pZelkLibUsb.DeleteHandleFromListDeviceHandle(pZelkLibUsb.pHandle);
  // Without the null, the next FindScannerHeld would take the closed handle for an open device.
  pZelkLibUsb.pHandle = nullptr;
}
