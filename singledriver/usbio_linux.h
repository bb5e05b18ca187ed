// The single-model driver's USB transport: finding its scanner and one command transaction on
// the bulk pipes (10-byte block, data phase, one status byte).
#pragma once

#include <cstdint>

enum : uint32_t { kCommandBlockSize = 10 };

// Opens the first scanner with the maker's vendor id and this model's product id (the running
// build's device row), unless one is open already. Returns 1 when a device is open.
int FindScanner();
// One transaction under the device lock: the command block, `readLength` bytes read or
// `writeLength` bytes written, and the status byte. A check condition draws REQUEST SENSE; the
// transaction then fails when the sense gives a code other than 0 and 2022 (end of page), and
// that code stays in gErrCode. Any other failure sets 2023. Returns 1 or 0.
int DoIo(uint8_t* command, uint8_t* data, uint32_t readLength, uint32_t writeLength);
// The same for a caller that holds the device lock (the REQUEST SENSE of a transaction).
int DoIoHeld(uint8_t* command, uint8_t* data, uint32_t readLength, uint32_t writeLength);
// True when this thread's last transaction failed on the device's sense (its code is in gErrCode).
bool LastFailureFromSense();
// Sets a caller's own failure code, unless the failure came from the device's sense, whose code
// then stays.
void SetErrorUnlessFromSense(int32_t code);
// The same rule for a caller that sends several commands before it sets its code: each result
// goes through Note, and the first failure that came from the device's sense keeps its code.
class SenseFailures {
 public:
  int Note(int result);
  void SetErrorUnlessFromSense(int32_t code) const;

 private:
  int32_t deviceCode_ = 0;
};
// Fails a command before any transfer: sets `code`, and the thread's last failure is not the
// device's.
int FailWithoutTransfer(int32_t code);
// Releases and closes the open device (at unload, and between tests).
void ReleaseScanner();
