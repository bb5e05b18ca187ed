// The general toolkit's quarter turns: a gray or colour image turned by 90 degrees either way or by
// 180 degrees, its colour mode changed in the same pass. Rows are packed (width x bytes per pixel),
// top row first; after a quarter turn the result is height pixels wide and width rows high.
//
// Colour modes 2 (gray), 4 (R, G, B), 8 (R, G, B, pad) and 16 (pad, R, G, B). Colour to gray is
// (10 R + 19 G + 3 B) >> 5; between the colour modes the pad byte moves with its value, and is 0 from
// mode 4. A gray source turns only into gray.
//
// The output slot:
//   - null: in place, the two modes equal; the result is built in a temporary image and copied over
//     the source;
//   - holding null: a new image from AllocMemory is stored there (the caller releases it with
//     FreeMemory);
//   - holding a buffer of the result's size, apart from the source: the result goes there (the
//     source buffer itself is no in-place request).
// 0; -4003 for a mode outside the four, a gray source with a colour destination, or a change of mode
// in place; -4001 when the new image or the temporary cannot be had. After a failure nothing is
// written and the source is as it was.
#pragma once

#include <cstdint>

int32_t iptRotate90CCW(uint8_t* source, int32_t width, int32_t height, int32_t sourceMode, int32_t destMode,
                       uint8_t** ppOut);
int32_t iptRotate180(uint8_t* source, int32_t width, int32_t height, int32_t sourceMode, int32_t destMode,
                     uint8_t** ppOut);
int32_t iptRotate90CW(uint8_t* source, int32_t width, int32_t height, int32_t sourceMode, int32_t destMode,
                      uint8_t** ppOut);
