// The example host's page files: PNM headers and sizes, TIFF read back by libtiff to the same
// pixels, file names from page numbers and sides, safe device texts, and its command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostJobScan.h"
#include "HostOptions.h"
#include "HostScan.h"
#include "PageFiles.h"
#include "TempDir.h"
#include "TiffOracle.h"

using host::EncodePnm;
using host::EncodeTiff;
using host::FileFormat;
using host::PageImage;
using host::Side;

namespace {

// A page whose bytes count up from a seed, so that a moved or swapped byte shows.
PageImage CountingPage(uint32_t width, uint32_t height, uint32_t bits, uint8_t seed = 1) {
  // The fields are set before the data is sized, since RowBytes() works on the page itself and the
  // buffer below is RowBytes() times height.
  PageImage page;
  page.width = width;
  page.height = height;
  page.bits = bits;
  // The two resolutions differ so that an encoder that swaps X and Y is caught; the TIFF test
  // expects 300 and 200 back.
  page.dpiX = 300;
  page.dpiY = 200;
  page.data.resize(size_t{page.RowBytes()} * height);
  // With seed 1 the bytes run 1, 8, 15 and so on. Steps of 7 alone would repeat after 256 bytes; i
  // / 251 breaks that, so byte 256 is 2 where byte 0 is 1, and data moved by 256 bytes still
  // shows.
  for (size_t i = 0; i < page.data.size(); ++i) page.data[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return page;
}

// The length is capped at the file's size, so a file shorter than the expected header gives a
// shorter string and a failed comparison, not a read past the end.
std::string Header(const std::vector<uint8_t>& file, size_t n) {
  return std::string(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min(n, file.size())));
}

}  // namespace

// Covers one and three channels at 8 and 16 bits, plus line art. The 13-pixel case leaves unused
// bits in the last byte of a row, and the maximum value in the header is 65535 for 16-bit samples,
// 255 for 8-bit ones and absent for P4.
TEST(HostPnm, HeadersSizesAndSampleOrder) {
  const struct {
    uint32_t width, height, bits;
    const char* header;
  } cases[] = {
      {16, 3, 1, "P4\n16 3\n"},       {13, 2, 1, "P4\n13 2\n"},     {5, 4, 8, "P5\n5 4\n255\n"},
      {3, 2, 16, "P5\n3 2\n65535\n"}, {7, 3, 24, "P6\n7 3\n255\n"}, {2, 2, 48, "P6\n2 2\n65535\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const PageImage page = CountingPage(c.width, c.height, c.bits);
    const std::vector<uint8_t> file = EncodePnm(page);
    const size_t headerLength = strlen(c.header);
    // Stops the test on a wrong size, because the loop below indexes the file by the page's byte
    // count. It also rules out extra bytes after the pixels.
    ASSERT_EQ(headerLength + page.data.size(), file.size());
    EXPECT_EQ(c.header, Header(file, headerLength));
    for (size_t i = 0; i < page.data.size(); ++i) {
      // 16-bit samples go most significant byte first; the driver's are little-endian.
      const size_t from = (c.bits == 16 || c.bits == 48) ? (i ^ 1) : i;
      // For 16-bit samples i ^ 1 swaps the two bytes of a pair: file byte 0 is held against page
      // byte 1, and file byte 1 against page byte 0. Colour at 8 bits a channel is compared in
      // place, so its red, green, blue order must be kept.
      ASSERT_EQ(page.data[from], file[headerLength + i]) << "byte " << i;
    }
  }
}

// An empty result is how both encoders refuse. Four bits a pixel is not among the PNM depths used
// here, so it is refused, not converted.
TEST(HostPnm, RefusesWhatItCannotHold) {
  EXPECT_TRUE(EncodePnm(CountingPage(8, 2, 4)).empty());
  PageImage shortData = CountingPage(8, 2, 8);
  // 8 x 2 pixels at 8 bits need 16 bytes and 15 are left. An encoder that trusted width and height
  // over the buffer's length would read one byte too far.
  shortData.data.pop_back();
  EXPECT_TRUE(EncodePnm(shortData).empty());
  EXPECT_TRUE(EncodeTiff(shortData).empty());
  EXPECT_TRUE(EncodePnm(CountingPage(0, 2, 8)).empty());
}

// The encoder's output is checked by an independent reader, so a wrong tag or strip offset cannot
// be hidden by a matching mistake in the test. The 30000-pixel colour rows take 90000 bytes, more
// than 64 KiB for a single row, and 600 x 300 gray takes 180000 bytes over many rows.
TEST(HostTiff, LibtiffReadsTheSamePixels) {
  // Heights past one 64 KiB strip too, so that the strip tables are stored out of line.
  const struct {
    uint32_t width, height, bits;
    // What the reader should report: samples times bitsPerSample equals the page's bits, for
    // example 3 x 16 = 48. Line art must be tagged min-is-white because its set bits are black.
    uint16_t samples, bitsPerSample, photometric;
  } cases[] = {
      {16, 3, 1, 1, 1, PHOTOMETRIC_MINISWHITE},  {2480, 40, 1, 1, 1, PHOTOMETRIC_MINISWHITE},
      {21, 5, 8, 1, 8, PHOTOMETRIC_MINISBLACK},  {600, 300, 8, 1, 8, PHOTOMETRIC_MINISBLACK},
      {9, 4, 16, 1, 16, PHOTOMETRIC_MINISBLACK}, {31, 7, 24, 3, 8, PHOTOMETRIC_RGB},
      {2480, 20, 24, 3, 8, PHOTOMETRIC_RGB},     {30000, 2, 24, 3, 8, PHOTOMETRIC_RGB},
      {5, 3, 48, 3, 16, PHOTOMETRIC_RGB},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
    const PageImage page = CountingPage(c.width, c.height, c.bits);
    // The name is the same for each case, so from the second case on the write has to replace an
    // existing plain file.
    const std::string path = dir.file("page.tif");
    ASSERT_TRUE(host::WriteFileBytes(path, EncodeTiff(page)));
    const TiffImage img = ReadTiffWithLibtiff(path);
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(c.width, img.width);
    EXPECT_EQ(c.height, img.height);
    EXPECT_EQ(c.bitsPerSample, img.bitsPerSample);
    EXPECT_EQ(c.samples, img.samplesPerPixel);
    EXPECT_EQ(c.photometric, img.photometric);
    EXPECT_EQ(COMPRESSION_NONE, img.compression);
    EXPECT_FLOAT_EQ(300.0f, img.xRes);
    EXPECT_FLOAT_EQ(200.0f, img.yRes);
    const uint32_t rowBytes = page.RowBytes();
    for (uint32_t y = 0; y < c.height; ++y) {
      // The row's size is asserted before memcmp, which would otherwise read past a row that came
      // back short.
      ASSERT_EQ(rowBytes, img.rows[y].size());
      // The bytes are compared as they stand, also for 16-bit samples; the swap of the PNM test
      // has no place here.
      ASSERT_EQ(0, memcmp(page.data.data() + size_t{y} * rowBytes, img.rows[y].data(), rowBytes))
          << "row " << y;
    }
  }
}

// A set bit of the driver's line-art rows is black to a reader that renders the TIFF.
TEST(HostTiff, LineartOneIsBlack) {
  PageImage page;
  page.width = 8;
  page.height = 1;
  page.bits = 1;
  // 0x80 is binary 1000 0000, and the leftmost pixel sits in the highest bit.
  page.data = {0x80};  // first pixel black, the rest white
  TempDir dir;
  const std::string path = dir.file("bw.tif");
  ASSERT_TRUE(host::WriteFileBytes(path, EncodeTiff(page)));
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(nullptr, tif);
  std::vector<uint32_t> rgba(8);
  // libtiff returns 1 on success. Its raster starts at the bottom row by default, but with one row
  // rgba[0] is still the leftmost pixel.
  ASSERT_EQ(1, TIFFReadRGBAImage(tif, 8, 1, rgba.data(), 0));
  TIFFClose(tif);
  // Looking at red is enough, as black and white have equal channels. If the photometric tag were
  // the other way round, these two values would change places.
  EXPECT_EQ(0u, TIFFGetR(rgba[0]));
  EXPECT_EQ(255u, TIFFGetR(rgba[1]));
}

// For PNM the extension follows the bits: 1 gives pbm, 8 and 16 give pgm, 24 and 48 give ppm. TIFF
// gives tif at both depths tried. The page number is padded to three digits and may grow beyond
// them, as 1234 does.
TEST(HostFiles, NamesFromPageNumberAndSideOnly) {
  const struct {
    uint32_t number;
    Side side;
    uint32_t bits;
    FileFormat format;
    const char* name;
  } cases[] = {
      {1, Side::kFront, 24, FileFormat::kPnm, "page-001-front.ppm"},
      {2, Side::kRear, 24, FileFormat::kPnm, "page-002-rear.ppm"},
      {3, Side::kFront, 8, FileFormat::kPnm, "page-003-front.pgm"},
      {4, Side::kRear, 16, FileFormat::kPnm, "page-004-rear.pgm"},
      {5, Side::kFront, 1, FileFormat::kPnm, "page-005-front.pbm"},
      {6, Side::kRear, 48, FileFormat::kPnm, "page-006-rear.ppm"},
      {7, Side::kFront, 1, FileFormat::kTiff, "page-007-front.tif"},
      {1234, Side::kRear, 24, FileFormat::kTiff, "page-1234-rear.tif"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, host::PageFileName(c.number, c.side, c.bits, c.format));
    // Names that PageFileName builds must be recognised by IsPageFileName, which ListedPageFiles's
    // results also have to satisfy. A change to the naming has to be made in both functions.
    EXPECT_TRUE(host::IsPageFileName(c.name)) << c.name;
  }
  // The whole name has to match: too few digits, an unknown side or extension, a trailing suffix,
  // a folder in front and a second dash are each refused, and so is an empty name.
  for (const char* other :
       {"page-01-front.ppm", "page-001-back.ppm", "page-001-front.png", "page-001-front.ppm.x",
        "../page-001-front.ppm", "page-001-front", "page--001-rear.tif", "report.txt", ""})
    EXPECT_FALSE(host::IsPageFileName(other)) << other;
}

// The page files of a report are the last words of its page lines, when they are page file names.
TEST(HostFiles, PageFilesAReportLists) {
  const std::string report =
      "device usb:0xF5A0:0x0103:SER1 serial SER1 product DEMO\n"
      "page 1 front 2480 x 3508 24 bits 26099520 bytes status 0/0 page-001-front.ppm\n"
      "page 2 rear 2480 x 3508 24 bits 26099520 bytes status 187/3101 page-002-rear.ppm\n"
      "page 3 front 8 x 1 1 bits 1 bytes status 0/0 /etc/page-003-front.pbm\n"
      " page 4 front 8 x 1 1 bits 1 bytes status 0/0 page-004-front.pbm\n"
      "failed: page 5 page-005-front.ppm\n"
      "page 6 rear 8 x 1 8 bits 8 bytes status 0/0 page-006-rear.tif";
  // Page 3 is dropped because its last word is a path, page 4 because its line starts with a
  // blank, and page 5 because its line starts with "failed:". Page 6 counts although no newline
  // ends it. The result keeps the report's order.
  EXPECT_EQ(std::vector<std::string>({"page-001-front.ppm", "page-002-rear.ppm", "page-006-rear.tif"}),
            host::ListedPageFiles(report));
  EXPECT_TRUE(host::ListedPageFiles("").empty());
}

// Characters outside the kept set become one underscore per byte, not per character: newline,
// escape and bracket give three underscores, and the two bytes of a UTF-8 letter give two. Dots
// stay but slashes go, so a serial number cannot add a folder to a path. The limit cuts the text,
// so 10 digits with limit 4 give "1234".
TEST(HostFiles, DeviceTextsReducedToSafeCharacters) {
  const struct {
    const char* text;
    size_t limit;
    const char* safe;
  } cases[] = {
      {"usb:0xF5A0:0x0103:SER1", 256, "usb:0xF5A0:0x0103:SER1"},
      {"usb:0xF5A0:0x0103:../../etc/passwd", 256, "usb:0xF5A0:0x0103:.._.._etc_passwd"},
      {"A B\tC\n\x1b[2J\xc3\xa9", 256, "A_B_C___2J__"},
      {"1234567890", 4, "1234"},
      {"", 8, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.safe, host::SafeText(c.text, c.limit)) << c.text;
  EXPECT_EQ("", host::SafeText(nullptr, 8));
  // The array has no terminating zero, so SafeText must stop at the limit and may not measure the
  // text with strlen first.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ("abcd", host::SafeText(unterminated, sizeof unterminated));
}

TEST(HostFiles, WritingDoesNotFollowASymbolicLink) {
  TempDir dir;
  const std::string target = dir.file("target");
  WriteFileText(target, "keep");
  // The link sits at a page file's name, where a write that followed it would overwrite the
  // target. The call must fail and also leave the target's text as it was.
  ASSERT_EQ(0, symlink(target.c_str(), dir.file("page-001-front.ppm").c_str()));
  EXPECT_FALSE(host::WriteFileBytes(dir.file("page-001-front.ppm"), {1, 2, 3}));
  EXPECT_EQ("keep", ReadFileText(target));
  EXPECT_TRUE(host::WriteFileBytes(dir.file("plain"), {1, 2, 3}));
  // None of the three bytes is zero, so the string built from the literal holds the full content.
  EXPECT_EQ(std::string("\x01\x02\x03"), ReadFileText(dir.file("plain")));
}

// The byte count is the one handed in, not one worked out from the page: 2480 x 3 x 3508 would be
// 26099520, while the line shows 26100480. The status is printed as its two numbers in order,
// split by a slash.
TEST(HostFiles, ReportLine) {
  PageImage page = CountingPage(2480, 3508, 24);
  EXPECT_EQ("page 2 rear 2480 x 3508 24 bits 26100480 bytes status 0/0 page-002-rear.ppm",
            host::PageReportLine(2, Side::kRear, page, 26100480, host::DriverStatus{}, "page-002-rear.ppm"));
  EXPECT_EQ("page 1 front 2480 x 3508 24 bits 100 bytes status 187/3101 x",
            host::PageReportLine(1, Side::kFront, page, 100, host::DriverStatus{187, 3101}, "x"));
}

// Giving just the driver file must yield a complete request. Width and Length are in 1/300 inch,
// PixelNum and LineNum in pixels at the chosen resolution, so at 300 dpi the two pairs are equal.
TEST(HostOptions, DefaultsAndScanParameter) {
  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(host::ParseHostOptions({"lib.so"}, &o, &error)) << error;
  host::ScanParameter p = host::MakeScanParameter(o);
  EXPECT_EQ(300, p.XRes);
  EXPECT_EQ(300, p.YRes);
  EXPECT_EQ(host::kModeColour, p.ScanMode);
  EXPECT_EQ(24, p.BitPerPixel);
  EXPECT_EQ(host::kMethodDuplex, p.ScanMethod);
  EXPECT_EQ(2480, p.PixelNum);
  EXPECT_EQ(3508, p.LineNum);
  EXPECT_EQ(2480, p.Width);
  EXPECT_EQ(3508, p.Length);
  EXPECT_EQ(1, p.EnableBatchScan);
  EXPECT_EQ(0, p.byPagesThisJob);
  EXPECT_EQ(FileFormat::kPnm, o.format);
  EXPECT_EQ("out", o.outDir);
}

TEST(HostOptions, ChoicesAndRefusals) {
  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(
      host::ParseHostOptions({"--mode", "lineart", "--resolution", "200", "--method", "feeder", "--pages",
                              "3", "--size", "1275x1650", "--tiff", "--out", "dir", "drv.so"},
                             &o, &error))
      << error;
  host::ScanParameter p = host::MakeScanParameter(o);
  EXPECT_EQ(0, p.ScanMode);
  EXPECT_EQ(1, p.BitPerPixel);
  EXPECT_EQ(1, p.ScanMethod);
  EXPECT_EQ(200, p.XRes);
  // 1275 / 300 inch at 200 dpi is 850 pixels; 850 / 8 is 106 whole bytes, and 106 x 8 = 848. The
  // line count, 1650 x 200 / 300 = 1100, needs no such cut.
  EXPECT_EQ(848, p.PixelNum);  // 850 pixels down to a whole byte of line art
  EXPECT_EQ(1100, p.LineNum);
  EXPECT_EQ(3, p.byPagesThisJob);
  EXPECT_EQ(FileFormat::kTiff, o.format);
  EXPECT_EQ("dir", o.outDir);
  EXPECT_EQ("drv.so", o.driver);

  // Each refusal's first line says what is wrong: the option, the value and what is allowed.
  const struct {
    // An option takes the next word as its value whatever it looks like, so "--method d.so"
    // complains of the value d.so, while "--method" as the last word has no value at all. Numbers
    // must be digits throughout: "3OO" has two letters in it.
    std::vector<std::string> args;
    const char* line;
  } refused[] = {
      {{},
       "no driver file given: name a driver build, for example build-demo/lib/libGoler_x64-0.9.2015.423.so"},
      {{"--mode", "sepia", "d.so"},
       "bad value \"sepia\" for --mode: allowed is colour, gray, lineart or halftone"},
      {{"--filter", "4", "d.so"}, "bad value \"4\" for --filter: allowed is 0, 1, 2 or 3"},
      {{"--pattern", "0", "d.so"}, "bad value \"0\" for --pattern: allowed is a whole number from 1 to 6"},
      {{"--pattern", "7", "d.so"}, "bad value \"7\" for --pattern: allowed is a whole number from 1 to 6"},
      {{"--resolution", "0", "d.so"},
       "bad value \"0\" for --resolution: allowed is a whole number of dpi from 50 to 1200"},
      {{"--resolution", "-300", "d.so"},
       "bad value \"-300\" for --resolution: allowed is a whole number of dpi from 50 to 1200"},
      {{"--resolution", "3OO", "d.so"},
       "bad value \"3OO\" for --resolution: allowed is a whole number of dpi from 50 to 1200"},
      {{"--pages", "256", "d.so"}, "bad value \"256\" for --pages: allowed is a whole number from 1 to 255"},
      {{"--size", "100", "d.so"},
       "bad value \"100\" for --size: allowed is WxL in 1/300 inch, W from 8 to 65535 and L from 1 to 65535, "
       "for example 2480x3508"},
      {{"--method", "d.so"}, "bad value \"d.so\" for --method: allowed is duplex, feeder or flatbed"},
      {{"d.so", "--method"}, "--method needs a value: duplex, feeder or flatbed"},
      {{"a.so", "b.so"}, "more than one driver file given: a.so and b.so"},
      {{"--out", "", "d.so"}, "bad value \"\" for --out: allowed is a folder name"},
      {{"--device", "", "d.so"},
       "bad value \"\" for --device: allowed is a device name as scanhost lists it"},
      {{"--colour", "d.so"}, "unknown option --colour"},
      {{"-r", "300", "d.so"}, "unknown option -r"},
  };
  for (const auto& c : refused) {
    host::HostOptions r;
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(host::ParseHostOptions(c.args, &r, &error));
    // The text is compared whole: program name, the one line, then the usage. As error is shared
    // by the cases, a refusal must replace the earlier text and not append to it.
    EXPECT_EQ("scanhost: " + std::string(c.line) + "\n" + host::HostUsage(), error);
  }
}

// The scanner's abilities against a request: each refusal names the option, what this scanner
// takes and what was asked; a value the abilities do not tell (0) limits nothing.
TEST(HostOptions, WhatTheScannerTakes) {
  host::ScannerAbilityEx ability;
  memset(&ability, 0, sizeof ability);
  // The name fills 16 bytes with blanks and has no terminating zero among them. The limits' name
  // loses the trailing blanks, and the inner one becomes an underscore.
  memcpy(ability.szProduct, "DEMO SCANNER    ", 16);
  uint8_t* r = reinterpret_cast<uint8_t*>(&ability);
  const uint16_t words[] = {2550, 3508, 2480, 0xFFFF, 0, 300, 600, 400, 150};  // at 80 to 97
  // The values go in by byte offset, so the test also pins the record's layout: 600, at index 6,
  // lands at 80 + 12 = 92. In the refusals below 2550 and 3508 return as the flatbed's size, 2480
  // as the feeder's width and 600 as the highest resolution.
  for (size_t i = 0; i < 9; ++i) memcpy(r + 80 + 2 * i, &words[i], 2);
  r[100] = 0x84;  // flatbed and duplex
  r[104] = 0x40;
  r[105] = 0x10;  // 8 bits a channel only
  const host::ScannerLimits limits = host::ScannerLimitsOf(ability);
  EXPECT_EQ("DEMO_SCANNER", limits.name);  // the safe characters of a name
  const struct {
    std::vector<std::string> args;
    const char* refusal;  // null: taken
  } cases[] = {
      {{}, nullptr},
      {{"--resolution", "600", "--mode", "gray", "--size", "2480x20000"}, nullptr},
      {{"--resolution", "601"}, "the scanner DEMO_SCANNER takes --resolution from 50 to 600 dpi; 601 was asked"},
      {{"--mode", "lineart"}, "the scanner DEMO_SCANNER takes --mode colour or gray; lineart was asked"},
      {{"--mode", "halftone"}, "the scanner DEMO_SCANNER takes --mode colour or gray; halftone was asked"},
      {{"--method", "feeder"}, "the scanner DEMO_SCANNER takes --method duplex or flatbed; feeder was asked"},
      {{"--size", "2481x3508"}, "the scanner DEMO_SCANNER takes --size up to 2480 wide in its feeder; 2481x3508 "
                                "was asked"},
      {{"--method", "flatbed", "--size", "2550x3508"}, nullptr},
      {{"--method", "flatbed", "--size", "2550x4200"},
       "the scanner DEMO_SCANNER takes --size up to 2550x3508 on its flatbed; 2550x4200 was asked"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The parser refuses a command line without a driver file, so one is added to a copy of the
    // case's arguments.
    args.push_back("d.so");
    host::HostOptions o;
    std::string error, refusal;
    // The parser must accept these requests, so that a refusal comes from the scanner's limits:
    // 601 dpi lies within the parser's 50 to 1200 but above this scanner's 600.
    ASSERT_TRUE(host::ParseHostOptions(args, &o, &error)) << error;
    SCOPED_TRACE(host::RequestText(o));
    EXPECT_EQ(c.refusal == nullptr, host::ScannerTakes(o, limits, &refusal));
    if (c.refusal) {
      EXPECT_EQ(c.refusal, refusal);
    }
  }
  // Without colour the driver takes no mode at all.
  r[104] = 0;
  host::HostOptions o;
  std::string error, refusal;
  ASSERT_TRUE(host::ParseHostOptions({"d.so"}, &o, &error));
  // The limits are worked out again, since those above were taken before the record changed.
  EXPECT_FALSE(host::ScannerTakes(o, host::ScannerLimitsOf(ability), &refusal));
  EXPECT_EQ("the scanner DEMO_SCANNER takes no --mode that scanhost asks for; colour was asked", refusal);
  // RequestText spells out settings that were not given, with their defaults.
  EXPECT_EQ("--resolution 300 --mode colour --method duplex --size 2480x3508", host::RequestText(o));
}

// --single asks for the single-model road; its record carries the same request as the family's.
TEST(HostOptions, SingleModelRoad) {
  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(
      host::ParseHostOptions({"--single", "--resolution", "600", "--size", "2480x300", "d.so"}, &o, &error))
      << error;
  EXPECT_TRUE(o.single);
  const host::SingleScanParameter p = host::MakeSingleScanParameter(o);
  const host::ScanParameter f = host::MakeScanParameter(o);
  EXPECT_EQ(600, p.XRes);
  EXPECT_EQ(600, p.YRes);
  // 2480 x 600 / 300 = 4960 pixels and 300 x 600 / 300 = 600 lines, while Width and Length keep
  // the 1/300 inch values as given.
  EXPECT_EQ(4960, p.PixelNum);
  EXPECT_EQ(600, p.LineNum);
  EXPECT_EQ(2480, p.Width);
  EXPECT_EQ(300, p.Length);
  EXPECT_EQ(0, p.Left);
  EXPECT_EQ(f.ScanMode, p.ScanMode);
  EXPECT_EQ(f.BitPerPixel, p.BitPerPixel);
  EXPECT_EQ(0, p.HiWordLineNum);
  EXPECT_FALSE(host::HostOptions().single);
}

// --job asks for the job driver's road with its controller id (decimal or 0x hexadecimal); the
// devices named are each kept; the version-200 record carries the family's request and the pages.
TEST(HostOptions, JobDriverRoad) {
  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(host::ParseHostOptions(
      {"--job", "0x1234", "--device", "usb:0x1:0x2:A", "--device", "usb:0x1:0x2:B", "--mode", "gray",
       "--resolution", "100", "--size", "2550x600", "--pages", "4", "j.so"},
      &o, &error))
      << error;
  EXPECT_TRUE(o.job);
  EXPECT_EQ(0x1234, o.controllerId);
  // Repeating --device adds to the list in the order given; a second one does not replace the
  // first.
  EXPECT_EQ((std::vector<std::string>{"usb:0x1:0x2:A", "usb:0x1:0x2:B"}), o.devices);
  const host::JobScanParameter p = host::MakeJobScanParameter(o);
  const host::ScanParameter f = host::MakeScanParameter(o);
  EXPECT_EQ(200, p.Version);
  EXPECT_EQ(116, p.Size);
  EXPECT_EQ(f.PixelNum, p.PixelNum);
  // 2550 x 100 / 300 = 850 pixels, cut to 848 as for line art although gray has a whole byte per
  // pixel. BytesPerLine follows the cut width, so it is 848 too.
  EXPECT_EQ(848u, p.PixelNum);
  EXPECT_EQ(200u, p.LineNum);
  EXPECT_EQ(848u, p.BytesPerLine);
  EXPECT_EQ(2u, p.ScanMode);
  EXPECT_EQ(8, p.BitsPerPixel);
  // No --method is given, so this is the default, duplex.
  EXPECT_EQ(4, p.ScanMethod);
  EXPECT_EQ(4u, p.JobPages);
  EXPECT_EQ(100, p.XRes);
  EXPECT_EQ(2550u, p.Width);
  EXPECT_EQ(600u, p.Length);
  host::HostOptions decimal;
  ASSERT_TRUE(host::ParseHostOptions({"--job", "7", "j.so"}, &decimal, &error)) << error;
  EXPECT_EQ(7, decimal.controllerId);
  EXPECT_FALSE(host::HostOptions().job);

  const struct {
    // The id's range is checked after either notation: 0x12345 is 74565, above 65535. "0x" without
    // digits is no number. For --line-bytes the lower bound comes from the page: 320 colour pixels
    // take 960 bytes, so 959 is refused.
    std::vector<std::string> args;
    const char* line;
  } refused[] = {
      {{"--job", "0", "j.so"},
       "bad value \"0\" for --job: allowed is a controller id from 1 to 65535, decimal or 0x hexadecimal"},
      {{"--job", "65536", "j.so"},
       "bad value \"65536\" for --job: allowed is a controller id from 1 to 65535, decimal or 0x "
       "hexadecimal"},
      {{"--job", "0x12345", "j.so"},
       "bad value \"0x12345\" for --job: allowed is a controller id from 1 to 65535, decimal or 0x "
       "hexadecimal"},
      {{"--job", "0xG1", "j.so"},
       "bad value \"0xG1\" for --job: allowed is a controller id from 1 to 65535, decimal or 0x hexadecimal"},
      {{"--job", "0x", "j.so"},
       "bad value \"0x\" for --job: allowed is a controller id from 1 to 65535, decimal or 0x hexadecimal"},
      {{"--job", "1", "--single", "j.so"}, "--job and --single name different drivers: give one"},
      {{"--line-bytes", "1000", "j.so"}, "--line-bytes needs --job and raw pages"},
      {{"--job", "1", "--jpeg", "--line-bytes", "8000", "j.so"}, "--line-bytes needs --job and raw pages"},
      {{"--job", "1", "--size", "320x450", "--line-bytes", "959", "j.so"},
       "--line-bytes 959 is shorter than a line of the page's pixels, 960 bytes"},
      {{"--job", "1", "--line-bytes", "0", "j.so"},
       "bad value \"0\" for --line-bytes: allowed is a whole number of bytes from 1 to 16777215"},
  };
  for (const auto& c : refused) {
    host::HostOptions r;
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(host::ParseHostOptions(c.args, &r, &error));
    EXPECT_EQ("scanhost: " + std::string(c.line) + "\n" + host::HostUsage(), error);
  }
}

// Job page files are named by device index, page and side only; the status list is its codes up
// to the first 0; --jpeg asks for a colour JPEG transfer on the job road only.
TEST(HostOptions, JobPageNamesStatusTextAndJpeg) {
  // The device index is not padded, the page number is padded to three digits, and the last
  // argument, true for JPEG, decides the extension over the bits.
  EXPECT_EQ("dev2-page-003-rear.pgm", host::JobPageFileName(2, 3, host::Side::kRear, 8, false));
  EXPECT_EQ("dev1-page-001-front.ppm", host::JobPageFileName(1, 1, host::Side::kFront, 24, false));
  EXPECT_EQ("dev12-page-010-front.jpg", host::JobPageFileName(12, 10, host::Side::kFront, 24, true));
  host::JobStatusList list{};
  // A list that starts with 0 still gives the text "0", so the field is not left empty.
  EXPECT_EQ("0", host::StatusListText(&list));
  list.lStatusCode[0] = -3101;
  list.lStatusCode[1] = -2022;
  list.lStatusCode[3] = -2005;  // after the first 0: not part of the list
  EXPECT_EQ("-3101,-2022", host::StatusListText(&list));
  // With no 0 left in the list, the end of the array has to stop the reading.
  for (int32_t& c : list.lStatusCode) c = -2022;
  EXPECT_EQ(std::string("-2022,") + "-2022,-2022,-2022,-2022,-2022,-2022,-2022,-2022,-2022",
            host::StatusListText(&list));

  host::HostOptions o;
  std::string error;
  ASSERT_TRUE(host::ParseHostOptions({"--job", "1", "--jpeg", "j.so"}, &o, &error)) << error;
  EXPECT_EQ(0x03000004u, host::MakeJobScanParameter(o).ScanMode);
  host::HostOptions r;
  EXPECT_FALSE(host::ParseHostOptions({"--jpeg", "j.so"}, &r, &error));
  EXPECT_EQ("scanhost: --jpeg needs --job and colour pages\n" + std::string(host::HostUsage()), error);
  host::HostOptions g;
  // --job alone is not enough for --jpeg: gray pages are refused as well.
  EXPECT_FALSE(host::ParseHostOptions({"--job", "1", "--jpeg", "--mode", "gray", "j.so"}, &g, &error));

  // --line-bytes asks for padded lines (the driver's Modify Width stage); without it a line is
  // the pixels' bytes.
  const struct {
    std::vector<std::string> args;
    uint32_t pixels, bytesPerLine;
  } lines[] = {
      {{"--job", "1", "--size", "320x450", "j.so"}, 320, 960},
      {{"--job", "1", "--size", "320x450", "--line-bytes", "964", "j.so"}, 320, 964},
      {{"--job", "1", "--mode", "lineart", "--size", "300x450", "j.so"}, 296, 37},
      {{"--job", "1", "--mode", "lineart", "--size", "300x450", "--line-bytes", "40", "j.so"}, 296, 40},
  };
  // 300 line-art pixels give 37 whole bytes, so 37 x 8 = 296 pixels. Asking for 40 bytes a line
  // leaves the 296 pixels alone and changes BytesPerLine; likewise 320 colour pixels stay 320 with
  // 960 or 964 bytes.
  for (const auto& c : lines) {
    host::HostOptions l;
    ASSERT_TRUE(host::ParseHostOptions(c.args, &l, &error)) << error;
    const host::JobScanParameter p = host::MakeJobScanParameter(l);
    EXPECT_EQ(c.pixels, p.PixelNum);
    EXPECT_EQ(c.bytesPerLine, p.BytesPerLine);
  }
}

// Halftone with its pattern and a filter: both records carry them; the pattern counts only for
// halftone (other modes send 0), the filter for every mode. Without --pattern the family driver
// gets 0 (its model's own pattern) and the single-model driver its first pattern.
TEST(HostOptions, HalftonePatternAndFilter) {
  const struct {
    std::vector<std::string> args;
    uint8_t mode, bits, pattern, singlePattern, filter;
  } cases[] = {
      {{"--mode", "halftone", "--pattern", "3", "--filter", "2", "d.so"}, 1, 1, 3, 3, 2},
      {{"--mode", "halftone", "d.so"}, 1, 1, 0, 1, 0},
      {{"--mode", "gray", "--pattern", "5", "--filter", "1", "d.so"}, 2, 8, 0, 0, 1},
  };
  for (const auto& c : cases) {
    host::HostOptions o;
    std::string error;
    ASSERT_TRUE(host::ParseHostOptions(c.args, &o, &error)) << error;
    // Both records are made from the same options, so a difference between them comes from the two
    // Make functions. The second case shows it: no pattern given, 0 in one and 1 in the other.
    const host::ScanParameter f = host::MakeScanParameter(o);
    const host::SingleScanParameter p = host::MakeSingleScanParameter(o);
    EXPECT_EQ(c.mode, f.ScanMode);
    EXPECT_EQ(c.bits, f.BitPerPixel);
    EXPECT_EQ(c.pattern, f.HTPatternNo);
    EXPECT_EQ(c.filter, f.ColorFilter);
    EXPECT_EQ(c.mode, p.ScanMode);
    EXPECT_EQ(c.singlePattern, p.HTPatternNo);
    EXPECT_EQ(c.filter, p.ColorFilter);
  }
}

// The README's commands are those that exist: each "make X" it shows is a target of the Makefile,
// and each scanhost example line ("    ... --option value") is a command line scanhost takes.
TEST(HostOptions, ReadmeCommandsExist) {
  const std::string makefile = ReadFileText(HOST_MAKEFILE);
  size_t examples = 0, targets = 0;
  for (const std::string& line : SplitLines(ReadFileText(HOST_README), "\n")) {
    if (line.rfind("    make ", 0) == 0) {
      // The text before the target is 9 characters long. When no blank follows the target, find
      // returns npos and the count becomes huge, which substr cuts to the rest of the line.
      const std::string target = line.substr(9, line.find(' ', 9) - 9);
      // The newline in front and the colon behind make the target a whole name at the start of a
      // line, so "demo" is not found inside "build-demo:".
      EXPECT_TRUE(makefile.find("\n" + target + ":") != std::string::npos) << line;
      ++targets;
    }
    if (line.rfind("    ... --", 0) != 0) continue;
    std::vector<std::string> args;
    std::string word;
    // The leading blanks and dots take 8 characters, and a "#" ends the command. The blank added
    // at the end pushes out the last word, which would otherwise stay in word; runs of blanks give
    // no empty arguments.
    for (char c : line.substr(8, line.find('#') - 8) + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        args.push_back(word);
        word.clear();
      }
    }
    args.push_back("driver.so");
    host::HostOptions o;
    std::string error;
    EXPECT_TRUE(host::ParseHostOptions(args, &o, &error)) << line << "\n" << error;
    ++examples;
  }
  // These minimums keep the test from passing on nothing: if the README's indentation changed, no
  // line would match and no check above would run.
  EXPECT_GE(targets, 7u);
  EXPECT_GE(examples, 6u);
}
