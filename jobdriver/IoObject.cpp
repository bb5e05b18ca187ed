// The job driver's 12-byte command set: templates, the two-step INQUIRY, SET WINDOW, READ and
// SEND, the page read with its status folding, the device check, and the per-thread results.
#include "jobdriver/IoObject.h"

#include <cstdio>
#include <cstring>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/CScannerManager.h"

// Turns each device operation into a 12-byte command block plus an optional data phase and passes
// both to DoIo. The constructor prepares one template per opcode; the command methods fill in the
// variable bytes and run the exchange under deviceLock_, since all threads share those templates.
// Outcomes travel apart from the return value: the long status, sense data and end-of-page size
// sit in a record per calling thread, so they must be read on the thread that issued the command.
// ReadImage builds on Read and that record to merge front and rear into one result.
uint8_t IoObject::bInquiryCommand[kJobCommandBlockSize] = {kJobOpInquiry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0};

namespace {

// Keeps the low 32 bits so that the value fits the log's %x: on a 64-bit system 0x7f0012345678 is
// logged as 12345678. Fit for log text only, not for turning back into a pointer.
unsigned PointerText(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// 0x00 and 0x42 are the I/O thread's kIoDataImage and kIoDataMultipleEop; a type outside the four,
// such as 0x43, answers false.
bool JobDataTypeCarriesNoId(uint16_t dataType) {
  return dataType == 0x00 || dataType == 0x9A || dataType == 0x9B || dataType == 0x42;
}

IoObject::IoObject()
    : dwTimeoutIn(0), dwTimeoutOut(0), blWindowMultiFeedContinue(0), wCtrlID(CScannerManager::GetCtrlID()) {
  DbgPrintf(2, "=>IoObject::IoObject()");
  memset(&DeviceInformation, 0, sizeof DeviceInformation);
  snprintf(InterfaceText, sizeof InterfaceText, "Unknown");
  snprintf(InterfaceName, sizeof InterfaceName, "Unknown");
  SetTimeout(0, 0);
  // The two arrays are parallel: the template at index i receives the opcode at index i, so a
  // command added to one must be added at the same place in the other.
  uint8_t* templates[] = {bRequestSenseCmd, bMediaCheckCmd, bInquiryCmd, bReserveUnitCmd, bReleaseUnitCmd,
                          bSetWindowCmd,    bReadCmd,       bSendCmd,    bResetCmd};
  const uint8_t opcodes[] = {kJobOpRequestSense, kJobOpMediaCheck,  kJobOpInquiry,
                             kJobOpReserveUnit,  kJobOpReleaseUnit, kJobOpSetWindow,
                             kJobOpRead,         kJobOpSend,        kJobOpReset};
  // sizeof gives the element count only because the opcodes are single bytes.
  for (size_t i = 0; i < sizeof opcodes; ++i) {
    memset(templates[i], 0, kJobCommandBlockSize);
    templates[i][0] = opcodes[i];
    // Bytes 1 and 2 carry the controller id, high byte first: 0x1234 becomes 12 34. The command
    // methods leave them alone, so the id is fixed for the object's life.
    PutBE16(templates[i] + 1, wCtrlID);
  }
  DbgPrintf(2, "<=IoObject::IoObject()");
}

// The qualified names bind both calls to this class's own versions. TerminateDevice calls
// IoLockEnd as well, so IoLockEnd has to tolerate being run twice.
IoObject::~IoObject() {
  IoObject::IoLockEnd();
  IoObject::TerminateDevice();
}

// Finds the calling thread's record, or adds one on the thread's first use. The lock covers the
// search and the insertion, not later use of the returned record, which belongs to that thread
// alone.
IoExchangeResults& IoObject::Results() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(resultsLock_);
  for (auto& entry : results_)
    if (entry.first == self) return entry.second;
  results_.emplace_back(self, IoExchangeResults());
  return results_.back().second;
}

int32_t IoObject::GetLongStatus() { return Results().lLongStatus; }
void IoObject::SetLongStatus(int32_t code) { Results().lLongStatus = code; }
uint8_t* IoObject::SenseData() { return Results().bSenseData; }
uint32_t IoObject::GetEOPSize() { return Results().dwEOPSize; }
IoImageInformation IoObject::GetImageInformation() { return Results().ImageInformation; }

bool IoObject::InitializeDevice(ZelkDrvDeviceInformation* info) {
  DbgPrintf(2, "=>IoObject::InitializeDevice()");
  // IoLockStartOnce passes the stored record itself when it reopens; the address test avoids a
  // memcpy onto itself, which the language leaves undefined. A null argument keeps the stored
  // record.
  if (info && info != &DeviceInformation) memcpy(&DeviceInformation, info, sizeof DeviceInformation);
  DbgPrintf(2, "<=IoObject::InitializeDevice() ret=%d", 1);
  return true;
}

// Leaves DeviceInformation untouched, because a reopen through IoLockStartOnce initializes from it
// afterwards.
bool IoObject::TerminateDevice() {
  DbgPrintf(2, "=>IoObject::TerminateDevice()");
  IoLockEnd();
  DbgPrintf(2, "<=IoObject::TerminateDevice()");
  return true;
}

// This version passes every time, and with it IoLockStartOnce never enters its reopen branch.
bool IoObject::CheckDevice() {
  DbgPrintf(2, "=>IoObject::CheckDevice()");
  DbgPrintf(2, "<=IoObject::CheckDevice()");
  return true;
}

bool IoObject::RequestSense(uint8_t selector) {
  // The mutex has to be recursive: ReadImage holds it across both sides while each inner Read
  // locks it again.
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  bRequestSenseCmd[10] = kJobSenseDataSize;
  bRequestSenseCmd[11] = selector;
  // The sense bytes land in the calling thread's own record, and ProcessSense then decides the
  // result; a failed exchange leaves before any of it is interpreted.
  if (!DoIo(bRequestSenseCmd, Results().bSenseData, kJobSenseDataSize, 0)) return false;
  return ProcessSense();
}

bool IoObject::MediaCheck(uint8_t* buffer, uint32_t length, uint8_t mode) {
  if (length > kJobMaxMediaCheckLength) {  // the block could not announce it
    SetLongStatus(kJobParameterError);
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  bMediaCheckCmd[9] = mode;
  bMediaCheckCmd[10] = static_cast<uint8_t>(length);
  // Mode 2 sends the buffer to the device; every other mode fills the buffer from it.
  return mode == 2 ? DoIo(bMediaCheckCmd, buffer, 0, length) : DoIo(bMediaCheckCmd, buffer, length, 0);
}

bool IoObject::Inquiry(uint8_t* buffer, uint32_t length) { return Inquiry(buffer, length, 0); }

// The 5-byte head gives the reply's length; the reply follows, at most `length` bytes. A length of
// 256 goes as 0 in the block's one length byte.
bool IoObject::Inquiry(uint8_t* buffer, uint32_t length, uint8_t unit) {
  DbgPrintf(2, "=>IoObject::Inquiry()");
  // The lower bound matters because the first exchange writes a whole head into the buffer
  // whatever the caller asked for.
  if (length < kJobInquiryHeaderSize || length > kJobInquiryMaxLength) {
    SetLongStatus(kJobParameterError);
    DbgPrintf(2, "<=IoObject::Inquiry() Ret=%d", 1);
    return true;
  }
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  bInquiryCmd[4] = unit;
  bInquiryCmd[10] = kJobInquiryHeaderSize;
  if (!DoIo(bInquiryCmd, buffer, kJobInquiryHeaderSize, 0)) return false;
  // Bytes 3 and 4 hold the length, high byte first. With 00 60 there the reply is 96 bytes; a
  // caller's buffer of 64 brings n down to 64.
  uint32_t n = GetBE16(buffer + 3);
  if (n > length) n = length;
  // A reply that gives no length at all is read as its head, so that the block (where 0 stands
  // for 256) and the read agree.
  if (n == 0) n = kJobInquiryHeaderSize;
  bInquiryCmd[10] = static_cast<uint8_t>(n);
  // Reads into the start of the buffer again, over the head, so n counts the head's bytes too.
  if (!DoIo(bInquiryCmd, buffer, n, 0)) return false;
  DbgPrintf(1, "Dump Inquiry  --  Version = %d", buffer[2]);
  DbgDump(1, buffer, n);
  DbgPrintf(2, "<=IoObject::Inquiry() Ret=%d", 1);
  return true;
}

bool IoObject::ReserveUnit(uint8_t unit) {
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  bReserveUnitCmd[11] = unit;
  return DoIo(bReserveUnitCmd, nullptr, 0, 0);
}

bool IoObject::ReleaseUnit(uint8_t unit) {
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  bReleaseUnitCmd[11] = unit;
  return DoIo(bReleaseUnitCmd, nullptr, 0, 0);
}

bool IoObject::ResetScanner() {
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  return DoIo(bResetCmd, nullptr, 0, 0);
}

// Notes whether the device feeds on after a multi-feed: a data set longer than 62 bytes whose
// byte 62 has bit 3 clear.
bool IoObject::SetWindow(uint8_t* data, uint32_t length) {
  if (length > kJobMaxSetWindowLength) {
    SetLongStatus(kJobParameterError);
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  // The length takes three bytes, 8 to 10, high byte first.
  PutBE24(bSetWindowCmd + 8, length);
  // The length test comes first so that a 62-byte set is never read at index 62. A longer set with
  // 0x00 there gives 1, with 0x08 gives 0; a shorter set clears the flag. ReadImageSide uses it to
  // decide whether data read along with a multi-feed still counts. It is set before the exchange,
  // so it changes even if the command fails.
  blWindowMultiFeedContinue = length > kJobWindowMultiFeedByte && (data[kJobWindowMultiFeedByte] & 0x08) == 0;
  return DoIo(bSetWindowCmd, data, 0, length);
}

bool IoObject::Read(uint8_t* buffer, uint32_t length, uint16_t dataType) {
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  // The type goes into bytes 3 and 4 and the length into bytes 7 to 10, high byte first: 65536
  // becomes 00 01 00 00. Send uses the same layout.
  PutBE16(bReadCmd + 3, dataType);
  PutBE32(bReadCmd + 7, length);
  return DoIo(bReadCmd, buffer, length, 0);
}

bool IoObject::Send(uint8_t* buffer, uint32_t length, uint16_t dataType) {
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  PutBE16(bSendCmd + 3, dataType);
  PutBE32(bSendCmd + 7, length);
  return DoIo(bSendCmd, buffer, 0, length);
}

// One side of a page block, classified by the code its READ failed with.
struct IoObject::ImageSide {
  // The defaults also describe a side that was not requested: it counts as good, has no code and
  // no bytes, and so does not affect the folding.
  bool good = true;  // the side's data count
  bool endOfPage = false;
  bool endOfFile = false;
  bool multiFeed = false;
  // Stays 0 when the READ succeeded.
  int32_t code = 0;
  uint32_t length = 0;
};

// The page's last block is the sense's end-of-page size, never more than the block asked for.
uint32_t IoObject::ClampEndLength(uint32_t size, bool front, bool endOfFile) {
  // The size belongs to this thread's latest command, so this must run before another one is
  // issued. For a block of 65536, a reported 5000 is returned as it is, while 70000 is cut to
  // 65536.
  const uint32_t eop = GetEOPSize();
  if (eop <= size) return eop;
  if (endOfFile)
    DbgPrintf(1, "IoObject::ReadImage() detect error : %s EOF size=%d exceed transfer size, change to %d",
              front ? "Front" : "Rear", eop, size);
  else
    DbgPrintf(1, "IoObject::ReadImage() detect error : %s EOP size=%d exceed transfer size, change to %d",
              front ? "Front" : "Rear", eop, size);
  return size;
}

IoObject::ImageSide IoObject::ReadImageSide(uint8_t* buffer, uint32_t size, uint16_t dataType, bool front) {
  ImageSide side;
  side.length = size;
  // A READ that succeeds delivered the full block, with the page still going on.
  if (Read(buffer, size, dataType)) return side;
  side.code = GetLongStatus();
  switch (side.code) {
    // Falls through because the page ends here too: the length still has to be cut to the
    // end-of-page size, whether or not the data counts.
    case kJobEndOfPageMultiFeed:
      side.multiFeed = true;
      side.good = blWindowMultiFeedContinue != 0;
      [[fallthrough]];
    case kJobEndOfPage:
    // Handled exactly like an end of page, so the fold later reports it as one.
    case kJobStartOfPage:
      side.endOfPage = true;
      side.length = ClampEndLength(size, front, false);
      break;
    case kJobEndOfFile:
      side.endOfFile = true;
      side.length = ClampEndLength(size, front, true);
      break;
    // A multi-feed in mid-page keeps the full block length; only the continue flag decides whether
    // the bytes are kept.
    case kJobMultiFeed:
      side.multiFeed = true;
      side.good = blWindowMultiFeedContinue != 0;
      break;
    // The data stays good at full length, but the code remains set, so the fold still answers
    // false and passes on a front side's code.
    case kJobMultipleSopEop:
    case kJobMultipleEop:
      break;
    default:
      side.good = false;
      break;
  }
  return side;
}

// Reads one block of each side given, the front first, and folds what the two READs reported
// into one result; the value at `outSize` is the number of valid bytes.
bool IoObject::ReadImage(void*, uint8_t* front, uint8_t* rear, uint32_t size, uint16_t dataType,
                         uint32_t* outSize) {
  DbgPrintf(2, "=>IoObject::ReadImage()");
  DbgPrintf(2, "Front=%x Rear=%x type=%d Read size=%d", PointerText(front), PointerText(rear), dataType,
            size);
  std::lock_guard<std::recursive_mutex> guard(deviceLock_);
  *outSize = size;
  ImageSide frontSide, rearSide;
  if (front) frontSide = ReadImageSide(front, size, dataType, true);
  // After a failed front the rear is not read, so no second READ can replace the front's code in
  // the long status. Without a front buffer the default side is good and the rear is read alone.
  if (rear && frontSide.good) rearSide = ReadImageSide(rear, size, dataType, false);
  *outSize = front ? frontSide.length : rearSide.length;
  bool ok;
  // One failed side discards the whole block: the count becomes 0 even if the front arrived
  // intact.
  if (!frontSide.good || !rearSide.good) {
    *outSize = 0;
    DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", frontSide.code, rearSide.code);
    ok = false;  // the long status keeps the failing read's code
  } else {
    ok = FoldImageSides(frontSide, rearSide, front && rear);
  }
  DbgPrintf(2, "<=IoObject::ReadImage() ret=%d", ok);
  return ok;
}

// The order of the tests is the priority: end of file, end of page, multi-feed, then other codes.
// False does not by itself mean lost data: at the end of a page ReadImage returns false with a
// valid byte count, and the caller has to look at the long status to tell the cases apart.
bool IoObject::FoldImageSides(const ImageSide& f, const ImageSide& r, bool both) {
  if (f.endOfFile || r.endOfFile) {
    SetLongStatus(kJobEndOfFile);
    return false;
  }
  if (f.endOfPage || r.endOfPage) {
    // Sides that disagree are only logged. If the front ends at 3000 bytes and the rear at 2800,
    // the caller still gets the front's 3000.
    if (both && f.endOfPage != r.endOfPage)
      DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                f.endOfPage, r.endOfPage);
    else if (both && f.length != r.length)
      DbgPrintf(1,
                "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does "
                "different EOP size",
                f.length, r.length);
    // Conditions of the two sides combine: a front with a plain multi-feed and a rear at its end
    // of page give kJobEndOfPageMultiFeed, a code neither READ reported.
    SetLongStatus(f.multiFeed || r.multiFeed ? kJobEndOfPageMultiFeed : kJobEndOfPage);
    return false;
  }
  if (f.multiFeed || r.multiFeed) {
    SetLongStatus(kJobMultiFeed);
    return false;
  }
  if (f.code == 0 && r.code == 0) return true;
  SetLongStatus(f.code);  // a rear-only code leaves the status 0, with the result 0
  DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", f.code, r.code);
  return false;
}

bool IoObject::ProcessEndoserData() {
  DbgPrintf(2, "=>IoObject::ProcessEndoserData()");
  DbgPrintf(2, "<=IoObject::ProcessEndoserData()");
  return true;
}

// The USB transport reaches no endorser, imprinter or MICR channel: these answer that nothing is
// there and move no data.
bool IoObject::EndorserInquiry(uint8_t* buffer, uint32_t length) {
  if (buffer && length) memset(buffer, 0, length);
  return true;
}

uint8_t IoObject::GetEndorserStatus() { return 0; }

bool IoObject::EndoserDoIo(uint8_t*, uint8_t* data, uint32_t inLength, uint32_t) {
  if (data && inLength) memset(data, 0, inLength);
  return true;
}

bool IoObject::IsEndorserError() { return false; }
bool IoObject::IsMicrOK() { return false; }
uint32_t IoObject::GetMicrStatus() { return 0; }
bool IoObject::IsMicrReady() { return false; }

bool IoObject::GetMicrData(T_MICR_DATA* record) {
  if (record) memset(record, 0, sizeof *record);
  return true;
}

void IoObject::SetEnableMicr(uint8_t) {}

uint8_t IoObject::GetImprinterStatus() { return 0; }

bool IoObject::SetImprinterParameter(ImprinterParameter*, void*, void*) { return true; }

bool IoObject::ImprinterDoIo(uint8_t*, uint8_t* data, uint32_t inLength, uint32_t) {
  if (data && inLength) memset(data, 0, inLength);
  return true;
}

bool IoObject::ImprinterSend(uint8_t dataType, uint32_t length, uint8_t* data) {
  return ImprinterSend(dataType, 0, length, data);
}

// A SEND block of its own for the imprinter channel, which moves nothing on this transport.
bool IoObject::ImprinterSend(uint8_t dataType, uint16_t, uint32_t length, uint8_t* data) {
  uint8_t block[kJobCommandBlockSize];
  // Works on a copy so that the type and length set here do not end up in the template Send uses.
  memcpy(block, bSendCmd, sizeof block);
  // The one-byte type is widened to two, leaving byte 3 zero and the type in byte 4.
  PutBE16(block + 3, dataType);
  PutBE32(block + 7, length);
  return ImprinterDoIo(block, data, 0, length);
}

bool IoObject::DoIoPass(uint8_t*, uint32_t, ZELKUSBIOTYPE) { return true; }

bool IoObject::FilterBeforeIo(uint8_t*, uint8_t*, uint32_t, uint32_t) { return true; }

// Clears the flag as well as passing the command, so a caller's uninitialized variable is not
// taken for a reset request.
bool IoObject::FilterAfterIo(uint8_t*, uint8_t*, uint32_t, uint32_t, bool* reset) {
  if (reset) *reset = false;
  return true;
}

bool IoObject::PrepareReadImage() {
  DbgPrintf(2, "=>IoObject::PrepareReadImage()");
  DbgPrintf(2, "<=IoObject::PrepareReadImage()");
  return true;
}

bool IoObject::FinishReadImage() {
  DbgPrintf(2, "=>IoObject::FinishReadImage()");
  DbgPrintf(2, "<=IoObject::FinishReadImage()");
  return true;
}

bool IoObject::IoLockStart() { return IoLockStartOnce(true); }

// A device the transport reports lost is opened again from the stored record, once: a device
// that stays lost fails the check instead of reopening for ever.
bool IoObject::IoLockStartOnce(bool mayReopen) {
  DbgPrintf(2, "=>IoObject::IoLockStart()");
  // Clears this thread's status first, so a code left by an earlier command is not taken for the
  // outcome of this start.
  SetLongStatus(0);
  bool ok = CheckDevice();
  if (!ok && mayReopen) {
    IoLockEnd();
    TerminateDevice();
    // Only a successful initialization leads to the second check, and passing false there ends the
    // recursion after one retry.
    ok = InitializeDevice(&DeviceInformation) && IoLockStartOnce(false);
  }
  // When the retry fails, both the inner and the outer call come through here, so IoLockEnd runs
  // repeatedly and must not rely on a matching start.
  if (!ok) IoLockEnd();
  DbgPrintf(2, "<=IoObject::IoLockStart() ret=%d", ok);
  return ok;
}

bool IoObject::IoLockEnd() {
  DbgPrintf(2, "=>IoObject::IoLockEnd()");
  DbgPrintf(2, "<=IoObject::IoLockEnd()");
  return true;
}

bool IoObject::GetCtrlID(uint16_t* out) const {
  if (out) *out = wCtrlID;
  return true;
}

void IoObject::SetTimeout(uint32_t in, uint32_t out) {
  DbgPrintf(2, "=>IoObject::SetTimeout()");
  dwTimeoutIn = in;
  dwTimeoutOut = out;
  DbgPrintf(2, "  Timeout--> In=%d Out=%d", in, out);
  DbgPrintf(2, "<=IoObject::SetTimeout()");
}

void IoObject::GetSemaphoreName(const char* name, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  // "job" gives "job_sem", and a null name gives "_sem". snprintf cuts to fit and still
  // terminates: with an outSize of 5 the result is "job_", so names that differ only past the cut
  // become equal.
  snprintf(out, outSize, "%s_sem", name ? name : "");
  DbgPrintf(2, " GetSemaphoreName, Input=%s , Output=%s", name ? name : "", out);
}
