// Vector helpers of the single-model driver's image kernels for packed 3-byte pixels (R G B R G B
// ...): the bytes of 16 (SSE2) or 32 (AVX2) pixels split into one vector a channel (and, AVX2,
// joined back), and the unsigned byte compare SSE2 lacks.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

#include "imagekernels.h"

namespace pixel_vectors {

// ---- SSE2: 48 bytes (16 pixels) in three vectors a, b, c ----

// To the 16 first, second and third bytes of the pixels. A round riffles the 48 bytes (byte m
// beside byte m + 24, so byte p moves to 2p mod 47); four rounds move byte 3q + c to 16c + q,
// as 2^4 x 3 = 48 = 1 mod 47.
inline void SplitChannels(__m128i& a, __m128i& b, __m128i& c) {
  for (int round = 0; round < 4; ++round) {
    const __m128i a1 = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
    const __m128i b1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
    const __m128i c1 = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
    a = a1;
    b = b1;
    c = c1;
  }
}

// Unsigned a < b for every byte (0xFF where true).
inline __m128i LessU8(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  return _mm_cmplt_epi8(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
}

// ---- AVX2: 96 bytes (32 pixels) in three vectors whose low lanes hold bytes 0-47, high lanes
// bytes 48-95, so that each lane holds whole pixels for the in-lane byte shuffles ----

// In a lane of the three lane vectors, byte j of vector s is byte 16s + j of a 48-byte group:
// channel (16s + j) mod 3 = (s + j) mod 3 of pixel (16s + j) / 3. For a channel k each position j
// holds it in just one vector, s = (k - j) mod 3: so a channel is one blend of the three vectors
// by position and one shuffle into pixel order, and back.
//  - from[k][s]: 0xFF at the positions where channel k lies in vector s (s = 1, 2; else vector 0);
//  - order[k]: pixel q of channel k from position (3q + k) mod 16 of that blend;
//  - place[k]: the reverse, channel k's pixel for each position;
//  - pick[s][k]: 0xFF at the positions of vector s that hold channel k (k = 1, 2; else channel 0).
struct ChannelShuffles {
  alignas(32) uint8_t from[3][3][32];
  alignas(32) uint8_t order[3][32];
  alignas(32) uint8_t place[3][32];
  alignas(32) uint8_t pick[3][3][32];
  ChannelShuffles() {
    for (int lane = 0; lane < 2; ++lane)
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 16; ++j) {
          const int s = ((k - j) % 3 + 3) % 3, at = lane * 16 + j;
          for (int v = 0; v < 3; ++v) {
            from[k][v][at] = s == v ? 0xFF : 0;
            pick[v][k][at] = (v + j) % 3 == k ? 0xFF : 0;
          }
          order[k][at] = static_cast<uint8_t>((3 * j + k) % 16);
          place[k][at] = static_cast<uint8_t>((16 * s + j - k) / 3);
        }
  }
};

inline const ChannelShuffles& Shuffles() {
  static const ChannelShuffles shuffles;
  return shuffles;
}

ZELK_SINGLE_AVX2 inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
ZELK_SINGLE_AVX2 inline void Store256(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// 96 bytes from `p` into lane order.
ZELK_SINGLE_AVX2 inline void LoadLanes(const uint8_t* p, __m256i& a, __m256i& b, __m256i& c) {
  const __m256i x = Load256(p), y = Load256(p + 32), z = Load256(p + 64);
  a = _mm256_blend_epi32(x, y, 0xF0);         // bytes 0-15 | 48-63
  b = _mm256_permute2x128_si256(x, z, 0x21);  // 16-31 | 64-79
  c = _mm256_blend_epi32(y, z, 0xF0);         // 32-47 | 80-95
}

// Three lane-order vectors back to 96 bytes at `p`.
ZELK_SINGLE_AVX2 inline void StoreLanes(uint8_t* p, __m256i a, __m256i b, __m256i c) {
  Store256(p, _mm256_permute2x128_si256(a, b, 0x20));
  Store256(p + 32, _mm256_blend_epi32(c, a, 0xF0));
  Store256(p + 64, _mm256_permute2x128_si256(b, c, 0x31));
}

ZELK_SINGLE_AVX2 inline __m256i Shuffle(__m256i v, const uint8_t* mask) {
  return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(mask)));
}

ZELK_SINGLE_AVX2 inline __m256i Mask(const uint8_t* mask) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Channel k (0 to 2) of the lane-order vectors: its 32 bytes, pixels 0-15 in the low lanes, 16-31
// in the high lanes.
ZELK_SINGLE_AVX2 inline __m256i Channel(const ChannelShuffles& m, __m256i a, __m256i b, __m256i c, int k) {
  const __m256i blend =
      _mm256_blendv_epi8(_mm256_blendv_epi8(a, b, Mask(m.from[k][1])), c, Mask(m.from[k][2]));
  return Shuffle(blend, m.order[k]);
}

// Lane-order vectors to the 32 first, second and third bytes of the pixels.
ZELK_SINGLE_AVX2 inline void SplitChannels(const ChannelShuffles& m, __m256i& a, __m256i& b, __m256i& c) {
  const __m256i r = Channel(m, a, b, c, 0), g = Channel(m, a, b, c, 1), bl = Channel(m, a, b, c, 2);
  a = r;
  b = g;
  c = bl;
}

ZELK_SINGLE_AVX2 inline void JoinChannels(const ChannelShuffles& m, __m256i& a, __m256i& b, __m256i& c) {
  const __m256i u[3] = {Shuffle(a, m.place[0]), Shuffle(b, m.place[1]), Shuffle(c, m.place[2])};
  __m256i lanes[3];
  for (int s = 0; s < 3; ++s)
    lanes[s] =
        _mm256_blendv_epi8(_mm256_blendv_epi8(u[0], u[1], Mask(m.pick[s][1])), u[2], Mask(m.pick[s][2]));
  a = lanes[0];
  b = lanes[1];
  c = lanes[2];
}

ZELK_SINGLE_AVX2 inline __m256i LessU8(__m256i a, __m256i b) {
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  return _mm256_cmpgt_epi8(_mm256_xor_si256(b, bias), _mm256_xor_si256(a, bias));
}

}  // namespace pixel_vectors
