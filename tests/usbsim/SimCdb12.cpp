// The "cdb12" personality: the job driver's protocol. A 12-byte command block by vendor control
// transfer (type 0x40, request 4, value 0, index 0), one bulk data phase of exactly the block's
// length, and a 3-byte status on bulk-in: the controller id of command bytes 1-2, then the code
// (0 good, 2 check condition). The data of INQUIRY, REQUEST SENSE, MEDIA CHECK and of READ types
// other than 0x00, 0x9A, 0x9B and 0x42 begin with the id. The NVM block (item "read.0x69", in the
// device's big-endian form) is read whole by READ 0x69, replaced by SEND 0x85 and read and written
// one field at a time by the tag types 0x100 to 0x10B.
// READ 0xA0 answers the lamp state ("lamp", "lamp.warmup_reads") unless a "read.0xA0" item stands;
// SEND 0xA0 of 00 00 01 05 01 switches the lamp on. The records of the device services and the
// host-image processor: SimCdb12Services.cpp.
// READ 0x60 answers "calibration.format", the 36-byte calibration information (W at bytes 4-5,
// bytes per sample 6, L 7); READ 0x61 (gray) and 0x62 (colour) a 5-byte head with the id, then the
// samples generated from "calibration.columns" and "calibration.outliers". READ 0x9B answers the
// background items (no id). SEND 0x81 (gamma), 0x82 (calibration gains) and 0x83 (colour matrix)
// have their lengths checked: a block of another length is an illegal request.
// SET WINDOW must carry the command's id, version 2 and the length 96 (in its bytes 3-4 and as the
// data length); it is kept as "window", and "window.decoded" reads it in this protocol's form.
// READ 0xB2 answers its "read.0xB2" item (duplex mode in byte 4, the de-interleave unit in 5-6).
// SEND 0x98 (a block of the device's image processing) must carry 100 and 68 in bytes 2 and 3.
// A refused block is a check condition (invalid field).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "SimCdb12Services.h"
#include "SimDevice.h"
#include "SimDeviceData.h"
#include "SimFeeder.h"
#include "SimPaper.h"
#include "SimPhases.h"

namespace usbsim {

namespace {

enum : uint8_t {
  kInquiry = 0xE2,
  kRequestSense = 0xE3,
  kSetWindow = 0xE4,
  kReserveUnit = 0xE6,
  kReleaseUnit = 0xE7,
  kMediaCheck = 0xE8,
  kRead = 0xA8,
  kSend = 0xAA,
  kReset = 0xFF,
};

enum : int {
  kBlockLength = 12,
  kStatusLength = 3,
  kSense12Length = 44,
  kRequestType = 0x40,  // vendor, host to device, device recipient
  kRequest = 4,
};

uint32_t BE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void PutBE(uint8_t* p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The NVM block: version 1 is 132 bytes, version 2 262; each field of a tag lies one byte further on
// in version 2. The whole-block SEND carries a rebuilt head and a qualifier before the body.
enum : int { kLampDataType = 0xA0, kLampStateLength = 5, kDuplexModeDataType = 0xB2, kDuplexModeLength = 7 };
enum : int { kJpegTablesDataType = 0x8B, kJpegTablesLength = 132 };
enum : int {
  kCalibrationInformation = 0x60,
  kCalibrationGray = 0x61,
  kCalibrationColor = 0x62,
  kCalibrationHeadLength = 5,
  kGammaDataType = 0x81,
  kGammaHeadLength = 8,
  kGainsDataType = 0x82,
  kGainsHeadLength = 7,
  kColorMatrixDataType = 0x83,
  kColorMatrixLength = 18,
  kBackgroundDataType = 0x9B,
};
enum : int { kNvmDataType = 0x69, kNvmWriteDataType = 0x85, kNvmTagFirst = 0x100, kNvmTagLast = 0x10B };
enum : uint32_t {
  kNvmV1Size = 132,
  kNvmV2Size = 262,
  kNvmWriteV1Size = 134,
  kNvmWriteV2Size = 264,
  kTagHeadSize = 4,
};

// The field of each tag type (0x100 + tag - 1): its offset in a version-1 block and its length;
// the last two exist in version 2 only (offset given for version 2).
struct NvmTagField {
  uint32_t at;
  uint32_t length;
  bool v2Only;
};
const NvmTagField kNvmTagFields[] = {
    {106, 16, false}, {90, 16, false}, {38, 6, false},  {4, 4, false},   {77, 4, false}, {74, 2, false},
    {126, 2, false},  {123, 1, false}, {124, 1, false}, {128, 4, false}, {133, 4, true}, {137, 4, true},
};

// Where a tag's field lies in a block of `version`, or -1 when that version has none.
long NvmTagOffset(int dataType, int version) {
  const NvmTagField& f = kNvmTagFields[dataType - kNvmTagFirst];
  if (f.v2Only) return version == 2 ? static_cast<long>(f.at) : -1;
  return static_cast<long>(f.at) + (version == 2 ? 1 : 0);
}

struct CommandInfo {
  CommandKey key;
  Dir dir;
  uint32_t length;  // data-phase length the block gives
  uint16_t id;      // command bytes 1-2
};

CommandInfo Parse(const uint8_t* c) {
  CommandInfo info{{c[0], -1, -1, -1}, Dir::kNone, 0, static_cast<uint16_t>(BE(c + 1, 2))};
  switch (c[0]) {
    case kInquiry:
      info.dir = Dir::kIn;
      info.length = c[10] ? c[10] : 256;
      info.key.lun = c[4];
      break;
    case kRequestSense:
      info.dir = Dir::kIn;
      info.length = kSense12Length;
      break;
    case kMediaCheck:
      info.dir = c[9] == 2 ? Dir::kOut : Dir::kIn;
      info.length = c[10];
      break;
    case kSetWindow:
      info.dir = Dir::kOut;
      info.length = BE(c + 8, 3);
      break;
    case kRead:
    case kSend:
      info.dir = c[0] == kRead ? Dir::kIn : Dir::kOut;
      info.key.dataType = static_cast<int>(BE(c + 3, 2));
      info.length = BE(c + 7, 4);
      break;
    case kReserveUnit:
    case kReleaseUnit:
      info.key.lun = c[11];
      break;
    default:
      break;  // RESET and unknown operations: no data phase
  }
  return info;
}

// The 44 bytes of REQUEST SENSE from the simulator's common sense fields: response code, key,
// ASC/ASCQ, the end-of-page size (the information field), width, height and size of the page,
// and this protocol's restart interval, bytes per line and scan mode.
Bytes Sense12(const Sense& s) {
  Bytes b(kSense12Length, 0);
  b[4] = s.bytes[0];
  b[5] = s.bytes[2];
  b[7] = s.bytes[12];
  b[8] = s.bytes[13];
  PutBE(b.data() + 9, BE(s.bytes + 3, 4), 4);
  PutBE(b.data() + 19, BE(s.bytes + 22, 3), 4);
  PutBE(b.data() + 23, BE(s.bytes + 25, 3), 4);
  PutBE(b.data() + 27, BE(s.bytes + 28, 4), 4);
  PutBE(b.data() + 31, s.jpegDri, 2);
  PutBE(b.data() + 33, s.bytesPerLine, 4);
  PutBE(b.data() + 37, s.scanMode, 4);
  return b;
}

class Cdb12 : public PhasedPersonality {
 public:
  const char* Name() const override { return "cdb12"; }
  void InstallDefaults(Device& d) override;
  int CommandOpcode(const std::string& name) const override;
  int MaxDataType() const override { return 0xFFFF; }
  int BulkWrite(Device& d, const uint8_t* data, int size) override;
  int Control(Device& d, int requestType, int request, int value, int index, uint8_t* data,
              int size) override;

 private:
  int BeginCommand(Device& d, const uint8_t* block);
  void QueueReply(Device& d, Reply r, uint32_t dataLength);
  bool DataCarriesId() const;

  Reply Execute(Device& d, const uint8_t* out, uint32_t outLength);
  Reply Read(Device& d);
  Reply LampState(Device& d);
  Reply DuplexMode(Device& d);
  Reply JpegTables(Device& d);
  bool CalibrationData(Device& d, Reply* r);
  Reply CheckImagePathSend(Device& d, uint32_t length);
  Reply Send(Device& d, const uint8_t* out, uint32_t outLength);
  bool WindowAccepted(const uint8_t* out, uint32_t length) const;
  std::string DescribeWindow(const Bytes& window) const override;

  CommandInfo cmd_{};
};

enum : uint32_t { kWindowLength = 96, kWindowVersion = 2, kHWBlockLength = 68, kHWBlockVersion = 100 };
enum : int { kHWImageProcType = 0x98 };

bool Cdb12::WindowAccepted(const uint8_t* out, uint32_t length) const {
  return length == kWindowLength && BE(out, 2) == cmd_.id && out[2] == kWindowVersion &&
         BE(out + 3, 2) == kWindowLength;
}

// The window in this protocol's form: resolutions, the area in 1/300 inch, the pixels, bytes per
// line and lines, the image-mode mask and the scan method.
std::string Cdb12::DescribeWindow(const Bytes& w) const {
  if (w.size() < kWindowLength) return std::string();
  char text[200];
  snprintf(text, sizeof text,
           "xres=%u yres=%u left=%u top=%u width=%u length=%u pixels=%u bytesperline=%u lines=%u "
           "mode=0x%X method=%u",
           BE(&w[23], 2), BE(&w[25], 2), BE(&w[7], 4), BE(&w[11], 4), BE(&w[15], 4), BE(&w[19], 4),
           BE(&w[27], 4), BE(&w[35], 4), BE(&w[31], 4), BE(&w[39], 4), BE(&w[43], 2));
  return text;
}

// A version-2 INQUIRY record of 160 bytes: its length in bytes 3-4 and the offsets of the vendor,
// model, third and serial-number texts in bytes 8-15 (the serial number empty).
void Cdb12::InstallDefaults(Device& d) {
  Bytes b(160, 0);
  b[2] = 2;
  PutBE(b.data() + 3, static_cast<uint32_t>(b.size()), 2);
  const struct {
    int field;
    int at;
    const char* text;
  } texts[] = {{8, 128, "USBSIM"}, {10, 136, "VIRTUAL SCANNER"}, {12, 152, "1.00"}, {14, 157, ""}};
  for (const auto& t : texts) {
    PutBE(b.data() + t.field, static_cast<uint32_t>(t.at), 2);
    memcpy(b.data() + t.at, t.text, strlen(t.text));
  }
  d.inquiry[0] = b;
}

int Cdb12::CommandOpcode(const std::string& name) const {
  static const struct {
    const char* name;
    int opcode;
  } kCommands[] = {
      {"REQUEST_SENSE", kRequestSense},
      {"MEDIA_CHECK", kMediaCheck},
      {"INQUIRY", kInquiry},
      {"RESERVE_UNIT", kReserveUnit},
      {"RELEASE_UNIT", kReleaseUnit},
      {"SET_WINDOW", kSetWindow},
      {"READ", kRead},
      {"SEND", kSend},
      {"RESET", kReset},
  };
  for (const auto& c : kCommands)
    if (name == c.name) return c.opcode;
  return -1;
}

int Cdb12::Control(Device& d, int requestType, int request, int value, int index, uint8_t* data, int size) {
  if (requestType != kRequestType || request != kRequest || value != 0 || index != 0 ||
      size != kBlockLength || !data)
    return Violation(d, "control transfer " + std::to_string(requestType) + "/" + std::to_string(request) +
                            "/" + std::to_string(value) + "/" + std::to_string(index) + " of " +
                            std::to_string(size) + " bytes is no command block");
  if (state_ != State::kIdle) return Violation(d, "command block while a data or status phase is pending");
  const int r = BeginCommand(d, data);
  if (Record* rec = StartedRecord(d)) {
    rec->view.request_type = requestType;
    rec->view.request = request;
    rec->view.value = value;
    rec->view.index = index;
  }
  return r;
}

int Cdb12::BulkWrite(Device& d, const uint8_t* data, int size) {
  if (state_ != State::kAwaitData) return Violation(d, "bulk-out data with no data phase pending");
  const int r = AcceptDataOut(d, data, size);
  if (r < 0) return r;
  QueueReply(d, Execute(d, data, size), 0);
  return size;
}

int Cdb12::BeginCommand(Device& d, const uint8_t* block) {
  cmd_ = Parse(block);
  uint32_t phase = 0;
  const int r = StartCommand(d, block, kBlockLength, cmd_.key, cmd_.key.opcode == kRequestSense, cmd_.dir,
                             cmd_.length, &phase);
  if (r < 0 || state_ == State::kAwaitData) return r;
  QueueReply(d, Execute(d, nullptr, 0), cmd_.dir == Dir::kOut ? 0 : phase);
  return r;
}

bool Cdb12::DataCarriesId() const {
  const int dt = cmd_.key.dataType;
  if (cmd_.key.opcode == kRead) return dt != 0x00 && dt != 0x9A && dt != 0x9B && dt != 0x42;
  return cmd_.key.opcode == kInquiry || cmd_.key.opcode == kRequestSense || cmd_.key.opcode == kMediaCheck;
}

// Data that carry the id begin with the block's id (or a rule's); the status is that id and the
// code.
void Cdb12::QueueReply(Device& d, Reply r, uint32_t dataLength) {
  if (dataLength > 0 && DataCarriesId() && !r.pattern) {
    if (r.data.size() < 2) r.data.resize(2, 0);
    PutBE(r.data.data(), static_cast<uint32_t>(outcome_.idData >= 0 ? outcome_.idData : cmd_.id), 2);
  }
  uint8_t status[kStatusLength];
  PutBE(status, static_cast<uint32_t>(outcome_.idStatus >= 0 ? outcome_.idStatus : cmd_.id), 2);
  status[2] = StatusCode(r);
  QueuePhases(d, std::move(r), dataLength, status, kStatusLength);
}

Reply Cdb12::Execute(Device& d, const uint8_t* out, uint32_t outLength) {
  Reply r;
  switch (cmd_.key.opcode) {
    case kReserveUnit:
      if (cmd_.key.lun == 3) return HostImageReserve(d);
      // RESERVE UNIT(0) takes a sheet from the feeder as START SCAN does in the 10-byte protocol.
      if (cmd_.key.lun == 0 && d.feeder.loaded && !FeederStartScan(d)) return CheckCondition(2, 0x80, 0x03);
      return r;  // recorded in the transcript
    case kReleaseUnit:
    case kReset:
      return r;  // recorded in the transcript
    case kSend:
      return Send(d, out, outLength);
    case kSetWindow:
      if (!WindowAccepted(out, outLength)) return CheckCondition(5, 0x26, 0x00);
      d.window.assign(out, out + outLength);
      return r;
    case kRequestSense:  // the sense of a check condition, or a REQUEST SENSE rule's standing sense
      r.data = Sense12(pending_.set ? pending_ : outcome_.sense.set ? outcome_.sense : NoSense());
      pending_.set = false;
      return r;
    case kMediaCheck:
      r.data.assign(5, 0);
      r.data[4] = d.feeder.loaded ? FeederPaper(d) : static_cast<uint8_t>(d.Value("paper") & 1);
      return r;
    case kInquiry: {
      auto it = d.inquiry.find(cmd_.key.lun);
      if (it == d.inquiry.end()) return CheckCondition(5, 0x25, 0x00);  // unit not supported
      r.data = it->second;
      return r;
    }
    case kRead:
      return Read(d);
    default:
      return CheckCondition(5, 0x20, 0x00);  // invalid command operation code
  }
}

// READ answers image data of type 0 from the image script, other types from "list.0xDT" in turn
// and from the "read.0xDDDD" items.
Reply Cdb12::Read(Device& d) {
  const int dt = cmd_.key.dataType;
  Reply r;
  if (HostImageRead(d, dt, cmd_.length, &r)) return r;
  if (dt == 0x00 && !d.image.empty()) return NextImageBlock(d);
  if (dt == 0x00 && d.feeder.loaded) {
    FeederReply f = FeederRead(d, cmd_.length);
    r.data = std::move(f.data);
    if (f.check) {
      r.status = 2;
      r.sense = f.sense;
    }
    return r;
  }
  if (dt == kDuplexModeDataType && d.feeder.loaded && !d.store.count({dt, -1})) return DuplexMode(d);
  if (dt == kJpegTablesDataType && d.feeder.loaded && !d.store.count({dt, -1})) return JpegTables(d);
  if (TakeListData(d, dt, cmd_.length, &r.data)) return r;
  if (dt >= kNvmTagFirst && dt <= kNvmTagLast) {  // one field after a 4-byte head; zeros where none
    const Bytes& nvm = d.store[{kNvmDataType, -1}];
    const long at = nvm.size() > 2 ? NvmTagOffset(dt, nvm[2]) : -1;
    const uint32_t length = kNvmTagFields[dt - kNvmTagFirst].length;
    r.data.assign(kTagHeadSize + length, 0);
    if (at >= 0 && static_cast<size_t>(at) + length <= nvm.size())
      memcpy(r.data.data() + kTagHeadSize, nvm.data() + at, length);
    return r;
  }
  auto it = d.store.find({dt, -1});
  if (it != d.store.end()) {
    r.data = it->second;
    return r;
  }
  if (dt == kLampDataType) return LampState(d);
  if ((dt == kCalibrationGray || dt == kCalibrationColor) && CalibrationData(d, &r)) return r;
  if (dt == kBackgroundDataType && d.generators.count("background.front")) {
    r.data = BackgroundRead(d, cmd_.length);
    return r;
  }
  return CheckCondition(5, 0x20, 0x00);
}

// READ 0xB2 of a feeder without a "read.0xB2" item: the job driver's duplex mode of the feeder's
// scheme ("feeder.duplex" 0, a front and a rear READ in turn, is mode 7; 1 to 5 are the same
// modes), 0 for a simplex feeder; the de-interleave unit in lines of the window, as the job
// driver's models count it (the feeder interleaves by "feeder.unit" bytes, one line when unset).
Reply Cdb12::DuplexMode(Device& d) {
  Reply r;
  r.data.assign(kDuplexModeLength, 0);
  const int scheme = FeederDuplexScheme(d);
  r.data[4] = static_cast<uint8_t>(scheme == 0 ? 7 : scheme < 0 ? 0 : scheme);
  PutBE(r.data.data() + 5, FeederInterleaveUnitLines(d), 2);
  return r;
}

// READ 0x8B of a feeder without a "read.0x8B" item: the quantisation tables of the scanner's JPEG
// pages at the current window (luminance, then chrominance, 64 bytes each in natural order) after
// the id, a 1 and the block's length.
Reply Cdb12::JpegTables(Device& d) {
  Reply r;
  r.data.assign(4, 0);
  r.data[2] = 1;
  r.data[3] = kJpegTablesLength;
  const Bytes tables = ScannerJpegTables(d);
  r.data.insert(r.data.end(), tables.begin(), tables.end());
  r.data.resize(kJpegTablesLength, 0);
  return r;
}

// The lamp state: the id, two unused bytes, then "lamp" (2, not ready, while a warm-up lasts).
Reply Cdb12::LampState(Device& d) {
  Reply r;
  r.data.assign(kLampStateLength, 0);
  r.data[kLampStateLength - 1] = static_cast<uint8_t>(d.Value("lamp"));
  if (d.lampWarmupLeft > 0) {
    --d.lampWarmupLeft;
    r.data[kLampStateLength - 1] = 2;
  }
  return r;
}

// The calibration data: the head with the id (written when the reply is queued), then the
// samples of the geometry of "calibration.format".
bool Cdb12::CalibrationData(Device& d, Reply* r) {
  auto format = d.store.find({kCalibrationInformation, -1});
  if (format == d.store.end() || format->second.size() < 8) return false;
  const Bytes& f = format->second;
  const CalibrationGeometry g{BE(f.data() + 4, 2), f[6] == 2 ? 2u : 1u, f[7]};
  Bytes samples;
  if (!CalibrationSamples(d, g, cmd_.key.dataType == kCalibrationColor, &samples)) return false;
  r->data.assign(kCalibrationHeadLength, 0);
  r->data.insert(r->data.end(), samples.begin(), samples.end());
  return true;
}

// The lengths of the image-path blocks: a gamma block holds a table of 256 or 512 bytes after its
// 8-byte head, a gain block 2W + 7 bytes (W of the calibration information when one is set, else
// any whole number of words), a colour matrix 18 bytes.
Reply Cdb12::CheckImagePathSend(Device& d, uint32_t length) {
  const int dt = cmd_.key.dataType;
  const Reply illegal = CheckCondition(5, 0x26, 0x00);  // invalid field in parameter list
  if (dt == kColorMatrixDataType) return length == kColorMatrixLength ? Reply() : illegal;
  if (dt == kGammaDataType)
    return length == 256 + kGammaHeadLength || length == 512 + kGammaHeadLength ? Reply() : illegal;
  auto format = d.store.find({kCalibrationInformation, -1});
  if (format != d.store.end() && format->second.size() >= 6)
    return length == 2 * BE(format->second.data() + 4, 2) + kGainsHeadLength ? Reply() : illegal;
  return length >= kGainsHeadLength && (length - kGainsHeadLength) % 2 == 0 ? Reply() : illegal;
}

// SEND 0x85 of 134 (version 1) or 264 bytes (version 2) replaces the NVM block's body and makes the
// block of that version, whatever version byte the head carries; "nvm.ignore_writes" SENDs leave
// it as it was. SEND of a tag type writes its field.
Reply Cdb12::Send(Device& d, const uint8_t* out, uint32_t length) {
  const int dt = cmd_.key.dataType;
  if (dt == kGammaDataType || dt == kGainsDataType || dt == kColorMatrixDataType)
    return CheckImagePathSend(d, length);
  Reply service;
  if (ServiceSend(d, dt, out, length, &service)) return service;
  if (dt == kHWImageProcType) {
    if (length != kHWBlockLength || out[2] != kHWBlockVersion || out[3] != kHWBlockLength)
      return CheckCondition(5, 0x26, 0x00);
    return Reply();
  }
  if (dt == kLampDataType) {  // 00 00 01 05 01 switches the lamp on, ready after the warm-up reads
    static const uint8_t kLampOn[kLampStateLength] = {0x00, 0x00, 0x01, 0x05, 0x01};
    if (length == kLampStateLength && memcmp(out, kLampOn, kLampStateLength) == 0) {
      d.values["lamp"] = 1;
      d.lampWarmupLeft = static_cast<int>(d.Value("lamp.warmup_reads"));
    }
    return Reply();
  }
  Bytes& nvm = d.store[{kNvmDataType, -1}];
  if (dt == kNvmWriteDataType && (length == kNvmWriteV1Size || length == kNvmWriteV2Size)) {
    if (d.Value("nvm.ignore_writes") > 0) {
      d.values["nvm.ignore_writes"] = d.Value("nvm.ignore_writes") - 1;
      return Reply();
    }
    const bool v1 = length == kNvmWriteV1Size;
    nvm.assign(v1 ? kNvmV1Size : kNvmV2Size, 0);
    nvm[2] = v1 ? 1 : 2;
    if (v1)
      nvm[3] = kNvmV1Size;
    else
      PutBE(nvm.data() + 3, kNvmV2Size, 2);
    const uint32_t head = v1 ? 6 : 7, bodyAt = v1 ? 4 : 5;
    memcpy(nvm.data() + bodyAt, out + head, length - head);
  } else if (dt >= kNvmTagFirst && dt <= kNvmTagLast && length >= kTagHeadSize && nvm.size() > 2) {
    const long at = NvmTagOffset(dt, nvm[2]);
    uint32_t n = length - kTagHeadSize;
    if (n > kNvmTagFields[dt - kNvmTagFirst].length) n = kNvmTagFields[dt - kNvmTagFirst].length;
    if (at >= 0 && static_cast<size_t>(at) + n <= nvm.size()) memcpy(nvm.data() + at, out + kTagHeadSize, n);
  }
  return Reply();
}

}  // namespace

std::unique_ptr<Personality> MakeCdb12Personality() { return std::unique_ptr<Personality>(new Cdb12()); }

}  // namespace usbsim
