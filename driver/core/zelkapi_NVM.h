// The non-volatile memory services: the scanner's NVM record, the endorser's NVM block and the
// OEM block, with their host records and exported functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelkExport.h"
#include "ZelkRecords.h"
#include "zelkapi.h"

#pragma pack(push, 1)

// The edge offsets a host hands to SendEdgeData (1/600 inch).
struct EdgeData {
  int16_t ADFFlatbedLeading;
  int16_t ADFFlatbedSide;
  int16_t ADFLeading;
  int16_t ADFReverseLeading;
  int16_t ADFSide;
  int16_t ADFReverseSide;
};

#pragma pack(pop)

static_assert(sizeof(EdgeData) == 12, "EdgeData is six 16-bit values");
enum : uint32_t {
  kNvmInitDataTaken = 55,  // bytes of an NVMINITDATA that InitializeNVM takes at most
  kEndorserNvmSize = 128,  // the endorser's NVM block
  kEndorserFieldMax = 56,  // data bytes of one endorser field write at most
  kFesarBlockLarge = 176,  // the OEM block of a model with feature 65
  kFesarBlockSmall = 160,  // the OEM block of a model with feature 64
};

// The NVM qualifier of a write: 2 with feature 8, else 0 with feature 19, else `named`.
uint16_t NvmWriteQualifier(uint16_t named);

// The OEM block of InitializeNVM, in host order, for a block of `size` bytes (176 or 160): the
// dates and serial number of `nvm`, the current bus object's USB ids, the vendor and product
// texts and the checksum.
void BuildFesarBlock(const NVMDATA& nvm, uint8_t* block, uint32_t size);
// The OEM block size of the current model: 176 with features 56 and 65, 160 with 56 and 64, or 0.
uint32_t FesarBlockSize();

ZELK_EXPORT int ReadNVMData(NVMDATA* nvm);
ZELK_EXPORT int WriteNVMDataWithQualifier(const NVMDATA* nvm, uint16_t qualifier);
ZELK_EXPORT int WriteNVMData(const NVMDATA* nvm);
ZELK_EXPORT int SetNVRAMValue(void* buffer, uint32_t size, uint16_t tag);
ZELK_EXPORT int TestNVM();
ZELK_EXPORT int CheckNVMData(const NVMINITDATA* data);
ZELK_EXPORT int SendEdgeData(const EdgeData* edges, uint8_t scanMethod);
ZELK_EXPORT int InitializeNVM(const NVMINITDATA* data);
ZELK_EXPORT int ReadEndorserNVMData(uint8_t* block);
ZELK_EXPORT int WriteEndorserNVRAMInternal(uint32_t offset, uint32_t length, const uint8_t* data,
                                           uint16_t qualifier);
ZELK_EXPORT int ReadFesarNVMData(uint8_t* block);
ZELK_EXPORT int WriteFesarNVMData(const uint8_t* block);
