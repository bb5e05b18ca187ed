// Fuzz target of the JFIF assembler: arbitrary block sequences (the first block with or without a
// JPEG header of its own) appended to one record under one of the three assembler revisions, then
// the final call. The completed file must lie inside the record's allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BuildProfile.h"
#include "ZELKJFIFWriter.h"

namespace {

// Stand-ins for the three kinds of build the assembler tells apart.
ZelkBuildProfile MakeProfile(bool early, bool older) {
  ZelkBuildProfile p = {};
  p.name = "fuzz";
  p.version = "0";
  p.bits = 64;
  p.kind = kZelkKind_family;
  p.earlyPageRead = early;
  p.olderBuild = older;
  return p;
}
const ZelkBuildProfile kProfiles[3] = {MakeProfile(false, false), MakeProfile(true, false),
                                       MakeProfile(true, true)};

// Reads fields from the front of the input, zeros once it runs out.
struct Reader {
  const uint8_t* data;
  size_t size;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8;
      if (size > 0) {
        v |= *data++;
        --size;
      }
    }
    return v;
  }
};

// A small JPEG header (SOI, DQT, SOF0, DHT, SOS) whose fields come from the input, so that the
// header paths are reached often.
std::vector<uint8_t> Header(Reader* in) {
  std::vector<uint8_t> h = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  h.resize(h.size() + 64, static_cast<uint8_t>(in->Take(1)));
  uint8_t sof[] = {0xFF,
                   0xC0,
                   0,
                   static_cast<uint8_t>(in->Take(1)),
                   8,
                   static_cast<uint8_t>(in->Take(1)),
                   static_cast<uint8_t>(in->Take(1)),
                   static_cast<uint8_t>(in->Take(1)),
                   16,
                   3,
                   1,
                   static_cast<uint8_t>(in->Take(1)),
                   0,
                   2,
                   0x11,
                   1,
                   3,
                   0x11,
                   1};
  h.insert(h.end(), sof, sof + sizeof sof);
  if (in->Take(1) & 1) h.insert(h.end(), {0xFF, 0xDD, 0, static_cast<uint8_t>(in->Take(1)), 0, 0});
  h.insert(h.end(), HuffmanStuff, HuffmanStuff + 432);
  h.insert(h.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
  return h;
}

}  // namespace

const ZelkBuildProfile* gpBuildProfile = &kProfiles[0];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  gpBuildProfile = &kProfiles[in.Take(1) % 3];
  uint32_t flags = in.Take(1);
  static const uint32_t kBits[4] = {1, 8, 24, 16};
  uint8_t tableY[64], tableC[64];
  _JFIF j = {};
  j.dwBitsPerPixel = kBits[flags & 3];
  j.dwWidth = in.Take(2);
  j.dwHeight = in.Take(2);
  j.dwFrameHeight = in.Take(1) * 8;
  j.dwSampling = in.Take(1) % 5;
  j.iRestartInterval = static_cast<int32_t>(in.Take(1)) - 2;
  j.wXResolution = static_cast<uint16_t>(in.Take(2));
  ZELKJFIFGetQuantTb(static_cast<int32_t>(in.Take(1)), 3, static_cast<int32_t>(j.dwSampling),
                     static_cast<int32_t>(j.dwWidth), static_cast<int32_t>(j.dwHeight), tableY, tableC);
  j.pQuantTableY = flags & 4 ? tableY : nullptr;
  j.pQuantTableC = flags & 8 ? tableC : nullptr;
  bool withHeader = flags & 16;
  for (int block = 0; in.size > 0 && block < 64; ++block) {
    size_t length = std::min<size_t>(in.Take(2), in.size);
    std::vector<uint8_t> bytes;
    if (withHeader && (block == 0 || (flags & 32))) bytes = Header(&in);
    length = std::min<size_t>(length, in.size);
    bytes.insert(bytes.end(), in.data, in.data + length);
    in.data += length;
    in.size -= length;
    if (ZELKJFIFWrite(&j, bytes.data(), static_cast<int32_t>(bytes.size()), 0) != 1) break;
  }
  if (ZELKJFIFWrite(&j, nullptr, 0, 1) == 1) {
    const uint8_t* start = static_cast<const uint8_t*>(j.pAllocation);
    if (j.pJFIF < start || j.pJFIF + j.dwLength > start + j.dwAllocSize) abort();
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < j.dwLength; ++i) sum = static_cast<uint8_t>(sum + j.pJFIF[i]);
  }
  ZELKJFIFFree(&j);
  return 0;
}
