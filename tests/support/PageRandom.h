// The small deterministic generator (xorshift32) of the synthetic pages: the same numbers in
// every build, so that the 64-bit and the 32-bit builds make the same pages.
#pragma once

#include <cstdint>

class PageRandom {
 public:
  explicit PageRandom(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // A value in [0, n); 0 when n is not positive.
  int32_t Below(int32_t n) { return n > 0 ? static_cast<int32_t>(Next() % static_cast<uint32_t>(n)) : 0; }
  // A normally distributed value of mean 0 and standard deviation sigma, near enough for noise: the
  // sum of twelve uniform values in [0, 1), less 6, times sigma.
  double Gaussian(double sigma) {
    double sum = 0;
    for (int i = 0; i < 12; ++i) sum += Next() / 4294967296.0;
    return (sum - 6.0) * sigma;
  }

 private:
  uint32_t state_;
};
