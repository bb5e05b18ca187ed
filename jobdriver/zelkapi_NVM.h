// The job driver's tagged NVM: the whole block read and written in its two versions, single fields
// by tag, the check of a host block, and the exports built on them.
#pragma once

#include <cstdint>

#include "core/ZelkExport.h"

struct CScannerManagerScannerItem;

enum : uint16_t {
  kNvmDataType = 0x69,       // READ of the whole block
  kNvmWriteDataType = 0x85,  // SEND of the whole block
  kNvmTagDataType = 0x100,   // READ and SEND of tag t use 0x100 + t - 1
  kNvmDefaultDtq = 20,
};
enum : uint32_t { kNvmTagCount = 12 };

// Reads the whole block into the model's host-form copy; optionally copies it out (at most
// `destSize` bytes) and reports its version (1 or 2). The caller holds the device check. False
// with the item's error status set.
ZELK_EXPORT bool ReadNVMDataInternal(CScannerManagerScannerItem* item, uint8_t* dest, uint8_t* versionOut,
                                     uint16_t destSize);
// Reads one field from the device into the copy and writes the field's address in the copy into
// `*out`. False with the item's error status set.
ZELK_EXPORT bool ReadNVMTag(CScannerManagerScannerItem* item, int32_t tag, uintptr_t* out);
// Stores one field (of the length `type` names) in the copy and, when `sendNow` is 1, sends it.
// False with the item's error status set.
ZELK_EXPORT bool WriteNVMTag(CScannerManagerScannerItem* item, uint32_t tag, uint32_t type, const void* data,
                             uint8_t sendNow);
// Whether a host block may be written to a device of `deviceVersion`; logs its fields.
ZELK_EXPORT bool CheckUserNVMData(const uint8_t* block, uint8_t deviceVersion);
// Sends a host-form block of `version` (1 or 2) with the data type qualifier `dtq`. False with the
// item's error status set.
ZELK_EXPORT bool WriteNVMDataInternalWithDTQ(CScannerManagerScannerItem* item, const uint8_t* block,
                                             uint8_t version, uint16_t dtq);
