// The "scsi10" personality: 10-byte command blocks on bulk-out, an exact data phase, one status
// byte on bulk-in, REQUEST SENSE after a check condition, answered from the device's stores.
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "SimDevice.h"
#include "SimDeviceData.h"
#include "SimFeeder.h"
#include "SimPaper.h"
#include "SimPhases.h"

namespace usbsim {

namespace {

// Decodes 10-byte command blocks and answers them from the device's stores, its feeder or
// generated data. A bulk write in the idle state is a command block: Parse works out its key,
// direction and length, and StartCommand, from the shared phase code, decides whether a data-out
// write must follow. Execute runs at once or after that write, and QueueReply lines up the data
// and status that the host then reads. The parsed block in cmd_ links the two writes, and data
// stored by Send or SetWindow shapes later reads.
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

uint32_t BE24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
// Bytes 0A 0D give 0x0A0D, the qualifier under which the NVM is stored.
int BE16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

struct CommandInfo {
  CommandKey key;
  Dir dir;
  uint32_t length;  // data-phase length the block gives
};

// Data type and qualifier stay -1 for commands that have none, and the LUN is the top three bits
// of byte 1. The block 28 00 61 00 00 01 00 10 00 00 is a READ of type 0x61 with qualifier 1 and
// length 0x001000, or 4096 bytes.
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

class Scsi10 : public PhasedPersonality {
 public:
  const char* Name() const override { return "scsi10"; }
  void InstallDefaults(Device& d) override;
  int CommandOpcode(const std::string& name) const override;
  int MaxDataType() const override { return 0xFF; }
  int BulkWrite(Device& d, const uint8_t* data, int size) override;
  // Commands travel on the bulk endpoints, so a control request gets -EPIPE, the usual result of a
  // stalled request.
  int Control(Device&, int, int, int, int, uint8_t*, int) override { return -EPIPE; }

 private:
  int BeginCommand(Device& d, const uint8_t* block);
  void QueueReply(Device& d, Reply r, uint32_t dataLength);

  Reply Execute(Device& d, const uint8_t* out, uint32_t outLength);
  Reply Inquiry(Device& d);
  Reply Read(Device& d);
  Reply ReadImage(Device& d);
  bool CalibrationData(Device& d, Reply* r);
  Reply Background(Device& d);
  Reply Send(Device& d, const uint8_t* out, uint32_t length);
  Reply SetWindow(Device& d, const uint8_t* out, uint32_t length);

  // Set by BeginCommand and read by Execute and its helpers. It has to keep its value until the
  // data-out write arrives, which is a separate call.
  CommandInfo cmd_{};
};

int Scsi10::BulkWrite(Device& d, const uint8_t* data, int size) {
  if (state_ == State::kReplying)
    return Violation(d, "command block while a data or status phase is pending");
  if (state_ == State::kIdle) {
    if (size != 10) return Violation(d, "command block of " + std::to_string(size) + " bytes");
    return BeginCommand(d, data);
  }
  // In the remaining state the write is the data of the command in cmd_. The command runs after
  // the data has been accepted, and its reply has a data length of 0 because the data phase went
  // out.
  const int r = AcceptDataOut(d, data, size);
  if (r < 0) return r;
  QueueReply(d, Execute(d, data, size), 0);
  return size;
}

int Scsi10::BeginCommand(Device& d, const uint8_t* block) {
  cmd_ = Parse(block);
  uint32_t phase = 0;
  const int r =
      StartCommand(d, block, 10, cmd_.key, cmd_.key.opcode == kRequestSense, cmd_.dir, cmd_.length, &phase);
  // When data is awaited, nothing may run yet; BulkWrite finishes the command on the next write. A
  // data-out command that gets past this line runs with a null pointer and length 0.
  if (r < 0 || state_ == State::kAwaitData) return r;
  QueueReply(d, Execute(d, nullptr, 0), cmd_.dir == Dir::kOut ? 0 : phase);
  return r;
}

void Scsi10::QueueReply(Device& d, Reply r, uint32_t dataLength) {
  // The status is read before the reply is moved away on the next line.
  const uint8_t status = StatusCode(r);
  QueuePhases(d, std::move(r), dataLength, &status, 1);
}

Reply Scsi10::Execute(Device& d, const uint8_t* out, uint32_t outLength) {
  Reply r;
  switch (cmd_.key.opcode) {
    case kStartScan:
      // The counter is cleared before the feeder is tried, so a start refused for lack of paper
      // resets it too. Without a loaded feeder the start succeeds.
      d.backgroundReads = 0;
      if (d.feeder.loaded && !FeederStartScan(d)) return CheckCondition(2, 0x80, 0x03);  // no paper
      return r;
    case kTestUnitReady:
    case kReserveUnit:
    case kReleaseUnit:
    case kObjectPosition:
      return r;
    case kRequestSense: {
      // Pending sense is handed out once: it is copied first and then cleared, so a second REQUEST
      // SENSE gets the no-sense record.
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
  // A logical unit exists if it has an INQUIRY record. InstallDefaults creates one for LUN 0, so
  // others are refused until a record is set for them.
  auto it = d.inquiry.find(cmd_.key.lun);
  if (it == d.inquiry.end()) return CheckCondition(5, 0x25, 0x00);  // logical unit not supported
  Reply r;
  r.data = it->second;
  return r;
}

// The order of the lookups decides which source wins. Image, lamp and calibration state come
// first, then lists, then the store with the exact qualifier, then the store entry for any
// qualifier (-1). Generated data is used when the store has neither entry, so a stored item
// replaces it; a type with no source ends in a check condition.
Reply Scsi10::Read(Device& d) {
  const int dt = cmd_.key.dataType;
  Reply r;
  if (dt == 0x00) return ReadImage(d);
  if (dt == 0xA0) {  // lamp state
    uint8_t lamp = static_cast<uint8_t>(d.Value("lamp"));
    // Each read of the lamp uses up one warm-up step. With 2 steps left, two reads return 2 and
    // the third returns the stored lamp value.
    if (d.lampWarmupLeft > 0) {
      --d.lampWarmupLeft;
      lamp = 2;
    }
    r.data.assign(1, lamp);
    return r;
  }
  if (dt == 0x6D) {  // calibration state: 0 done, else busy
    // The state is reported before the count drops, so a count of 2 gives 1, 1 and then 0.
    r.data.assign(1, d.calibrationBusyLeft > 0 ? 1 : 0);
    if (d.calibrationBusyLeft > 0) --d.calibrationBusyLeft;
    return r;
  }
  if (TakeListData(d, dt, cmd_.length, &r.data)) return r;  // "list.0xDT": taken in turn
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

// Image blocks from rules win over both other sources. Without them a background window is served
// from the generator, provided it has front data, and then comes a loaded feeder.
Reply Scsi10::ReadImage(Device& d) {
  if (d.image.empty() && IsBackgroundWindow(d) && d.generators.count("background.front"))
    return Background(d);
  if (d.image.empty() && d.feeder.loaded) {
    FeederReply f = FeederRead(d, cmd_.length);
    Reply r;
    r.data = std::move(f.data);
    // The feeder's data is kept when it reports a check, so one reply can carry both data and a
    // check condition with its sense.
    if (f.check) {
      r.status = 2;
      r.sense = f.sense;
    }
    return r;
  }
  if (d.image.empty()) return CheckCondition(5, 0x20, 0x00);
  return NextImageBlock(d);
}

// Calibration data generated from the format (READ 0x60: width, bytes per sample, lines) and
// the column values with their outliers.
bool Scsi10::CalibrationData(Device& d, Reply* r) {
  auto format = d.store.find({0x60, -1});
  // A missing or short format returns false, and Read then ends in a check condition. The bytes 13
  // 60 02 08 mean a width of 4960, 2 bytes per sample and 8 lines; a sample size other than 2
  // counts as 1.
  if (format == d.store.end() || format->second.size() < 4) return false;
  const Bytes& f = format->second;
  const CalibrationGeometry g{static_cast<uint32_t>(BE16(f.data())), f[2] == 2 ? 2u : 1u, f[3]};
  return CalibrationSamples(d, g, cmd_.key.dataType == 0x62, &r->data);
}

// A background raster READ in the layout of "background.layout".
Reply Scsi10::Background(Device& d) {
  Reply r;
  r.data = BackgroundRead(d, cmd_.length);
  return r;
}

Reply Scsi10::Send(Device& d, const uint8_t* out, uint32_t length) {
  const int dt = cmd_.key.dataType, q = cmd_.key.qualifier;
  // These qualifiers all write the same 128-byte NVM, which a READ of type 0x69 with qualifier
  // 0x0A0D returns.
  if (dt == 0x85 && (q == 0 || q == 2 || (q >= 17 && q <= 20))) {
    if (d.Value("nvm.ignore_writes") > 0) {  // a scanner whose NVM keeps its old contents
      // Counts down per discarded write: with a value of 2, two writes are acknowledged without
      // effect and the third is stored.
      d.values["nvm.ignore_writes"] = d.Value("nvm.ignore_writes") - 1;
      return Reply();
    }
    Bytes& nvm = d.store[{0x69, 0x0A0D}];
    // A record set shorter than 128 bytes is padded so that the copy fits. A short write changes
    // just the leading bytes, and data past 128 is ignored.
    if (nvm.size() < 128) nvm.resize(128, 0);
    memcpy(nvm.data(), out, length < 128 ? length : 128);
  } else if (dt == 0x85 && q == 0xF0) {
    d.store[{0x69, 0xF0}].assign(out, out + length);
  } else if (dt == 0xA0 && length >= 1) {
    d.values["lamp"] = out[0];
    // Warm-up starts when the lamp byte is 1; another value cancels a warm-up in progress.
    d.lampWarmupLeft = out[0] == 1 ? static_cast<int>(d.Value("lamp.warmup_reads")) : 0;
  } else if (dt == 0x60) {
    d.calibrationBusyLeft = static_cast<int>(d.Value("calibration.busy_polls"));
  } else if (dt == 0x8B) {
    d.generators["jpeg.tables"].assign(out, out + length);  // the driver's quantisation tables
  }
  // Types and qualifiers without a branch above are accepted and have no effect.
  return Reply();
}

// The length is tested before the header is read, since the pointer is null when no data came.
// Just the header is checked here, which is why IsBackgroundWindow tests the size again.
Reply Scsi10::SetWindow(Device& d, const uint8_t* out, uint32_t length) {
  // The 8-byte header gives the descriptor length 71 in bytes 6 and 7.
  if (length < 8 || out[6] != 0x00 || out[7] != 0x47) return CheckCondition(5, 0x26, 0x00);
  Bytes window(out, out + length);
  // A window asking for a source this scanner does not have (a flatbed, a feeder, a duplex feeder)
  // is an illegal request; the scanner keeps the window it had.
  if (d.feeder.loaded && !ServesSource(d, WindowFormOf(d, window))) return CheckCondition(5, 0x26, 0x00);
  // The new window replaces the old one after the checks have passed.
  d.window.swap(window);
  return Reply();
}

// A new device's INQUIRY record (a scanner of 165 bytes) and its 128-byte NVM.
void Scsi10::InstallDefaults(Device& d) {
  Bytes inquiry(165, 0);
  inquiry[0] = 0x06;
  // Additional length: the 165 bytes less the first 5.
  inquiry[4] = 160;
  const char* text = "USBSIM  VIRTUAL SCANNER 1.00";
  // The text fills bytes 8 to 35 as fixed columns: 8 characters of vendor, 16 of product and 4 of
  // revision. Its blanks are padding that keeps the columns in place, and no terminator is copied.
  memcpy(inquiry.data() + 8, text, strlen(text));
  d.inquiry[0] = inquiry;
  d.store[{0x69, 0x0A0D}] = Bytes(128, 0);
}

int Scsi10::CommandOpcode(const std::string& name) const {
  static const struct {
    const char* name;
    int opcode;
  } kCommands[] = {
      {"TEST_UNIT_READY", kTestUnitReady},
      {"REQUEST_SENSE", kRequestSense},
      {"MEDIA_CHECK", kMediaCheck},
      {"INQUIRY", kInquiry},
      {"RESERVE_UNIT", kReserveUnit},
      {"RELEASE_UNIT", kReleaseUnit},
      {"START_SCAN", kStartScan},
      {"SET_WINDOW", kSetWindow},
      {"READ", kRead},
      {"SEND", kSend},
      {"OBJECT_POSITION", kObjectPosition},
  };
  for (const auto& c : kCommands)
    if (name == c.name) return c.opcode;
  // The miss value has to be negative because 0 is the opcode of TEST_UNIT_READY. ParseTarget then
  // tries the word as a hexadecimal opcode.
  return -1;
}

}  // namespace

// An unknown name gives a null pointer, which the caller has to test before using the result.
std::unique_ptr<Personality> MakePersonality(const std::string& name) {
  if (name == "scsi10") return std::unique_ptr<Personality>(new Scsi10());
  if (name == "cdb12") return MakeCdb12Personality();
  return nullptr;
}

}  // namespace usbsim
