// The single-model driver's sense table as test rows: each ASC/ASCQ pair (sense bytes 12 and 13)
// with a sense key it is tried with and the code it gives. The unit test of the table and the
// end-to-end tests of the commands a scanner refuses share them.
#pragma once

#include <cstdint>

struct SingleSenseRow {
  uint8_t key;
  uint16_t ascAscq;
  int32_t code;
};

// Every row of the ASC/ASCQ table, and two pairs it does not list (2999).
inline constexpr SingleSenseRow kSingleSenseAscRows[] = {
    {5, 0x1502, 3001},  {5, 0x1503, 3002},  {5, 0x1504, 2008},  {0, 0x1A00, 2005}, {0, 0x2000, 2005},
    {0, 0x2600, 2005},  {0, 0x2601, 2005},  {0, 0x2602, 2005},  {0, 0x2C02, 2005}, {4, 0x4401, 3003},
    {4, 0x4402, 3004},  {4, 0x4403, 3004},  {4, 0x6000, 2007},  {4, 0x6001, 3005}, {4, 0x6002, 3006},
    {4, 0x6200, 2021},  {3, 0x8001, 2013},  {3, 0x8009, 2013},  {3, 0x8002, 2014}, {3, 0x8003, 2015},
    {3, 0x8004, 2022},  {3, 0x8005, 3101},  {3, 0x800A, 64001}, {3, 0x800B, 64002}, {3, 0x800C, 64003},
    {3, 0x8015, 2027},  {3, 0x9000, 2001},  {3, 0xA001, 2001},  {3, 0x8006, 2999}, {1, 0x0001, 2999},
};
