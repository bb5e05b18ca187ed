// Integer helpers that keep transfer sizes whole multiples of lines, interleave units and the
// device's line boundary.
#pragma once

#include <cstdint>

// Greatest common divisor by Euclid's remainder loop; GetGCD(a, 0) is a.
uint32_t GetGCD(uint32_t a, uint32_t b);
// Least common multiple, a / GetGCD(a, b) * b in 32-bit arithmetic (the product wraps modulo 2^32);
// 0 when either argument is 0.
uint32_t GetLCM(uint32_t a, uint32_t b);
