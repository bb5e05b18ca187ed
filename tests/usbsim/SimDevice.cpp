// The virtual device record: descriptors, rule matching, transcript and protocol violations.
#include "SimDevice.h"

#include <cstring>

namespace usbsim {

// Merges field by field: a field that other leaves at its unset value keeps what is here, so when
// several rules match, the later one wins only where it says something. detach can be switched on
// but not off again.
void Outcome::MergeFrom(const Outcome& other) {
  if (other.status >= 0) status = other.status;
  if (other.sense.set) sense = other.sense;
  if (other.dataLength >= 0) dataLength = other.dataLength;
  // The error is meaningful only with its phase, so the two move together.
  if (other.failPhase >= 0) {
    failPhase = other.failPhase;
    error = other.error;
  }
  if (other.chunk > 0) chunk = other.chunk;
  if (other.emptyReads > 0) emptyReads = other.emptyReads;
  detach = detach || other.detach;
  if (other.idData >= 0) idData = other.idData;
  if (other.idStatus >= 0) idStatus = other.idStatus;
}

Device::Device(int handle, uint16_t vendorId, uint16_t productId, std::unique_ptr<Personality> p)
    : handle(handle), personality(std::move(p)) {
  usb_device_descriptor& d = udev.descriptor;
  d.bLength = USB_DT_DEVICE_SIZE;
  d.bDescriptorType = USB_DT_DEVICE;
  d.bcdUSB = 0x0200;
  d.bDeviceClass = USB_CLASS_VENDOR_SPEC;
  d.bMaxPacketSize0 = 64;
  d.idVendor = vendorId;
  d.idProduct = productId;
  d.bcdDevice = 0x0100;
  d.iManufacturer = 1;  // the "string.N" items
  d.iProduct = 2;
  d.iSerialNumber = 3;
  d.bNumConfigurations = 1;
  // From here on the descriptors point into this object's own members, which is why a Device must
  // stay at one address and cannot be copied.
  udev.config = &config_;
  udev.dev = this;
  udev.devnum = static_cast<uint8_t>(handle);

  config_.bLength = USB_DT_CONFIG_SIZE;
  config_.bDescriptorType = USB_DT_CONFIG;
  config_.bNumInterfaces = 1;
  config_.bConfigurationValue = 1;
  config_.interface = &interface_;
  interface_.altsetting = &altsetting_;
  interface_.num_altsetting = 1;
  altsetting_.bLength = USB_DT_INTERFACE_SIZE;
  altsetting_.bDescriptorType = USB_DT_INTERFACE;
  altsetting_.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
  altsetting_.endpoint = endpoints_;
  SetEndpoints(USBSIM_EP_ALL);

  values["lamp"] = 1;
  values["paper"] = 1;
}

// Resets in place: the handle, udev with its ids, and the descriptor addresses survive. The old
// personality drops its exchange first, then supplies the name for its replacement.
void Device::Renew() {
  personality->Abort();
  personality = MakePersonality(personality->Name());
  attached = true;
  dead = false;
  inquiry.clear();
  store.clear();
  window.clear();
  strings.clear();
  values.clear();
  image.clear();
  generators.clear();
  lists.clear();
  feeder = FeederState{};
  keptPictures.clear();
  keptScans.clear();
  paperPictures.clear();
  backgroundReads = 0;
  hostImage = HostImageState{};
  lampWarmupLeft = 0;
  calibrationBusyLeft = 0;
  rules.clear();
  ClearTranscript();
  ClearViolations();
  SetEndpoints(USBSIM_EP_ALL);
  config_.bConfigurationValue = 1;
  values["lamp"] = 1;
  values["paper"] = 1;
  // Must come after the stores are cleared, or the fresh default records would be lost.
  personality->InstallDefaults(*this);
}

// Rewrites the endpoint table in place, so that pointers a caller took stay valid.
void Device::SetEndpoints(int mask) {
  static const struct {
    int bit;
    uint8_t address;
    uint8_t attributes;
    uint16_t packet;
  } kEndpoints[] = {
      {USBSIM_EP_BULK_IN, kBulkInAddress, USB_ENDPOINT_TYPE_BULK, 512},
      {USBSIM_EP_BULK_OUT, kBulkOutAddress, USB_ENDPOINT_TYPE_BULK, 512},
      {USBSIM_EP_INTERRUPT_IN, kInterruptInAddress, USB_ENDPOINT_TYPE_INTERRUPT, 8},
  };
  endpointMask_ = mask & USBSIM_EP_ALL;
  // Chosen endpoints are packed from slot 0 in table order: without bulk out, the interrupt
  // endpoint sits in slot 1. Slots past n keep old contents, so bNumEndpoints must be updated with
  // them.
  uint8_t n = 0;
  for (const auto& e : kEndpoints) {
    if (!(endpointMask_ & e.bit)) continue;
    usb_endpoint_descriptor& d = endpoints_[n++];
    d = usb_endpoint_descriptor{};
    d.bLength = USB_DT_ENDPOINT_SIZE;
    d.bDescriptorType = USB_DT_ENDPOINT;
    d.bEndpointAddress = e.address;
    d.bmAttributes = e.attributes;
    d.wMaxPacketSize = e.packet;
    d.bInterval = e.attributes == USB_ENDPOINT_TYPE_INTERRUPT ? 10 : 0;
  }
  altsetting_.bNumEndpoints = n;
}

// A missing item reads as 0 and is not added, so callers cannot tell it from an item set to 0.
long Device::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? 0 : it->second;
}

namespace {

// A negative field in the rule matches any value; rules aimed at device calls are refused by the
// target test.
bool Matches(const Rule& r, const CommandKey& k) {
  return r.target == RuleTarget::kCommand && (r.opcode < 0 || r.opcode == k.opcode) &&
         (r.dataType < 0 || r.dataType == k.dataType) && (r.qualifier < 0 || r.qualifier == k.qualifier) &&
         (r.lun < 0 || r.lun == k.lun);
}

}  // namespace

// Call this once per command, because each call advances the seen count of every matching rule,
// even one whose occurrence is not due. A rule with occurrence 2 thus acts on the second match
// only. Rules merge in list order, without stopping at the first.
Outcome Device::MatchCommand(const CommandKey& key) {
  Outcome merged;
  for (Rule& r : rules) {
    if (!Matches(r, key)) continue;
    ++r.seen;
    if (r.occurrence == 0 || r.occurrence == r.seen) merged.MergeFrom(r.outcome);
  }
  return merged;
}

// Counts and merges as MatchCommand does, but on the target alone; the rule's opcode and other key
// fields are ignored.
Outcome Device::MatchCall(RuleTarget target) {
  Outcome merged;
  for (Rule& r : rules) {
    if (r.target != target) continue;
    ++r.seen;
    if (r.occurrence == 0 || r.occurrence == r.seen) merged.MergeFrom(r.outcome);
  }
  return merged;
}

// Returns an absolute index for At and HasRecord: with base 5 and two records held, the new one is
// 7. It stays right as records are appended, and HasRecord rejects it once the transcript is
// cleared. Only the first 16 command bytes are kept.
size_t Device::BeginExchange(const uint8_t* command, int length) {
  Record rec;
  rec.view.kind = USBSIM_REC_EXCHANGE;
  rec.view.command_length = length < 16 ? length : 16;
  // Set to -1 because the zeros of a fresh view could be real control request values.
  rec.view.request_type = rec.view.request = rec.view.value = rec.view.index = -1;
  memcpy(rec.view.command, command, rec.view.command_length);
  transcript_.push_back(std::move(rec));
  return transcriptBase_ + transcript_.size() - 1;
}

void Device::RecordCall(int kind, int argument, int result) {
  Record rec;
  rec.view.kind = kind;
  rec.view.argument = argument;
  rec.view.result = result;
  transcript_.push_back(std::move(rec));
}

void Device::ClearTranscript() {
  // Advance the base before clearing, while the size is still known, so that old indices are never
  // reused.
  transcriptBase_ += transcript_.size();
  transcript_.clear();
}

void Device::AddViolation(const std::string& what) {
  violations_.push_back(what);
  SetError("protocol violation on device " + std::to_string(handle) + ": " + what);
}

}  // namespace usbsim
