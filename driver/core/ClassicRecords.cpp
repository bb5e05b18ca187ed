// The classic records' NVM image between wire order (big-endian) and host order.
#include "ClassicRecords.h"

#include <cstring>

namespace {

// Reverses the field's bytes whatever the host's own order, so the result is host order only on a
// little-endian machine: wire bytes 00 00 01 02 become 02 01 00 00, read there as 258.
template <typename T>
void Swap(T* field) {
  uint8_t bytes[sizeof(T)];
  memcpy(bytes, field, sizeof(T));
  // Stops at the middle: four bytes exchange 0 with 3 and 1 with 2, and going on would undo both.
  for (size_t i = 0; i < sizeof(T) / 2; ++i) {
    uint8_t t = bytes[i];
    bytes[i] = bytes[sizeof(T) - 1 - i];
    bytes[sizeof(T) - 1 - i] = t;
  }
  memcpy(field, bytes, sizeof(T));
}

}  // namespace

// A multi-byte number added to NVMDATA needs its own line here, or it stays in the order it came
// in.
void SwapNvmByteOrder(NVMDATA* n) {
  // Fields of packed records may be unaligned: swap through byte copies.
  Swap(&n->PadScanCount);
  Swap(&n->ADFSingleModeScanCount);
  Swap(&n->ADFDuplexModeScanCount);
  Swap(&n->FlatbedScanCount);
  Swap(&n->LeadingEdgeFletbed);
  Swap(&n->SideEdgeFletbed);
  Swap(&n->LeadingEgdeADFFrontPage);
  Swap(&n->SideEdgeADFFrontPage);
  Swap(&n->LeadingEdgeADFRearPage);
  Swap(&n->SideEdgeADFRearPage);
  Swap(&n->BornMonth);
  Swap(&n->BornDay);
  Swap(&n->BornYear);
  Swap(&n->FirstScanMonth);
  Swap(&n->FirstScanDay);
  Swap(&n->FirstScanYear);
  Swap(&n->VerticalMagnification);
  Swap(&n->HorizontalMagnification);
  Swap(&n->PowerSavingTime);
  // This count starts at odd offset 73, the next two at 77 and 81.
  Swap(&n->RollerCount);
  Swap(&n->MultifeedCount);
  Swap(&n->JamCount);
  Swap(&n->PowerOffTime);
}

void NvmFromWire(const uint8_t wire[128], NVMDATA* out) {
  memcpy(out, wire, sizeof(NVMDATA));
  SwapNvmByteOrder(out);
}

void NvmToWire(const NVMDATA& nvm, uint8_t wire[128]) {
  // The swap works in place, so it runs on a copy and the caller's image stays in host order.
  NVMDATA copy;
  memcpy(&copy, &nvm, sizeof copy);
  SwapNvmByteOrder(&copy);
  memcpy(wire, &copy, sizeof copy);
}
