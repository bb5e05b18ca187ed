// The general toolkit's bit-plane masks: dilation and erosion against a brute-force reference on
// random masks, at the borders and with every use of the output slot; the range builders'
// inclusive bounds and planes; the masked-pixel fill against a direct reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IptMask.h"
#include "IptTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

using Morphology = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, uint8_t, uint8_t**);

// Straight from the definition: dilation sets the plane value in a pixel when any pixel of its
// clipped rectangle was in the plane, erosion clears it unless all were; the other bits stay.
std::vector<uint8_t> ReferenceMorphology(const std::vector<uint8_t>& m, int w, int h, int rx, int ry,
                                         uint8_t plane, bool dilate) {
  // Results go to a copy while the windows read m, so a pixel already changed cannot influence its
  // neighbours.
  std::vector<uint8_t> out = m;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool any = false, all = true;
      // The window is clipped to the mask, so pixels beyond the border count neither as set nor as
      // clear. It still contains the pixel itself and is therefore never empty.
      for (int yy = std::max(0, y - ry); yy <= std::min(h - 1, y + ry); ++yy)
        for (int xx = std::max(0, x - rx); xx <= std::min(w - 1, x + rx); ++xx) {
          // With a plane of several bits, sharing one of them is enough: 0x01 counts as in the
          // plane 0x81.
          const bool in = (m[size_t(yy) * w + xx] & plane) != 0;
          any = any || in;
          all = all && in;
        }
      uint8_t& v = out[size_t(y) * w + x];
      // Dilation sets the complete plane value, so 0x01 becomes 0x81 for the plane 0x81. Erosion
      // clears all its bits or leaves the byte alone, in which case 0x01 stays 0x01.
      if (dilate && any) v = uint8_t(v | plane);
      if (!dilate && !all) v = uint8_t(v & ~plane);
    }
  return out;
}

// A mask whose other bits are random and whose plane is set with the given density (percent).
std::vector<uint8_t> RandomMask(int w, int h, uint8_t plane, int density, PageRandom& rnd) {
  std::vector<uint8_t> m(size_t(w) * h);
  for (uint8_t& v : m) {
    // The plane's bits are cleared from the random byte first, so that the density alone decides
    // whether the pixel is in the plane.
    v = uint8_t(rnd.Next() >> 24) & uint8_t(~plane);
    if (rnd.Below(100) < density) v |= plane;
  }
  return m;
}

// Runs op through one of the slot's uses and returns the result; the mask must stay as it was
// whenever the result goes elsewhere.
enum class Slot { kNone, kHoldingNull, kHoldingBuffer, kHoldingMask };

std::vector<uint8_t> RunMorphology(Morphology op, std::vector<uint8_t> mask, int w, int h, int rx, int ry,
                                   uint8_t plane, Slot slot) {
  // The mask comes in by value, so an in-place run changes this copy and the caller can reuse its
  // own for the reference.
  const std::vector<uint8_t> before = mask;
  // A null slot and a slot that already points at the mask both mean working in place, so the
  // changed mask is the result.
  if (slot == Slot::kNone || slot == Slot::kHoldingMask) {
    uint8_t* self = mask.data();
    EXPECT_EQ(0, op(mask.data(), w, h, rx, ry, plane, slot == Slot::kNone ? nullptr : &self));
    return mask;
  }
  std::vector<uint8_t> result;
  // A slot holding null makes the operation allocate the result and store its address there.
  if (slot == Slot::kHoldingNull) {
    OwnedOutput out;
    EXPECT_EQ(0, op(mask.data(), w, h, rx, ry, plane, out.slot()));
    result = out.bytes(mask.size());
  } else {
    // The fill value makes bytes that the operation does not write stand out against the
    // reference. The slot must afterwards still point at this buffer and not at a new one.
    result.assign(mask.size(), 0x5A);
    uint8_t* p = result.data();
    EXPECT_EQ(0, op(mask.data(), w, h, rx, ry, plane, &p));
    EXPECT_EQ(result.data(), p);
  }
  EXPECT_EQ(before, mask) << "the mask stays when the slot takes the result";
  return result;
}

TEST(IptMorphology, SinglePixelDilatesToItsClippedBlockAndErodesBack) {
  const int w = 6, h = 5;
  // One inner pixel, one on each side and one in each corner, so every way of clipping the 3 x 3
  // block occurs.
  const int positions[][2] = {{2, 2}, {0, 2}, {5, 2}, {2, 0}, {2, 4}, {0, 0}, {5, 0}, {0, 4}, {5, 4}};
  for (const auto& at : positions) {
    SCOPED_TRACE(std::to_string(at[0]) + "," + std::to_string(at[1]));
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    mask[size_t(at[1]) * w + at[0]] = 1;
    ASSERT_EQ(0, iptDilateMask(mask.data(), w, h, 1, 1, 1, nullptr));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(std::abs(x - at[0]) <= 1 && std::abs(y - at[1]) <= 1 ? 1 : 0, mask[size_t(y) * w + x])
            << x << "," << y;
    // Erosion restores the single pixel even in a corner. From (0, 0) the dilated block covers x
    // and y 0 to 1; the clipped window of (0, 0) is full, while that of (1, 0) reaches the clear
    // pixel (2, 0).
    ASSERT_EQ(0, iptErodeMask(mask.data(), w, h, 1, 1, 1, nullptr));
    std::vector<uint8_t> single(size_t(w) * h, 0);
    single[size_t(at[1]) * w + at[0]] = 1;
    EXPECT_EQ(single, mask);
  }
}

TEST(IptMorphology, BorderNeitherErodesNorDilates) {
  const int w = 9, h = 7;
  // 0x21 is the plane 1 plus another bit. If pixels outside counted as clear, a full mask would
  // lose a frame 2 pixels wide at the sides and 3 high at the top and bottom.
  std::vector<uint8_t> full(size_t(w) * h, 0x21);
  ASSERT_EQ(0, iptErodeMask(full.data(), w, h, 2, 3, 1, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(size_t(w) * h, 0x21), full);
  std::vector<uint8_t> empty(size_t(w) * h, 0x20);
  ASSERT_EQ(0, iptDilateMask(empty.data(), w, h, 2, 3, 1, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(size_t(w) * h, 0x20), empty);
}

TEST(IptMorphology, OtherBitsStayAsTheyWere) {
  PageRandom rnd(128);
  const int w = 31, h = 17;
  const std::vector<uint8_t> mask = RandomMask(w, h, 128, 5, rnd);
  for (Morphology op : {iptDilateMask, iptErodeMask}) {
    std::vector<uint8_t> out = mask;
    ASSERT_EQ(0, op(out.data(), w, h, 1, 1, 128, nullptr));
    // Masking with 0x7F removes plane 128 from the comparison and leaves the seven bits that must
    // not change.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(mask[i] & 0x7F, out[i] & 0x7F) << i;
  }
}

TEST(IptMorphology, RandomMasksEqualTheBruteForceReference) {
  PageRandom rnd(3145);
  const Slot slots[] = {Slot::kNone, Slot::kHoldingNull, Slot::kHoldingBuffer, Slot::kHoldingMask};
  // The round number runs on through all three loops, so the six rounds of each plane and density
  // go through all four slot uses.
  int round = 0;
  for (int bit = 0; bit < 8; ++bit)
    for (int density : {10, 60, 95})
      for (int k = 0; k < 6; ++k, ++round) {
        const uint8_t plane = uint8_t(1 << bit);
        // Sizes start at 1 and radii at 0, so some windows are larger than the mask and some are
        // just the pixel, where both operations change nothing.
        const int w = 1 + rnd.Below(40), h = 1 + rnd.Below(40), rx = rnd.Below(4), ry = rnd.Below(4);
        const std::vector<uint8_t> mask = RandomMask(w, h, plane, density, rnd);
        const Slot slot = slots[round % 4];
        for (bool dilate : {true, false}) {
          SCOPED_TRACE(std::string(dilate ? "dilate " : "erode ") + std::to_string(w) + "x" +
                       std::to_string(h) + " r " + std::to_string(rx) + "," + std::to_string(ry) + " plane " +
                       std::to_string(plane) + " slot " + std::to_string(int(slot)));
          EXPECT_EQ(ReferenceMorphology(mask, w, h, rx, ry, plane, dilate),
                    RunMorphology(dilate ? iptDilateMask : iptErodeMask, mask, w, h, rx, ry, plane, slot));
        }
      }
}

TEST(IptMorphology, ThreeByThreeRectangleAtEveryWidthOfChunks) {
  // The clean-up engines' rectangle, at widths around whole and partial runs of 16 pixels.
  PageRandom rnd(33);
  const Slot slots[] = {Slot::kNone, Slot::kHoldingNull, Slot::kHoldingBuffer};
  for (int w : {15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 100})
    for (int h : {1, 2, 3, 6})
      for (bool dilate : {true, false}) {
        // The densities keep the results mixed: away from the border, dilating 15 % sets about 1 -
        // 0.85^9 = 77 % of the pixels, and eroding 85 % leaves about 23 %. A nearly uniform result
        // would hide errors.
        const std::vector<uint8_t> mask = RandomMask(w, h, 1, dilate ? 15 : 85, rnd);
        const Slot slot = slots[(w + h) % 3];
        SCOPED_TRACE(std::string(dilate ? "dilate " : "erode ") + std::to_string(w) + "x" +
                     std::to_string(h));
        EXPECT_EQ(ReferenceMorphology(mask, w, h, 1, 1, 1, dilate),
                  RunMorphology(dilate ? iptDilateMask : iptErodeMask, mask, w, h, 1, 1, 1, slot));
      }
}

TEST(IptMorphology, ValuesOfSeveralBitsSelectBytesSharingAnyOfThem) {
  PageRandom rnd(81);
  for (uint8_t plane : {0x81, 0x3C})
    for (int round = 0; round < 12; ++round) {
      const int w = 1 + rnd.Below(40), h = 1 + rnd.Below(12), rx = rnd.Below(3), ry = rnd.Below(3);
      // Plain random bytes are used because RandomMask sets either all bits of the plane or none,
      // and the cases of interest here hold some of them.
      std::vector<uint8_t> mask = RandomBytes(size_t(w) * h, rnd.Next());
      for (uint8_t& v : mask)
        if (rnd.Below(3) == 0) v &= uint8_t(~plane);  // a third of the bytes share no bit
      for (bool dilate : {true, false}) {
        SCOPED_TRACE(std::to_string(plane) + (dilate ? " dilate " : " erode ") + std::to_string(w) + "x" +
                     std::to_string(h) + " r " + std::to_string(rx) + "," + std::to_string(ry));
        EXPECT_EQ(
            ReferenceMorphology(mask, w, h, rx, ry, plane, dilate),
            RunMorphology(dilate ? iptDilateMask : iptErodeMask, mask, w, h, rx, ry, plane, Slot::kNone));
      }
    }
}

TEST(IptMorphology, AllocationFailureLeavesMaskAndSlot) {
  PageRandom rnd(7);
  const std::vector<uint8_t> mask = RandomMask(12, 9, 4, 50, rnd);
  for (Morphology op : {iptDilateMask, iptErodeMask}) {
    ScopedAllocHooks hooks;
    // Both uses below need memory, the in-place one too, so each must report the failure before it
    // has changed a byte of the mask.
    ScopedAllocHooks::counts().failAllocs = true;
    std::vector<uint8_t> m = mask;
    EXPECT_EQ(-4001, op(m.data(), 12, 9, 1, 1, 4, nullptr));
    EXPECT_EQ(mask, m);
    uint8_t* out = nullptr;
    EXPECT_EQ(-4001, op(m.data(), 12, 9, 1, 1, 4, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(mask, m);
  }
}

TEST(IptMorphology, MasksPastTheAllocatorsSizeAreLowMemory) {
  uint8_t byte = 1;
  ScopedAllocHooks hooks;
  for (Morphology op : {iptDilateMask, iptErodeMask}) {
    uint8_t* out = nullptr;
    // 70000 x 70000 is 4 900 000 000, which in 32 bits would wrap to 605 032 704. The size must be
    // refused before any pixel is read, as the mask behind the pointer is a single byte.
    EXPECT_EQ(-4001, op(&byte, 70000, 70000, 1, 1, 1, &out));
    EXPECT_EQ(nullptr, out);
  }
  // Four tables of 40 000 x 40 000 32-bit distances.
  EXPECT_EQ(-4001, iptFillMaskedPixels(&byte, &byte, 40000, 40000, 2));
  // The refusal comes from the size calculation: the allocator is not even asked.
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  EXPECT_EQ(1, byte);
}

// ---- Builders ----

TEST(IptMaskBuilders, GrayRangeMarksAllOrNothing) {
  const std::vector<uint8_t> gray = RandomBytes(50, 2);
  OwnedOutput all, none;
  ASSERT_EQ(0, iptMarkGrayRange(const_cast<uint8_t*>(gray.data()), 10, 5, 0, 255, 8, all.slot()));
  EXPECT_EQ(std::vector<uint8_t>(50, 8), all.bytes(50));
  // A lower bound above the upper one is an empty range. The bounds are not exchanged, and the new
  // mask comes out as all zeros.
  ASSERT_EQ(0, iptMarkGrayRange(const_cast<uint8_t*>(gray.data()), 10, 5, 200, 100, 8, none.slot()));
  EXPECT_EQ(std::vector<uint8_t>(50, 0), none.bytes(50));
}

TEST(IptMaskBuilders, RgbBoxBoundsAreInclusive) {
  const uint8_t low[3] = {10, 30, 50}, high[3] = {20, 40, 60};
  struct Probe {
    int channel;
    int value;
    bool marked;
  };
  std::vector<Probe> probes;
  // Four probes per channel stand on both sides of each bound: for channel 0 they are 9, 10, 20
  // and 21, of which 10 and 20 are marked.
  for (int c = 0; c < 3; ++c) {
    probes.push_back({c, low[c] - 1, false});
    probes.push_back({c, low[c], true});
    probes.push_back({c, high[c], true});
    probes.push_back({c, high[c] + 1, false});
  }
  // One pixel per probe: inside the box but for the probed channel.
  std::vector<uint8_t> image;
  // The two channels not probed take the middle of their ranges (15, 35 or 55), so the probed one
  // alone decides the result.
  for (const Probe& p : probes)
    for (int c = 0; c < 3; ++c) image.push_back(uint8_t(c == p.channel ? p.value : (low[c] + high[c]) / 2));
  const int w = int(probes.size());
  OwnedOutput mask;
  // The twelve probes form an image of one row, so mask byte i answers probe i.
  ASSERT_EQ(0, iptMarkRGBBox(image.data(), w, 1, low[0], high[0], low[1], high[1], low[2], high[2], 2,
                             mask.slot()));
  for (int i = 0; i < w; ++i)
    EXPECT_EQ(probes[i].marked ? 2 : 0, mask.p[i])
        << "channel " << probes[i].channel << " = " << probes[i].value;
}

TEST(IptMaskBuilders, TwoBuildersSetTwoPlanesAndKeepTheOtherBits) {
  const int w = 16, h = 8;
  const std::vector<uint8_t> image = RandomBytes(size_t(w) * h * 3, 11);
  // The slot holds an existing mask, so the builders must add their bits to it: 0x40 has to
  // survive both calls, and the bit of the first call has to survive the second.
  std::vector<uint8_t> mask(size_t(w) * h, 0x40);
  uint8_t* p = mask.data();
  ASSERT_EQ(0, iptMarkRGBGrayRange(image.data(), w, h, 60, 180, 1, &p));
  ASSERT_EQ(0, iptMarkRGBBox(image.data(), w, h, 0, 127, 64, 255, 0, 255, 2, &p));
  for (int i = 0; i < w * h; ++i) {
    const uint8_t* px = &image[size_t(i) * 3];
    // The weights 10, 19 and 3 add up to 32, so the shift by 5 keeps the range: 255 in all
    // channels gives gray 255.
    const int gray = (10 * px[0] + 19 * px[1] + 3 * px[2]) >> 5;
    // Blue is left out because its bounds 0 to 255 admit every value, as do the lower bound of red
    // and the upper bound of green.
    const bool inGray = gray >= 60 && gray <= 180, inBox = px[0] <= 127 && px[1] >= 64;
    EXPECT_EQ(0x40 | (inGray ? 1 : 0) | (inBox ? 2 : 0), mask[i]) << i;
  }
}

TEST(IptMaskBuilders, ColourBuildersRefuseToMarkTheImageItself) {
  std::vector<uint8_t> image = RandomBytes(48, 12);
  const std::vector<uint8_t> before = image;
  ScopedAllocHooks hooks;
  // Without a slot the mask would go over the image, but a mask has one byte per pixel and this
  // image three. The call is refused with -4003 before anything is allocated or written.
  EXPECT_EQ(-4003, iptMarkRGBBox(image.data(), 4, 4, 0, 255, 0, 255, 0, 255, 1, nullptr));
  EXPECT_EQ(-4003, iptMarkRGBGrayRange(image.data(), 4, 4, 0, 255, 1, nullptr));
  EXPECT_EQ(before, image);
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
}

TEST(IptMaskBuilders, GrayRangeWithoutSlotMarksTheGrayValues) {
  std::vector<uint8_t> gray = {0x10, 0x50, 0x90, 0xF0};
  // Gray images have one byte per pixel, so here the image can serve as its own mask. The value
  // 0x90 equals the upper bound and is marked, becoming 0x91.
  ASSERT_EQ(0, iptMarkGrayRange(gray.data(), 2, 2, 0x40, 0x90, 1, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0x10, 0x51, 0x91, 0xF0}), gray);
}

TEST(IptMaskBuilders, AllocationFailureLeavesSlotNull) {
  std::vector<uint8_t> image = RandomBytes(48, 13);
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  // One slot serves all three calls, so each must leave it null for the next one to need an
  // allocation again.
  uint8_t* out = nullptr;
  EXPECT_EQ(-4001, iptMarkRGBBox(image.data(), 4, 4, 0, 255, 0, 255, 0, 255, 1, &out));
  EXPECT_EQ(-4001, iptMarkRGBGrayRange(image.data(), 4, 4, 0, 255, 1, &out));
  EXPECT_EQ(-4001, iptMarkGrayRange(image.data(), 4, 4, 0, 255, 1, &out));
  EXPECT_EQ(nullptr, out);
}

// ---- Masked-pixel fill ----

struct FillMode {
  // The code is the mode passed to the fill, bytes is the size of a pixel, and channels counts the
  // filled bytes from first on.
  int code, bytes, first, channels;  // first: offset of the first filled byte
};
// The two modes with 4-byte pixels differ in the byte they leave alone: the last one for 8, the
// first one for 16.
const FillMode kFillModes[] = {{2, 1, 0, 1}, {4, 3, 0, 3}, {8, 4, 0, 3}, {16, 4, 1, 3}};

// Straight from the definition: walk each direction to the nearest unmasked pixel.
std::vector<uint8_t> ReferenceFill(const std::vector<uint8_t>& image, const std::vector<uint8_t>& mask, int w,
                                   int h, const FillMode& m) {
  // Sources are read from the unchanged image, so a filled pixel does not feed the filling of
  // another.
  std::vector<uint8_t> out = image;
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!mask[size_t(y) * w + x]) continue;
      // Distances start at 1, so 0 marks a direction that reached the border without meeting an
      // unmasked pixel.
      int distance[4] = {0, 0, 0, 0}, at[4] = {0, 0, 0, 0}, total = 0, found = 0;
      for (int k = 0; k < 4; ++k)
        for (int d = 1;; ++d) {
          const int xx = x + d * dx[k], yy = y + d * dy[k];
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) break;
          if (!mask[size_t(yy) * w + xx]) {
            distance[k] = d;
            at[k] = yy * w + xx;
            total += d;
            ++found;
            break;
          }
        }
      // When no direction finds a source the loop does not run, and the pixel keeps its value.
      for (int c = m.first; c < m.first + m.channels && found; ++c) {
        long sum = 0, weights = 0;
        for (int k = 0; k < 4; ++k)
          if (distance[k]) {
            // The weight is the sum of the other distances, so nearer sources count more:
            // distances 1 and 3 give weights 3 and 1. A single source would get total - distance =
            // 0 and a division by zero, hence the fixed 1.
            const long weight = found == 1 ? 1 : total - distance[k];
            sum += weight * image[size_t(at[k]) * m.bytes + c];
            weights += weight;
          }
        // The division truncates, so the tested fill must round down too to match byte for byte.
        out[(size_t(y) * w + x) * m.bytes + c] = uint8_t(sum / weights);
      }
    }
  return out;
}

TEST(IptFill, WeighsTheNearerSideMore) {
  // 10 at distance 1 to the left, 50 at distance 3 to the right: (3 x 10 + 1 x 50) / 4.
  std::vector<uint8_t> row = {10, 0, 0, 0, 50};
  // The walks up and down leave the one-row image at once, so the left and right sources alone
  // count.
  const std::vector<uint8_t> mask = {0, 1, 1, 1, 0};
  ASSERT_EQ(0, iptFillMaskedPixels(row.data(), mask.data(), 5, 1, 2));
  EXPECT_EQ(20, row[1]);
}

TEST(IptFill, OneDirectionGivesItsValueAndNoneKeepsThePixel) {
  std::vector<uint8_t> row = {7, 8, 50};
  // Both masked pixels take 50 from the right. The walk to the left from the second one passes the
  // masked 7 and ends at the border, so 7 does not count.
  ASSERT_EQ(0, iptFillMaskedPixels(row.data(), std::vector<uint8_t>{1, 1, 0}.data(), 3, 1, 2));
  EXPECT_EQ((std::vector<uint8_t>{50, 50, 50}), row);
  std::vector<uint8_t> column = {7, 8, 9};
  ASSERT_EQ(0, iptFillMaskedPixels(column.data(), std::vector<uint8_t>{1, 1, 1}.data(), 1, 3, 2));
  EXPECT_EQ((std::vector<uint8_t>{7, 8, 9}), column);
}

TEST(IptFill, ModesFillTheirBytesAndKeepThePad) {
  for (const FillMode& m : kFillModes) {
    SCOPED_TRACE(m.code);
    // Three pixels in a row, the middle one masked between pixels of all 20s and all 40s.
    std::vector<uint8_t> image(size_t(3) * m.bytes, 20);
    std::fill(image.begin() + 2 * m.bytes, image.end(), uint8_t(40));
    std::fill(image.begin() + m.bytes, image.begin() + 2 * m.bytes, uint8_t(0xEE));
    // The mask value 9 shows that any nonzero byte masks a pixel. Both sources are at distance 1,
    // so the weights are equal and the result is (20 + 40) / 2 = 30.
    const std::vector<uint8_t> mask = {0, 9, 0};
    ASSERT_EQ(0, iptFillMaskedPixels(image.data(), mask.data(), 3, 1, m.code));
    for (int c = 0; c < m.bytes; ++c) {
      const bool filled = c >= m.first && c < m.first + m.channels;
      EXPECT_EQ(filled ? 30 : 0xEE, image[m.bytes + c]) << "byte " << c;
    }
  }
}

TEST(IptFill, OtherModesAreRefusedAndFailureChangesNothing) {
  const std::vector<uint8_t> mask = {1, 0, 1, 0};
  // 16 bytes hold the 2 x 2 pixels even at 4 bytes each, the largest pixel size in the table of
  // modes.
  std::vector<uint8_t> image = RandomBytes(16, 14);
  const std::vector<uint8_t> before = image;
  // 6 and 24 are the sums 2 + 4 and 8 + 16, so a combination of two valid modes must be refused
  // like an unknown one.
  for (int mode : {0, 1, 3, 6, 24, 32})
    EXPECT_EQ(-4003, iptFillMaskedPixels(image.data(), mask.data(), 2, 2, mode)) << mode;
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  EXPECT_EQ(-4001, iptFillMaskedPixels(image.data(), mask.data(), 2, 2, 8));
  // This one comparison covers the refused modes and the failed allocation together.
  EXPECT_EQ(before, image);
}

TEST(IptFill, RandomCasesEqualTheDirectReference) {
  PageRandom rnd(42);
  for (const FillMode& m : kFillModes)
    for (int round = 0; round < 12; ++round) {
      // The density runs from 20 to 99 percent, so long walks and pixels without any source turn
      // up along with the ordinary cases.
      const int w = 1 + rnd.Below(30), h = 1 + rnd.Below(30), density = 20 + rnd.Below(80);
      SCOPED_TRACE(std::to_string(m.code) + ": " + std::to_string(w) + "x" + std::to_string(h));
      std::vector<uint8_t> mask(size_t(w) * h);
      // Masked pixels get random values from 1 to 255, so the fill may not rely on one particular
      // mask value.
      for (uint8_t& v : mask) v = rnd.Below(100) < density ? uint8_t(1 + rnd.Below(255)) : 0;
      std::vector<uint8_t> image = RandomBytes(size_t(w) * h * m.bytes, rnd.Next());
      const std::vector<uint8_t> expected = ReferenceFill(image, mask, w, h, m);
      ASSERT_EQ(0, iptFillMaskedPixels(image.data(), mask.data(), w, h, m.code));
      EXPECT_EQ(expected, image);
    }
}

}  // namespace
