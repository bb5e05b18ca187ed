// The command phases, replies and sense handling shared by the simulated personalities.
#include "SimPhases.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace usbsim {

// Each command runs as a sequence: StartCommand opens the exchange and stores the rules' outcome,
// AcceptDataOut takes host bytes when a data-out phase is due, and QueuePhases lines up data and
// then status for BulkRead to drain. The later steps all consult that stored outcome, so
// StartCommand must come first. Errors go through Fail, which notes them in the exchange's record
// and drops whatever is still queued.
Sense NoSense() {
  Sense s;
  s.set = true;
  s.bytes[0] = 0x70;
  // Byte 7 counts the bytes after itself, hence the whole length less 8: an 18-byte sense would
  // carry 10.
  s.bytes[7] = kSenseLength - 8;
  return s;
}

Reply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  Reply r;
  r.status = 2;
  r.sense = NoSense();
  r.sense.bytes[2] = key;
  r.sense.bytes[12] = asc;
  r.sense.bytes[13] = ascq;
  return r;
}

Reply NextImageBlock(Device& d) {
  ImageBlock& b = d.image.front();
  Reply r;
  r.pattern = true;
  r.patternLength = b.length;
  r.fill = b.fill;
  if (b.sense.set) {
    r.status = 2;
    r.sense = b.sense;
  }
  // The block is copied into the reply before this, because popping invalidates `b`. A repeat of 3
  // serves three replies.
  if (--b.repeat == 0) d.image.pop_front();
  return r;
}

// Consumes from the front: a 10-byte list asked for 4 bytes at a time gives 4, 4 and 2, then
// false.
bool TakeListData(Device& d, int dataType, uint32_t length, Bytes* out) {
  auto list = d.lists.find(dataType);
  if (list == d.lists.end() || list->second.empty()) return false;
  Bytes& l = list->second;
  const size_t n = l.size() < length ? l.size() : length;
  out->assign(l.begin(), l.begin() + static_cast<long>(n));
  l.erase(l.begin(), l.begin() + static_cast<long>(n));
  return true;
}

void Transfer::CopyOut(uint8_t* out, uint32_t n) const {
  if (!pattern) {
    memcpy(out, bytes.data() + offset, n);
    return;
  }
  // Positions count from the start of the phase, so a read may straddle the pattern's end: with
  // patternLength 5, offset 3 and n 4, two pattern bytes are followed by two zeros.
  uint32_t i = offset, end = offset + n;
  uint32_t valid = patternLength < end ? patternLength : end;
  if (i < valid && fill != kFillRamp) {
    memset(out, fill, valid - i);
    out += valid - i;
    i = valid;
  }
  // The ramp is the low byte of the position, so it continues unbroken across split reads and
  // wraps after 255.
  for (; i < valid; ++i) *out++ = static_cast<uint8_t>(i);
  if (i < end) memset(out, 0, end - i);
}

void PhasedPersonality::Abort() {
  // `pending_` is left alone, so a check condition's sense outlives the exchange.
  queue_.clear();
  state_ = State::kIdle;
  haveExchange_ = false;
}

int PhasedPersonality::StartCommand(Device& d, const uint8_t* block, int blockLength, const CommandKey& key,
                                    bool requestSense, Dir dir, uint32_t length, uint32_t* phase) {
  exchange_ = d.BeginExchange(block, blockLength);
  haveExchange_ = true;
  outcome_ = d.MatchCommand(key);
  // Any command but REQUEST SENSE discards the sense of an earlier check condition.
  if (!requestSense) pending_.set = false;
  if (outcome_.detach) {  // the device vanishes: gone from the bus, every later call fails
    d.attached = false;
    d.dead = true;
    return Fail(d, -ENODEV);
  }
  if (outcome_.failPhase == static_cast<int>(Phase::kCommand)) return Fail(d, outcome_.error);
  *phase = dir == Dir::kNone ? 0 : length;
  // A rule's length replaces the command's own, and 0 removes the data phase.
  if (outcome_.dataLength >= 0) *phase = static_cast<uint32_t>(outcome_.dataLength);
  if (dir == Dir::kOut && *phase > 0) {
    state_ = State::kAwaitData;
    expectOut_ = *phase;
  }
  return blockLength;
}

int PhasedPersonality::AcceptDataOut(Device& d, const uint8_t* data, int size) {
  if (static_cast<uint32_t>(size) != expectOut_)
    return Violation(
        d, "data phase of " + std::to_string(size) + " bytes, the block gives " + std::to_string(expectOut_));
  if (outcome_.failPhase == static_cast<int>(Phase::kData)) return Fail(d, outcome_.error);
  if (Record* rec = Current(d)) rec->dataOut.assign(data, data + size);
  return 0;
}

void PhasedPersonality::QueuePhases(Device& d, Reply&& r, uint32_t dataLength, const uint8_t* status,
                                    int statusLength) {
  if (dataLength > 0) {
    Transfer t;
    t.total = dataLength;
    if (r.pattern) {
      t.pattern = true;
      t.patternLength = r.patternLength;
      t.fill = r.fill;
    } else {
      t.bytes = std::move(r.data);
      t.bytes.resize(dataLength, 0);  // always the full length asked, padded with zeros
    }
    // The error stays with the transfer and surfaces only when BulkRead reaches it.
    if (outcome_.failPhase == static_cast<int>(Phase::kData)) t.error = outcome_.error;
    t.emptyReads = outcome_.emptyReads;
    queue_.push_back(std::move(t));
  }
  // The code is taken from the last status byte, so `statusLength` must be at least 1.
  const uint8_t code = status[statusLength - 1];
  // A rule's sense wins over the reply's; with neither, REQUEST SENSE finds no condition.
  if (code == 2) pending_ = outcome_.sense.set ? outcome_.sense : (r.sense.set ? r.sense : NoSense());
  Transfer s;
  s.phase = Phase::kStatus;
  s.bytes.assign(status, status + statusLength);
  s.total = static_cast<uint32_t>(statusLength);
  if (outcome_.failPhase == static_cast<int>(Phase::kStatus)) s.error = outcome_.error;
  queue_.push_back(std::move(s));
  if (Record* rec = Current(d)) {
    memcpy(rec->view.status, status, static_cast<size_t>(statusLength));
    rec->view.status_length = statusLength;
  }
  state_ = State::kReplying;
}

int PhasedPersonality::BulkRead(Device& d, uint8_t* data, int size) {
  if (queue_.empty()) return Violation(d, "read with nothing pending");
  Transfer& t = queue_.front();
  if (t.error != 0) return Fail(d, t.error);
  if (t.emptyReads > 0) {
    --t.emptyReads;
    return 0;
  }
  // The read gets the least of what remains, the host's size and the chunk limit: 100 bytes read
  // 64 at a time without a limit arrive as 64 and 36.
  uint32_t n = t.total - t.offset;
  if (static_cast<uint32_t>(size) < n) n = static_cast<uint32_t>(size);
  const long chunk = outcome_.chunk > 0 ? outcome_.chunk : d.Value("chunk");
  if (chunk > 0 && static_cast<uint32_t>(chunk) < n) n = static_cast<uint32_t>(chunk);
  t.CopyOut(data, n);
  t.offset += n;
  Record* rec = Current(d);
  if (t.phase == Phase::kData && rec) rec->view.data_in_length += static_cast<int>(n);
  if (t.offset == t.total) {
    // Saved before the pop, which destroys the transfer `t` refers to.
    const Phase done = t.phase;
    queue_.pop_front();
    if (done == Phase::kStatus) {
      state_ = State::kIdle;
      haveExchange_ = false;
    }
  }
  return static_cast<int>(n);
}

int PhasedPersonality::Fail(Device& d, int error) {
  // Must precede Abort, which clears `haveExchange_` and would make Current return null.
  if (Record* rec = Current(d)) rec->view.result = error;
  Abort();
  return error;
}

// A protocol fault is answered at once with an error; the exchange in progress is dropped.
int PhasedPersonality::Violation(Device& d, const std::string& what) {
  d.AddViolation(what);
  return Fail(d, -EPIPE);
}

}  // namespace usbsim
