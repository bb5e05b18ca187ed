// The libusb 0.1 functions a driver calls, served by the simulator's virtual bus and devices.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#pragma GCC visibility push(default)
#include <usb.h>

#include "usbsim.h"
#pragma GCC visibility pop

#include "SimRegistry.h"

using usbsim::Device;
using usbsim::Reg;
using usbsim::RuleTarget;

// Serves the libusb 0.1 calls from simulated devices instead of hardware. Discovery takes the
// registry's lock and links the attached devices into the one bus that usb_busses points to;
// usb_open then turns a listed entry into a handle holding the Device and the claimed interface.
// Open, close, reset, configuration and claim calls run through DeviceCall, which applies scenario
// rules and records the result. Bulk and control transfers go to the device's personality instead,
// under the same device lock, and bulk needs a claim first.
struct usb_dev_handle {
  Device* device;
  int claimed;  // the claimed interface, or -1
};

#pragma GCC visibility push(default)
struct usb_bus* usb_busses = nullptr;
#pragma GCC visibility pop

namespace {

std::once_flag gScenarioOnce;

// Runs one device call under the device's lock, recorded in its transcript.
template <typename F>
int DeviceCall(usb_dev_handle* h, int kind, int argument, RuleTarget target, F check) {
  if (!h) return -EINVAL;
  Device& d = *h->device;
  std::lock_guard<std::mutex> g(d.lock);
  int result = 0;
  // A dead device answers -ENODEV before any rule is matched, so the call uses up no rule here.
  if (d.dead) {
    result = -ENODEV;
  } else {
    usbsim::Outcome o;
    // Calls passed as kCommand (close, reset, release) skip rule matching. For the others a
    // matched failure replaces `check`, so its side effects do not happen: a failed claim leaves
    // `claimed` as it was.
    if (target != RuleTarget::kCommand) o = d.MatchCall(target);
    result = o.failPhase >= 0 ? o.error : check(d);
  }
  d.RecordCall(kind, argument, result);
  if (result < 0) usbsim::SetError("device call failed with " + std::to_string(result));
  return result;
}

// Common checks of a bulk transfer; 0 when the personality may serve it.
int CheckBulk(usb_dev_handle* h, Device& d, bool in, int ep, const void* bytes, int size) {
  if (d.dead) return -ENODEV;
  const int bit = in ? USBSIM_EP_BULK_IN : USBSIM_EP_BULK_OUT;
  // The direction bit is forced on for reads, so endpoints 0x02 and 0x82 both give 0x82; a write
  // keeps the bit, so 0x82 does not pass as 0x02.
  const int address = in ? (ep | USB_ENDPOINT_IN) & 0xFF : ep & 0xFF;
  if (!(d.EndpointMask() & bit) || address != (in ? usbsim::kBulkInAddress : usbsim::kBulkOutAddress)) {
    d.AddViolation("bulk transfer on endpoint " + std::to_string(ep) + " that the device does not offer");
    return -EINVAL;
  }
  if (h->claimed < 0) {
    d.AddViolation("bulk transfer without a claimed interface");
    return -EBUSY;
  }
  // A null buffer is accepted only for a zero-length transfer.
  if (size < 0 || (size > 0 && !bytes)) return -EINVAL;
  return 0;
}

}  // namespace

extern "C" {

void usb_init(void) {
  // Later calls do not load the scenario again, even from another thread.
  std::call_once(gScenarioOnce, [] {
    const char* path = getenv("USBSIM_SCENARIO");
    if (path && *path) usbsim::LoadScenario(path);
  });
}

int usb_find_busses(void) {
  std::lock_guard<std::mutex> g(Reg().lock);
  // Returns the number of new busses: 1 on the first call, 0 after it.
  if (Reg().busListed) return 0;
  usb_bus& bus = Reg().bus;
  bus = usb_bus{};
  strcpy(bus.dirname, "001");
  bus.location = 1;
  Reg().busListed = true;
  usb_busses = &bus;
  return 1;
}

int usb_find_devices(void) {
  // Must come before the lock below: it takes the same non-recursive mutex itself.
  usb_find_busses();
  std::lock_guard<std::mutex> g(Reg().lock);
  std::vector<Device*> now;
  for (auto& d : Reg().devices)
    if (d->attached) now.push_back(d.get());
  // Counts arrivals plus departures since the last call: with A and B listed and B and C attached
  // now, the result is 2.
  int changes = 0;
  for (Device* d : now)
    changes += std::find(Reg().listed.begin(), Reg().listed.end(), d) == Reg().listed.end();
  for (Device* d : Reg().listed) changes += std::find(now.begin(), now.end(), d) == now.end();
  struct usb_device* prev = nullptr;
  // The list is relinked from scratch on each call, so a detached device drops out of it.
  Reg().bus.devices = nullptr;
  for (Device* d : now) {
    d->udev.bus = &Reg().bus;
    d->udev.prev = prev;
    d->udev.next = nullptr;
    // The remainder keeps the name to three digits: handle 1002 gives "002".
    snprintf(d->udev.filename, sizeof d->udev.filename, "%03d", d->handle % 1000);
    if (prev)
      prev->next = &d->udev;
    else
      Reg().bus.devices = &d->udev;
    prev = &d->udev;
  }
  Reg().listed = now;
  return changes;
}

struct usb_bus* usb_get_busses(void) {
  std::lock_guard<std::mutex> g(Reg().lock);
  return usb_busses;
}

usb_dev_handle* usb_open(struct usb_device* dev) {
  if (!dev || !dev->dev) return nullptr;
  bool broken = false;
  {
    // The flag is copied so that the registry's lock is released before DeviceCall takes the
    // device's.
    std::lock_guard<std::mutex> g(Reg().lock);
    broken = Reg().scenarioBroken;
  }
  // A temporary handle lets DeviceCall run before anything is allocated; a failed open leaves
  // nothing to free.
  usb_dev_handle probe{static_cast<Device*>(dev->dev), -1};
  int r =
      DeviceCall(&probe, USBSIM_REC_OPEN, 0, RuleTarget::kOpen, [&](Device&) { return broken ? -EIO : 0; });
  if (r < 0) return nullptr;
  return new usb_dev_handle{probe.device, -1};
}

int usb_close(usb_dev_handle* h) {
  if (!h) return -EINVAL;
  DeviceCall(h, USBSIM_REC_CLOSE, 0, RuleTarget::kCommand, [](Device&) { return 0; });
  // The handle is freed whatever the recorded result, even for a dead device, and must not be used
  // afterwards.
  delete h;
  return 0;
}

int usb_reset(usb_dev_handle* h) {
  return DeviceCall(h, USBSIM_REC_RESET, 0, RuleTarget::kCommand, [](Device&) { return 0; });
}

int usb_set_configuration(usb_dev_handle* h, int configuration) {
  return DeviceCall(h, USBSIM_REC_SET_CONFIGURATION, configuration, RuleTarget::kSetConfiguration,
                    [&](Device& d) { return configuration == d.ConfigurationValue() ? 0 : -EINVAL; });
}

int usb_claim_interface(usb_dev_handle* h, int interface) {
  return DeviceCall(h, USBSIM_REC_CLAIM, interface, RuleTarget::kClaim, [&](Device&) {
    if (interface != 0) return -EINVAL;
    h->claimed = interface;
    return 0;
  });
}

int usb_release_interface(usb_dev_handle* h, int interface) {
  return DeviceCall(h, USBSIM_REC_RELEASE, interface, RuleTarget::kCommand, [&](Device&) {
    // Only the interface this handle claimed can be released; afterwards bulk transfers get -EBUSY
    // until a new claim.
    if (interface != h->claimed) return -EINVAL;
    h->claimed = -1;
    return 0;
  });
}

int usb_bulk_write(usb_dev_handle* h, int ep, const char* bytes, int size, int /*timeout*/) {
  if (!h) return -EINVAL;
  Device& d = *h->device;
  std::lock_guard<std::mutex> g(d.lock);
  // CheckBulk reads device state and may add a violation, so the lock is taken first and held
  // through the transfer.
  int r = CheckBulk(h, d, false, ep, bytes, size);
  return r < 0 ? r : d.personality->BulkWrite(d, reinterpret_cast<const uint8_t*>(bytes), size);
}

int usb_bulk_read(usb_dev_handle* h, int ep, char* bytes, int size, int /*timeout*/) {
  if (!h) return -EINVAL;
  Device& d = *h->device;
  std::lock_guard<std::mutex> g(d.lock);
  int r = CheckBulk(h, d, true, ep, bytes, size);
  return r < 0 ? r : d.personality->BulkRead(d, reinterpret_cast<uint8_t*>(bytes), size);
}

int usb_control_msg(usb_dev_handle* h, int requesttype, int request, int value, int index, char* bytes,
                    int size, int /*timeout*/) {
  if (!h) return -EINVAL;
  Device& d = *h->device;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.dead) return -ENODEV;
  return d.personality->Control(d, requesttype, request, value, index, reinterpret_cast<uint8_t*>(bytes),
                                size);
}

int usb_get_string_simple(usb_dev_handle* h, int index, char* buf, size_t buflen) {
  if (!h || !buf || buflen == 0) return -EINVAL;
  Device& d = *h->device;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.dead) return -ENODEV;
  auto it = d.strings.find(index);
  if (it == d.strings.end()) return -EPIPE;
  // Leaves room for the terminator: a 10-character string with buflen 4 copies 3 and returns 3.
  // The zero check above keeps buflen - 1 from wrapping.
  size_t n = it->second.size() < buflen - 1 ? it->second.size() : buflen - 1;
  memcpy(buf, it->second.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

char* usb_strerror(void) { return const_cast<char*>(usbsim_error()); }

struct usb_device* usb_device(usb_dev_handle* h) {
  // The entry lives in the Device, not in the handle, so closing the handle does not free it.
  return h ? &h->device->udev : nullptr;
}

}  // extern "C"
