// The lamp and calibration probes of the job driver (the lamp state, and the calibration request
// with its state, each on a bus object under the device check), the scan-parameter check and the
// lamp check of a device item.
#include "core/ZelkDrvByteOrder.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/zelkapi.h"

namespace {

// Type 0xA0 serves both directions here: the lamp state is read with it, and DoLightCheck sends
// the switch-on block with it. Calibration is requested with 0x60, and its state is read back with
// 0x6D.
enum : uint16_t { kLampDataType = 0xA0, kCalibrationStartDataType = 0x60, kCalibrationStateDataType = 0x6D };
enum : uint32_t { kCalibrationBlockSize = 4 };

}  // namespace

// `state` must have room for one byte; `status` may be null. The READ is skipped when IoLockStart
// fails. `status` is written after a failure and left as it was after success, so a caller must go
// by the returned 1 or 0.
int32_t Internal_GetLightStatus(IoObject* io, uint8_t* state, int32_t* status) {
  const bool ok = io->IoLockStart() && io->Read(state, 1, kLampDataType);
  // The code is fetched before IoLockEnd, while no later command can have followed on this path.
  if (!ok && status) *status = io->GetLongStatus();
  io->IoLockEnd();
  return ok ? 1 : 0;
}

// `result` must hold 4 bytes. With `send` 0 this just polls the calibration state; otherwise a
// request of four zero bytes goes out first under the same lock, and a failed SEND keeps the READ
// from running.
int32_t Internal_DoCalibrationData(IoObject* io, uint8_t* result, uint8_t send, uint32_t* status) {
  uint8_t request[kCalibrationBlockSize] = {};
  const bool ok = io->IoLockStart() &&
                  (!send || io->Send(request, sizeof request, kCalibrationStartDataType)) &&
                  io->Read(result, kCalibrationBlockSize, kCalibrationStateDataType);
  if (!ok && status) *status = static_cast<uint32_t>(io->GetLongStatus());
  io->IoLockEnd();
  return ok ? 1 : 0;
}

namespace {

// The first four values describe the lamp block: 5 bytes with the state in the last one, where a
// value other than 1 and 0 is treated as warming up. The last two locate the INQUIRY bit of a
// scanner whose lamp can be switched on by a command.
enum : uint32_t {
  kLampStateLength = 5,
  kLampStateByte = 4,
  kLampReady = 1,
  kLampOff = 0,
  kLampSwitchByte = 88,
  kLampSwitchBit = 0x20,
};

// Which tests a scan mode goes through.
enum class ModeClass { kJpeg, kYcc, kJbig, kPlain, kUnknown };

// Decides which format test Refusal runs before the tests shared by all known modes.
ModeClass ClassOf(uint32_t mode) {
  switch (mode) {
    case kModeJpegColor3:
    case kModeJpegColor4:
    case kModeJpegColor5:
    case kModeJpegGray:
      return ModeClass::kJpeg;
    case kModeYcc422:
    case kModeYcc420:
      return ModeClass::kYcc;
    case kModeJbig0:
    case kModeJbig1:
    case kModeJbig3:
    case kModeJbig5:
      return ModeClass::kJbig;
    default:
      // The cases above have taken out the JPEG, YCC and JBIG modes, so a remaining value up to
      // kModeOneBit5 is plain and a larger one unknown. A new mode that needs a format test must
      // get its own case, or it ends up in one of these two classes.
      return mode <= kModeOneBit5 ? ModeClass::kPlain : ModeClass::kUnknown;
  }
}

// The INQUIRY fields the check reads.
struct CheckInquiry {
  // Borrowed: it points into the caller's INQUIRY buffer, which must outlive this object.
  const uint8_t* b;
  // Bytes 51 to 53 as one number with byte 51 highest: FBit(16) is bit 0 of byte 51, and FBit(10)
  // is bit 2 of byte 52.
  uint32_t F() const { return GetBE24(b + 51); }
  bool FBit(int bit) const { return (F() >> bit) & 1; }
  bool Bit(int at, int bit) const { return (b[at] >> bit) & 1; }
  uint16_t Word(int at) const { return GetBE16(b + at); }
};

const char* JpegRefusal(const SCANPARAMETER_UNION& p, const CheckInquiry& q) {
  if (!q.Bit(93, 3)) return "Not support set 0 JPEG";
  if (p.ScanMode != kModeJpegGray && !q.FBit(16) && p.BitsPerPixel != 24)
    return "Not supported JPEG(Color mode)";
  if (p.ScanMode == kModeJpegGray && !q.FBit(12) && p.BitsPerPixel != 8)
    return "Not supported JPEG(Gray mode)";
  // Accepted values are 0 to 4 and 129 to 132: 4 passes, 5 and 128 are refused, 129 passes again,
  // 133 is refused.
  if ((p.Compression >= 5 && p.Compression <= 128) || p.Compression > 132)
    return "Not support Jpeg compression argument";
  return nullptr;
}

const char* YccRefusal(CScanner* model, const SCANPARAMETER_UNION& p, const CheckInquiry& q) {
  // Asked in this order; the first present one ends the test.
  static const Device_Features kYccFeatures[] = {kJobFeatureYccFormats, 1, 2, 3, 4};
  bool featured = false;
  for (Device_Features f : kYccFeatures)
    if (model->GetFeature(f)) {
      featured = true;
      break;
    }
  // A model feature stands in for the general YCC bits only. The two tests below still want the
  // bit of the exact format, so a featured model without bit 6 of byte 93 is refused for
  // kModeYcc422.
  if (!featured && !q.FBit(10) && !q.Bit(93, 7)) return "Not support YCC";
  if (p.ScanMode == kModeYcc422 && !q.Bit(93, 6)) return "Not support YCC422";
  if (p.ScanMode == kModeYcc420 && !q.Bit(93, 7)) return "Not support YCC420";
  if (p.Compression != 0) return "Not support YCC compression argument";
  return nullptr;
}

const char* JbigRefusal(const SCANPARAMETER_UNION& p, const CheckInquiry& q) {
  // kModeJbig0 and kModeJbig3 share bit 13; the other two modes have a bit each.
  const int bit = p.ScanMode == kModeJbig1 ? 14 : p.ScanMode == kModeJbig5 ? 15 : 13;
  return q.FBit(bit) ? nullptr : "Not supported JBIG";
}

const char* MethodRefusal(const SCANPARAMETER_UNION& p, const CheckInquiry& q) {
  // Indexed by scan method; one matching bit of INQUIRY word 54 is enough. Method 0 passes with
  // 0x80 or 0x20, method 4 needs 0x04. The range test must stay in front of the lookup, since a
  // method of 6 would read past the table.
  static const uint16_t kNeeds[6] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
  if (p.ScanMethod > 5 || !(q.Word(54) & kNeeds[p.ScanMethod]))
    return "Device does not support this scan method";
  return nullptr;
}

// Word 58 limits X, and word 60 limits Y except for method 0, which takes its Y limit from word
// 62. Word 94 is the lower limit of both. Unequal resolutions such as 300 x 600 also need bit 2 of
// byte 88.
const char* ResolutionRefusal(const SCANPARAMETER_UNION& p, const CheckInquiry& q) {
  const uint16_t maxY = p.ScanMethod == 0 ? q.Word(62) : q.Word(60);
  if (p.XRes > q.Word(58) || p.YRes > maxY) return "Resolution exceed device's Maxmum resolution";
  if (q.Word(94) > p.XRes || q.Word(94) > p.YRes) return "Resolution exceed device's Minimum resolution";
  if (p.XRes != p.YRes && !q.Bit(88, 2)) return "Device does not support X/Y resolution different";
  return nullptr;
}

// The boundary PixelNum must be a multiple of; 0 for no test (also for a stored 0).
uint32_t CheckedPixelBoundary(CScanner* model, const SCANPARAMETER_UNION& p, const CheckInquiry& q) {
  const uint32_t mode = p.ScanMode;
  // Models with this feature ignore the INQUIRY boundaries. At 4 bits per pixel the 2 keeps a gray
  // line in whole bytes, and modes not named here go untested.
  if (model->GetFeature(kJobFeatureFixedPixelBoundary)) {
    if (mode == kModeLineart || mode == kModeHalftone || mode == kModeOneBit3 || mode == kModeOneBit5)
      return 8;
    return mode == kModeGray && p.BitsPerPixel == 4 ? 2 : 0;
  }
  // JPEG modes use the boundary byte of their uncompressed counterpart: colour byte 72, gray byte
  // 71. The YCC and JBIG modes have no case and so no boundary.
  switch (mode) {
    case kModeLineart:
    case kModeOneBit3:
      return q.b[70];
    case kModeHalftone:
      return q.b[73];
    case kModeGray:
      return p.BitsPerPixel == 4 ? q.b[75] : q.b[71];
    case kModeColor:
    case kModeJpegColor3:
    case kModeJpegColor4:
    case kModeJpegColor5:
      return q.b[72];
    case kModeOneBit5:
      return q.b[74];
    case kModeJpegGray:
      return q.b[71];
    default:
      return 0;
  }
}

// Returns the first reason found, or null when the parameter passes. The tests run in a fixed
// order, so a parameter with several faults reports the earliest one. The text is a string
// literal, so nobody has to free it.
const char* Refusal(CScanner* model, const SCANPARAMETER_UNION& p, const CheckInquiry& q) {
  const char* why = nullptr;
  switch (ClassOf(p.ScanMode)) {
    case ModeClass::kJpeg:
      why = JpegRefusal(p, q);
      break;
    case ModeClass::kYcc:
      why = YccRefusal(model, p, q);
      break;
    case ModeClass::kJbig:
      why = JbigRefusal(p, q);
      break;
    case ModeClass::kPlain:
      break;
    case ModeClass::kUnknown:
      return "Unknown scan mode";
  }
  if (!why) why = MethodRefusal(p, q);
  if (!why) why = ResolutionRefusal(p, q);
  const uint32_t boundary = why ? 0 : CheckedPixelBoundary(model, p, q);
  // The test for 0 must come before the remainder, as a division by 0 would be undefined. With a
  // boundary of 8, 2552 pixels pass and 2550 are refused (remainder 6).
  if (!why && boundary && p.PixelNum % boundary) why = "Pixel boundary is error";
  // kUnknownLineCount is let through first, as it marks an open length and is not a real count.
  // Method 4 is the one method whose counts from 0x80000000 up are refused.
  if (!why && p.LineNum != kUnknownLineCount && (p.LineNum & 0x80000000u) && p.ScanMethod == 4)
    why = "Line count is too large";
  // The low three bits give the eject direction, which is also the number of its bit in byte 92:
  // direction 2 needs bit 2. Direction 0 asks for nothing and is not tested.
  const uint32_t eject = p.ExtParam0 & 7;
  if (!why && eject && !q.Bit(92, static_cast<int>(eject)))
    why = "FW not support this direction of paper eject";
  // A filter above 3 would pick a gamma table past the eight of the device.
  if (!why && p.ColorFilter > 3) why = "Not support color filter";
  return why;
}

}  // namespace

// Tests the host's parameter, not the derived one, against the INQUIRY data. Returns 1 when it
// passes and 0 when refused; the reason goes to the log and the item's status is not set here, so
// the caller has to report the refusal.
int32_t CheckScanParameter(CScannerManagerScannerItem* item) {
  CScanner* model = item->pScanner;
  SCANPARAMETER_UNION p;
  model->GetAPScanParameter(&p);
  ZELK_InquiryData_UNION inquiry;
  model->GetInquiryData(&inquiry);
  const char* why = Refusal(model, p, CheckInquiry{inquiry.bData});
  if (!why) return 1;
  DbgPrintf(1, "Check Scan Parameter error = %s", why);
  return 0;
}

// True means the lamp is ready. After false the item's lStatusLong holds the reason: the bus
// object's code for a failed command, or kJobWarmUp when the host should ask again. It takes no
// lock of its own, unlike Internal_GetLightStatus.
bool DoLightCheck(CScannerManagerScannerItem* item) {
  IoObject* io = item->pIo;
  uint8_t state[kLampStateLength] = {};
  if (!io->Read(state, sizeof state, kLampDataType)) {
    item->lStatusLong = io->GetLongStatus();
    return false;
  }
  if (state[kLampStateByte] == kLampReady) return true;
  // A successful switch-on still ends in kJobWarmUp and false, so true comes from a later call
  // that reads the ready state. A switch-on that fails with kJobSystemError takes the same way
  // out.
  if (state[kLampStateByte] == kLampOff) {
    ZELK_InquiryData_UNION inquiry;
    item->pScanner->GetInquiryData(&inquiry);
    uint8_t lampOn[kLampStateLength] = {0x00, 0x00, 0x01, 0x05, 0x01};
    // A scanner that refuses to switch its lamp on says why in its sense: that code stays, since
    // waiting for a lamp that does not come on would not help the host.
    if ((inquiry.bData[kLampSwitchByte] & kLampSwitchBit) && !io->Send(lampOn, sizeof lampOn, kLampDataType) &&
        io->GetLongStatus() != kJobSystemError) {
      item->lStatusLong = io->GetLongStatus();
      return false;
    }
  }
  // Off (switched on just now or not) or warming up: the host tries again later.
  item->lStatusLong = kJobWarmUp;
  return false;
}
