// GetGCD and GetLCM for the job set-up and the models' line boundaries.
#include "ScanUnits.h"

uint32_t GetGCD(uint32_t a, uint32_t b) {
  while (b != 0) {
    uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

uint32_t GetLCM(uint32_t a, uint32_t b) {
  // GetGCD(0, 0) is 0: answer 0 as for any zero argument instead of dividing by it.
  uint32_t gcd = GetGCD(a, b);
  if (gcd == 0) return 0;
  return a / gcd * b;
}
