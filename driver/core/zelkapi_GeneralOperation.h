// The general read and send: numbered items of device data moved as arrays of one element type,
// answered from the INQUIRY reply and driver state, from fixed READ and SEND commands, from the
// driver's JPEG tables, or passed to the scanner as tagged data.
#pragma once

#include <cstdint>

#include "DdsDataType.h"
#include "ZelkExport.h"

class IoObject;

enum : uint32_t {
  kJpegQuantTableSize = 64,
  kHuffmanLengthsSize = 16,
  kHuffmanValuesSize = 256,
  kButtonEntrySize = 33,   // one entry of the host's button table
  kButtonRecordSize = 32,  // its record on the wire (data type 0xB3)
};

// The Huffman tables the host may read and replace: code counts per length 1 to 16 and the code
// values, of which the first sum-of-counts bytes are used. They start as the example tables of
// ITU-T T.81 Annex K (K.3 to K.6). The quantisation tables bDQT_Y and bDQT_C live with the job
// engine (IOThread.h).
extern uint8_t bDHT_Y_AC_L[kHuffmanLengthsSize];
extern uint8_t bDHT_Y_DC_L[kHuffmanLengthsSize];
extern uint8_t bDHT_C_AC_L[kHuffmanLengthsSize];
extern uint8_t bDHT_C_DC_L[kHuffmanLengthsSize];
extern uint8_t bDHT_Y_AC_V[kHuffmanValuesSize];
extern uint8_t bDHT_Y_DC_V[kHuffmanValuesSize];
extern uint8_t bDHT_C_AC_V[kHuffmanValuesSize];
extern uint8_t bDHT_C_DC_V[kHuffmanValuesSize];
// Nonzero asks the job to collect MICR data.
extern uint8_t bEnableMicr;

// The JPEG table a tag 0x4001 to 0x400A names, its capacity, and for a value table its length
// table (null otherwise).
struct JpegTableSlot {
  uint8_t* table;
  uint32_t capacity;
  const uint8_t* lengths;
};
bool FindJpegTable(uint16_t tag, JpegTableSlot* slot);
// The bytes a table of the slot holds: 64 or 16, or the sum of the counts of its length table, at
// most 256 (a host-sent length table may promise more).
uint32_t JpegTableLength(const JpegTableSlot& slot);
// Fills bDQT_Y and bDQT_C with Annex K tables K.1 and K.2 (natural order).
void LoadStandardQuantTables();

// One SEND or READ (read type 0) under the bus lock of `io`. The short and long outputs are cleared,
// and on a failure receive the bus object's status; the driver's error status stays as it was.
bool SendIOCommand(IoObject* io, uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier,
                   uint32_t* shortStatus, uint32_t* longStatus);
bool ReadIOCommand(IoObject* io, uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier,
                   uint32_t* shortStatus, uint32_t* longStatus);

// The read and the send of one tag into or from the caller's buffer of count elements.
int GeneralRead(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, uint8_t* data);
int GeneralSend(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, uint8_t* data);

// The tagged-data path (READ or SEND 0xD2 with the tag as qualifier).
int TaggedRead(uint16_t tag, DDS_DATA_TYPE type, uint8_t* data, uint32_t size);
int TaggedSend(uint16_t tag, DDS_DATA_TYPE type, const uint8_t* data, uint32_t size);

// Operation 1 reads the tag, 2 sends it; any other operation returns 0.
ZELK_EXPORT int GeneralOperation(uint8_t operation, uint16_t tag, DDS_DATA_TYPE type, uint16_t count,
                                 void* data);
