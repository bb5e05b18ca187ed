// The TIFF writer (byte layout, libtiff reads it back), the TIFF reader, the byte-order helpers
// and the rotation by quarter turns on numbered images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NumberedImages.h"
#include "PixtrelTestUtil.h"
#include "Public.h"
#include "TempDir.h"
#include "TiffOracle.h"
#include "tiff.h"

namespace {

// Writes small numbered images and compares what comes back: from the raw file, through libtiff,
// through the library's own reader and after rotation. The writer tests pin the file layout; the
// reader tests then use files made by that writer or by libtiff, some of them cut or altered. Most
// rotation tests go through Rotate or RotateInPlace, which collect the outputs of RotateImage in a
// Rotated, so that the expected pixels can be compared as vectors. Values are read from file bytes
// in host order, which matches the "II" files on a little-endian host.
uint32_t U16At(const std::string& b, size_t at) {
  uint16_t v;
  memcpy(&v, b.data() + at, 2);
  return v;
}
// Copies the bytes because the offsets need not be aligned: the value field of the first directory
// entry is at 10 + 8 = 18.
uint32_t U32At(const std::string& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(TiffWriter, HeaderAndDirectoryLayout) {
  TempDir dir;
  const std::vector<uint8_t> rgb = NumberedRgb(5, 3);
  ASSERT_EQ(0, tiffWriteImage(rgb.data(), 5, 3, 15, 24, 3, 200, 300, dir.file("rgb.tif").c_str()));
  const std::string b = ReadFileText(dir.file("rgb.tif"));
  // The pixels start at 168: 8 bytes of header, 2 for the entry count, 11 * 12 for the entries, 4
  // for the next directory's offset, 16 for two resolutions and 6 for three sample depths. The
  // image adds 3 lines of 15 bytes.
  ASSERT_EQ(168u + 45u, b.size());
  EXPECT_EQ("II", b.substr(0, 2));
  EXPECT_EQ(42u, U16At(b, 2));
  EXPECT_EQ(8u, U32At(b, 4));
  EXPECT_EQ(11u, U16At(b, 8));
  // The tags must stand in ascending order, as TIFF requires of a directory.
  const uint32_t tags[11] = {254, 256, 257, 258, 259, 262, 273, 277, 279, 282, 283};
  const uint32_t types[11] = {4, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5};
  const uint32_t counts[11] = {1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1};
  // Values that do not fit into an entry's four bytes are replaced by file offsets: 162 for the
  // three sample depths, 146 and 154 for the two resolutions. 168 and 45 are the start and length
  // of the pixel data.
  const uint32_t values[11] = {0, 5, 3, 162, 1, 2, 168, 3, 45, 146, 154};
  for (int i = 0; i < 11; ++i) {
    const size_t e = 10 + 12 * i;
    EXPECT_EQ(tags[i], U16At(b, e)) << i;
    EXPECT_EQ(types[i], U16At(b, e + 2)) << i;
    EXPECT_EQ(counts[i], U32At(b, e + 4)) << i;
    // A single 16-bit value fills just the first half of the four-byte field, so only that half is
    // compared. Three of them take 6 bytes, and the field then holds a 32-bit offset.
    EXPECT_EQ(values[i], types[i] == 3 && counts[i] == 1 ? U16At(b, e + 8) : U32At(b, e + 8)) << i;
  }
  // A zero offset ends the chain: the file has one directory.
  EXPECT_EQ(0u, U32At(b, 142));
  // Each resolution is a fraction of two 32-bit numbers, here 200/1 and 300/1.
  EXPECT_EQ(200u, U32At(b, 146));
  EXPECT_EQ(1u, U32At(b, 150));
  EXPECT_EQ(300u, U32At(b, 154));
  EXPECT_EQ(1u, U32At(b, 158));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(8u, U16At(b, 162 + 2 * i));
  EXPECT_EQ(0, memcmp(rgb.data(), b.data() + 168, 45));

  const std::vector<uint8_t> gray = NumberedGray(4, 2);
  ASSERT_EQ(0, tiffWriteImage(gray.data(), 4, 2, 4, 8, 1, 100, 100, dir.file("gray.tif").c_str()));
  const std::string g = ReadFileText(dir.file("gray.tif"));
  // With one sample the depth fits into entry 3 itself, and the six bytes at 162 that the colour
  // file uses for its depths stay zero.
  EXPECT_EQ(8u, U16At(g, 10 + 3 * 12 + 8));
  EXPECT_EQ(1u, U16At(g, 10 + 5 * 12 + 8)) << "photometric: black is zero";
  EXPECT_EQ(std::string(6, '\0'), g.substr(162, 6));
}

TEST(TiffWriter, LibtiffReadsEveryDepthBack) {
  TempDir dir;
  struct Case {
    int bits, samples, width, height, stride;
    std::vector<uint8_t> image;
    uint16_t photometric;
  };
  // The gray case has lines of 11 bytes for 9 pixels, so the writer has to step by the stride and
  // leave the two padding bytes out.
  const Case cases[] = {
      {1, 1, 19, 6, 3, NumberedBits(19, 6), 1},
      {8, 1, 9, 5, 11, NumberedGray(9, 5, 11), 1},
      {24, 3, 6, 4, 18, NumberedRgb(6, 4), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string path = dir.file("depth" + std::to_string(c.bits) + ".tif");
    ASSERT_EQ(0, tiffWriteImage(c.image.data(), c.width, c.height, c.stride, c.bits, c.samples, 150, 75,
                                path.c_str()));
    TiffImage t = ReadTiffWithLibtiff(path);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(static_cast<uint32_t>(c.width), t.width);
    EXPECT_EQ(static_cast<uint32_t>(c.height), t.height);
    EXPECT_EQ(c.bits == 1 ? 1 : 8, t.bitsPerSample);
    EXPECT_EQ(c.samples, t.samplesPerPixel);
    EXPECT_EQ(c.photometric, t.photometric);
    EXPECT_EQ(1, t.compression);
    // Different values for the two directions would reveal a swap.
    EXPECT_EQ(150.0f, t.xRes);
    EXPECT_EQ(75.0f, t.yRes);
    // Rounds up to whole bytes: 19 pixels of 1 bit give 26 / 8 = 3. Bytes between this length and
    // the stride are not compared.
    const size_t rowBytes = (static_cast<size_t>(c.width) * c.bits + 7) / 8;
    for (int y = 0; y < c.height; ++y)
      EXPECT_EQ(0, memcmp(&c.image[static_cast<size_t>(y) * c.stride], t.rows[y].data(), rowBytes)) << y;
  }
}

TEST(TiffWriter, ShortLinesLimitTheWidth) {
  TempDir dir;
  const std::vector<uint8_t> gray(100 * 3, 7);
  // A line of 100 bytes holds 100 gray pixels, so the requested 120 are cut to what the buffer
  // has, and the call still succeeds.
  ASSERT_EQ(0, tiffWriteImage(gray.data(), 120, 3, 100, 8, 1, 100, 100, dir.file("a.tif").c_str()));
  TiffImage t = ReadTiffWithLibtiff(dir.file("a.tif"));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(100u, t.width);
  const std::vector<uint8_t> bits(2 * 4, 0xA5);
  // The limit counts pixels and not bytes: 2 bytes hold 16 pixels of 1 bit, fewer than the 20
  // requested.
  ASSERT_EQ(0, tiffWriteImage(bits.data(), 20, 4, 2, 1, 1, 100, 100, dir.file("b.tif").c_str()));
  EXPECT_EQ(16u, ReadTiffWithLibtiff(dir.file("b.tif")).width);
}

TEST(TiffWriter, RefusalsAndUnopenablePaths) {
  TempDir dir;
  ScopedDebug debug(1, dir.path());
  const std::vector<uint8_t> img = NumberedGray(4, 4);
  const std::string path = dir.file("r.tif");
  // A zero width, height or stride and a null image give -4003. A combination of depth and sample
  // count that the writer does not support gives -4002.
  EXPECT_EQ(-4003, tiffWriteImage(img.data(), 0, 4, 4, 8, 1, 100, 100, path.c_str()));
  EXPECT_EQ(-4003, tiffWriteImage(img.data(), 4, 0, 4, 8, 1, 100, 100, path.c_str()));
  EXPECT_EQ(-4003, tiffWriteImage(img.data(), 4, 4, 0, 8, 1, 100, 100, path.c_str()));
  EXPECT_EQ(-4003, tiffWriteImage(nullptr, 4, 4, 4, 8, 1, 100, 100, path.c_str()));
  EXPECT_EQ(-4002, tiffWriteImage(img.data(), 4, 4, 4, 16, 1, 100, 100, path.c_str()));
  EXPECT_EQ(-4002, tiffWriteImage(img.data(), 4, 4, 4, 8, 2, 100, 100, path.c_str()));
  EXPECT_EQ(-4003, tiffWriteImageByMode(img.data(), 4, 4, 4, 3, 100, path.c_str()));
  // None of the refusals above may leave a file behind.
  EXPECT_FALSE(FileExists(path));

  const std::string missing = dir.file("no/such/folder.tif");
  // A file that cannot be opened still yields 0. The log line is the only sign of it here, so a
  // caller cannot tell from the result whether the image was saved.
  EXPECT_EQ(0, tiffWriteImage(img.data(), 4, 4, 4, 8, 1, 100, 100, missing.c_str()));
  EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"), "] Save tiff file \"" + missing + "\" failed.\n"));
}

TEST(TiffWriter, ByModeAndRowTableForms) {
  TempDir dir;
  const std::vector<uint8_t> rgb = NumberedRgb(5, 4);
  std::vector<const uint8_t*> rows;
  // One pointer per line, 15 bytes apart, describes the same pixels as the flat buffer, so all
  // four files must match byte for byte.
  for (int y = 0; y < 4; ++y) rows.push_back(&rgb[y * 15]);
  ASSERT_EQ(0, tiffWriteImage(rgb.data(), 5, 4, 15, 24, 3, 120, 120, dir.file("a.tif").c_str()));
  // Mode 4 stands in for 24 bits with 3 samples, and the single resolution is used for both
  // directions. Mode 1 further down gives a 1-bit file.
  ASSERT_EQ(0, tiffWriteImageByMode(rgb.data(), 5, 4, 15, 4, 120, dir.file("b.tif").c_str()));
  ASSERT_EQ(0, tiffWriteRowImage(rows.data(), 5, 4, 24, 3, 120, 120, dir.file("c.tif").c_str()));
  ASSERT_EQ(0, tiffWriteRowImageByMode(rows.data(), 5, 4, 4, 120, dir.file("d.tif").c_str()));
  const std::string a = ReadFileText(dir.file("a.tif"));
  EXPECT_EQ(a, ReadFileText(dir.file("b.tif")));
  EXPECT_EQ(a, ReadFileText(dir.file("c.tif")));
  EXPECT_EQ(a, ReadFileText(dir.file("d.tif")));
  const std::vector<uint8_t> bits = NumberedBits(16, 4);
  ASSERT_EQ(0, tiffWriteImageByMode(bits.data(), 16, 4, 2, 1, 200, dir.file("e.tif").c_str()));
  EXPECT_EQ(1, ReadTiffWithLibtiff(dir.file("e.tif")).bitsPerSample);
  // One null row in the middle is enough to refuse the whole image, and no partly written file may
  // remain.
  rows[2] = nullptr;
  EXPECT_EQ(-4003, tiffWriteRowImage(rows.data(), 5, 4, 24, 3, 120, 120, dir.file("f.tif").c_str()));
  EXPECT_EQ(-4003, tiffWriteRowImageByMode(rows.data(), 5, 4, 5, 120, dir.file("f.tif").c_str()));
  EXPECT_FALSE(FileExists(dir.file("f.tif")));
}

TEST(TiffReader, ReadsItsOwnAndLibtiffFiles) {
  TempDir dir;
  const std::vector<uint8_t> gray = NumberedGray(9, 5), rgb = NumberedRgb(6, 4), bits = NumberedBits(19, 3);
  tiffWriteImage(gray.data(), 9, 5, 9, 8, 1, 200, 100, dir.file("g.tif").c_str());
  tiffWriteImage(rgb.data(), 6, 4, 18, 24, 3, 300, 300, dir.file("c.tif").c_str());
  tiffWriteImage(bits.data(), 19, 3, 3, 1, 1, 400, 400, dir.file("b.tif").c_str());
  // This file comes from libtiff and not from the library's writer, so the reader is not only
  // checked against its own counterpart.
  ASSERT_TRUE(WriteTiffWithLibtiff(dir.file("mm.tif"), gray, 9, 5, 8, 1, COMPRESSION_NONE, "b"));
  struct Case {
    const char* name;
    const std::vector<uint8_t>* image;
    int width, height, bits, bytesPerLine, xRes, yRes;
  };
  // None of these images has padding at the line ends, so the whole buffer can be compared in one
  // piece.
  const Case cases[] = {
      {"g.tif", &gray, 9, 5, 8, 9, 200, 100},
      {"c.tif", &rgb, 6, 4, 24, 18, 300, 300},
      {"b.tif", &bits, 19, 3, 1, 3, 400, 400},
      {"mm.tif", &gray, 9, 5, 8, 9, 300, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    uint8_t* data = tiffReadImage(dir.file(c.name).c_str(), &ni);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(c.width, static_cast<int>(ni.InImage.Pixel));
    EXPECT_EQ(c.height, static_cast<int>(ni.InImage.Line));
    EXPECT_EQ(c.bits, static_cast<int>(ni.InImage.BitsPerPixel));
    EXPECT_EQ(c.bytesPerLine, static_cast<int>(ni.InImage.BytesPerLine));
    EXPECT_EQ(c.xRes, static_cast<int>(ni.InImage.XRes));
    EXPECT_EQ(c.yRes, static_cast<int>(ni.InImage.YRes));
    EXPECT_EQ(0, memcmp(c.image->data(), data, static_cast<size_t>(c.bytesPerLine) * c.height));
    // The caller owns the returned pixels and releases them with FreeMemory.
    FreeMemory(data);
  }
}

TEST(TiffReader, RefusesCompressedAndDamagedFiles) {
  TempDir dir;
  ScopedDebug debug(kPXLogEntry, dir.path());
  const std::vector<uint8_t> gray = NumberedGray(16, 8);
  // Both compressed files are intact. They are refused for their compression alone, and they
  // account for the two log lines expected at the end.
  ASSERT_TRUE(WriteTiffWithLibtiff(dir.file("packbits.tif"), gray, 16, 8, 8, 1, COMPRESSION_PACKBITS, "l"));
  ASSERT_TRUE(WriteTiffWithLibtiff(dir.file("lzw.tif"), gray, 16, 8, 8, 1, COMPRESSION_LZW, "l"));
  tiffWriteImage(gray.data(), 16, 8, 16, 8, 1, 100, 100, dir.file("whole.tif").c_str());
  const std::string whole = ReadFileText(dir.file("whole.tif"));
  // The directory is complete here, but the pixel data is one byte short of the length it states.
  WriteFileText(dir.file("cut.tif"), whole.substr(0, whole.size() - 1));
  // Twenty bytes end inside the first directory entry, which covers bytes 10 to 21.
  WriteFileText(dir.file("header.tif"), whole.substr(0, 20));
  std::string badDir = whole;
  // Byte 7 is the highest byte of the little-endian offset at 4, so 8 turns into 0xF0000008.
  badDir[7] = '\xF0';  // the directory offset points beyond the file
  WriteFileText(dir.file("baddir.tif"), badDir);
  WriteFileText(dir.file("text.tif"), "hello, not a TIFF file");
  for (const char* name :
       {"packbits.tif", "lzw.tif", "cut.tif", "header.tif", "baddir.tif", "text.tif", "none.tif"}) {
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    EXPECT_EQ(nullptr, tiffReadImage(dir.file(name).c_str(), &ni)) << name;
    // A refused file must leave the zeroed record without a width.
    EXPECT_EQ(0, static_cast<int>(ni.InImage.Pixel)) << name;
  }
  EXPECT_EQ(2, CountInFile(dir.file("DebugLog.Log"), "Not support compression format.\n"));
  NIDATA ni;
  EXPECT_EQ(nullptr, tiffReadImage(nullptr, &ni));
  EXPECT_EQ(nullptr, tiffReadImage(dir.file("whole.tif").c_str(), nullptr));
}

TEST(ByteOrder, Helpers) {
  EXPECT_EQ(0, IsBigEndianHost());
  EXPECT_EQ(1, IsLittleEndianHost());
  EXPECT_EQ(0, tiffHostNeedsSwap());
  EXPECT_EQ(0, tiffByteOrderNone());
  tiffByteOrderInit();
  uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
  // Five of the six bytes are reversed: the middle one keeps its place and the sixth must not be
  // touched.
  tiffReverseBytes(buf, 5);
  EXPECT_EQ(std::vector<uint8_t>({5, 4, 3, 2, 1, 6}), std::vector<uint8_t>(buf, buf + 6));
  // A length of zero and a null buffer both have to be harmless.
  tiffReverseBytes(buf, 0);
  tiffReverseBytes(nullptr, 3);
  std::vector<uint8_t> big(65535);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  // 65535 is the largest 16-bit number, so a narrow index or a signed length would show here. The
  // last byte, 65534 % 256 = 254, comes to the front.
  tiffReverseBytes(big.data(), 65535);
  EXPECT_EQ(static_cast<uint8_t>(65534), big[0]);
  EXPECT_EQ(0, big[65534]);
}

// ---- Rotation ----

struct Rotated {
  // The sizes start at -1 so that a test can tell when RotateImage has not written them.
  int32_t result = 0, bpl = -1, width = -1, height = -1;
  std::vector<uint8_t> data;
};

// The output pointer starts as null, so RotateImage allocates the buffer, which is copied and
// freed here. If the sizes are still -1, no data is copied, since a negative size must not be
// turned into a length.
Rotated Rotate(std::vector<uint8_t> src, int bits, int width, int height, int bpl, int angle) {
  Rotated r;
  uint8_t* out = nullptr;
  r.result = RotateImage(src.data(), &out, bits, width, height, bpl, &r.bpl, &r.width, &r.height, angle);
  if (out) {
    const size_t n = r.height > 0 && r.bpl > 0 ? static_cast<size_t>(r.height) * r.bpl : 0;
    r.data.assign(out, out + n);
    FreeMemory(out);
  }
  return r;
}

// Passing the source as the output selects rotation in place, and the pointer must come back
// unchanged. The result is read from the source buffer, so the turned image must not need more
// bytes than the source has.
Rotated RotateInPlace(std::vector<uint8_t> src, int bits, int width, int height, int bpl, int angle) {
  Rotated r;
  uint8_t* p = src.data();
  r.result = RotateImage(src.data(), &p, bits, width, height, bpl, &r.bpl, &r.width, &r.height, angle);
  EXPECT_EQ(src.data(), p);
  const size_t n = r.height > 0 && r.bpl > 0 ? static_cast<size_t>(r.height) * r.bpl : 0;
  r.data.assign(src.begin(), src.begin() + n);
  return r;
}

TEST(RotateImage, EightBitThreeByTwo) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
  Rotated a = Rotate(src, 8, 3, 2, 3, kPXAngle90);
  EXPECT_EQ(0, a.result);
  EXPECT_EQ(2, a.width);
  EXPECT_EQ(3, a.height);
  EXPECT_EQ(2, a.bpl);
  // The rows 1 2 3 and 4 5 6 become 3 6, 2 5 and 1 4: the last column ends up on top, a
  // counterclockwise turn. 270 gives 4 1, 5 2 and 6 3, the clockwise one.
  EXPECT_EQ(std::vector<uint8_t>({3, 6, 2, 5, 1, 4}), a.data);
  EXPECT_EQ(std::vector<uint8_t>({4, 1, 5, 2, 6, 3}), Rotate(src, 8, 3, 2, 3, kPXAngle270).data);
  Rotated half = Rotate(src, 8, 3, 2, 3, kPXAngle180);
  EXPECT_EQ(std::vector<uint8_t>({6, 5, 4, 3, 2, 1}), half.data);
  EXPECT_EQ(3, half.width);
  EXPECT_EQ(src, Rotate(src, 8, 3, 2, 3, 0).data);
}

TEST(RotateImage, OneBitQuarterTurnsDropThePartialGroup) {
  const std::vector<uint8_t> src = NumberedBits(20, 10, 3);
  Rotated a = Rotate(src, 1, 20, 10, 3, kPXAngle90);
  // The 10 input rows become columns, and only a full group of eight is kept. The new height is
  // the 24 bits of a 3-byte line and not the 20 pixels, so the 4 padding bits become rows too.
  EXPECT_EQ(8, a.width);
  EXPECT_EQ(24, a.height);
  EXPECT_EQ(1, a.bpl);
  Rotated b = Rotate(src, 1, 20, 10, 3, kPXAngle270);
  EXPECT_EQ(8, b.width);
  EXPECT_EQ(24, b.height);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 8; ++c) {
      // 90: input row c (rows 8 and 9 unused), column 23 - r, padding bits first.
      EXPECT_EQ(NumberedBit(23 - r, c), BitOf(a.data.data(), 1, c, r)) << r << "," << c;
      // 270: input row 9 - c (rows 0 and 1 unused), column r.
      EXPECT_EQ(NumberedBit(r, 9 - c), BitOf(b.data.data(), 1, c, r)) << r << "," << c;
    }
}

TEST(RotateImage, OneBitHalfTurnReversesBitsAndBytes) {
  // The byte order is reversed and so are the bits in each byte: 0xF0 comes first as 0x0F, then
  // 0x80 as 0x01, then 0x01 as 0x80.
  EXPECT_EQ(std::vector<uint8_t>({0x0F, 0x01, 0x80}),
            Rotate({0x01, 0x80, 0xF0}, 1, 24, 1, 3, kPXAngle180).data);
  const std::vector<uint8_t> src = NumberedBits(20, 5, 3);
  // The width stays 20, but all 24 stored bits are turned, so the 4 padding bits now lead each
  // line and the picture starts at bit 4.
  Rotated h = Rotate(src, 1, 20, 5, 3, kPXAngle180);
  EXPECT_EQ(20, h.width);
  EXPECT_EQ(5, h.height);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(NumberedBit(23 - x, 4 - y), BitOf(h.data.data(), 3, x, y));
}

TEST(RotateImage, ColourQuarterAndHalfTurns) {
  const std::vector<uint8_t> src = NumberedRgb(4, 3);
  Rotated a = Rotate(src, 24, 4, 3, 12, kPXAngle90);
  EXPECT_EQ(3, a.width);
  EXPECT_EQ(4, a.height);
  EXPECT_EQ(9, a.bpl);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      // The first byte of a pixel holds its row and the second its column. Output row 0, column 2
      // therefore has to show row 2, column 3 of the input.
      EXPECT_EQ(c, a.data[r * 9 + c * 3]) << "row of input";
      EXPECT_EQ(3 - r, a.data[r * 9 + c * 3 + 1]) << "column of input";
    }
  Rotated h = Rotate(src, 24, 4, 3, 12, kPXAngle180);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(2 - y, h.data[y * 12 + x * 3]);
      EXPECT_EQ(3 - x, h.data[y * 12 + x * 3 + 1]);
    }
}

TEST(RotateImage, InPlaceEqualsACopy) {
  struct Image {
    int bits, width, height, bpl;
    std::vector<uint8_t> data;
  };
  const Image images[] = {
      {1, 20, 10, 3, NumberedBits(20, 10, 3)},
      {8, 5, 4, 5, NumberedGray(5, 4)},
      {24, 5, 4, 15, NumberedRgb(5, 4)},
  };
  // Angle 5000 is not supported: both ways leave the sizes at -1 and so give empty data. For the
  // others, the in-place result must not depend on pixels it has already overwritten.
  for (const Image& img : images)
    for (int angle : {0, kPXAngle90, kPXAngle180, kPXAngle270, 5000}) {
      SCOPED_TRACE(std::to_string(img.bits) + " bits, angle " + std::to_string(angle));
      Rotated copy = Rotate(img.data, img.bits, img.width, img.height, img.bpl, angle);
      Rotated inPlace = RotateInPlace(img.data, img.bits, img.width, img.height, img.bpl, angle);
      EXPECT_EQ(copy.width, inPlace.width);
      EXPECT_EQ(copy.height, inPlace.height);
      EXPECT_EQ(copy.bpl, inPlace.bpl);
      EXPECT_EQ(copy.data, inPlace.data);
    }
}

TEST(RotateImage, FourQuarterTurnsGiveBackTheOriginal) {
  struct Image {
    int bits, width, height, bpl;
    std::vector<uint8_t> data;
  };
  // No 1-bit image is listed, because a quarter turn can drop rows and add padding there, so the
  // original would not come back.
  const Image images[] = {{8, 5, 3, 5, NumberedGray(5, 3)}, {24, 5, 3, 15, NumberedRgb(5, 3)}};
  for (const Image& img : images)
    for (int angle : {kPXAngle90, kPXAngle270}) {
      Rotated r{0, img.bpl, img.width, img.height, img.data};
      // Each turn starts from the sizes and line length the previous one reported, so a wrong one
      // would carry through all four.
      for (int turn = 0; turn < 4; ++turn) r = Rotate(r.data, img.bits, r.width, r.height, r.bpl, angle);
      EXPECT_EQ(img.width, r.width);
      EXPECT_EQ(img.height, r.height);
      EXPECT_EQ(img.data, r.data) << img.bits << " bits, angle " << angle;
    }
}

TEST(RotateImage, UnsupportedAngleOrDepthLeavesTheSizes) {
  // Either a wrong angle or a wrong depth is enough. The last case has the valid angle 0, and its
  // depth alone keeps the image from being copied.
  const struct {
    int bits, angle;
  } cases[] = {{8, 5000}, {8, -11520}, {8, kPXAngle90 + 1}, {16, kPXAngle90}, {32, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, angle " + std::to_string(c.angle));
    std::vector<uint8_t> src = NumberedGray(4, 4);
    int32_t bpl = -1, w = -1, h = -1;
    uint8_t* out = nullptr;
    // The result is 0 even though nothing was rotated, and a buffer is still allocated that the
    // caller must free. The untouched sizes are what tells this apart from success.
    EXPECT_EQ(0, RotateImage(src.data(), &out, c.bits, 4, 4, 4, &bpl, &w, &h, c.angle));
    EXPECT_EQ(-1, bpl);
    EXPECT_EQ(-1, w);
    EXPECT_EQ(-1, h);
    ASSERT_NE(nullptr, out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0, out[i]) << "the output stays zeroed";
    FreeMemory(out);
  }
}

TEST(RotateImage, ReusesTheGivenOutputBuffer) {
  uint8_t* out = static_cast<uint8_t*>(AllocMemory(nullptr, 64, 0));
  memset(out, 0xEE, 64);
  uint8_t* given = out;
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
  int32_t bpl, w, h;
  EXPECT_EQ(0, RotateImage(src.data(), &out, 8, 3, 2, 3, &bpl, &w, &h, kPXAngle90));
  // The 64 bytes given are more than the 6 needed, so the buffer is kept and its address does not
  // change.
  EXPECT_EQ(given, out);
  EXPECT_EQ(3, out[0]);
  FreeMemory(out);
}

TEST(RotateImage, FailuresAndRefusals) {
  TempDir dir;
  ScopedDebug debug(1, dir.path());
  std::vector<uint8_t> src = NumberedGray(6, 4);
  int32_t bpl = -1, w = -1, h = -1;
  {
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failAllocs = true;
    uint8_t* out = nullptr;
    EXPECT_EQ(-1012, RotateImage(src.data(), &out, 8, 6, 4, 6, &bpl, &w, &h, kPXAngle90));
    EXPECT_EQ(nullptr, out);
    uint8_t* same = src.data();
    // Rotation in place needs an allocation too. When that fails, the source has to stay as it
    // was, which is checked after the block.
    EXPECT_EQ(-1012, RotateImage(src.data(), &same, 8, 6, 4, 6, &bpl, &w, &h, kPXAngle90));
  }
  EXPECT_EQ(-1, w);
  EXPECT_EQ(src, NumberedGray(6, 4));
  // One line for each failed call. Both ask for 24 bytes, the 6 lines of 4 pixels that the turned
  // image takes.
  EXPECT_EQ(2, CountInFile(dir.file("DebugLog.Log"), "] Allocate 24 bytes memory fail!\n"));
  uint8_t* out = nullptr;
  EXPECT_EQ(-4003, RotateImage(nullptr, &out, 8, 6, 4, 6, &bpl, &w, &h, kPXAngle90));
  EXPECT_EQ(-4003, RotateImage(src.data(), nullptr, 8, 6, 4, 6, &bpl, &w, &h, kPXAngle90));
  EXPECT_EQ(-4003, RotateImage(src.data(), &out, 8, 6, 4, 5, &bpl, &w, &h, kPXAngle90))
      << "line shorter than width";
  // Two 24-bit pixels need 6 bytes, one more than the line length given, so the check has to count
  // bytes and not pixels.
  EXPECT_EQ(-4003, RotateImage(src.data(), &out, 24, 2, 4, 5, &bpl, &w, &h, kPXAngle90));
  EXPECT_EQ(-4003, RotateImage(src.data(), &out, 8, 0, 4, 6, &bpl, &w, &h, kPXAngle90));
  // The refusals come without an output buffer, so there is nothing to free.
  EXPECT_EQ(nullptr, out);
}

}  // namespace
