// One virtual USB device of the simulator: descriptors, data stores, rules and the transcript.
#pragma once

#include <usb.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "usbsim.h"

struct PaperPicture;

namespace usbsim {

using Bytes = std::vector<uint8_t>;

enum : int { kSenseLength = 32 };

// The sense of a check condition, in the 10-byte protocol's form; the "cdb12" personality sends
// the same fields in its own 44-byte layout, with three fields of its own.
struct Sense {
  bool set = false;
  uint8_t bytes[kSenseLength] = {};
  uint16_t jpegDri = 0;       // cdb12 only: JPEG restart interval
  uint32_t bytesPerLine = 0;  // cdb12 only
  uint32_t scanMode = 0;      // cdb12 only
};

enum class Phase { kCommand = 0, kData = 1, kStatus = 2 };

// What a rule does to the command (or device call) it matches.
struct Outcome {
  int status = -1;       // replaces the status byte when >= 0
  Sense sense;           // the sense of the check condition
  long dataLength = -1;  // a data phase of this many bytes instead of the block's
  int failPhase = -1;    // Phase of the injected libusb error
  int error = 0;         // the libusb error (negative errno)
  int chunk = 0;         // bulk reads of this exchange deliver at most this many bytes
  int emptyReads = 0;    // reads of the data phase that deliver 0 bytes before the data
  bool detach = false;   // the device vanishes: this command and every later call fail with -ENODEV
  long idData = -1;      // cdb12: the controller id its data begin with, in place of the block's
  long idStatus = -1;    // cdb12: the controller id its status begins with
  void MergeFrom(const Outcome& other);
};

enum class RuleTarget { kCommand, kOpen, kSetConfiguration, kClaim };

struct Rule {
  RuleTarget target = RuleTarget::kCommand;
  int opcode = -1;
  int dataType = -1;
  int qualifier = -1;
  int lun = -1;
  int occurrence = 0;  // 1-based; 0 matches every time
  int seen = 0;        // matching commands so far
  Outcome outcome;
};

// One block of the image-data script: `length` bytes of the pattern, then the sense if set.
struct ImageBlock {
  uint32_t length = 0;
  int fill = 0;         // byte value, or kFillRamp (byte i of the block is i mod 256)
  uint32_t repeat = 1;  // times the block is played
  Sense sense;
};
enum : int { kFillRamp = -1 };

// The key of a command that rules match on.
struct CommandKey {
  int opcode;
  int dataType;
  int qualifier;
  int lun;
};

struct Record {
  usbsim_exchange view{};  // data_out and personality are filled when read out
  Bytes dataOut;
};

// One sheet of the feeder as the device sends it: each side's length, and in JPEG pages each
// side's stream with the image's width and height.
struct SheetImage {
  long number = 0;  // 1 for the first sheet
  uint32_t sideLength[2] = {};
  bool jpeg = false;
  Bytes jpegSide[2];
  Bytes pictureSide[2];        // demo pages ("feeder.demo"): each side's bytes
  long pictureNumber[2] = {};  // the demo page number each side was drawn as
  Bytes pictureWindow;         // the window they were drawn at
  uint32_t width = 0, height = 0;
  bool paper = false;  // scanned from simulated paper at a window with resolutions
  // Paper sides under "feeder.keep_pages": the picture each side was scanned from and the rest of
  // what the scan read (window, optics, lines), the key it is kept under once the sheet is done.
  std::shared_ptr<const PaperPicture> scanPicture[2];
  Bytes scanKey[2];
};

// A side scanned from paper and kept for a later sheet; it holds its picture, so that the
// picture's address in the key cannot be taken by another one while the scan is kept.
struct KeptScan {
  std::shared_ptr<const PaperPicture> picture;
  Bytes bytes;
};

// The sheets of the document feeder and the one under scan (see SimFeeder.cpp).
struct FeederState {
  bool loaded = false;      // "feeder.pages" was set: START SCAN, MEDIA CHECK and image READs use it
  long left = 0;            // sheets still in the feeder
  long finishedSheet = 0;   // the sheet whose data ended last (for the skew angle)
  bool active = false;      // a sheet is under scan
  int side = 0;             // duplex modes 4 and 5: the side being read
  long reads = 0;           // image READs since START SCAN (duplex mode 0 alternates the sides)
  uint64_t offset[2] = {};  // bytes delivered of each stream (interleaved modes: stream 0)
  bool carried = false;     // "feeder.r2": the READ that ended the last sheet took this one
  long taken = 0;           // sheets taken from the feeder so far
  SheetImage sheet;         // the sheet under scan (on the flatbed: the flatbed's sheet)
};

// The "cdb12" host-image processor (SimCdb12Services.cpp): a SEND 0x9A block awaits its image
// bytes; RESERVE UNIT(3) processes the image, whose bytes the image READs then answer.
struct HostImageState {
  bool awaitingImage = false;  // SEND 0x9A came last: the next SEND 0x00 holds the image
  bool reading = false;        // the image READs answer the processed image
  bool processedOnce = false;  // READ 0x43 answers the processed page
  Bytes processed;
  uint64_t offset = 0;  // processed bytes read so far
};

class Device;

// The protocol a device speaks on its pipes.
class Personality {
 public:
  virtual ~Personality() = default;
  virtual const char* Name() const = 0;
  // The records a new device of this personality starts with (INQUIRY, NVM).
  virtual void InstallDefaults(Device& device) = 0;
  // The opcode of a command name of the rule lines (READ, INQUIRY, ...), or -1.
  virtual int CommandOpcode(const std::string& name) const = 0;
  // The largest data type its READ blocks carry (0xFF in one byte, 0xFFFF in two).
  virtual int MaxDataType() const = 0;
  virtual int BulkWrite(Device& device, const uint8_t* data, int size) = 0;
  virtual int BulkRead(Device& device, uint8_t* data, int size) = 0;
  virtual int Control(Device& device, int requestType, int request, int value, int index, uint8_t* data,
                      int size) = 0;
  // Drops an exchange in progress.
  virtual void Abort() = 0;
  // The last SET WINDOW as text in this personality's own form ("window.decoded"); empty for the
  // common form.
  virtual std::string DescribeWindow(const Bytes&) const { return std::string(); }
};

// "scsi10" or "cdb12"; null for another name.
std::unique_ptr<Personality> MakePersonality(const std::string& name);
std::unique_ptr<Personality> MakeCdb12Personality();

class Device {
 public:
  Device(int handle, uint16_t vendorId, uint16_t productId, std::unique_ptr<Personality> personality);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Libusb's view of the device; `udev.dev` points back at this object.
  struct usb_device udev {};
  std::mutex lock;  // serves one call at a time, whole
  const int handle;
  bool attached = true;
  bool dead = false;  // removed by usbsim_reset; every call fails with -ENODEV
  std::unique_ptr<Personality> personality;

  // Data the personality answers from.
  std::map<int, Bytes> inquiry;                // by logical unit
  std::map<std::pair<int, int>, Bytes> store;  // READ data by (type, qualifier or -1)
  Bytes window;                                // last SET WINDOW data
  std::map<int, std::string> strings;          // string descriptors
  std::map<std::string, long> values;          // number items
  std::deque<ImageBlock> image;                // image-data script
  std::map<std::string, Bytes> generators;     // calibration.* and background.* byte items
  std::map<int, Bytes> lists;                  // "list.0xDT": READ data taken in turn
  FeederState feeder;
  // "feeder.keep_pages": drawn demo sides kept for the next sheets that show the same page at the
  // same window, by page number, window and length, so that a long run draws each page once.
  std::map<std::tuple<long, Bytes, size_t>, Bytes> keptPictures;
  // The same for sides scanned from simulated paper, by picture and scan key (see SheetImage), so
  // that a long run scans each side once at a window.
  std::map<std::pair<const PaperPicture*, Bytes>, KeptScan> keptScans;
  // Simulated paper: the pictures drawn for sheet sides, by page number and paper size (the
  // scenario's image under 0, 0, 0); a cache that reading a page may fill.
  mutable std::map<std::tuple<long, uint32_t, uint32_t>, std::shared_ptr<const PaperPicture>> paperPictures;
  long backgroundReads = 0;  // background READs since the last START SCAN
  HostImageState hostImage;
  int lampWarmupLeft = 0;
  int calibrationBusyLeft = 0;

  std::vector<Rule> rules;

  // Back to the state of a new device of its ids and personality (the personality's defaults, no
  // items, values, rules, feeder, transcript or violations); handles open on it stay open.
  void Renew();

  void SetEndpoints(int mask);
  int EndpointMask() const { return endpointMask_; }
  uint8_t ConfigurationValue() const { return config_.bConfigurationValue; }
  void SetConfigurationValue(uint8_t value) { config_.bConfigurationValue = value; }
  long Value(const std::string& name) const;

  // The merged outcome of every rule that matches this command, counting occurrences.
  Outcome MatchCommand(const CommandKey& key);
  Outcome MatchCall(RuleTarget target);

  // Transcript.
  size_t BeginExchange(const uint8_t* command, int length);
  Record& At(size_t index) { return transcript_[index - transcriptBase_]; }
  bool HasRecord(size_t index) const {
    return index >= transcriptBase_ && index < transcriptBase_ + transcript_.size();
  }
  void RecordCall(int kind, int argument, int result);
  size_t RecordCount() const { return transcript_.size(); }
  const Record* RecordAt(size_t i) const { return i < transcript_.size() ? &transcript_[i] : nullptr; }
  void ClearTranscript();

  void AddViolation(const std::string& what);
  int Violations() const { return static_cast<int>(violations_.size()); }
  void ClearViolations() { violations_.clear(); }

 private:
  usb_config_descriptor config_{};
  usb_interface interface_{};
  usb_interface_descriptor altsetting_{};
  usb_endpoint_descriptor endpoints_[3]{};
  int endpointMask_ = 0;
  std::deque<Record> transcript_;
  size_t transcriptBase_ = 0;  // absolute index of transcript_[0]
  std::vector<std::string> violations_;
};

// Endpoint addresses the device offers.
enum : uint8_t { kBulkInAddress = 0x81, kBulkOutAddress = 0x02, kInterruptInAddress = 0x83 };

// The error text that usbsim_error and usb_strerror report.
void SetError(const std::string& text);

}  // namespace usbsim
