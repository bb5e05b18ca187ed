// The byte positions in a 3- or 4-byte pixel by channel-sequence code: one table for the JPEG
// codec, the background module and the patch-code module, each of which checks its own arguments
// and logs its own lines.
#pragma once

#include <cstdint>

// Codes 0-5: the offsets of red, green, blue and of the fourth byte (0 where the code has none).
// 0 and 1 R, G, B; 2 R, G, B and a fourth byte; 3 B, G, R; 4 B, G, R and a fourth byte; 5 a fourth
// byte, then R, G, B.
constexpr int32_t kPXChannelOrders[6][4] = {{0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3},
                                            {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0}};
