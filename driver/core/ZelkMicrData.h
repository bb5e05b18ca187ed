// The MICR record of one page, shared by the model-family and the job driver: record number,
// font type and the host's 80-byte data buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct T_MICR_DATA {
  uint32_t RecordNo;
  uint32_t FontType;
  uint8_t* pMicrData;
};

// Two 32-bit words and the host's data pointer (a natural pointer).
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(T_MICR_DATA) == 16, "MICR record with an 8-byte pointer");
#else
static_assert(sizeof(T_MICR_DATA) == 12, "MICR record is 12 bytes");
#endif
static_assert(offsetof(T_MICR_DATA, RecordNo) == 0, "");
static_assert(offsetof(T_MICR_DATA, FontType) == 4, "");
static_assert(offsetof(T_MICR_DATA, pMicrData) == 8, "");
