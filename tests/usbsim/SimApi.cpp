// The simulator's C control API: devices, items, values, rules, transcript and violations.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#pragma GCC visibility push(default)
#include "usbsim.h"
#pragma GCC visibility pop

#include "SimFeeder.h"
#include "SimRegistry.h"
#include "SimRules.h"
#include "usbsim_builds.h"

namespace usbsim {

namespace {

// Turns the C calls of a test into changes and queries on simulated devices, which live in one
// registry and are named by integer handles. Item names are parsed into an ItemRef first, then
// WithDevice finds the device and runs the work under the registry lock and the device lock, taken
// in that order. Resetting moves devices to a retired list, and only purging destroys them.
// Failures return -1 and usually leave their text in this variable, one per thread, for
// usbsim_error.
thread_local std::string tError;

// A parsed byte item. What `a` and `b` hold depends on the kind: LUN for an inquiry, data type and
// qualifier for the store, sheet and side for a page, index for strings and lists. `name` is
// filled for generators only, and `b` stays -1 where a store item gives no qualifier.
struct ItemRef {
  enum Kind { kInquiry, kStore, kWindow, kString, kGenerator, kWindowDecoded, kList, kPage } kind;
  std::string name;
  int a = 0;
  int b = -1;
};

// Keeps empty parts, so "a..b" gives three. Even an empty string gives one part, which means the
// result has at least one element.
std::vector<std::string> SplitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = s.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(s.substr(start, dot - start));
  parts.push_back(s.substr(start));
  return parts;
}

// Both bounds are inclusive. `out` is written only on success, so a default set by the caller
// survives a bad number.
bool InRange(const std::string& word, long lo, long hi, int* out) {
  long v = 0;
  if (!ParseNumber(word, &v) || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Byte items from which the device generates READ data: the calibration columns and outliers,
// the background raster of each side, and the host image of the image processor.
bool IsGeneratorItem(const std::string& item) {
  // These names are compared whole, before ParseItem looks at their dotted parts, and the name
  // itself becomes the key in the device's generators.
  return item == "calibration.columns" || item == "calibration.outliers" || item == "background.front" ||
         item == "background.rear" || item == "paper.image" || item == "hostimage.info" ||
         item == "hostimage.image";
}

// The caller must have checked that at + n lies within `w`. Up to 4 bytes fit the result: 01 2C
// gives 300.
uint32_t WindowBE(const Bytes& w, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | w[at + i];
  return v;
}

// The last SET WINDOW as text: whether it asks for a background scan (option byte 63 bit 6), from
// the feeder (byte 42 bit 7), its line count, its width (1/1200 inch) and its bytes per line.
std::string DecodeWindow(const Bytes& w) {
  const size_t h = 8;  // header bytes before the descriptor
  // A shorter window, such as an empty one before any was set, gives an empty text, which
  // usbsim_get_bytes reports as not set. The test covers the highest byte read below, h + 63.
  if (w.size() < h + 71) return "";
  // The line count is split: the low 16 bits stand at 47 and 48, bits 16 to 23 at 60. With 86 A0
  // there and 01 at 60 it is 0x186A0, or 100000 lines.
  uint32_t lines = WindowBE(w, h + 47, 2) | (uint32_t(w[h + 60]) << 16);
  uint32_t bytesPerLine = WindowBE(w, h + 45, 2) | (uint32_t(w[h + 59]) << 16);
  char text[160];
  snprintf(text, sizeof text, "background=%d feeder=%d lines=%u width=%u bytesperline=%u left=%u pages=%u",
           (w[h + 63] >> 6) & 1, (w[h + 42] >> 7) & 1, lines, WindowBE(w, h + 14, 4), bytesPerLine,
           WindowBE(w, h + 6, 4), w[h + 62]);
  return text;
}

// Tries the fixed names first, then the dotted forms with numbers. On a bad number `ref` may
// already hold a kind, so callers may use it only when the result is true.
bool ParseItem(const char* text, ItemRef* ref) {
  if (!text) return false;
  const std::string item = text;
  std::vector<std::string> p = SplitDots(item);
  if (item == "inquiry") return ref->kind = ItemRef::kInquiry, ref->a = 0, true;
  // A short name for a store key: a "read" item with the same two numbers reaches the same entry.
  if (item == "nvm") return ref->kind = ItemRef::kStore, ref->a = 0x69, ref->b = 0x0A0D, true;
  if (item == "oem") return ref->kind = ItemRef::kStore, ref->a = 0x69, ref->b = 0xF0, true;
  if (item == "window") return ref->kind = ItemRef::kWindow, true;
  if (item == "window.decoded") return ref->kind = ItemRef::kWindowDecoded, true;
  // The qualifier -1 makes this the same key as a two-part "read" item for that data type.
  if (item == "calibration.format") return ref->kind = ItemRef::kStore, ref->a = 0x60, ref->b = -1, true;
  if (IsGeneratorItem(item)) return ref->kind = ItemRef::kGenerator, ref->name = item, true;
  // rfind with position 0 is a prefix test. "inquiry.lun3" selects LUN 3, and "inquiry.lun0" is
  // the same entry as plain "inquiry".
  if (p.size() == 2 && p[0] == "inquiry" && p[1].rfind("lun", 0) == 0)
    return ref->kind = ItemRef::kInquiry, InRange(p[1].substr(3), 0, 7, &ref->a);
  if (p.size() == 2 && p[0] == "string") return ref->kind = ItemRef::kString, InRange(p[1], 0, 255, &ref->a);
  if (p.size() == 2 && p[0] == "list") return ref->kind = ItemRef::kList, InRange(p[1], 0, 0xFF, &ref->a);
  if (p.size() == 3 && p[0] == "page" && (p[2] == "front" || p[2] == "rear" || p[2] == "stream")) {
    ref->kind = ItemRef::kPage;
    // 0 is the front, 1 the rear and 2 the stream. Sheets are counted from 1, so "page.0.front" is
    // refused.
    ref->b = p[2] == "front" ? 0 : p[2] == "rear" ? 1 : 2;
    return InRange(p[1], 1, 1 << 30, &ref->a);
  }
  if ((p.size() == 2 || p.size() == 3) && p[0] == "read") {  // 16-bit data types for "cdb12"
    ref->kind = ItemRef::kStore;
    // With two parts the second number is not parsed and `b` keeps its -1, which is a different
    // store key from qualifier 0.
    return InRange(p[1], 0, 0xFFFF, &ref->a) && (p.size() == 2 || InRange(p[2], 0, 0xFFFF, &ref->b));
  }
  return false;
}

// The fixed names that usbsim_set_value accepts. A new value item must be added here, or setting
// it fails as unknown.
const char* const kValueNames[] = {"lamp",
                                   "lamp.warmup_reads",
                                   "calibration.busy_polls",
                                   "nvm.ignore_writes",
                                   "chunk",
                                   "paper",
                                   "config.value",
                                   "background.layout",
                                   "background.unit",
                                   "feeder.pages",
                                   "feeder.duplex",
                                   "feeder.unit",
                                   "feeder.swap",
                                   "feeder.continuous",
                                   "feeder.multiple_eop",
                                   "feeder.r2",
                                   "feeder.jpeg",
                                   "feeder.demo",
                                   "feeder.keep_pages",
                                   "feeder.chart",
                                   "feeder.paper_width",
                                   "feeder.paper_length",
                                   "feeder.byte_stream",
                                   "paper.image_dpi",
                                   "feeder.rear_offset",
                                   "sensor.line_lag",
                                   "sensor.sections",
                                   "sensor.reverse_flatbed",
                                   "sensor.reverse_front",
                                   "sensor.reverse_rear"};

// Per-sheet value items: "page.K.length", "page.K.multifeed", "page.K.skew_angle", "page.K.damage",
// "page.K.paper_width", "page.K.paper_length".
bool IsPageValue(const char* item) {
  // Only the form of the name is checked: sheet 7 passes whether or not the feeder holds that many
  // sheets.
  std::vector<std::string> p = SplitDots(item);
  int k = 0;
  return p.size() == 3 && p[0] == "page" && InRange(p[1], 1, 1 << 30, &k) &&
         (p[2] == "length" || p[2] == "multifeed" || p[2] == "skew_angle" || p[2] == "damage" ||
          p[2] == "paper_width" || p[2] == "paper_length");
}

// Runs `f` on the device of `handle` under the registry and device locks; -1 for no device.
template <typename F>
int WithDevice(int handle, F f) {
  // The registry lock stays held while `f` runs, so usbsim_reset cannot retire the device
  // meanwhile. `f` must not call anything that takes this lock again, such as MarkScenarioBroken,
  // because std::mutex is not recursive.
  std::lock_guard<std::mutex> g(Reg().lock);
  Device* d = FindDevice(handle);
  if (!d) {
    SetError("no device with handle " + std::to_string(handle));
    return -1;
  }
  std::lock_guard<std::mutex> dg(d->lock);
  return f(*d);
}

}  // namespace

void SetError(const std::string& text) { tError = text; }

// The local static is built once even when threads race for it, and since it is not deleted, no
// destructor runs at exit.
Registry& Reg() {
  static Registry* registry = new Registry();  // lives as long as the process, for late callers
  return *registry;
}

// The caller must hold the registry lock, as the list may change without it. Retired devices are
// not searched, so their handles count as unknown.
Device* FindDevice(int handle) {
  for (auto& d : Reg().devices)
    if (d->handle == handle) return d.get();
  return nullptr;
}

// Each id is filled on its own: a vendor id given with product id 0 keeps the vendor and takes the
// first build's product.
void DefaultIds(int* vendorId, int* productId) {
  if (*vendorId == 0) *vendorId = kUsbSimBuilds[0].vendorId;
  if (*productId == 0) *productId = kUsbSimBuilds[0].productId;
}

// For an unknown name both ids keep their former values.
bool BuildIds(const std::string& name, int* vendorId, int* productId) {
  for (const UsbSimBuildIds& b : kUsbSimBuilds)
    if (name == b.name) {
      *vendorId = b.vendorId;
      *productId = b.productId;
      return true;
    }
  return false;
}

int SetDeviceIds(int handle, int vendorId, int productId) {
  DefaultIds(&vendorId, &productId);
  return WithDevice(handle, [&](Device& d) {
    d.udev.descriptor.idVendor = static_cast<uint16_t>(vendorId);
    d.udev.descriptor.idProduct = static_cast<uint16_t>(productId);
    return 0;
  });
}

int SetDevicePersonality(int handle, const std::string& name) {
  // Built before the device is touched, so that an unknown name leaves it as it was.
  std::unique_ptr<Personality> p = MakePersonality(name);
  if (!p) {
    SetError("unknown personality '" + name + "'");
    return -1;
  }
  return WithDevice(handle, [&](Device& d) {
    if (!d.rules.empty() || !d.image.empty()) {  // their command names took the old opcodes
      SetError("the personality must come before the device's rules");
      return -1;
    }
    d.personality = std::move(p);
    // Inquiry and store contents belong to the previous personality and are emptied before the new
    // defaults go in. Bytes that a test has set there are lost too, so the personality has to be
    // chosen first. Windows, strings, lists and generators are kept here.
    d.inquiry.clear();
    d.store.clear();
    d.personality->InstallDefaults(d);
    return 0;
  });
}

void MarkScenarioBroken() {
  // Takes the registry lock itself, so it must not be called from inside WithDevice.
  std::lock_guard<std::mutex> g(Reg().lock);
  Reg().scenarioBroken = true;
}

}  // namespace usbsim

using namespace usbsim;

extern "C" {

// Takes the devices out of reach without destroying them, as other threads may still hold pointers
// to them. The handle counter is left alone, so until a purge new devices get fresh numbers.
void usbsim_reset(void) {
  std::lock_guard<std::mutex> g(Reg().lock);
  for (auto& d : Reg().devices) {
    std::lock_guard<std::mutex> dg(d->lock);
    d->dead = true;
    d->attached = false;
    d->personality->Abort();
    // Moving the unique_ptr leaves the Device at its address, so the guard can still unlock its
    // mutex at the end of this pass. The emptied pointers are cleared after the loop.
    Reg().retired.push_back(std::move(d));
  }
  Reg().devices.clear();
  Reg().listed.clear();
  Reg().busListed = false;
  Reg().scenarioBroken = false;
  usb_busses = nullptr;
}

// Destroys the retired devices, so no thread may still be using one of them when this is called.
void usbsim_purge(void) {
  std::lock_guard<std::mutex> g(Reg().lock);
  Reg().retired.clear();
  // No handle of a removed device is held any more: with no device left, the next devices get the
  // handles from 1 again, so that a loop that resets, purges and loads for every input finds its
  // scenario's devices under the same handles every time.
  if (Reg().devices.empty()) Reg().nextHandle = 1;
}

// A null personality means "scsi10", and an id of 0 takes the first build's value. The result is
// the new handle, or -1 for an unknown personality, in which case no handle is used up.
int usbsim_add(int vendor_id, int product_id, const char* personality) {
  std::unique_ptr<Personality> p = MakePersonality(personality ? personality : "scsi10");
  if (!p) {
    SetError(std::string("unknown personality '") + personality + "'");
    return -1;
  }
  DefaultIds(&vendor_id, &product_id);
  std::lock_guard<std::mutex> g(Reg().lock);
  int handle = Reg().nextHandle++;
  Reg().devices.emplace_back(
      new Device(handle, static_cast<uint16_t>(vendor_id), static_cast<uint16_t>(product_id), std::move(p)));
  Device& d = *Reg().devices.back();
  // Done while the registry lock is held, so WithDevice cannot reach the device before its
  // defaults are in place.
  d.personality->InstallDefaults(d);
  return handle;
}

int usbsim_renew(int handle) {
  return WithDevice(handle, [](Device& d) {
    d.Renew();
    return 0;
  });
}

int usbsim_attach(int handle, int on) {
  return WithDevice(handle, [&](Device& d) {
    // Detaching here changes only this flag and leaves `dead` as it was.
    d.attached = on != 0;
    if (on) d.dead = false;  // back after a `detach` rule
    return 0;
  });
}

int usbsim_set_endpoints(int handle, int mask) {
  return WithDevice(handle, [&](Device& d) {
    d.SetEndpoints(mask);
    return 0;
  });
}

// The name and the arguments are checked before any lock is taken. Null data with length 0 is
// allowed and stores an empty item, which still counts as set.
int usbsim_set_bytes(int handle, const char* item, const void* data, int length) {
  ItemRef ref;
  if (!ParseItem(item, &ref) || length < 0 || (length > 0 && !data)) {
    SetError(std::string("bad byte item '") + (item ? item : "") + "'");
    return -1;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  Bytes bytes(p, p + length);
  return WithDevice(handle, [&](Device& d) {
    // Checked here and not in ParseItem, because the highest data type depends on the device's
    // personality while the parser admits up to 0xFFFF.
    if (ref.kind == ItemRef::kStore && ref.a > d.personality->MaxDataType()) {
      SetError(std::string("item '") + item + "': no such data type for this personality");
      return -1;
    }
    switch (ref.kind) {
      case ItemRef::kInquiry:
        d.inquiry[ref.a] = bytes;
        break;
      case ItemRef::kStore:
        d.store[{ref.a, ref.b}] = bytes;
        break;
      case ItemRef::kWindow:
        d.window = bytes;
        break;
      case ItemRef::kString:
        d.strings[ref.a].assign(bytes.begin(), bytes.end());
        break;
      case ItemRef::kGenerator:
        d.generators[ref.name] = bytes;
        // What was kept from the former picture is dropped along with it, so that later scans do
        // not show the old image.
        if (ref.name == "paper.image") d.paperPictures.clear(), d.keptScans.clear();
        break;
      case ItemRef::kList:
        d.lists[ref.a] = bytes;
        break;
      case ItemRef::kWindowDecoded:
      case ItemRef::kPage:
        SetError(std::string("item '") + item + "' can only be read");
        return -1;
    }
    return 0;
  });
}

// Copies at most `capacity` bytes but returns the full size. A 128-byte item read into 36 bytes
// copies 36 and returns 128, and a null buffer with capacity 0 just asks for the size.
int usbsim_get_bytes(int handle, const char* item, void* buffer, int capacity) {
  ItemRef ref;
  if (!ParseItem(item, &ref) || capacity < 0 || (capacity > 0 && !buffer)) {
    SetError(std::string("bad byte item '") + (item ? item : "") + "'");
    return -1;
  }
  return WithDevice(handle, [&](Device& d) {
    Bytes bytes;
    bool found = true;
    if (ref.kind == ItemRef::kInquiry) {
      auto it = d.inquiry.find(ref.a);
      found = it != d.inquiry.end();
      if (found) bytes = it->second;
    } else if (ref.kind == ItemRef::kStore) {
      auto it = d.store.find({ref.a, ref.b});
      found = it != d.store.end();
      if (found) bytes = it->second;
    } else if (ref.kind == ItemRef::kWindow) {
      // An unset window is not an error: it reads as 0 bytes.
      bytes = d.window;
    } else if (ref.kind == ItemRef::kWindowDecoded) {
      // The personality's own description comes first, and the general decoding serves only when
      // that is empty.
      std::string text = d.personality->DescribeWindow(d.window);
      if (text.empty()) text = DecodeWindow(d.window);
      found = !text.empty();
      bytes.assign(text.begin(), text.end());
    } else if (ref.kind == ItemRef::kList) {
      auto it = d.lists.find(ref.a);
      found = it != d.lists.end();
      if (found) bytes = it->second;
    } else if (ref.kind == ItemRef::kPage) {
      found = FeederPageBytes(d, ref.a, ref.b, &bytes);
    } else if (ref.kind == ItemRef::kGenerator) {
      auto it = d.generators.find(ref.name);
      found = it != d.generators.end();
      if (found) bytes = it->second;
    } else {
      auto it = d.strings.find(ref.a);
      found = it != d.strings.end();
      if (found) bytes.assign(it->second.begin(), it->second.end());
    }
    if (!found) {
      SetError(std::string("item '") + item + "' is not set");
      return -1;
    }
    // No terminator is added, so a caller reading text has to add one after the bytes copied.
    size_t n = bytes.size() < static_cast<size_t>(capacity) ? bytes.size() : static_cast<size_t>(capacity);
    if (n) memcpy(buffer, bytes.data(), n);
    return static_cast<int>(bytes.size());
  });
}

int usbsim_set_value(int handle, const char* item, long value) {
  bool known = false;
  // The test of `item` comes first so that strcmp is not called on a null pointer. A null name
  // ends as unknown below.
  for (const char* name : kValueNames) known |= item && strcmp(item, name) == 0;
  known = known || (item && IsPageValue(item));
  if (!known) {
    SetError(std::string("unknown value item '") + (item ? item : "") + "'");
    return -1;
  }
  return WithDevice(handle, [&](Device& d) {
    // The configuration value is cut to 8 bits while `values` keeps the whole number: 257 is
    // passed on as 1 and stored as 257.
    if (strcmp(item, "config.value") == 0) d.SetConfigurationValue(static_cast<uint8_t>(value));
    d.values[item] = value;
    // Runs after the value is stored, so FeederLoad finds the new page count in `values` too.
    if (strcmp(item, "feeder.pages") == 0) FeederLoad(d, value);
    return 0;
  });
}

int usbsim_rule(int handle, const char* text) {
  return WithDevice(handle, [&](Device& d) {
    std::string error;
    if (text && AddRuleLine(d, text, &error)) return 0;
    // Null text, or a line that AddRuleLine turns down without a message, is reported as an empty
    // rule.
    SetError(error.empty() ? "empty rule" : error);
    return -1;
  });
}

int usbsim_exchange_count(int handle) {
  return WithDevice(handle, [](Device& d) { return static_cast<int>(d.RecordCount()); });
}

int usbsim_exchange_get(int handle, int index, struct usbsim_exchange* record) {
  return WithDevice(handle, [&](Device& d) {
    // A negative index is caught before the cast, which would turn it into a huge size_t.
    const Record* rec = index >= 0 ? d.RecordAt(static_cast<size_t>(index)) : nullptr;
    if (!rec || !record) {
      SetError("no transcript record " + std::to_string(index));
      return -1;
    }
    *record = rec->view;
    record->personality = d.personality->Name();
    // Points into the record's own bytes without copying, so the caller must take a copy before
    // the record goes away. No data gives null and length 0.
    record->data_out = rec->dataOut.empty() ? nullptr : rec->dataOut.data();
    record->data_out_length = static_cast<int>(rec->dataOut.size());
    return 0;
  });
}

void usbsim_log_clear(int handle) {
  // The result is dropped because this call returns nothing. An unknown handle shows only in
  // usbsim_error.
  WithDevice(handle, [](Device& d) {
    d.ClearTranscript();
    d.ClearViolations();
    return 0;
  });
}

int usbsim_violations(int handle) {
  return WithDevice(handle, [](Device& d) { return d.Violations(); });
}

int usbsim_load(const char* path) { return path ? LoadScenario(path) : -1; }

// Gives the last failure on the calling thread. Successful calls do not clear it, so read it only
// after a -1, and copy the text if it must outlast the next error.
const char* usbsim_error(void) { return tError.c_str(); }

}  // extern "C"
