// The general toolkit's exact big integers.
#include "IptBigInt.h"

#include <cstring>

namespace {

// Signed integers of fixed size are kept as a sign word followed by 15 limbs of 15 bits, most
// significant first. Additions and subtractions meet in SignedSum, multiplications in Product, and
// divisions of one big integer by another in SignedDivide; 32-bit operands are first widened by
// FromInt. These helpers build their results by value, and Store then writes the finished value
// over the destination. They expect limbs below 32768 and pass results through Normalised where a
// zero could otherwise keep a negative sign. Carries out of the top limb are dropped without any
// report.
constexpr int kLimbs = 15;
constexpr uint32_t kBase = 32768;
constexpr uint32_t kMask = kBase - 1;
// The magnitude has 225 bits, so 224 is the largest count that can leave a bit behind. It also
// limits the whole-limb part of a shift to 14.
constexpr int32_t kMaxShift = 224;

// Looks at the limbs only, so an all-zero magnitude with a negative sign word still counts as
// zero; Normalised depends on this.
bool IsZero(const iptBigInt& x) {
  for (int i = 1; i <= kLimbs; ++i)
    if (x.word[i]) return false;
  return true;
}

// A zero magnitude carries sign 0.
iptBigInt Normalised(iptBigInt x) {
  if (IsZero(x)) x.word[0] = 0;
  return x;
}

// The callers pass a finished temporary, so overwriting an operand here cannot disturb the
// calculation.
void Store(const iptBigInt& value, iptBigInt* x, iptBigInt* r) { *(r ? r : x) = value; }

// The sign of a product or a quotient: (s1 + s2) mod 65534, the exclusive-or of 0 and 32767.
uint32_t ProductSign(uint32_t s1, uint32_t s2) { return static_cast<uint32_t>((uint64_t{s1} + s2) % 65534u); }

// The first differing limb from the top decides, which holds only while the limbs are fully
// carried, that is below 32768.
int CompareMagnitude(const iptBigInt& x, const iptBigInt& y) {
  for (int i = 1; i <= kLimbs; ++i)
    if (x.word[i] != y.word[i]) return x.word[i] < y.word[i] ? -1 : 1;
  return 0;
}

// |x| + |y| modulo 2^225, sign 0.
iptBigInt AddMagnitudes(const iptBigInt& x, const iptBigInt& y) {
  iptBigInt r{};
  uint32_t carry = 0;
  for (int i = kLimbs; i >= 1; --i) {
    // At most 32767 + 32767 + 1 = 65535, so the carry is 0 or 1.
    const uint32_t t = x.word[i] + y.word[i] + carry;
    r.word[i] = t & kMask;
    carry = t >> 15;
  }
  return r;
}

// |x| - |y| for |x| >= |y|, sign 0.
iptBigInt SubtractMagnitudes(const iptBigInt& x, const iptBigInt& y) {
  iptBigInt r{};
  uint32_t borrow = 0;
  for (int i = kLimbs; i >= 1; --i) {
    // Adding 32768 first keeps the unsigned difference from wrapping; bit 15 survives exactly when
    // no borrow was needed. For 3 - 5 the sum is 32766, bit 15 is clear, and the next limb pays a
    // borrow of 1.
    const uint32_t t = x.word[i] + kBase - y.word[i] - borrow;
    r.word[i] = t & kMask;
    borrow = 1 - (t >> 15);
  }
  return r;
}

// x + y where y carries the sign ySign: equal signs add the magnitudes and keep the sign, different
// ones subtract the smaller magnitude from the larger and take the sign of the larger.
iptBigInt SignedSum(const iptBigInt& x, const iptBigInt& y, uint32_t ySign) {
  iptBigInt r;
  // The signs are compared as zero or non-zero, because any non-zero sign word means negative.
  if ((x.word[0] != 0) == (ySign != 0)) {
    r = AddMagnitudes(x, y);
    r.word[0] = x.word[0];
  } else {
    const int order = CompareMagnitude(x, y);
    if (order == 0) return iptBigInt{};
    r = order > 0 ? SubtractMagnitudes(x, y) : SubtractMagnitudes(y, x);
    r.word[0] = order > 0 ? x.word[0] : ySign;
  }
  // Two negative values can wrap to a zero magnitude, for example -2^224 + -2^224, and would
  // otherwise keep the negative sign.
  return Normalised(r);
}

iptBigInt Product(const iptBigInt& x, const iptBigInt& y) {
  iptBigInt r{};
  r.word[0] = ProductSign(x.word[0], y.word[0]);
  // Schoolbook on the 15 low limbs: limb i of x times limb 15 - i + j of y lands in limb j; every
  // intermediate stays below 2^31, and the carry out of limb 1 is dropped.
  for (int i = kLimbs; i >= 1; --i) {
    const uint32_t xi = x.word[i];
    if (!xi) continue;
    uint32_t carry = 0;
    // Stopping at limb 1 is what discards the part above 2^225. For i = 14 and j = 13 the limb of
    // y is 14: two weights of 2^15 give 2^30, the weight of limb 13.
    for (int j = i; j >= 1; --j) {
      const uint32_t t = y.word[kLimbs - i + j] * xi + r.word[j] + carry;
      r.word[j] = t & kMask;
      carry = t >> 15;
    }
  }
  // Non-zero factors can still wrap to zero: 2^120 times 2^120 leaves nothing below 2^225.
  return Normalised(r);
}

// Limbs least significant first, as the long division takes them.
void ToDigits(const iptBigInt& x, uint32_t* digits) {
  for (int k = 0; k < kLimbs; ++k) digits[k] = x.word[kLimbs - k];
}
iptBigInt FromDigits(const uint32_t* digits, int count) {
  iptBigInt r{};
  for (int k = 0; k < count && k < kLimbs; ++k) r.word[kLimbs - k] = digits[k];
  return r;
}
// Returns 0 for an all-zero number, which is how a zero divisor and the end of the decimal
// conversion are recognised.
int SignificantDigits(const uint32_t* digits, int count) {
  while (count > 0 && digits[count - 1] == 0) --count;
  return count;
}

// |x| / |y| and |x| mod |y| by long division on the 15-bit limbs (a short division for a one-limb
// divisor, else with a normalised divisor and estimated quotient limbs), exact for every magnitude
// below 2^225. A zero divisor gives quotient 0 and remainder |x|.
void DivideMagnitudes(const iptBigInt& x, const iptBigInt& y, iptBigInt* quotient, iptBigInt* remainder) {
  uint32_t u[kLimbs + 1] = {}, v[kLimbs] = {}, q[kLimbs] = {};
  ToDigits(x, u);
  ToDigits(y, v);
  const int m = SignificantDigits(u, kLimbs), n = SignificantDigits(v, kLimbs);
  // Catches the zero divisor before anything is divided, and also a dividend with fewer limbs than
  // the divisor, which is its own remainder.
  if (n == 0 || m < n) {
    *quotient = iptBigInt{};
    *remainder = FromDigits(u, kLimbs);
    return;
  }
  if (n == 1) {
    uint32_t rest = 0;
    for (int k = m - 1; k >= 0; --k) {
      // rest is below the divisor, so t fits in 30 bits and the quotient limb stays below 32768.
      const uint32_t t = rest * kBase + u[k];
      q[k] = t / v[0];
      rest = t % v[0];
    }
    *quotient = FromDigits(q, kLimbs);
    *remainder = FromDigits(&rest, 1);
    return;
  }
  // Normalise: shift both so that the divisor's top limb has its high bit set.
  int s = 0;
  while ((v[n - 1] << s) < kBase / 2) ++s;
  // A top limb of 5 gives s = 12, since 5 << 12 = 20480 is the first shift to reach 16384. With s
  // = 0 the shifts by 15 bring in nothing, because a limb has only 15 bits.
  uint32_t vn[kLimbs] = {}, un[kLimbs + 1] = {};
  for (int k = n - 1; k > 0; --k) vn[k] = ((v[k] << s) | (v[k - 1] >> (15 - s))) & kMask;
  vn[0] = (v[0] << s) & kMask;
  // The bits pushed out of the dividend's top limb need a limb of their own, hence the extra
  // element of un.
  un[m] = u[m - 1] >> (15 - s);
  for (int k = m - 1; k > 0; --k) un[k] = ((u[k] << s) | (u[k - 1] >> (15 - s))) & kMask;
  un[0] = (u[0] << s) & kMask;

  // Each pass yields one quotient limb, the most significant first, and leaves the running
  // remainder in un.
  for (int j = m - n; j >= 0; --j) {
    const uint32_t top = un[j + n] * kBase + un[j + n - 1];
    uint32_t qhat = top / vn[n - 1], rhat = top % vn[n - 1];
    // The estimate from the top two limbs can be too large; testing it against the divisor's
    // second limb leaves it at most one too large. Once rhat reaches 32768 the test can no longer
    // succeed, so the loop stops.
    while (qhat >= kBase || qhat * vn[n - 2] > kBase * rhat + un[j + n - 2]) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= kBase) break;
    }
    // un[j .. j + n] -= qhat * vn.
    int64_t borrow = 0;
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const uint32_t p = qhat * vn[i] + carry;
      carry = p >> 15;
      int64_t t = int64_t{un[i + j]} - (p & kMask) - borrow;
      borrow = t < 0;
      un[i + j] = static_cast<uint32_t>(t < 0 ? t + kBase : t);
    }
    int64_t t = int64_t{un[j + n]} - carry - borrow;
    un[j + n] = static_cast<uint32_t>(t < 0 ? t + kBase : t) & kMask;
    if (t < 0) {  // the estimate was one too large: add the divisor back
      --qhat;
      uint32_t back = 0;
      for (int i = 0; i < n; ++i) {
        const uint32_t sum = un[i + j] + vn[i] + back;
        un[i + j] = sum & kMask;
        back = sum >> 15;
      }
      // The carry out of this addition cancels the borrow left by the subtraction, so it is masked
      // away.
      un[j + n] = (un[j + n] + back) & kMask;
    }
    q[j] = qhat;
  }
  // The remainder is in the low n limbs of un, still scaled by the shift s, and is moved back down
  // here.
  uint32_t rest[kLimbs] = {};
  for (int k = 0; k < n - 1; ++k) rest[k] = ((un[k] >> s) | (un[k + 1] << (15 - s))) & kMask;
  rest[n - 1] = un[n - 1] >> s;
  *quotient = FromDigits(q, kLimbs);
  *remainder = FromDigits(rest, n);
}

// The signed quotient and remainder: the quotient takes the product sign, the remainder the sign of
// x.
void SignedDivide(const iptBigInt& x, const iptBigInt& y, iptBigInt* quotient, iptBigInt* remainder) {
  DivideMagnitudes(x, y, quotient, remainder);
  // Signs are applied to the magnitudes afterwards, which truncates toward zero: -7 / 2 gives -3
  // with remainder -1.
  quotient->word[0] = ProductSign(x.word[0], y.word[0]);
  remainder->word[0] = x.word[0];
  *quotient = Normalised(*quotient);
  *remainder = Normalised(*remainder);
}

iptBigInt ShiftedLeft(const iptBigInt& x, int32_t n) {
  if (n < 0) return x;
  if (n > kMaxShift) return iptBigInt{};
  // Whole limbs move first, then the remaining bits: a shift by 17 moves one limb and 2 bits.
  const int places = n / 15, bits = n % 15;
  iptBigInt r{};
  r.word[0] = x.word[0];
  for (int i = 1; i + places <= kLimbs; ++i) r.word[i] = x.word[i + places];
  uint32_t carry = 0;
  for (int i = kLimbs; i >= 1; --i) {
    // A limb shifted by at most 14 bits stays below 2^29, so the carry never overflows the word.
    const uint32_t v = (r.word[i] << bits) | carry;
    r.word[i] = v & kMask;
    carry = v >> 15;
  }
  return Normalised(r);
}

iptBigInt ShiftedRight(const iptBigInt& x, int32_t n) {
  if (n < 0) return x;
  if (n > kMaxShift) return iptBigInt{};
  const int places = n / 15, bits = n % 15;
  iptBigInt r{};
  r.word[0] = x.word[0];
  for (int i = kLimbs; i - places >= 1; --i) r.word[i] = x.word[i - places];
  uint32_t carry = 0;
  for (int i = 1; i <= kLimbs; ++i) {
    const uint32_t v = r.word[i];
    r.word[i] = (v >> bits) | carry;
    // The bits leaving a limb at the bottom enter the next less significant one at the top.
    // Working on the magnitude rounds toward zero, so -3 shifted by 1 gives -1.
    carry = (v << (15 - bits)) & kMask;
  }
  return Normalised(r);
}

iptBigInt FromInt(int32_t v) {
  iptBigInt r;
  iptBigFromInt(v, &r);
  return r;
}

}  // namespace

void iptBigFromInt(int32_t v, iptBigInt* out) {
  memset(out, 0, sizeof *out);
  uint32_t magnitude = static_cast<uint32_t>(v);
  if (v < 0) {
    out->word[0] = kIptBigNegative;
    // Negating as unsigned also covers the smallest int32_t, whose magnitude 2^31 has no positive
    // int32_t.
    magnitude = 0u - magnitude;
  }
  // 32 bits fill at most three limbs; 40000 becomes 1 in word 14 and 7232 in word 15.
  for (int i = kLimbs; i >= 1 && magnitude; --i, magnitude >>= 15) out->word[i] = magnitude & kMask;
}

int32_t iptBigToInt(const iptBigInt* x) {
  uint32_t v = 0;
  // Unsigned arithmetic makes the wrap well defined: 2^32 + 5 comes back as 5.
  for (int i = 1; i <= kLimbs; ++i) v = v * kBase + x->word[i];
  if (x->word[0]) v = 0u - v;
  return static_cast<int32_t>(v);
}

iptBigInt* iptBigCopy(const iptBigInt* src, iptBigInt* dst) {
  // memmove permits src and dst to be the same object.
  memmove(dst, src, sizeof *dst);
  return dst;
}

int32_t iptBigCompareMagnitude(const iptBigInt* x, const iptBigInt* y) { return CompareMagnitude(*x, *y); }

int32_t iptBigCompare(const iptBigInt* x, const iptBigInt* y) {
  const bool xNegative = x->word[0] != 0, yNegative = y->word[0] != 0;
  if (xNegative != yNegative) return xNegative ? -1 : 1;
  const int order = CompareMagnitude(*x, *y);
  // Of two negative values the one with the larger magnitude is the smaller, so the order is
  // reversed.
  return xNegative ? -order : order;
}

int32_t iptBigCompareInt(const iptBigInt* x, int32_t v) {
  const iptBigInt y = FromInt(v);
  return iptBigCompare(x, &y);
}

int32_t iptBigCompareMagnitudeInt(const iptBigInt* x, int32_t v) { return CompareMagnitude(*x, FromInt(v)); }

uint32_t iptBigToText(const iptBigInt* x, char* text) {
  // The digits come least significant first, each the remainder of a division by 10.
  uint32_t digits[kLimbs];
  ToDigits(*x, digits);
  int count = SignificantDigits(digits, kLimbs);
  char reversed[kIptBigTextSize];
  int length = 0;
  while (count > 0) {
    uint32_t rest = 0;
    for (int k = count - 1; k >= 0; --k) {
      const uint32_t t = rest * kBase + digits[k];
      digits[k] = t / 10;
      rest = t % 10;
    }
    reversed[length++] = static_cast<char>('0' + rest);
    // Dropping leading zero limbs shortens each following division and ends the loop when the
    // quotient reaches zero.
    count = SignificantDigits(digits, count);
  }
  char* out = text;
  if (length == 0) {
    *out++ = '0';
  } else {
    if (x->word[0]) *out++ = '-';
    while (length > 0) *out++ = reversed[--length];
  }
  *out = '\0';
  return x->word[0];
}

void iptBigAdd(iptBigInt* x, const iptBigInt* y, iptBigInt* r) { Store(SignedSum(*x, *y, y->word[0]), x, r); }

void iptBigSub(iptBigInt* x, const iptBigInt* y, iptBigInt* r) {
  // Subtraction is addition with the opposite sign for y; the flipped sign is passed separately so
  // that y stays unchanged.
  Store(SignedSum(*x, *y, y->word[0] ? 0 : kIptBigNegative), x, r);
}

void iptBigMul(iptBigInt* x, const iptBigInt* y, iptBigInt* r) { Store(Product(*x, *y), x, r); }

void iptBigDivMod(const iptBigInt* x, const iptBigInt* y, iptBigInt* q, iptBigInt* rem) {
  // Both results are held in locals, so q and rem may point at the operands.
  iptBigInt quotient, remainder;
  SignedDivide(*x, *y, &quotient, &remainder);
  if (q) *q = quotient;
  if (rem) *rem = remainder;
}

void iptBigDiv(iptBigInt* x, const iptBigInt* y, iptBigInt* r) {
  iptBigInt quotient, remainder;
  SignedDivide(*x, *y, &quotient, &remainder);
  Store(quotient, x, r);
}

void iptBigMod(iptBigInt* x, const iptBigInt* y, iptBigInt* r) {
  iptBigInt quotient, remainder;
  SignedDivide(*x, *y, &quotient, &remainder);
  Store(remainder, x, r);
}

void iptBigShiftLeft(iptBigInt* x, int32_t n, iptBigInt* r) { Store(ShiftedLeft(*x, n), x, r); }
void iptBigShiftRight(iptBigInt* x, int32_t n, iptBigInt* r) { Store(ShiftedRight(*x, n), x, r); }

void iptBigMulInt(iptBigInt* x, int32_t v, iptBigInt* r) { Store(Product(*x, FromInt(v)), x, r); }

void iptBigAddInt(iptBigInt* x, int32_t v, iptBigInt* r) {
  const iptBigInt y = FromInt(v);
  Store(SignedSum(*x, y, y.word[0]), x, r);
}

void iptBigSubInt(iptBigInt* x, int32_t v, iptBigInt* r) {
  const iptBigInt y = FromInt(v);
  Store(SignedSum(*x, y, y.word[0] ? 0 : kIptBigNegative), x, r);
}

void iptBigIntSub(int32_t v, const iptBigInt* x, iptBigInt* r) {
  // There is no big first operand to replace here, so a null r means nothing is stored.
  if (r) *r = SignedSum(FromInt(v), *x, x->word[0] ? 0 : kIptBigNegative);
}

void iptBigDivInt(iptBigInt* x, int32_t v, iptBigInt* r) {
  iptBigInt quotient, remainder;
  SignedDivide(*x, FromInt(v), &quotient, &remainder);
  Store(quotient, x, r);
}

void iptBigIntDiv(int32_t v, const iptBigInt* x, iptBigInt* r) {
  if (!r) return;
  iptBigInt remainder;
  SignedDivide(FromInt(v), *x, r, &remainder);
}

int32_t iptBigModInt(const iptBigInt* x, int32_t v) {
  iptBigInt quotient, remainder;
  SignedDivide(*x, FromInt(v), &quotient, &remainder);
  // For non-zero v the remainder is smaller in magnitude than v and converts exactly: -7 mod 2
  // gives -1. For v = 0 the remainder is x itself, folded to 32 bits.
  return iptBigToInt(&remainder);
}

void iptBigDet3(const iptBigInt* m11, const iptBigInt* m12, const iptBigInt* m13, const iptBigInt* m21,
                const iptBigInt* m22, const iptBigInt* m23, const iptBigInt* m31, const iptBigInt* m32,
                const iptBigInt* m33, iptBigInt* r) {
  const auto term = [](const iptBigInt* a, const iptBigInt* b, const iptBigInt* c) {
    return Product(Product(*a, *b), *c);
  };
  // All six terms are complete before r is written, so r may be one of the matrix entries.
  const iptBigInt terms[6] = {term(m11, m22, m33), term(m21, m32, m13), term(m31, m12, m23),
                              term(m31, m22, m13), term(m11, m32, m23), term(m21, m12, m33)};
  iptBigInt sum{};
  for (int k = 0; k < 6; ++k) {
    const uint32_t sign = terms[k].word[0];
    // The last three terms are subtracted by flipping their sign.
    sum = SignedSum(sum, terms[k], k < 3 ? sign : (sign ? 0 : kIptBigNegative));
  }
  *r = sum;
}

void iptBigDet4(const iptBigInt* m11, const iptBigInt* m12, const iptBigInt* m13, const iptBigInt* m14,
                const iptBigInt* m21, const iptBigInt* m22, const iptBigInt* m23, const iptBigInt* m24,
                const iptBigInt* m31, const iptBigInt* m32, const iptBigInt* m33, const iptBigInt* m34,
                const iptBigInt* m41, const iptBigInt* m42, const iptBigInt* m43, const iptBigInt* m44,
                iptBigInt* r) {
  // minors[k] leaves out the first column and row k + 1, matching the entry column[k] it is
  // multiplied by.
  iptBigInt minors[4];
  iptBigDet3(m22, m23, m24, m32, m33, m34, m42, m43, m44, &minors[0]);
  iptBigDet3(m12, m13, m14, m32, m33, m34, m42, m43, m44, &minors[1]);
  iptBigDet3(m12, m13, m14, m22, m23, m24, m42, m43, m44, &minors[2]);
  iptBigDet3(m12, m13, m14, m22, m23, m24, m32, m33, m34, &minors[3]);
  const iptBigInt* column[4] = {m11, m21, m31, m41};
  iptBigInt sum{};
  for (int k = 0; k < 4; ++k) {
    const iptBigInt term = Product(*column[k], minors[k]);
    const uint32_t sign = term.word[0];
    sum = SignedSum(sum, term, k % 2 == 0 ? sign : (sign ? 0 : kIptBigNegative));
  }
  *r = sum;
}
