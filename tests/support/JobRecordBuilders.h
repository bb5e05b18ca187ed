// Builders of the job driver's device records for tests: the version-2 INQUIRY reply, the 44-byte
// sense data and the NVM block of either version (multi-byte fields big-endian, as the device
// sends them).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace job_records {

inline void PutBE(uint8_t* p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Host-order numbers of the driver's records, read from and written to any place in a buffer.
inline uint16_t HostU16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t HostU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void PutHostU16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }

}  // namespace job_records

// A version-2 INQUIRY reply: byte 2 = 2, its length in bytes 3-4, and the offsets of the vendor,
// model, third and serial-number texts in bytes 8-15 with the texts from byte 128 on. The first
// two bytes are the controller id (the simulator writes the id of each command there itself).
struct JobInquiryBuilder {
  enum : int { kVendor = 8, kModel = 10, kThird = 12, kSerial = 14, kTextStart = 128 };

  std::vector<uint8_t> bytes;

  explicit JobInquiryBuilder(const char* serial = "", uint16_t length = 160) : bytes(length, 0) {
    bytes[2] = 2;
    be16(3, length);
    texts("MAKER", "JOBSCANNER", "1.00", serial);
  }
  // Lays the four texts out from byte 128 on, each with its terminating zero, and sets their
  // offsets; the reply grows (and its length field with it) when they need more room.
  JobInquiryBuilder& texts(const char* vendor, const char* model, const char* third, const char* serial) {
    int at = kTextStart;
    const struct {
      int field;
      const char* text;
    } all[] = {{kVendor, vendor}, {kModel, model}, {kThird, third}, {kSerial, serial}};
    for (const auto& t : all) {
      textAt(t.field, at, t.text);
      at += static_cast<int>(strlen(t.text)) + 1;
    }
    return *this;
  }
  // One text at `offset`, its offset written into the field at `field` (8, 10, 12 or 14).
  JobInquiryBuilder& textAt(int field, int offset, const char* text) {
    const size_t end = static_cast<size_t>(offset) + strlen(text) + 1;
    if (end > bytes.size()) length(static_cast<uint16_t>(end));
    be16(field, static_cast<uint16_t>(offset));
    memcpy(bytes.data() + offset, text, strlen(text) + 1);
    return *this;
  }
  // The total length: the reply's size and bytes 3-4.
  JobInquiryBuilder& length(uint16_t total) {
    bytes.resize(total, 0);
    return be16(3, total);
  }
  JobInquiryBuilder& id(uint16_t ctrlId) { return be16(0, ctrlId); }
  JobInquiryBuilder& version(uint8_t v) { return byte(2, v); }

  JobInquiryBuilder& byte(int at, uint8_t v) {
    bytes.at(static_cast<size_t>(at)) = v;
    return *this;
  }
  JobInquiryBuilder& setBits(int at, uint8_t mask) {
    return byte(at, bytes.at(static_cast<size_t>(at)) | mask);
  }
  JobInquiryBuilder& be16(int at, uint16_t v) { return put(at, v, 2); }
  JobInquiryBuilder& be24(int at, uint32_t v) { return put(at, v, 3); }

  // The fields the ability record, the model base and the parameter check read.
  JobInquiryBuilder& abilityFlags(uint32_t f) { return be24(51, f); }  // bytes 51-53
  JobInquiryBuilder& scanMethods(uint16_t mask) { return be16(54, mask); }
  JobInquiryBuilder& maxResolution(uint16_t dpi) { return be16(58, dpi); }
  JobInquiryBuilder& maxVertical(uint16_t other, uint16_t method0) {
    return be16(60, other).be16(62, method0);
  }
  // Pixel boundaries by scan mode, bytes 70 to 75.
  JobInquiryBuilder& pixelBoundaries(const std::array<uint8_t, 6>& b) {
    for (int i = 0; i < 6; ++i) byte(70 + i, b[static_cast<size_t>(i)]);
    return *this;
  }
  JobInquiryBuilder& minResolution(uint16_t dpi) { return be16(94, dpi); }
  // Line boundaries by scan mode, bytes 112 to 119.
  JobInquiryBuilder& lineBoundaries(const std::array<uint8_t, 8>& b) {
    for (int i = 0; i < 8; ++i) byte(112 + i, b[static_cast<size_t>(i)]);
    return *this;
  }
  JobInquiryBuilder& gamma512(bool on) { return byte(120, on ? 0x10 : 0x00); }

  const uint8_t* data() const { return bytes.data(); }
  int size() const { return static_cast<int>(bytes.size()); }

 private:
  JobInquiryBuilder& put(int at, uint32_t v, int n) {
    if (static_cast<size_t>(at + n) > bytes.size()) bytes.resize(static_cast<size_t>(at + n), 0);
    job_records::PutBE(bytes.data() + at, v, n);
    return *this;
  }
};

// The 44-byte sense data: response code (byte 4, 0x70 by default), key (5), ASC/ASCQ (7-8), the
// end-of-page size (9-12) and the six image values (19-40).
struct JobSenseBuilder {
  std::array<uint8_t, 44> bytes{};

  JobSenseBuilder() { bytes[4] = 0x70; }
  JobSenseBuilder& responseCode(uint8_t c) { return set(4, c, 1); }
  JobSenseBuilder& key(uint8_t k) { return set(5, k, 1); }
  JobSenseBuilder& ascq(uint16_t ascAscq) { return set(7, ascAscq, 2); }
  JobSenseBuilder& eopSize(uint32_t v) { return set(9, v, 4); }
  JobSenseBuilder& image(uint32_t width, uint32_t height, uint32_t size, uint16_t dri, uint32_t bytesPerLine,
                         uint32_t scanMode) {
    return set(19, width, 4)
        .set(23, height, 4)
        .set(27, size, 4)
        .set(31, dri, 2)
        .set(33, bytesPerLine, 4)
        .set(37, scanMode, 4);
  }
  const uint8_t* data() const { return bytes.data(); }

 private:
  JobSenseBuilder& set(int at, uint32_t v, int n) {
    job_records::PutBE(bytes.data() + at, v, n);
    return *this;
  }
};

// The NVM block in the device's form, version 1 (132 bytes) or version 2 (262), written from
// field values as the host reads them, with a field layout of its own: each field's version-1
// place, one byte further on in version 2 from PadScanCount on, and the two fields of version 2
// only. The head holds the version and the size; the simulator writes the id over bytes 0-1.
struct JobNvmBuilder {
  struct Field {
    const char* name;
    int v1;      // offset in version 1; -1: version 2 only
    int v2;      // offset in version 2
    int length;  // bytes; numbers are big-endian, texts as they are
    bool text;
  };
  static const std::vector<Field>& Fields() {
    static const std::vector<Field> kFields = {
        {"CtrlID", 0, 0, 2, false},
        {"PadScanCount", 4, 5, 4, false},
        {"ADFSingleModeScanCount", 8, 9, 4, false},
        {"ADFDuplexModeScanCount", 12, 13, 4, false},
        {"FlatbedScanCount", 16, 17, 4, false},
        {"LeadingEdgeFletbed", 20, 21, 2, false},
        {"SideEdgeFletbed", 22, 23, 2, false},
        {"LeadingEgdeADFFrontPage", 24, 25, 2, false},
        {"SideEdgeADFFrontPage", 26, 27, 2, false},
        {"LeadingEdgeADFRearPage", 28, 29, 2, false},
        {"SideEdgeADFRearPage", 30, 31, 2, false},
        {"BornMonth", 32, 33, 2, false},
        {"BornDay", 34, 35, 2, false},
        {"BornYear", 36, 37, 2, false},
        {"FirstScanMonth", 38, 39, 2, false},
        {"FirstScanDay", 40, 41, 2, false},
        {"FirstScanYear", 42, 43, 2, false},
        {"VerticalMagnification", 44, 45, 2, false},
        {"HorizontalMagnification", 46, 47, 2, false},
        {"CCDType", 48, 49, 1, false},
        {"ScanSpeed", 49, 50, 1, false},
        {"SN", 50, 51, 24, true},
        {"PowerSavingTime", 74, 75, 2, false},
        {"RollerCount", 77, 78, 4, false},
        {"MultifeedCount", 81, 82, 4, false},
        {"JamCount", 85, 86, 4, false},
        {"IdentifyInfo", 90, 91, 16, true},
        {"FormalName", 106, 107, 16, true},
        {"byte122", 122, 123, 1, false},
        {"PreFeed", 123, 124, 1, false},
        {"PreFeedTime", 124, 125, 1, false},
        {"FunctionIndex", 125, 126, 1, false},
        {"PowerOffTime", 126, 127, 2, false},
        {"PowerOnTime", 128, 129, 4, false},
        {"ReverseRollerCount", -1, 133, 4, false},
        {"PickupRollerCount", -1, 137, 4, false},
    };
    return kFields;
  }
  static const Field& FieldNamed(const std::string& name) {
    for (const Field& f : Fields())
      if (name == f.name) return f;
    throw std::invalid_argument("no NVM field " + name);
  }

  int version;
  std::vector<uint8_t> bytes;

  explicit JobNvmBuilder(int v) : version(v), bytes(v == 1 ? 132 : 262, 0) {
    bytes[2] = static_cast<uint8_t>(v);
    if (v == 1)
      bytes[3] = 132;
    else
      job_records::PutBE(bytes.data() + 3, 262, 2);
  }
  // The field's offset in this version (-1 when it has none).
  int At(const std::string& name) const {
    const Field& f = FieldNamed(name);
    return version == 1 ? f.v1 : f.v2;
  }
  JobNvmBuilder& set(const std::string& name, uint32_t value) {
    const Field& f = FieldNamed(name);
    job_records::PutBE(bytes.data() + At(name), value, f.length);
    return *this;
  }
  JobNvmBuilder& text(const std::string& name, const std::string& value) {
    const Field& f = FieldNamed(name);
    memset(bytes.data() + At(name), 0, static_cast<size_t>(f.length));
    memcpy(bytes.data() + At(name), value.data(),
           std::min<size_t>(value.size(), static_cast<size_t>(f.length)));
    return *this;
  }
  // A field as the host reads it: the number in host order (signed 16-bit fields widened).
  static int64_t Number(const std::vector<uint8_t>& block, int at, int length) {
    uint32_t v = 0;
    for (int i = 0; i < length; ++i) v = (v << 8) | block[static_cast<size_t>(at + i)];
    return v;
  }
  // Every number field a different value, every text a different text.
  JobNvmBuilder& distinct() {
    uint32_t n = 0x01020304;
    for (const Field& f : Fields()) {
      if (std::string(f.name) == "CtrlID" || (version == 1 && f.v1 < 0)) continue;
      if (f.text)
        text(f.name, std::string(f.name).substr(0, static_cast<size_t>(f.length)));
      else
        set(f.name, n);
      n += 0x01010101;
    }
    return *this;
  }
  // The whole-block SEND the driver makes of it: the id, the version, the size sent (134 or 264),
  // the qualifier, then the block after its own head.
  std::vector<uint8_t> WholeWrite(uint16_t ctrlId, uint16_t dtq) const {
    const size_t head = version == 1 ? 6 : 7, body = version == 1 ? 4 : 5;
    std::vector<uint8_t> w(version == 1 ? 134 : 264, 0);
    job_records::PutBE(w.data(), ctrlId, 2);
    w[2] = static_cast<uint8_t>(version);
    if (version == 1)
      w[3] = 134;
    else
      job_records::PutBE(w.data() + 3, 264, 2);
    job_records::PutBE(w.data() + head - 2, dtq, 2);
    memcpy(w.data() + head, bytes.data() + body, w.size() - head);
    return w;
  }
  const uint8_t* data() const { return bytes.data(); }
  int size() const { return static_cast<int>(bytes.size()); }
};
