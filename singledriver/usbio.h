// The single-model driver's command set: the 10-byte blocks it builds and runs, and the sense
// data that a check condition draws.
#pragma once

#include <cstdint>

enum : uint32_t { kSenseLength = 22 };
enum : uint16_t { kQualifierDefault = 0x0A0D };  // the qualifier of the image, NVM and calibration READs

// The sense data of the last REQUEST SENSE.
extern uint8_t SenseData[kSenseLength];

// INQUIRY of logical unit `unit` (0 to 7) into `length` (1 to 255) bytes of `buffer`: 5 bytes
// first, then the reply's length, at most `length`. A unit or length outside those ranges gives
// 2005 and no transfer.
int Inquiry(uint8_t* buffer, uint32_t length, uint32_t unit);
// REQUEST SENSE of 22 bytes into SenseData, then ProcessSense. Part of the transaction that drew
// it: the caller holds the device lock. Returns 0 when the transfer failed.
int RequestSense();
int ReserveUnit();
// RELEASE UNIT with its argument in byte 5 (0 normally, 3 after a cancel).
int ReleaseUnit(uint8_t argument);
// SCAN: byte 5 0x80 when `first` is set, or-ed with 0x40 when `second` is.
int Scan(int first, int second);
int SetWindow(const uint8_t* data, uint32_t length);
// READ of `length` bytes of a data type with its qualifier and extra byte (byte 3); SEND of
// `length` bytes. A length that does not fit the block's 24 bits gives 2005 and no transfer.
int Read(uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier, uint8_t extra = 0);
int Send(const uint8_t* data, uint32_t length, uint8_t dataType, uint16_t qualifier);
// Turns SenseData into gErrCode: the response code when it is neither 0x70 nor 0x7F, else the
// code of the sense key, replaced by the code of ASC/ASCQ when those are not both 0. Returns 1.
int ProcessSense();
// This scanner reports no buttons: returns 0 and leaves the buffer as it is.
int GetButtonStatus(uint8_t* buffer);
