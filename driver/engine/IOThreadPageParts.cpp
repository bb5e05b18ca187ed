// Pure parts of the IO thread's page loop: the skew-angle slot of a page and the pieces of a block
// that holds several page ends.
#include "IOThread.h"

int ChooseSkewAngleSlot(const uint8_t* table, uint32_t tableBytes) {
  const uint32_t slots = tableBytes / 2;
  for (uint32_t i = 0; i < slots; ++i) {
    if (table[2 * i] == 0xFF) return static_cast<int>(i);
  }
  return -1;
}

bool MultipleEopPiece(uint32_t previous, uint32_t boundary, uint32_t validBytes, BlockPiece* piece) {
  if (boundary < previous || boundary > validBytes) return false;
  piece->offset = previous;
  piece->length = boundary - previous;
  return true;
}

bool LastMultipleEopPiece(uint32_t previous, uint32_t validBytes, BlockPiece* piece) {
  return MultipleEopPiece(previous, validBytes, validBytes, piece);
}
