// The element sizes and byte orders of the general operation's element types.
#include "DdsDataType.h"

namespace {

enum class ElementOrder : uint8_t { kNone, k16, k32, kHalves, k64 };

struct ElementKind {
  uint8_t size;
  ElementOrder order;
};

// Types 2 to 15.
const ElementKind kElementKinds[14] = {
    {1, ElementOrder::kNone}, {2, ElementOrder::k16}, {4, ElementOrder::k32}, {8, ElementOrder::kHalves},
    {1, ElementOrder::kNone}, {2, ElementOrder::k16}, {4, ElementOrder::k32}, {1, ElementOrder::kNone},
    {1, ElementOrder::kNone}, {2, ElementOrder::k16}, {4, ElementOrder::k32}, {8, ElementOrder::kHalves},
    {4, ElementOrder::k32},   {8, ElementOrder::k64}};

// Guards each table access: type - 2 would wrap for 0 and 1 and run past the table above 15.
bool KnownType(DDS_DATA_TYPE type) { return type >= 2 && type <= 15; }

void Reverse(uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n / 2; ++i) {
    const uint8_t t = p[i];
    p[i] = p[n - 1 - i];
    p[n - 1 - i] = t;
  }
}

}  // namespace

uint32_t DdsElementSize(DDS_DATA_TYPE type) { return KnownType(type) ? kElementKinds[type - 2].size : 0; }

void ConvertDdsElements(uint8_t* data, uint32_t size, DDS_DATA_TYPE type) {
  if (!KnownType(type)) return;
  const ElementKind kind = kElementKinds[type - 2];
  // Comparing size - at keeps a short tail out: 10 bytes of a 4-byte type turn at 0 and 4 and
  // leave the last 2 alone.
  for (uint32_t at = 0; at < size && size - at >= kind.size; at += kind.size) {
    switch (kind.order) {
      case ElementOrder::kNone:
        break;
      case ElementOrder::k16:
      case ElementOrder::k32:
      case ElementOrder::k64:
        Reverse(data + at, kind.size);
        break;
      // Each half turns in place and the halves keep their order: bytes 0 to 7 become 3 2 1 0 7 6
      // 5 4, where k64 gives 7 6 5 4 3 2 1 0.
      case ElementOrder::kHalves:
        Reverse(data + at, 4);
        Reverse(data + at + 4, 4);
        break;
    }
  }
}
