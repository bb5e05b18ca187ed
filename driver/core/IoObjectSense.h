// Sense data of a check condition turned into the driver's long status and stored page values.
#pragma once

#include <cstdint>

// The values a sense keeps for the command layer and the scan engine.
struct ZelkSenseValues {
  uint32_t endOfPageSize;      // information field, bytes 3 to 6
  uint32_t compressedWidth;    // bytes 22 to 24
  uint32_t compressedHeight;   // bytes 25 to 27
  uint32_t compressedSize;     // bytes 28 to 31
};

enum : uint32_t { kSenseBufferSize = 32 };

// Maps a 32-byte sense buffer (bytes past a short sense keep what an earlier one left) to a
// long status. Returns true when the sense reports no error; then the stored values are zeroed.
bool MapSenseData(const uint8_t sense[kSenseBufferSize], uint32_t* longStatus, ZelkSenseValues* values);

// The long code of an ASC/ASCQ pair (ASC in the high byte), before the jam detail rule;
// 2999 for a pair without an entry, -1 (as uint32) for the pair 0 (the sense key stands).
uint32_t SenseCodeToLongStatus(uint16_t ascAscq, uint8_t jamDetail);
