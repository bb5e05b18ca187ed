// The "scsi10" personality: 10-byte command blocks on bulk-out, an exact data phase, one status
// byte on bulk-in, REQUEST SENSE after a check condition, answered from the device's stores.
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "SimDevice.h"
#include "SimFeeder.h"
#include "SimPaper.h"

namespace usbsim {

namespace {

enum : uint8_t {
  kTestUnitReady = 0x00,
  kRequestSense = 0x03,
  kMediaCheck = 0x08,
  kInquiry = 0x12,
  kReserveUnit = 0x16,
  kReleaseUnit = 0x17,
  kStartScan = 0x1B,
  kSetWindow = 0x24,
  kRead = 0x28,
  kSend = 0x2A,
  kObjectPosition = 0x31,
};

enum class Dir { kNone, kIn, kOut };

uint32_t BE24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
int BE16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

struct CommandInfo {
  CommandKey key;
  Dir dir;
  uint32_t length;  // data-phase length the block gives
};

CommandInfo Parse(const uint8_t* c) {
  CommandInfo info{{c[0], -1, -1, c[1] >> 5}, Dir::kNone, 0};
  switch (c[0]) {
    case kRequestSense:
    case kMediaCheck:
    case kInquiry:
      info.dir = Dir::kIn;
      info.length = c[4];
      break;
    case kRead:
    case kSend:
      info.dir = c[0] == kRead ? Dir::kIn : Dir::kOut;
      info.key.dataType = c[2];
      info.key.qualifier = BE16(c + 4);
      info.length = BE24(c + 6);
      break;
    case kSetWindow:
      info.dir = Dir::kOut;
      info.length = BE24(c + 6);
      break;
    default:
      break;  // no data phase
  }
  return info;
}

// A SET WINDOW asking for a background scan: option byte 63 of the descriptor has bit 6.
bool IsBackgroundWindow(const Device& d) { return d.window.size() >= 8 + 71 && (d.window[8 + 63] & 0x40); }

Sense NoSense() {
  Sense s;
  s.set = true;
  s.bytes[0] = 0x70;
  s.bytes[7] = kSenseLength - 8;
  return s;
}

// What the device answers to one command before rules apply.
struct Reply {
  Bytes data;
  bool pattern = false;  // data is `patternLength` bytes of `fill`, generated while read
  uint32_t patternLength = 0;
  int fill = 0;
  uint8_t status = 0;
  Sense sense;
};

Reply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  Reply r;
  r.status = 2;
  r.sense = NoSense();
  r.sense.bytes[2] = key;
  r.sense.bytes[12] = asc;
  r.sense.bytes[13] = ascq;
  return r;
}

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

  void CopyOut(uint8_t* out, uint32_t n) const {
    if (!pattern) {
      memcpy(out, bytes.data() + offset, n);
      return;
    }
    uint32_t i = offset, end = offset + n;
    uint32_t valid = patternLength < end ? patternLength : end;
    if (i < valid && fill != kFillRamp) {
      memset(out, fill, valid - i);
      out += valid - i;
      i = valid;
    }
    for (; i < valid; ++i) *out++ = static_cast<uint8_t>(i);
    if (i < end) memset(out, 0, end - i);
  }
};

class Scsi10 : public Personality {
 public:
  const char* Name() const override { return "scsi10"; }
  int BulkWrite(Device& d, const uint8_t* data, int size) override;
  int BulkRead(Device& d, uint8_t* data, int size) override;
  int Control(Device&, int, int, int, int, uint8_t*, int) override { return -EPIPE; }
  void Abort() override {
    queue_.clear();
    state_ = State::kIdle;
    haveExchange_ = false;
  }

 private:
  enum class State { kIdle, kAwaitData, kReplying };

  int BeginCommand(Device& d, const uint8_t* block);
  void QueueReply(Device& d, const Reply& r, uint32_t dataLength);
  int Fail(Device& d, int error);
  int Violation(Device& d, const std::string& what);
  Record* Current(Device& d) { return haveExchange_ && d.HasRecord(exchange_) ? &d.At(exchange_) : nullptr; }

  Reply Execute(Device& d, const uint8_t* out, uint32_t outLength);
  Reply Inquiry(Device& d);
  Reply Read(Device& d);
  Reply ReadImage(Device& d);
  bool CalibrationData(Device& d, Reply* r);
  Reply Background(Device& d);
  Reply Send(Device& d, const uint8_t* out, uint32_t length);
  Reply SetWindow(Device& d, const uint8_t* out, uint32_t length);

  State state_ = State::kIdle;
  std::deque<Transfer> queue_;
  CommandInfo cmd_{};
  Outcome outcome_;
  uint32_t expectOut_ = 0;
  size_t exchange_ = 0;
  bool haveExchange_ = false;
  Sense pending_;
};

int Scsi10::BulkWrite(Device& d, const uint8_t* data, int size) {
  if (state_ == State::kReplying)
    return Violation(d, "command block while a data or status phase is pending");
  if (state_ == State::kIdle) {
    if (size != 10) return Violation(d, "command block of " + std::to_string(size) + " bytes");
    return BeginCommand(d, data);
  }
  if (static_cast<uint32_t>(size) != expectOut_)
    return Violation(
        d, "data phase of " + std::to_string(size) + " bytes, the block gives " + std::to_string(expectOut_));
  if (outcome_.failPhase == static_cast<int>(Phase::kData)) return Fail(d, outcome_.error);
  if (Record* rec = Current(d)) rec->dataOut.assign(data, data + size);
  QueueReply(d, Execute(d, data, size), 0);
  return size;
}

int Scsi10::BeginCommand(Device& d, const uint8_t* block) {
  cmd_ = Parse(block);
  exchange_ = d.BeginExchange(block, 10);
  haveExchange_ = true;
  outcome_ = d.MatchCommand(cmd_.key);
  // Any command but REQUEST SENSE discards the sense of an earlier check condition.
  if (cmd_.key.opcode != kRequestSense) pending_.set = false;
  if (outcome_.detach) {  // the device vanishes: gone from the bus, every later call fails
    d.attached = false;
    d.dead = true;
    return Fail(d, -ENODEV);
  }
  if (outcome_.failPhase == static_cast<int>(Phase::kCommand)) return Fail(d, outcome_.error);
  uint32_t phase = cmd_.dir == Dir::kNone ? 0 : cmd_.length;
  if (outcome_.dataLength >= 0) phase = static_cast<uint32_t>(outcome_.dataLength);
  if (cmd_.dir == Dir::kOut && phase > 0) {
    state_ = State::kAwaitData;
    expectOut_ = phase;
    return 10;
  }
  QueueReply(d, Execute(d, nullptr, 0), cmd_.dir == Dir::kOut ? 0 : phase);
  return 10;
}

void Scsi10::QueueReply(Device& d, const Reply& r, uint32_t dataLength) {
  if (dataLength > 0) {
    Transfer t;
    t.total = dataLength;
    if (r.pattern) {
      t.pattern = true;
      t.patternLength = r.patternLength;
      t.fill = r.fill;
    } else {
      t.bytes = r.data;
      t.bytes.resize(dataLength, 0);  // always the full length asked, padded with zeros
    }
    if (outcome_.failPhase == static_cast<int>(Phase::kData)) t.error = outcome_.error;
    t.emptyReads = outcome_.emptyReads;
    queue_.push_back(std::move(t));
  }
  uint8_t status = outcome_.status >= 0 ? static_cast<uint8_t>(outcome_.status) : r.status;
  if (status == 2) pending_ = outcome_.sense.set ? outcome_.sense : (r.sense.set ? r.sense : NoSense());
  Transfer s;
  s.phase = Phase::kStatus;
  s.bytes.assign(1, status);
  s.total = 1;
  if (outcome_.failPhase == static_cast<int>(Phase::kStatus)) s.error = outcome_.error;
  queue_.push_back(std::move(s));
  if (Record* rec = Current(d)) {
    rec->view.status[0] = status;
    rec->view.status_length = 1;
  }
  state_ = State::kReplying;
}

int Scsi10::BulkRead(Device& d, uint8_t* data, int size) {
  if (queue_.empty()) {
    int e = Violation(d, "read with nothing pending");
    return e;
  }
  Transfer& t = queue_.front();
  if (t.error != 0) return Fail(d, t.error);
  if (t.emptyReads > 0) {
    --t.emptyReads;
    return 0;
  }
  uint32_t n = t.total - t.offset;
  if (static_cast<uint32_t>(size) < n) n = static_cast<uint32_t>(size);
  long chunk = outcome_.chunk > 0 ? outcome_.chunk : d.Value("chunk");
  if (chunk > 0 && static_cast<uint32_t>(chunk) < n) n = static_cast<uint32_t>(chunk);
  t.CopyOut(data, n);
  t.offset += n;
  Record* rec = Current(d);
  if (t.phase == Phase::kData && rec) rec->view.data_in_length += static_cast<int>(n);
  if (t.offset == t.total) {
    Phase done = t.phase;
    queue_.pop_front();
    if (done == Phase::kStatus) {
      state_ = State::kIdle;
      haveExchange_ = false;
    }
  }
  return static_cast<int>(n);
}

int Scsi10::Fail(Device& d, int error) {
  if (Record* rec = Current(d)) rec->view.result = error;
  Abort();
  return error;
}

// A protocol fault is answered at once with an error; the exchange in progress is dropped.
int Scsi10::Violation(Device& d, const std::string& what) {
  d.AddViolation(what);
  return Fail(d, -EPIPE);
}

Reply Scsi10::Execute(Device& d, const uint8_t* out, uint32_t outLength) {
  Reply r;
  switch (cmd_.key.opcode) {
    case kStartScan:
      d.backgroundReads = 0;
      if (d.feeder.loaded && !FeederStartScan(d)) return CheckCondition(2, 0x80, 0x03);  // no paper
      return r;
    case kTestUnitReady:
    case kReserveUnit:
    case kReleaseUnit:
    case kObjectPosition:
      return r;
    case kRequestSense: {
      Sense s = pending_.set ? pending_ : NoSense();
      pending_.set = false;
      r.data.assign(s.bytes, s.bytes + kSenseLength);
      return r;
    }
    case kMediaCheck:
      r.data.assign(1, d.feeder.loaded ? FeederPaper(d) : static_cast<uint8_t>(d.Value("paper") & 1));
      return r;
    case kInquiry:
      return Inquiry(d);
    case kRead:
      return Read(d);
    case kSend:
      return Send(d, out, outLength);
    case kSetWindow:
      return SetWindow(d, out, outLength);
    default:
      return CheckCondition(5, 0x20, 0x00);  // invalid command operation code
  }
}

Reply Scsi10::Inquiry(Device& d) {
  auto it = d.inquiry.find(cmd_.key.lun);
  if (it == d.inquiry.end()) return CheckCondition(5, 0x25, 0x00);  // logical unit not supported
  Reply r;
  r.data = it->second;
  return r;
}

Reply Scsi10::Read(Device& d) {
  const int dt = cmd_.key.dataType;
  Reply r;
  if (dt == 0x00) return ReadImage(d);
  if (dt == 0xA0) {  // lamp state
    uint8_t lamp = static_cast<uint8_t>(d.Value("lamp"));
    if (d.lampWarmupLeft > 0) {
      --d.lampWarmupLeft;
      lamp = 2;
    }
    r.data.assign(1, lamp);
    return r;
  }
  if (dt == 0x6D) {  // calibration state: 0 done, else busy
    r.data.assign(1, d.calibrationBusyLeft > 0 ? 1 : 0);
    if (d.calibrationBusyLeft > 0) --d.calibrationBusyLeft;
    return r;
  }
  auto list = d.lists.find(dt);
  if (list != d.lists.end() && !list->second.empty()) {  // "list.0xDT": taken in turn
    Bytes& l = list->second;
    const size_t n = l.size() < cmd_.length ? l.size() : cmd_.length;
    r.data.assign(l.begin(), l.begin() + static_cast<long>(n));
    l.erase(l.begin(), l.begin() + static_cast<long>(n));
    return r;
  }
  auto it = d.store.find({dt, cmd_.key.qualifier});
  if (it == d.store.end()) it = d.store.find({dt, -1});
  if (it == d.store.end() && dt == 0x8B) {  // the quantisation tables of the scanner's JPEG pages
    r.data = ScannerJpegTables(d);
    return r;
  }
  if (it == d.store.end() && dt == 0xAD && cmd_.key.qualifier == 4 && d.feeder.loaded) {
    r.data = FeederSkewAngle(d);
    return r;
  }
  if (it == d.store.end() && (dt == 0x61 || dt == 0x62) && CalibrationData(d, &r)) return r;
  if (it == d.store.end() && dt == 0x9B && d.generators.count("background.front")) return Background(d);
  if (it == d.store.end()) return CheckCondition(5, 0x20, 0x00);
  r.data = it->second;
  return r;
}

Reply Scsi10::ReadImage(Device& d) {
  if (d.image.empty() && IsBackgroundWindow(d) && d.generators.count("background.front"))
    return Background(d);
  if (d.image.empty() && d.feeder.loaded) {
    FeederReply f = FeederRead(d, cmd_.length);
    Reply r;
    r.data = std::move(f.data);
    if (f.check) {
      r.status = 2;
      r.sense = f.sense;
    }
    return r;
  }
  if (d.image.empty()) return CheckCondition(5, 0x20, 0x00);
  ImageBlock& b = d.image.front();
  Reply r;
  r.pattern = true;
  r.patternLength = b.length;
  r.fill = b.fill;
  if (b.sense.set) {
    r.status = 2;
    r.sense = b.sense;
  }
  if (--b.repeat == 0) d.image.pop_front();
  return r;
}

// Calibration data generated from the format (READ 0x60) and the per-position column values:
// rows of n samples (0x62: lines / 3 rows of 3 x width, 0x61: lines rows of width), each sample
// the column's value unless an outlier record (row, position, value; 16-bit little-endian each)
// replaces it; 1-byte samples carry the high byte, 2-byte samples are little-endian.
bool Scsi10::CalibrationData(Device& d, Reply* r) {
  auto format = d.store.find({0x60, -1});
  auto columns = d.generators.find("calibration.columns");
  if (format == d.store.end() || format->second.size() < 4 || columns == d.generators.end()) return false;
  const Bytes& f = format->second;
  const uint32_t width = BE16(f.data()), bps = f[2] == 2 ? 2 : 1, lines = f[3];
  const bool color = cmd_.key.dataType == 0x62;
  const uint32_t n = color ? 3 * width : width, rows = color ? lines / 3 : lines;
  auto LE = [](const Bytes& b, size_t i) { return i + 1 < b.size() ? uint32_t(b[i] | (b[i + 1] << 8)) : 0u; };
  std::vector<uint32_t> samples(size_t(n) * rows);
  for (uint32_t row = 0; row < rows; ++row)
    for (uint32_t k = 0; k < n; ++k) samples[size_t(row) * n + k] = LE(columns->second, 2 * k);
  auto outliers = d.generators.find("calibration.outliers");
  if (outliers != d.generators.end())
    for (size_t i = 0; i + 6 <= outliers->second.size(); i += 6) {
      uint32_t row = LE(outliers->second, i), k = LE(outliers->second, i + 2);
      if (row < rows && k < n) samples[size_t(row) * n + k] = LE(outliers->second, i + 4);
    }
  r->data.clear();
  for (uint32_t v : samples) {
    if (bps == 2) r->data.push_back(static_cast<uint8_t>(v));
    r->data.push_back(static_cast<uint8_t>(v >> 8));
  }
  return true;
}

// A background raster READ: "background.layout" 0 answers the front side, 1 the front and the
// rear side in turn, 2 both sides interleaved in units of "background.unit" bytes. Each side's
// item is repeated to the length asked.
Reply Scsi10::Background(Device& d) {
  const Bytes& front = d.generators["background.front"];
  auto rearIt = d.generators.find("background.rear");
  const Bytes& rear = rearIt != d.generators.end() ? rearIt->second : front;
  const long layout = d.Value("background.layout");
  const uint32_t length = cmd_.length;
  Reply r;
  r.data.resize(length);
  auto at = [](const Bytes& b, uint32_t i) { return b.empty() ? uint8_t(0) : b[i % b.size()]; };
  if (layout == 2) {
    const uint32_t unit =
        d.Value("background.unit") > 0 ? static_cast<uint32_t>(d.Value("background.unit")) : 1;
    uint32_t f = 0, b = 0;
    for (uint32_t i = 0; i < length; ++i) r.data[i] = ((i / unit) % 2 == 0) ? at(front, f++) : at(rear, b++);
  } else {
    const Bytes& side = (layout == 1 && d.backgroundReads % 2 == 1) ? rear : front;
    for (uint32_t i = 0; i < length; ++i) r.data[i] = at(side, i);
  }
  ++d.backgroundReads;
  return r;
}

Reply Scsi10::Send(Device& d, const uint8_t* out, uint32_t length) {
  const int dt = cmd_.key.dataType, q = cmd_.key.qualifier;
  if (dt == 0x85 && (q == 0 || q == 2 || (q >= 17 && q <= 20))) {
    if (d.Value("nvm.ignore_writes") > 0) {  // a scanner whose NVM keeps its old contents
      d.values["nvm.ignore_writes"] = d.Value("nvm.ignore_writes") - 1;
      return Reply();
    }
    Bytes& nvm = d.store[{0x69, 0x0A0D}];
    if (nvm.size() < 128) nvm.resize(128, 0);
    memcpy(nvm.data(), out, length < 128 ? length : 128);
  } else if (dt == 0x85 && q == 0xF0) {
    d.store[{0x69, 0xF0}].assign(out, out + length);
  } else if (dt == 0xA0 && length >= 1) {
    d.values["lamp"] = out[0];
    d.lampWarmupLeft = out[0] == 1 ? static_cast<int>(d.Value("lamp.warmup_reads")) : 0;
  } else if (dt == 0x60) {
    d.calibrationBusyLeft = static_cast<int>(d.Value("calibration.busy_polls"));
  } else if (dt == 0x8B) {
    d.generators["jpeg.tables"].assign(out, out + length);  // the driver's quantisation tables
  }
  return Reply();
}

Reply Scsi10::SetWindow(Device& d, const uint8_t* out, uint32_t length) {
  // The 8-byte header gives the descriptor length 71 in bytes 6 and 7.
  if (length < 8 || out[6] != 0x00 || out[7] != 0x47) return CheckCondition(5, 0x26, 0x00);
  Bytes window(out, out + length);
  // A window asking for a source this scanner does not have (a flatbed, a feeder, a duplex feeder)
  // is an illegal request; the scanner keeps the window it had.
  if (d.feeder.loaded && !ServesSource(d, DecodeWindowForm(window))) return CheckCondition(5, 0x26, 0x00);
  d.window.swap(window);
  return Reply();
}

}  // namespace

std::unique_ptr<Personality> MakePersonality(const std::string& name) {
  if (name == "scsi10") return std::unique_ptr<Personality>(new Scsi10());
  return nullptr;
}

}  // namespace usbsim
