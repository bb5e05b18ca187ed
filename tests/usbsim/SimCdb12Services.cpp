// The "cdb12" personality's side of the job driver's device services. Service records sent to the
// scanner are checked for their head (two zero bytes, version 1, the record's length). The
// host-image processor: SEND 0x9A takes the 36-byte image block (0, 0, version 100, length 36, the
// image-mode bit, width, height and size, big-endian), the SEND 0x00 right after it the image's
// bytes; both are kept as the items "hostimage.info" and "hostimage.image". RESERVE UNIT(3)
// processes the image: every byte b becomes 255 - b, the geometry stays. The image READs (type 0)
// then answer the processed bytes in order; the READ that reaches their end answers the rest of
// its length as zeros with the end-of-page sense (0x8004, the valid count in the information
// field, width, height, size, bytes per line and the mode bit in the page fields), which ends the
// read-back. READ 0x43 answers the processed page: the id, then width (bytes 4-7), height (8-11),
// size (12-15), restart interval 0 (16-17), bytes per line (18-21) and the mode bit (22-25).
#include "SimCdb12Services.h"

#include <cstring>

namespace usbsim {

namespace {

enum : int {
  kDataTypeImage = 0x00,
  kDataTypeImageBlock = 0x9A,
  kDataTypeImageResult = 0x43,
  kDataTypeRawCommand = 0x93,
  kDataTypeTable8C = 0x8C,
  kDataTypeRecordE0 = 0xE0,
  kDataTypeEntryE1 = 0xE1,
  kDataTypeEntryE2 = 0xE2,
};

enum : uint32_t {
  kImageBlockLength = 36,
  kImageBlockVersion = 100,
  kImageResultLength = 36,
  kTable8CHead = 9,
};

const char kInfoItem[] = "hostimage.info";
const char kImageItem[] = "hostimage.image";

uint32_t BE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void PutBE(uint8_t* p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

Reply Refused(uint8_t asc) { return CheckCondition(5, asc, 0x00); }

// The head of a service record: bytes 0-1 zero, byte 2 = 1, and the length it must have.
bool RecordHeadFits(int dataType, const uint8_t* p, uint32_t length) {
  if (length < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  switch (dataType) {
    case kDataTypeRecordE0:
    case kDataTypeRawCommand:
      return length == 20 && p[3] == 20;
    case kDataTypeEntryE1:
      return length == 6 && p[3] == 6;
    case kDataTypeEntryE2:
      return length == 265 && length >= 5 && BE(p + 3, 2) == 265;
    case kDataTypeTable8C:
      return length >= kTable8CHead && BE(p + 3, 4) == 0 && length == kTable8CHead + 8u * p[8];
    default:
      return false;
  }
}

// The processed page's values: width, height, size, bytes per line and mode bit.
struct PageValues {
  uint32_t width, height, size, bytesPerLine, mode;
};

PageValues ValuesOf(const Device& d) {
  const HostImageState& h = d.hostImage;
  const auto info = d.generators.find(kInfoItem);
  PageValues v{};
  if (info == d.generators.end() || info->second.size() < kImageBlockLength) return v;
  const uint8_t* b = info->second.data();
  v.mode = BE(b + 4, 4);
  v.width = BE(b + 8, 4);
  v.height = BE(b + 12, 4);
  v.size = static_cast<uint32_t>(h.processed.size());
  v.bytesPerLine = v.height ? v.size / v.height : 0;
  return v;
}

Sense EndOfPage(const PageValues& v, uint32_t valid) {
  Sense s = NoSense();
  s.bytes[12] = 0x80;
  s.bytes[13] = 0x04;
  PutBE(s.bytes + 3, valid, 4);
  PutBE(s.bytes + 22, v.width, 3);
  PutBE(s.bytes + 25, v.height, 3);
  PutBE(s.bytes + 28, v.size, 4);
  s.bytesPerLine = v.bytesPerLine;
  s.scanMode = v.mode;
  return s;
}

Reply NextProcessedBlock(Device& d, uint32_t length) {
  HostImageState& h = d.hostImage;
  Reply r;
  r.data.assign(length, 0);
  const uint64_t left = h.processed.size() - h.offset;
  const uint32_t valid = static_cast<uint32_t>(left < length ? left : length);
  if (valid) memcpy(r.data.data(), h.processed.data() + h.offset, valid);
  h.offset += valid;
  if (valid < length) {
    h.reading = false;
    r.status = 2;
    r.sense = EndOfPage(ValuesOf(d), valid);
  }
  return r;
}

Reply ImageResult(const Device& d) {
  const PageValues v = ValuesOf(d);
  Reply r;
  r.data.assign(kImageResultLength, 0);
  PutBE(r.data.data() + 4, v.width, 4);
  PutBE(r.data.data() + 8, v.height, 4);
  PutBE(r.data.data() + 12, v.size, 4);
  PutBE(r.data.data() + 18, v.bytesPerLine, 4);
  PutBE(r.data.data() + 22, v.mode, 4);
  return r;
}

}  // namespace

Bytes HostImageTransform(const Bytes& image) {
  Bytes out(image.size());
  for (size_t i = 0; i < image.size(); ++i) out[i] = static_cast<uint8_t>(255 - image[i]);
  return out;
}

bool ServiceSend(Device& d, int dataType, const uint8_t* data, uint32_t length, Reply* r) {
  HostImageState& h = d.hostImage;
  switch (dataType) {
    case kDataTypeImageBlock:
      h.awaitingImage = false;
      if (length != kImageBlockLength || data[0] != 0 || data[1] != 0 || data[2] != kImageBlockVersion ||
          data[3] != kImageBlockLength) {
        *r = Refused(0x26);
        return true;
      }
      d.generators[kInfoItem].assign(data, data + length);
      h.awaitingImage = true;
      *r = Reply();
      return true;
    case kDataTypeImage:
      if (!h.awaitingImage) {
        *r = Refused(0x2C);
        return true;
      }
      h.awaitingImage = false;
      d.generators[kImageItem].assign(data, data + length);
      *r = Reply();
      return true;
    case kDataTypeRawCommand:
    case kDataTypeTable8C:
    case kDataTypeRecordE0:
    case kDataTypeEntryE1:
    case kDataTypeEntryE2:
      *r = RecordHeadFits(dataType, data, length) ? Reply() : Refused(0x26);
      return true;
    default:
      return false;
  }
}

Reply HostImageReserve(Device& d) {
  HostImageState& h = d.hostImage;
  const auto image = d.generators.find(kImageItem);
  if (image == d.generators.end() || d.generators.find(kInfoItem) == d.generators.end()) return Refused(0x2C);
  h.processed = HostImageTransform(image->second);
  h.offset = 0;
  h.reading = true;
  h.processedOnce = true;
  return Reply();
}

bool HostImageRead(Device& d, int dataType, uint32_t length, Reply* r) {
  HostImageState& h = d.hostImage;
  if (dataType == kDataTypeImage && h.reading) {
    *r = NextProcessedBlock(d, length);
    return true;
  }
  if (dataType == kDataTypeImageResult && h.processedOnce) {
    *r = ImageResult(d);
    return true;
  }
  return false;
}

}  // namespace usbsim
