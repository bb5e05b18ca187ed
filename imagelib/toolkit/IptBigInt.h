// The general toolkit's exact big integers: signed values of 225 bits of magnitude in 16 32-bit
// words, with addition, subtraction, multiplication, truncating division, comparisons, shifts,
// conversions, decimal text and the determinants of 3 x 3 and 4 x 4 matrices. No heap memory: every
// temporary lives on the stack. Pure functions on caller memory.
//
// Calling convention of the operations with a result: the operands are read-only; the result goes to
// r, or, when r is null, replaces the first operand. r may be one of the operands. The forms whose
// first operand is a 32-bit integer (iptBigIntSub, iptBigIntDiv) and the determinants need r.
//
// Sums and products wrap modulo 2^225 (the magnitude; the sign is kept). A zero result always has
// sign 0.
#pragma once

#include <cstdint>

// Word 0: the sign, 0 for a non-negative value, 32767 for a negative one (any non-zero word reads as
// negative). Words 1 to 15: limbs of 15 bits, word 1 the most significant:
// value = +- sum limb[i] * 2^(15 (15 - i)).
struct iptBigInt {
  uint32_t word[16];
};

constexpr uint32_t kIptBigNegative = 32767;
// The largest magnitude has 68 decimal digits: a text needs room for the sign and the terminator.
constexpr int32_t kIptBigTextSize = 70;

void iptBigFromInt(int32_t v, iptBigInt* out);
// The magnitude folded modulo 2^32 (v = v * 32768 + limb), negated for a negative sign: exact for
// values within the 32-bit range.
int32_t iptBigToInt(const iptBigInt* x);
iptBigInt* iptBigCopy(const iptBigInt* src, iptBigInt* dst);

// -1, 0 or 1. The magnitude comparisons ignore the signs; iptBigCompare puts every negative value
// below every non-negative one.
int32_t iptBigCompareMagnitude(const iptBigInt* x, const iptBigInt* y);
int32_t iptBigCompare(const iptBigInt* x, const iptBigInt* y);
int32_t iptBigCompareInt(const iptBigInt* x, int32_t v);
int32_t iptBigCompareMagnitudeInt(const iptBigInt* x, int32_t v);

// The decimal text of x, a leading '-' for a negative value, terminated by a zero byte; text holds
// kIptBigTextSize bytes. Returns the sign word of x.
uint32_t iptBigToText(const iptBigInt* x, char* text);

void iptBigAdd(iptBigInt* x, const iptBigInt* y, iptBigInt* r);
void iptBigSub(iptBigInt* x, const iptBigInt* y, iptBigInt* r);
void iptBigMul(iptBigInt* x, const iptBigInt* y, iptBigInt* r);

// q = x / y truncated toward zero, rem = x - q y (the sign of x), each only when its location is
// given. A zero divisor gives quotient 0 and remainder x.
void iptBigDivMod(const iptBigInt* x, const iptBigInt* y, iptBigInt* q, iptBigInt* rem);
void iptBigDiv(iptBigInt* x, const iptBigInt* y, iptBigInt* r);
void iptBigMod(iptBigInt* x, const iptBigInt* y, iptBigInt* r);

// The magnitude shifted by n bits, the sign kept: counts above 224 give 0, negative counts leave
// the value.
void iptBigShiftLeft(iptBigInt* x, int32_t n, iptBigInt* r);
void iptBigShiftRight(iptBigInt* x, int32_t n, iptBigInt* r);

// The same with a 32-bit operand v, converted with iptBigFromInt first.
void iptBigMulInt(iptBigInt* x, int32_t v, iptBigInt* r);
void iptBigAddInt(iptBigInt* x, int32_t v, iptBigInt* r);
void iptBigSubInt(iptBigInt* x, int32_t v, iptBigInt* r);
void iptBigIntSub(int32_t v, const iptBigInt* x, iptBigInt* r);  // v - x
void iptBigDivInt(iptBigInt* x, int32_t v, iptBigInt* r);
void iptBigIntDiv(int32_t v, const iptBigInt* x, iptBigInt* r);  // v / x
// iptBigToInt of x mod v; x unchanged.
int32_t iptBigModInt(const iptBigInt* x, int32_t v);

// Determinants of matrices given row by row: the six products of the 3 x 3 rule summed in the
// order m11 m22 m33 + m21 m32 m13 + m31 m12 m23 - m31 m22 m13 - m11 m32 m23 - m21 m12 m33, and the
// 4 x 4 one expanded along its first column, m11 D1 - m21 D2 + m31 D3 - m41 D4 (sums wrap, so the
// order is part of the result).
void iptBigDet3(const iptBigInt* m11, const iptBigInt* m12, const iptBigInt* m13, const iptBigInt* m21,
                const iptBigInt* m22, const iptBigInt* m23, const iptBigInt* m31, const iptBigInt* m32,
                const iptBigInt* m33, iptBigInt* r);
void iptBigDet4(const iptBigInt* m11, const iptBigInt* m12, const iptBigInt* m13, const iptBigInt* m14,
                const iptBigInt* m21, const iptBigInt* m22, const iptBigInt* m23, const iptBigInt* m24,
                const iptBigInt* m31, const iptBigInt* m32, const iptBigInt* m33, const iptBigInt* m34,
                const iptBigInt* m41, const iptBigInt* m42, const iptBigInt* m43, const iptBigInt* m44,
                iptBigInt* r);
