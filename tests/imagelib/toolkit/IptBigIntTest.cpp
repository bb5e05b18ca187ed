// The general toolkit's big integers: the documented values, then GMP as the outside oracle on
// random operands of every size and sign (sums and products modulo 2^225, truncating division,
// shifts, comparisons, text, the 32-bit forms and determinants summed in their fixed order), and the
// inputs whose result the arithmetic leaves open: zero divisors, dividends of 2^224 and more, shift
// counts outside 0 to 224, and zero results, which always carry sign 0.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IptBigInt.h"
#include "PaperPages.h"

namespace {

// An mpz_t that clears itself.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  explicit Mpz(long n) { mpz_init_set_si(v, n); }
  ~Mpz() { mpz_clear(v); }
  // A copy would share the limbs, and both destructors would clear them.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

iptBigInt Big(int32_t v) {
  iptBigInt b;
  iptBigFromInt(v, &b);
  return b;
}

// Word 1 is the most significant of fifteen 15-bit digits, word 15 the least, and word 0 holds the
// sign. Each round shifts by 15 bits and adds the next digit: words 14 and 15 of 3 and 1696 give 3
// x 32768 + 1696 = 100000.
void ToMpz(const iptBigInt& x, mpz_t out) {
  mpz_set_ui(out, 0);
  for (int i = 1; i <= 15; ++i) {
    mpz_mul_2exp(out, out, 15);
    mpz_add_ui(out, out, x.word[i]);
  }
  if (x.word[0]) mpz_neg(out, out);
}

// The value of v, whose magnitude must be below 2^225, in the words of an iptBigInt.
iptBigInt FromMpz(const mpz_t v) {
  iptBigInt b{};
  Mpz m, limb;
  mpz_abs(m.v, v);
  // The inverse of ToMpz: digits are split off from the low end, so word 15 is filled first.
  // Whatever is left after fifteen rounds would not fit, and the check below reports it.
  for (int i = 15; i >= 1; --i) {
    mpz_fdiv_r_2exp(limb.v, m.v, 15);
    b.word[i] = static_cast<uint32_t>(mpz_get_ui(limb.v));
    mpz_fdiv_q_2exp(m.v, m.v, 15);
  }
  EXPECT_EQ(0, mpz_sgn(m.v)) << "the reference leaves the 225 bits";
  // mpz_sgn is 0 for zero, so a zero gets sign word 0.
  b.word[0] = mpz_sgn(v) < 0 ? kIptBigNegative : 0;
  return b;
}

std::string Words(const iptBigInt& b) {
  std::string s;
  for (uint32_t w : b.word) s += std::to_string(w) + " ";
  return s;
}

// The result must be exactly the words of the reference value: a zero carries sign 0.
::testing::AssertionResult Same(const iptBigInt& got, const mpz_t expected) {
  const iptBigInt want = FromMpz(expected);
  // Comparing the bytes includes the sign word, so a zero with a negative sign fails here although
  // its value would be right.
  if (memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Words(got) << "\nwant " << Words(want) << " ("
                                       << mpz_get_str(nullptr, 10, expected) << ")";
}

// The magnitude reduced modulo 2^225, the sign kept.
void Wrap(mpz_t v) {
  // The sign is put aside first because the floor remainder of a negative number is not negative.
  // With this, -(2^225 + 3) becomes -3.
  const bool negative = mpz_sgn(v) < 0;
  mpz_abs(v, v);
  mpz_fdiv_r_2exp(v, v, 225);
  if (negative) mpz_neg(v, v);
}

// The arithmetic's sum: equal signs add the magnitudes modulo 2^225, different signs are exact.
void WrapSum(mpz_t r, const mpz_t x, const mpz_t y) {
  // r must not be the same variable as x or y: their signs are read after r has been written. The
  // determinant code therefore sums into a separate variable and copies it back.
  mpz_add(r, x, y);
  if ((mpz_sgn(x) < 0) == (mpz_sgn(y) < 0)) Wrap(r);
}
// Unlike WrapSum, this looks at the operands only during the multiplication, and GMP allows the
// result to be an operand, so r may be x or y.
void WrapProduct(mpz_t r, const mpz_t x, const mpz_t y) {
  mpz_mul(r, x, y);
  Wrap(r);
}

// A random value: a bit length from 0 to 225, random bits, a random sign; now and then one of the
// values at the edges.
iptBigInt RandomBig(PageRandom& rnd) {
  iptBigInt b{};
  const int pick = rnd.Below(40);
  // A plain zero, returned before a sign can be drawn.
  if (pick == 0) return b;
  if (pick == 1) {
    for (int i = 1; i <= 15; ++i) b.word[i] = 32767;  // 2^225 - 1
  } else if (pick == 2) {
    b.word[1] = 16384;  // 2^224
  } else if (pick == 3) {
    b.word[15 - rnd.Below(15)] = 1u << rnd.Below(15);  // a power of two
  } else {
    const int bits = rnd.Below(226);
    // The low words take 15 bits each and the last one used takes the rest: for 40 bits, words 15
    // and 14 are full and word 13 is masked with 1023. The bits are random, so the actual length
    // may be shorter.
    for (int i = 15, left = bits; i >= 1 && left > 0; --i, left -= 15)
      b.word[i] = (rnd.Next() >> 7) & (left >= 15 ? 32767u : (1u << left) - 1);
  }
  // Random bits may all be zero even when a length was drawn. Such a value must not get a negative
  // sign, since ToMpz would drop it and the words would no longer match the reference.
  bool zero = true;
  for (int i = 1; i <= 15; ++i) zero = zero && !b.word[i];
  if (!zero && rnd.Below(2)) b.word[0] = kIptBigNegative;
  return b;
}

// Uniform 32-bit values are almost always large, so small numbers, the two extremes and values
// shifted down to mixed lengths are drawn as well.
int32_t RandomInt(PageRandom& rnd) {
  switch (rnd.Below(4)) {
    case 0:
      return static_cast<int32_t>(rnd.Next());
    case 1:
      return rnd.Below(21) - 10;
    case 2:
      return rnd.Below(2) ? INT32_MIN : INT32_MAX;
    default:
      return static_cast<int32_t>(rnd.Next()) >> rnd.Below(31);
  }
}

// GMP's comparisons promise only the sign of their result; this brings it to the -1, 0 or 1 that
// the toolkit returns.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(IptBigInt, ConversionsOfTheDocumentedValues) {
  const iptBigInt minusOne = Big(-1), most = Big(INT32_MIN);
  EXPECT_EQ(kIptBigNegative, minusOne.word[0]);
  EXPECT_EQ(1u, minusOne.word[15]);
  EXPECT_EQ(kIptBigNegative, most.word[0]);
  // The magnitude 2^31 is 2 x 2^30, and word 13 has the weight 2^30. It is one more than
  // INT32_MAX, so it cannot be formed by negating the int32_t.
  EXPECT_EQ(2u, most.word[13]);
  EXPECT_EQ(0u, most.word[14]);
  EXPECT_EQ(0u, most.word[15]);
  EXPECT_EQ(-1, iptBigToInt(&minusOne));
  EXPECT_EQ(INT32_MIN, iptBigToInt(&most));
  const iptBigInt hundredThousand = Big(-100000);
  EXPECT_EQ(3u, hundredThousand.word[14]);
  EXPECT_EQ(1696u, hundredThousand.word[15]);
  iptBigInt copy;
  EXPECT_EQ(&copy, iptBigCopy(&hundredThousand, &copy));
  EXPECT_EQ(0, memcmp(&copy, &hundredThousand, sizeof copy));
}

TEST(IptBigInt, DocumentedSumsQuotientsAndComparisons) {
  iptBigInt x = Big(32767), r;
  // 32767 fills the lowest word, so adding 1 must carry into word 14 and leave 0 behind.
  iptBigAddInt(&x, 1, &r);
  EXPECT_EQ(1u, r.word[14]);
  EXPECT_EQ(0u, r.word[15]);

  const iptBigInt zero{};
  iptBigInt seven = Big(7), minusSeven = Big(-7);
  iptBigSub(&seven, &seven, &r);
  EXPECT_EQ(0, memcmp(&zero, &r, sizeof r));
  iptBigAdd(&minusSeven, &seven, &r);
  EXPECT_EQ(0, memcmp(&zero, &r, sizeof r));

  struct Division {
    int32_t x, y, q, rem;
  };
  // Quotients are cut toward zero and the remainder takes the sign of the dividend, so that q y +
  // rem = x: for -7 / 2, -3 x 2 - 1 = -7.
  for (const Division& d :
       {Division{-7, 2, -3, -1}, Division{7, -2, -3, 1}, Division{-7, -2, 3, -1}, Division{7, 2, 3, 1}}) {
    const iptBigInt a = Big(d.x), b = Big(d.y);
    iptBigInt q, rem;
    iptBigDivMod(&a, &b, &q, &rem);
    EXPECT_EQ(d.q, iptBigToInt(&q)) << d.x << " / " << d.y;
    EXPECT_EQ(d.rem, iptBigToInt(&rem)) << d.x << " % " << d.y;
  }

  // 2^200 / 3 and 2^200 mod 3, quotient bits above 2^120 included.
  iptBigInt power = Big(1), three = Big(3), q, rem;
  // A null result pointer stores the result in the first operand, so power itself becomes 2^200.
  iptBigShiftLeft(&power, 200, nullptr);
  iptBigDivMod(&power, &three, &q, &rem);
  Mpz expected;
  mpz_ui_pow_ui(expected.v, 2, 200);
  mpz_tdiv_q_ui(expected.v, expected.v, 3);
  EXPECT_TRUE(Same(q, expected.v));
  // 4 leaves remainder 1 on division by 3, and so does 2^200 = 4^100.
  EXPECT_EQ(1, iptBigToInt(&rem));
  EXPECT_EQ(1, iptBigModInt(&power, 3));

  const iptBigInt minusFive = Big(-5), plusThree = Big(3), minusThree = Big(-3);
  EXPECT_EQ(-1, iptBigCompare(&minusFive, &plusThree));
  // With signs -5 is below -3; by magnitude 5 is above 3, as the next check shows.
  EXPECT_EQ(-1, iptBigCompare(&minusFive, &minusThree));
  EXPECT_EQ(1, iptBigCompareMagnitude(&minusFive, &plusThree));
  EXPECT_EQ(0, iptBigCompareInt(&minusFive, -5));
  EXPECT_EQ(1, iptBigCompareMagnitudeInt(&minusFive, 4));
}

TEST(IptBigInt, Text) {
  char text[kIptBigTextSize];
  const iptBigInt zero{}, minus120 = Big(-120);
  // The return value is the sign word, so it can be tested without looking at the text.
  EXPECT_EQ(0u, iptBigToText(&zero, text));
  EXPECT_STREQ("0", text);
  EXPECT_EQ(kIptBigNegative, iptBigToText(&minus120, text));
  EXPECT_STREQ("-120", text);
  iptBigInt largest{};
  for (int i = 1; i <= 15; ++i) largest.word[i] = 32767;
  largest.word[0] = kIptBigNegative;
  iptBigToText(&largest, text);
  Mpz expected;
  mpz_ui_pow_ui(expected.v, 2, 225);
  mpz_sub_ui(expected.v, expected.v, 1);
  mpz_neg(expected.v, expected.v);
  char* gmp = mpz_get_str(nullptr, 10, expected.v);
  EXPECT_STREQ(gmp, text);
  EXPECT_EQ(69u, strlen(text));  // the sign and 68 digits
  // Given a null buffer, mpz_get_str allocates through GMP's own allocator. The string must go
  // back through the matching release function, which also wants the size, terminator included.
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(gmp, strlen(gmp) + 1);
}

TEST(IptBigInt, DocumentedDeterminants) {
  const iptBigInt one = Big(1), zero{};
  iptBigInt r;
  iptBigDet3(&one, &zero, &zero, &zero, &one, &zero, &zero, &zero, &one, &r);
  EXPECT_EQ(1, iptBigToInt(&r));
  const iptBigInt a = Big(4), b = Big(-9), c = Big(17), d = Big(2), e = Big(3), f = Big(5);
  // The nine entries are passed row by row. Two equal rows make the products cancel in pairs, and
  // the zero that remains must carry sign 0.
  iptBigDet3(&a, &b, &c, &d, &e, &f, &a, &b, &c, &r);  // rows 1 and 3 equal
  EXPECT_EQ(0, memcmp(&zero, &r, sizeof r));
  // Rows (x, y, x^2 + y^2, 1) of four points on the circle about (1, 2) of radius 5.
  const int32_t points[4][2] = {{6, 2}, {4, 6}, {1, 7}, {-3, 5}};
  // This determinant vanishes when the four points lie on one circle, so an exact zero is
  // expected; a single lost carry or wrong sign among the products would show.
  iptBigInt m[4][4];
  for (int i = 0; i < 4; ++i) {
    const int32_t x = points[i][0], y = points[i][1];
    m[i][0] = Big(x);
    m[i][1] = Big(y);
    m[i][2] = Big(x * x + y * y);
    m[i][3] = Big(1);
  }
  iptBigDet4(&m[0][0], &m[0][1], &m[0][2], &m[0][3], &m[1][0], &m[1][1], &m[1][2], &m[1][3], &m[2][0],
             &m[2][1], &m[2][2], &m[2][3], &m[3][0], &m[3][1], &m[3][2], &m[3][3], &r);
  EXPECT_EQ(0, memcmp(&zero, &r, sizeof r));
  m[3][1] = Big(6);  // off the circle
  iptBigDet4(&m[0][0], &m[0][1], &m[0][2], &m[0][3], &m[1][0], &m[1][1], &m[1][2], &m[1][3], &m[2][0],
             &m[2][1], &m[2][2], &m[2][3], &m[3][0], &m[3][1], &m[3][2], &m[3][3], &r);
  EXPECT_NE(0, iptBigToInt(&r));
}

TEST(IptBigInt, OpenInputsEndWithExactResults) {
  iptBigInt largest{};
  for (int i = 1; i <= 15; ++i) largest.word[i] = 32767;
  Mpz x, y, q, rem;
  ToMpz(largest, x.v);
  // A zero divisor: quotient 0, remainder the dividend.
  for (const iptBigInt& dividend : {largest, Big(-9), Big(0)}) {
    const iptBigInt zero{};
    iptBigInt quotient, remainder;
    iptBigDivMod(&dividend, &zero, &quotient, &remainder);
    // GMP cannot serve as the reference here, since it does not divide by zero. The rule is
    // checked directly: -9 divided by 0 gives quotient 0 and remainder -9.
    EXPECT_EQ(0, memcmp(&zero, &quotient, sizeof zero));
    EXPECT_EQ(0, memcmp(&dividend, &remainder, sizeof dividend));
  }
  // Dividends of 2^224 and more divide exactly, also by divisors of 2^224 and more.
  iptBigInt halfTop{};
  halfTop.word[1] = 16384;
  // The divisors range from one word to all fifteen. 2^225 - 1 divided by 2^224 gives 1 with
  // remainder 2^224 - 1, and divided by itself gives 1 with remainder 0.
  for (const iptBigInt& divisor : {Big(1), Big(3), Big(-32768), halfTop, largest, Big(1 << 30)}) {
    iptBigInt quotient, remainder;
    iptBigDivMod(&largest, &divisor, &quotient, &remainder);
    ToMpz(divisor, y.v);
    mpz_tdiv_qr(q.v, rem.v, x.v, y.v);
    EXPECT_TRUE(Same(quotient, q.v));
    EXPECT_TRUE(Same(remainder, rem.v));
  }
  // Shift counts outside 0 to 224.
  iptBigInt r;
  const iptBigInt minus9 = Big(-9), zero{};
  // A negative count leaves the value unchanged; it does not shift the other way.
  for (int32_t n : {-1, -300}) {
    iptBigInt v = minus9;
    iptBigShiftLeft(&v, n, &r);
    EXPECT_EQ(0, memcmp(&minus9, &r, sizeof r));
    iptBigShiftRight(&v, n, &r);
    EXPECT_EQ(0, memcmp(&minus9, &r, sizeof r));
  }
  // From 225 on every bit is shifted out, so the result is zero in both directions, up to the
  // largest count an int32_t can hold.
  for (int32_t n : {225, 1000, INT32_MAX}) {
    iptBigInt v = largest;
    iptBigShiftLeft(&v, n, &r);
    EXPECT_EQ(0, memcmp(&zero, &r, sizeof r));
    iptBigShiftRight(&v, n, &r);
    EXPECT_EQ(0, memcmp(&zero, &r, sizeof r));
  }
}

TEST(IptBigInt, ZeroResultsCarrySignZero) {
  const iptBigInt zero{};
  iptBigInt minus5 = Big(-5), minus6 = Big(-6), three = Big(3), minus1 = Big(-1), r;
  // A writable zero: iptBigMul stores into its first operand when the result pointer is null, so
  // the constant cannot be passed there.
  iptBigInt z = zero;
  const auto expectZero = [&](const char* what) { EXPECT_EQ(0, memcmp(&zero, &r, sizeof r)) << what; };
  iptBigMul(&minus5, &z, &r);
  expectZero("-5 * 0");
  iptBigMul(&z, &minus5, &r);
  expectZero("0 * -5");
  iptBigMulInt(&minus5, 0, &r);
  expectZero("-5 * 0 (int)");
  iptBigIntDiv(-3, &minus5, &r);
  expectZero("-3 / -5");
  iptBigDiv(&minus1, &three, &r);
  expectZero("-1 / 3");
  iptBigMod(&minus6, &three, &r);
  expectZero("-6 mod 3");
  // Shifts work on the magnitude: 1 >> 1 is 0. A two's complement shift would have kept -1.
  iptBigShiftRight(&minus1, 1, &r);
  expectZero("-1 >> 1");
  iptBigInt top{};
  top.word[1] = 16384;
  top.word[0] = kIptBigNegative;
  // The only set bit moves to 2^225 and drops out; the negative sign must go with it.
  iptBigShiftLeft(&top, 1, &r);
  expectZero("-2^224 << 1");
  iptBigMul(&top, &top, &r);
  expectZero("(-2^224)^2 modulo 2^225");
  iptBigInt half = top;
  iptBigAdd(&top, &half, &r);  // -(2^225) wraps to 0
  expectZero("-2^224 + -2^224");
}

TEST(IptBigInt, TheResultReplacesTheFirstOperandOrMayBeAnOperand) {
  iptBigInt x = Big(12345), y = Big(-678);
  iptBigMul(&x, &y, nullptr);
  EXPECT_EQ(12345 * -678, iptBigToInt(&x));
  x = Big(12345);
  // Both factors and the result are the same object, so the product must not overwrite words that
  // are still to be read. 12345 squared is 152399025, which fits int32_t.
  iptBigMul(&x, &x, &x);
  EXPECT_EQ(12345 * 12345, iptBigToInt(&x));
  x = Big(100);
  // The result replaces the second operand: 100 - (-678) = 778.
  iptBigSub(&x, &y, &y);
  EXPECT_EQ(778, iptBigToInt(&y));
  x = Big(100);
  iptBigDivInt(&x, 7, nullptr);
  EXPECT_EQ(14, iptBigToInt(&x));
  iptBigIntSub(3, &x, &x);
  EXPECT_EQ(-11, iptBigToInt(&x));
  iptBigShiftLeft(&x, 2, nullptr);
  EXPECT_EQ(-44, iptBigToInt(&x));
  // 44 >> 3 is 5, and the sign is put back: -5, where an arithmetic shift of -44 would give -6.
  iptBigShiftRight(&x, 3, nullptr);
  EXPECT_EQ(-5, iptBigToInt(&x));
  iptBigSubInt(&x, -5, nullptr);
  EXPECT_EQ(0, iptBigToInt(&x));
  // iptBigToInt cannot show a negative zero, so the sign word is checked on its own.
  EXPECT_EQ(0u, x.word[0]);
}

TEST(IptBigInt, RandomOperandsAgainstGmp) {
  PageRandom rnd(211);
  Mpz a, b, r, r2, t;
  char text[kIptBigTextSize];
  for (int i = 0; i < 100000; ++i) {
    iptBigInt x = RandomBig(rnd);
    const iptBigInt y = RandomBig(rnd);
    ToMpz(x, a.v);
    ToMpz(y, b.v);
    iptBigInt got, got2;
    // Named in a failure's message only: the text costs more than the arithmetic.
    const auto operands = [&] {
      char first[kIptBigTextSize + 2], second[kIptBigTextSize + 2];
      return std::string(mpz_get_str(first, 10, a.v)) + " and " + mpz_get_str(second, 10, b.v);
    };

    iptBigAdd(&x, &y, &got);
    WrapSum(r.v, a.v, b.v);
    ASSERT_TRUE(Same(got, r.v)) << "sum"
                                << " of " << operands();
    // The difference is modelled as the sum with -b, so it wraps when the operands have opposite
    // signs: 2^224 - (-2^224) gives 0.
    iptBigSub(&x, &y, &got);
    mpz_neg(t.v, b.v);
    WrapSum(r.v, a.v, t.v);
    ASSERT_TRUE(Same(got, r.v)) << "difference"
                                << " of " << operands();
    iptBigMul(&x, &y, &got);
    WrapProduct(r.v, a.v, b.v);
    ASSERT_TRUE(Same(got, r.v)) << "product"
                                << " of " << operands();
    // mpz_tdiv_qr must not be given a zero divisor; those are covered in
    // OpenInputsEndWithExactResults.
    if (mpz_sgn(b.v) != 0) {
      iptBigDivMod(&x, &y, &got, &got2);
      mpz_tdiv_qr(r.v, r2.v, a.v, b.v);
      ASSERT_TRUE(Same(got, r.v)) << "quotient"
                                  << " of " << operands();
      ASSERT_TRUE(Same(got2, r2.v)) << "remainder"
                                    << " of " << operands();
    }
    ASSERT_EQ(Sign(mpz_cmp(a.v, b.v)), iptBigCompare(&x, &y)) << " of " << operands();
    ASSERT_EQ(Sign(mpz_cmpabs(a.v, b.v)), iptBigCompareMagnitude(&x, &y)) << " of " << operands();

    const int32_t n = rnd.Below(225);
    iptBigShiftLeft(&x, n, &got);
    // The reference shifts the absolute value, cuts it to 225 bits and restores the sign last,
    // because GMP's floor functions would round a negative number away from zero.
    mpz_abs(r.v, a.v);
    mpz_mul_2exp(r.v, r.v, static_cast<mp_bitcnt_t>(n));
    mpz_fdiv_r_2exp(r.v, r.v, 225);
    if (mpz_sgn(a.v) < 0) mpz_neg(r.v, r.v);
    ASSERT_TRUE(Same(got, r.v)) << "<< " << n << " of " << operands();
    iptBigShiftRight(&x, n, &got);
    mpz_abs(r.v, a.v);
    mpz_fdiv_q_2exp(r.v, r.v, static_cast<mp_bitcnt_t>(n));
    if (mpz_sgn(a.v) < 0) mpz_neg(r.v, r.v);
    ASSERT_TRUE(Same(got, r.v)) << ">> " << n << " of " << operands();

    iptBigToText(&x, text);
    char expectedText[kIptBigTextSize + 2];
    ASSERT_STREQ(mpz_get_str(expectedText, 10, a.v), text) << " of " << operands();

    // iptBigToInt folds the magnitude modulo 2^32, then negates.
    mpz_abs(r.v, a.v);
    mpz_fdiv_r_2exp(r.v, r.v, 32);
    uint32_t folded = static_cast<uint32_t>(mpz_get_ui(r.v));
    // Unsigned negation is defined for every value: a magnitude of 1 becomes 0xFFFFFFFF, which
    // reads as -1, and 2^31 stays INT32_MIN.
    if (mpz_sgn(a.v) < 0) folded = 0u - folded;
    ASSERT_EQ(static_cast<int32_t>(folded), iptBigToInt(&x)) << " of " << operands();

    // The 32-bit forms.
    const int32_t v = RandomInt(rnd);
    mpz_set_si(t.v, v);
    ASSERT_EQ(Sign(mpz_cmp(a.v, t.v)), iptBigCompareInt(&x, v)) << " of " << operands();
    ASSERT_EQ(Sign(mpz_cmpabs(a.v, t.v)), iptBigCompareMagnitudeInt(&x, v)) << " of " << operands();
    iptBigMulInt(&x, v, &got);
    WrapProduct(r.v, a.v, t.v);
    ASSERT_TRUE(Same(got, r.v)) << "* " << v << " of " << operands();
    iptBigAddInt(&x, v, &got);
    WrapSum(r.v, a.v, t.v);
    ASSERT_TRUE(Same(got, r.v)) << "+ " << v << " of " << operands();
    iptBigSubInt(&x, v, &got);
    mpz_neg(r2.v, t.v);
    WrapSum(r.v, a.v, r2.v);
    ASSERT_TRUE(Same(got, r.v)) << "- " << v << " of " << operands();
    // The integer is on the left: v - x, modelled as v + (-x) under the same wrapping rule.
    iptBigIntSub(v, &x, &got);
    mpz_neg(r2.v, a.v);
    WrapSum(r.v, t.v, r2.v);
    ASSERT_TRUE(Same(got, r.v)) << v << " -"
                                << " of " << operands();
    if (v != 0) {
      iptBigDivInt(&x, v, &got);
      mpz_tdiv_qr(r.v, r2.v, a.v, t.v);
      ASSERT_TRUE(Same(got, r.v)) << "/ " << v << " of " << operands();
      // The remainder is smaller in magnitude than v, so it fits the plain integer form and
      // mpz_get_si returns it whole.
      ASSERT_EQ(mpz_get_si(r2.v), iptBigModInt(&x, v)) << "mod " << v << " of " << operands();
    }
    // Here x is the divisor, so its zero is the one to leave out, whatever v is.
    if (mpz_sgn(a.v) != 0) {
      iptBigIntDiv(v, &x, &got);
      mpz_tdiv_q(r.v, t.v, a.v);
      ASSERT_TRUE(Same(got, r.v)) << v << " /"
                                  << " of " << operands();
    }
  }
}

// The determinants against the same six (and four) products summed in the same order, with the
// arithmetic's wrapping sums, on entries of every size.
TEST(IptBigInt, RandomDeterminantsAgainstGmp) {
  PageRandom rnd(212);
  for (int i = 0; i < 3000; ++i) {
    iptBigInt e[16];
    Mpz m[16];
    // Small entries now and then, so that most determinants are exact and not wrapped.
    const bool small = rnd.Below(2) == 0;
    for (int k = 0; k < 16; ++k) {
      // The shift by 1 to 31 keeps small entries within 2^30 in magnitude. A 4 x 4 product then
      // stays within 2^120, far below 2^225, so nothing wraps.
      e[k] = small ? Big(static_cast<int32_t>(rnd.Next()) >> (1 + rnd.Below(31))) : RandomBig(rnd);
      ToMpz(e[k], m[k].v);
    }
    const auto det3 = [](mpz_t out, const mpz_t* const* n) {
      // n: m11 m12 m13 m21 m22 m23 m31 m32 m33.
      const int order[6][3] = {{0, 4, 8}, {3, 7, 2}, {6, 1, 5}, {6, 4, 2}, {0, 7, 5}, {3, 1, 8}};
      Mpz term, sum, next;
      // The order of the terms matters because only sums of equal signs wrap. 2^224 + 2^224 -
      // 2^224 gives 0 and then -2^224 from the left, but 2^224 if the last two are taken first.
      // The first three products are added, the last three subtracted.
      for (int k = 0; k < 6; ++k) {
        WrapProduct(term.v, *n[order[k][0]], *n[order[k][1]]);
        WrapProduct(term.v, term.v, *n[order[k][2]]);
        if (k >= 3) mpz_neg(term.v, term.v);
        WrapSum(next.v, sum.v, term.v);
        mpz_set(sum.v, next.v);
      }
      mpz_set(out, sum.v);
    };
    // The upper left 3 x 3 block of the row-major 4 x 4 array, hence the gaps at 3 and 7.
    const mpz_t* first[9] = {&m[0].v, &m[1].v, &m[2].v, &m[4].v, &m[5].v,
                             &m[6].v, &m[8].v, &m[9].v, &m[10].v};
    Mpz want;
    det3(want.v, first);
    iptBigInt got;
    iptBigDet3(&e[0], &e[1], &e[2], &e[4], &e[5], &e[6], &e[8], &e[9], &e[10], &got);
    ASSERT_TRUE(Same(got, want.v)) << "3 x 3, case " << i;

    // 4 x 4 along the first column: the minors leave out row i and column 1.
    Mpz sum, minor, term, next;
    // Each first-column entry times its minor, with signs + - + -. The row order must match that
    // of iptBigDet4 for the same reason as the order of terms in det3.
    for (int row = 0; row < 4; ++row) {
      const mpz_t* n[9];
      int at = 0;
      for (int rr = 0; rr < 4; ++rr)
        if (rr != row)
          for (int c = 1; c < 4; ++c) n[at++] = &m[4 * rr + c].v;
      det3(minor.v, n);
      // The minor has already been wrapped by det3, and the product with m[4 * row] wraps once
      // more before it enters the sum.
      WrapProduct(term.v, m[4 * row].v, minor.v);
      if (row % 2) mpz_neg(term.v, term.v);
      WrapSum(next.v, sum.v, term.v);
      mpz_set(sum.v, next.v);
    }
    iptBigDet4(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &e[6], &e[7], &e[8], &e[9], &e[10], &e[11], &e[12],
               &e[13], &e[14], &e[15], &got);
    ASSERT_TRUE(Same(got, sum.v)) << "4 x 4, case " << i;
  }
}

}  // namespace
