// The job driver's general operation: tagged values read from the INQUIRY data, the item's JPEG
// tables and small device records, and written to the device as small records.
#pragma once

#include <cstdint>

#include "core/DdsDataType.h"

struct CScannerManagerScannerItem;

// One SEND (or READ) of `len` bytes of data type `type` inside the device check: 1, or 0 with the
// bus object's long status in the item's lStatusLong.
int SendIOCommand(CScannerManagerScannerItem* item, uint8_t* buf, uint32_t len, uint8_t type);
int ReadIOCommand(CScannerManagerScannerItem* item, uint8_t* buf, uint32_t len, uint8_t type);

// `count` elements of `type` of a tag into `data` (zeroed first) or from `data`: 1 for success and
// for a tag they do not know, 0 with the reason in the item's lStatusLong.
int GeneralRead(CScannerManagerScannerItem* item, uint32_t tag, DDS_DATA_TYPE type, uint32_t count,
                void* data);
int GeneralSend(CScannerManagerScannerItem* item, uint32_t tag, DDS_DATA_TYPE type, uint32_t count,
                void* data);
