// What the simulated personalities share: a command answered by an exact data phase and a status
// phase on bulk-in, the rules' outcome of each command, the sense of a check condition kept for
// REQUEST SENSE, and the replies drawn from the device's image script and READ lists.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "SimDevice.h"

namespace usbsim {

// What the device answers to one command before rules apply.
struct Reply {
  Bytes data;
  bool pattern = false;  // data is `patternLength` bytes of `fill`, generated while read
  uint32_t patternLength = 0;
  int fill = 0;
  uint8_t status = 0;
  Sense sense;
};

// A sense that reports no condition, and a check condition with a key and ASC/ASCQ.
Sense NoSense();
Reply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq);
// The next block of the image script, with its sense as a check condition; the script must not
// be empty.
Reply NextImageBlock(Device& d);
// READ data of type `dataType` from "list.0xDT", taken in turn (at most `length` bytes); false
// when the list is missing or used up.
bool TakeListData(Device& d, int dataType, uint32_t length, Bytes* out);

// Bytes waiting on the bulk-in pipe: one data or status phase.
struct Transfer {
  Phase phase = Phase::kData;
  Bytes bytes;
  bool pattern = false;
  uint32_t patternLength = 0;
  int fill = 0;
  uint32_t total = 0;
  uint32_t offset = 0;
  int error = 0;       // an injected libusb error answers the first read of this phase
  int emptyReads = 0;  // reads that deliver nothing before the bytes

  void CopyOut(uint8_t* out, uint32_t n) const;
};

enum class Dir { kNone, kIn, kOut };

// A personality whose commands go through the phases: command block, data in or out of exactly
// the block's length (a rule's `data N` aside), then the status. Protocol faults are answered at
// once with an error and counted as violations.
class PhasedPersonality : public Personality {
 public:
  int BulkRead(Device& d, uint8_t* data, int size) override;
  void Abort() override;

 protected:
  enum class State { kIdle, kAwaitData, kReplying };

  // The common start of a command block: its transcript record, the rules' outcome, the end of an
  // earlier sense unless this is REQUEST SENSE, and the data-phase length into `phase` (a data-out
  // phase then awaits the host's bytes). `blockLength`, or the error that ended the exchange.
  int StartCommand(Device& d, const uint8_t* block, int blockLength, const CommandKey& key, bool requestSense,
                   Dir dir, uint32_t length, uint32_t* phase);
  // Takes the host's bytes of an awaited data-out phase: 0, or the error that ended the exchange.
  int AcceptDataOut(Device& d, const uint8_t* data, int size);
  // Queues the data phase (when `dataLength` > 0) and the status phase; a status 2 keeps the
  // condition's sense for REQUEST SENSE.
  void QueuePhases(Device& d, Reply&& r, uint32_t dataLength, const uint8_t* status, int statusLength);
  // The status code of the reply as the rules leave it.
  uint8_t StatusCode(const Reply& r) const {
    return outcome_.status >= 0 ? static_cast<uint8_t>(outcome_.status) : r.status;
  }
  int Fail(Device& d, int error);
  int Violation(Device& d, const std::string& what);
  Record* Current(Device& d) { return haveExchange_ && d.HasRecord(exchange_) ? &d.At(exchange_) : nullptr; }
  // The record StartCommand began last, also once its exchange has failed.
  Record* StartedRecord(Device& d) { return d.HasRecord(exchange_) ? &d.At(exchange_) : nullptr; }

  State state_ = State::kIdle;
  Outcome outcome_;
  Sense pending_;  // the sense REQUEST SENSE answers

 private:
  std::deque<Transfer> queue_;
  uint32_t expectOut_ = 0;
  size_t exchange_ = 0;
  bool haveExchange_ = false;
};

}  // namespace usbsim
