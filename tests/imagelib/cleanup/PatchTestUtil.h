// Patch-code sheets drawn and read through the module's library-level entries, for the tests that
// link the library's objects.
#pragma once

#include <cstdint>
#include <vector>

#include "PCRPatchCode.h"
#include "PatchSheets.h"
#include "Public.h"

// The sheet of `type` drawn by pcrPatchCodeCreator into a block of the caller, rows packed;
// `status` gets the creator's status.
inline PatchPage DrawnSheet(int32_t type, int bits, int sequence, int width, int height, int xRes, int yRes,
                            int32_t* status = nullptr, uint8_t fill = 0) {
  PatchPage p;
  p.width = width, p.height = height, p.bits = bits, p.sequence = sequence, p.xRes = xRes, p.yRes = yRes;
  p.stride = (width * bits + 7) / 8;
  p.bytes.assign(static_cast<size_t>(p.stride) * height, fill);
  uint8_t* out = p.bytes.data();
  int32_t bytesPerLine = -1, s = 1;
  const int32_t result =
      pcrPatchCodeCreator(type, &out, &bytesPerLine, bits, sequence, width, height, xRes, yRes, &s);
  if (status) *status = result ? result : s;
  return p;
}

// The status that pcrPatchCodeReader reports for the page (its result when that is not 0).
inline int32_t ReadStatus(const PatchPage& p, int xRes = -1, int yRes = -1) {
  int32_t status = 1;
  const int32_t result = pcrPatchCodeReader(p.bytes.data(), p.bits, p.sequence, p.width, p.height, p.stride,
                                            xRes < 0 ? p.xRes : xRes, yRes < 0 ? p.yRes : yRes, &status);
  return result ? result : status;
}
