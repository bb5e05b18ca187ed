// The SET WINDOW descriptor: golden bytes of a 300-dpi colour flatbed page, and each rule that
// changes them (duplex, filters, halftone, compression, option bits, units, speed bit, builds).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CScanner.h"
#include "DriverLog.h"
#include "TestModel.h"
#include "TestProfile.h"

namespace {

using Bytes = std::array<uint8_t, 72>;

// 300-dpi colour 24 flatbed, Left 0, Top 0, Width 2550, Length 3300, 2480 pixels, 3300 lines.
// clang-format off
const uint8_t kGolden[71] = {
    0x00, 0x00,                          // 0-1 window id
    0x01, 0x2C, 0x01, 0x2C,              // 2-5 300 and 300 dpi
    0x00, 0x00, 0x00, 0x00,              // 6-9 left
    0x00, 0x00, 0x00, 0x00,              // 10-13 top
    0x00, 0x00, 0x27, 0xD8,              // 14-17 width 10200
    0x00, 0x00, 0x33, 0x90,              // 18-21 length 13200
    0x80, 0x80, 0x80,                    // 22-24
    0x05, 0x08,                          // 25 RGB, 26 8 bits per channel
    0x00, 0x00,                          // 27-28 halftone pattern
    0x03,                                // 29
    0x00, 0x00, 0x00, 0x00,              // 30-33
    0x00, 0x00, 0x00, 0x00,              // 34-37
    0x00, 0x00,                          // 38-39
    0xFF, 0x1D, 0x60, 0xFF, 0x00,        // 40-44
    0x1D, 0x10,                          // 45-46 7440 bytes per line
    0x0C, 0xE4,                          // 47-48 3300 lines
    0x10, 0x00,                          // 49-50
    0x00, 0x64, 0x00, 0x64, 0x00, 0x64,  // 51-56
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 57-70
};
// clang-format on

struct WindowSetup {
  // Goes to the TestModel that Build makes current. In the table {{52}} is a list holding the one
  // feature 52, and {{53, 12}} lists two.
  std::vector<Device_Features> features;  // of the current model
  // Any nonzero value selects quality mode. With controller 8, a 0 here clears byte 49 from 0x10
  // to 0x00.
  uint8_t quality = 1;
  // Copied to the model's blR2EOPStyle. In the table it is set together with feature 24, where
  // byte 57 becomes 0x8C instead of 0x88.
  uint8_t r2eop = 0;
  // Model code placed in the INQUIRY reply, not in the model. The speed-bit cases use 8.
  uint8_t controller = 0;
};

// Calls the static form of GetWindowDescriptor, which gets its scan parameter as an argument and
// everything else from surroundings: the current model and the INQUIRY reply. Both must be in
// place before the call, so they are set up here from `setup` and last until the return.
Bytes Build(const tagScanParameter& p, const WindowSetup& setup) {
  TestModel current(setup.features);
  current.SetQualityMode(setup.quality != 0);
  current.blR2EOPStyle = setup.r2eop;
  // Declared after `current`, so it is destroyed first and the guard never outlives the model it
  // points to.
  ScopedCurrentModel scoped(&current);
  ScopedInquiry inquiry{InquiryBuilder().modelCode(setup.controller)};
  Bytes out;
  // A nonzero fill makes an unwritten byte visible. With a zero fill, a byte the driver forgot to
  // clear would still match the many zeros in the golden bytes.
  out.fill(0xAA);
  CScanner::GetWindowDescriptor(reinterpret_cast<ZELK_WindowDescription*>(out.data()), &p);
  return out;
}

// Expected descriptor of a case: the golden page with the bytes at the given offsets replaced.
// Offsets must be 0 to 71, since the array access is unchecked. Multi-byte fields are big-endian,
// so a new value usually needs several entries: grey 8 has 2480 bytes per line, 0x09B0, hence {45,
// 0x09} and {46, 0xB0}, while lineart packs 2480 pixels into 310 bytes, 0x0136.
Bytes Golden(const std::map<int, uint8_t>& changes) {
  Bytes b;
  memcpy(b.data(), kGolden, 71);
  // Matches the fill pattern of the callers, so a write beyond the 71 descriptor bytes shows up as
  // a difference.
  b[71] = 0xAA;
  for (const auto& c : changes) b[c.first] = c.second;
  return b;
}

// Returns an empty string when both are equal, so comparing the result with "" prints every wrong
// byte in one failure. Values appear in decimal: an expected 0xE0 reads as 224.
std::string Diff(const Bytes& expected, const Bytes& actual) {
  std::string out;
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != actual[i])
      out += "byte " + std::to_string(i) + ": expected " + std::to_string(expected[i]) + " got " +
             std::to_string(actual[i]) + "\n";
  return out;
}

TEST(WindowDescriptorTest, ColourFlatbedGoldenBytes) {
  // Must exist before Build runs, so that it catches both the entry and the exit message.
  ScopedDriverLog log(1);
  Bytes w = Build(ScanParameterBuilder(), {});
  EXPECT_EQ("", Diff(Golden({}), w));  // byte 71 is neither written nor sent
  // Compares the whole list, so an extra message or a changed order fails too.
  EXPECT_EQ((std::vector<std::string>{"=>CScanner::GetWindowDescriptor", "<=CScanner::GetWindowDescriptor"}),
            log.Messages());
}

// One row of the table: the default colour flatbed page, one change to its parameter or
// surroundings, and the bytes that differ as a result. Bytes not listed must keep their golden
// value, so a row also proves that its rule touches nothing else.
struct WindowCase {
  const char* name;
  // Applied to a fresh builder. An empty body leaves the page as it is, for rows that only vary
  // the setup.
  std::function<void(ScanParameterBuilder&)> change;
  WindowSetup setup;
  // Offset to new value. An empty map states that the change has no effect on the descriptor, as
  // for a colour filter on a colour page.
  std::map<int, uint8_t> bytes;
};

// Built once, on the first call. The line count spans bytes 60, 47 and 48, high to low: 0x12345
// lines in duplex double to 0x2468A, giving 0x02, 0x46, 0x8A. Doubling 0x3FFFFFFE gives 0x7FFFFFFC
// and still fits, but 0x40000000 would pass 31 bits, so the expected low bytes are those of
// 0x7FFFFFFE. Lengths are multiplied by 4, or halved with 0x0040: 2550 becomes 10200 or 1275.
// Duplex pages are halved rounding up, so 5 gives 3 and 255 gives 128, where an eight-bit 255 + 1
// would wrap to 0.
const std::vector<WindowCase>& Cases() {
  using P = ScanParameterBuilder;
  // clang-format off
  static const std::vector<WindowCase> cases = {
      // Feeder, duplex and line counts.
      {"duplex doubles the lines", [](P& p) { p.method(4); }, {}, {{42, 0xE0}, {47, 0x19}, {48, 0xC8}, {57, 0x10}}},
      {"duplex with feature 52", [](P& p) { p.method(4); }, {{52}}, {{42, 0xE0}, {57, 0x10}}},
      {"duplex of unlimited length keeps the marker", [](P& p) { p.method(4).unlimited(); }, {},
       {{42, 0xE0}, {57, 0x10}, {47, 0xFF}, {48, 0xFF}, {60, 0xFF}, {18, 0xFF}, {19, 0xFF}, {20, 0xFF}, {21, 0xFC}}},
      {"duplex of unlimited length with feature 52", [](P& p) { p.method(4).unlimited(); }, {{52}},
       {{42, 0xE0}, {57, 0x10}, {47, 0xFF}, {48, 0xFF}, {60, 0xFF}, {18, 0xFF}, {19, 0xFF}, {20, 0xFF}, {21, 0xFC}}},
      {"duplex with feature 52 is not doubled", [](P& p) { p.method(4).lines(0x40000000); }, {{52}},
       {{42, 0xE0}, {57, 0x10}, {47, 0x00}, {48, 0x00}, {60, 0x00}}},
      {"simplex of unlimited length", [](P& p) { p.method(1).unlimited(); }, {},
       {{42, 0xE0}, {47, 0xFF}, {48, 0xFF}, {60, 0xFF}, {18, 0xFF}, {19, 0xFF}, {20, 0xFF}, {21, 0xFC}}},
      {"duplex count just below saturation", [](P& p) { p.method(4).lines(0x3FFFFFFE); }, {},
       {{42, 0xE0}, {57, 0x10}, {47, 0xFF}, {48, 0xFC}, {60, 0xFF}}},
      {"duplex count beyond 31 bits saturates", [](P& p) { p.method(4).lines(0x40000000); }, {},
       {{42, 0xE0}, {57, 0x10}, {47, 0xFF}, {48, 0xFE}, {60, 0xFF}}},
      {"duplex count above 16 bits", [](P& p) { p.method(4).lines(0x12345); }, {},
       {{42, 0xE0}, {57, 0x10}, {47, 0x46}, {48, 0x8A}, {60, 0x02}}},
      {"duplex method 13", [](P& p) { p.method(13); }, {},
       {{42, 0xE0}, {47, 0x19}, {48, 0xC8}, {57, 0x10}, {63, 0x40}}},
      {"simplex feeder", [](P& p) { p.method(1); }, {}, {{42, 0xE0}}},
      {"rear side", [](P& p) { p.method(5); }, {}, {{42, 0xE0}, {57, 0x08}}},
      {"rear side method 12", [](P& p) { p.method(12); }, {}, {{42, 0xE0}, {57, 0x08}, {63, 0x40}}},
      {"method 11", [](P& p) { p.method(11); }, {}, {{42, 0xE0}, {63, 0x40}}},
      {"method 2", [](P& p) { p.method(2); }, {}, {{49, 0x90}}},
      {"method 3", [](P& p) { p.method(3); }, {}, {{49, 0x90}, {53, 0x00}, {54, 0xC8}, {55, 0x01}, {56, 0x90}}},
      // Modes and colour filters.
      {"grey, green filter", [](P& p) { p.mode(2, 8).filter(2); }, {}, {{25, 2}, {42, 0x50}, {45, 0x09}, {46, 0xB0}}},
      {"grey, no filter", [](P& p) { p.mode(2, 8).filter(0); }, {}, {{25, 2}, {42, 0x70}, {45, 0x09}, {46, 0xB0}}},
      {"grey, red filter", [](P& p) { p.mode(2, 8).filter(1); }, {}, {{25, 2}, {42, 0x48}, {45, 0x09}, {46, 0xB0}}},
      {"grey, blue filter", [](P& p) { p.mode(2, 8).filter(3); }, {}, {{25, 2}, {42, 0x58}, {45, 0x09}, {46, 0xB0}}},
      {"grey, filter 4", [](P& p) { p.mode(2, 8).filter(4); }, {}, {{25, 2}, {42, 0x70}, {45, 0x09}, {46, 0xB0}}},
      {"grey, filter 5", [](P& p) { p.mode(2, 8).filter(5); }, {}, {{25, 2}, {42, 0x40}, {45, 0x09}, {46, 0xB0}}},
      {"grey 16", [](P& p) { p.mode(2, 16); }, {}, {{25, 2}, {26, 16}, {42, 0x70}, {45, 0x13}, {46, 0x60}}},
      {"colour ignores the filter", [](P& p) { p.filter(2); }, {}, {}},
      {"colour 48", [](P& p) { p.mode(4, 48); }, {}, {{26, 16}, {45, 0x3A}, {46, 0x20}}},
      {"mode 3", [](P& p) { p.mode(3, 24); }, {}, {{25, 0}, {26, 24}}},
      {"lineart", [](P& p) { p.mode(0, 1).pattern(3); }, {}, {{25, 0}, {26, 1}, {42, 0x70}, {45, 0x01}, {46, 0x36}}},
      {"halftone pattern 3", [](P& p) { p.mode(1, 1).pattern(3); }, {},
       {{25, 1}, {26, 1}, {27, 0}, {28, 2}, {42, 0x70}, {45, 0x01}, {46, 0x36}}},
      {"halftone pattern 0", [](P& p) { p.mode(1, 1).pattern(0); }, {},
       {{25, 1}, {26, 1}, {42, 0x70}, {45, 0x01}, {46, 0x36}}},
      {"YCC", [](P& p) { p.mode(6, 12); }, {}, {{32, 1}, {42, 0x70}}},
      {"colour JPEG with 0x0001", [](P& p) { p.mode(8, 24).ext(0x0001).compression(80); }, {},
       {{32, 3}, {33, 2}, {65, 80}}},
      {"colour JPEG mode 10", [](P& p) { p.mode(10, 24).compression(90); }, {}, {{32, 2}, {33, 4}, {65, 90}}},
      {"grey JPEG", [](P& p) { p.mode(11, 8).compression(70); }, {},
       {{25, 2}, {32, 2}, {33, 4}, {42, 0x70}, {45, 0x09}, {46, 0xB0}, {65, 70}}},
      {"YCC 4:2:2", [](P& p) { p.mode(12, 16); }, {}, {{32, 4}, {33, 1}}},
      {"no quality byte outside JPEG", [](P& p) { p.compression(80); }, {}, {}},
      // Option bits.
      {"0x0408: continue after multi-feed wins", [](P& p) { p.ext(0x0408); }, {}, {{57, 0x40}}},
      {"0x0008: stop on multi-feed", [](P& p) { p.ext(0x0008); }, {}, {{63, 0x08}}},
      {"0x0100 and 0x0080", [](P& p) { p.ext(0x0180); }, {}, {{57, 0x03}}},
      {"0x0002, 0x0004, 0x0010", [](P& p) { p.ext(0x0016); }, {}, {{63, 0x16}}},
      {"0x0020", [](P& p) { p.ext(0x0020); }, {}, {{63, 0x20}}},
      {"0x0020 with feature 51", [](P& p) { p.ext(0x0020); }, {{51}}, {}},
      {"half units", [](P& p) { p.ext(0x0040).area(100, 50, 2550, 3300); }, {},
       {{9, 50}, {13, 25}, {16, 0x04}, {17, 0xFB}, {20, 0x06}, {21, 0x72}}},
      {"1/1200 inch", [](P& p) { p.area(100, 50, 2550, 0x12345); }, {},
       {{8, 0x01}, {9, 0x90}, {12, 0x00}, {13, 0xC8}, {19, 0x04}, {20, 0x8D}, {21, 0x14}}},
      {"invert", [](P& p) { p.invert(1); }, {}, {{29, 0x83}}},
      {"invert other than 1", [](P& p) { p.invert(2); }, {}, {}},
      {"paper length, background lines, ultrasonic", [](P& p) { p.paperLength(0x1234).backgroundLines(7).ultraSonic(9); },
       {}, {{34, 0x12}, {35, 0x34}, {61, 7}, {64, 9}}},
      // Pages.
      {"duplex pages round up", [](P& p) { p.method(4).pages(5); }, {},
       {{42, 0xE0}, {47, 0x19}, {48, 0xC8}, {57, 0x10}, {62, 3}}},
      {"duplex 255 pages", [](P& p) { p.method(4).pages(255); }, {},
       {{42, 0xE0}, {47, 0x19}, {48, 0xC8}, {57, 0x10}, {62, 128}}},
      {"simplex pages", [](P& p) { p.method(1).pages(5); }, {}, {{42, 0xE0}, {62, 5}}},
      // Batch feeder flags.
      {"batch feeder", [](P& p) { p.method(1).batch(1); }, {}, {{42, 0xE0}, {57, 0x80}}},
      {"batch on the flatbed", [](P& p) { p.batch(1).ext(0x2000); }, {}, {}},
      {"batch continuous", [](P& p) { p.method(1).batch(1).ext(0x2000); }, {}, {{42, 0xE0}, {57, 0x84}}},
      {"batch continuous with 12", [](P& p) { p.method(1).batch(1).ext(0x2000); }, {{12}}, {{42, 0xE0}, {57, 0x80}}},
      {"batch continuous with 53", [](P& p) { p.method(1).batch(1).ext(0x2000); }, {{53}},
       {{42, 0xE0}, {57, 0x84}, {63, 0x20}}},
      {"batch continuous with 53 and 12", [](P& p) { p.method(1).batch(1).ext(0x2000); }, {{53, 12}},
       {{42, 0xE0}, {57, 0x80}}},
      {"batch with 24 and the flag", [](P& p) { p.method(5).batch(1); }, {{24}, 1, 1}, {{42, 0xE0}, {57, 0x8C}}},
      {"batch with 24 without the flag", [](P& p) { p.method(5).batch(1); }, {{24}}, {{42, 0xE0}, {57, 0x88}}},
      // ExtScanParam2.
      {"ExtScanParam2 bit 18", [](P& p) { p.ext2(1u << 18); }, {}, {{38, 0x80}}},
      {"ExtScanParam2 bits 19, 22, 23", [](P& p) { p.ext2(1u << 19 | 1u << 22 | 1u << 23); }, {}, {{39, 0x19}}},
      {"ExtScanParam2 bit 26 alone", [](P& p) { p.ext2(1u << 26); }, {}, {}},
      {"ExtScanParam2 bits 26 and 29", [](P& p) { p.ext2(1u << 26 | 1u << 29); }, {}, {{39, 0x80}, {70, 0x40}}},
      {"ExtScanParam2 bits 26, 27, 29", [](P& p) { p.ext2(1u << 26 | 1u << 27 | 1u << 29); }, {}, {{70, 0xC0}}},
      {"ExtScanParam2 bit 28", [](P& p) { p.ext2(1u << 28); }, {}, {{70, 0x20}}},
      {"multi-feed style", [](P& p) { p.multiFeedStyle(7); }, {}, {{70, 0x03}}},
      // Speed bit.
      {"controller 8 at speed", [](P&) {}, {{}, 0, 0, 8}, {{49, 0x00}}},
      {"controller 8 at quality", [](P&) {}, {{}, 1, 0, 8}, {}},
      {"feature 54 without 0x4000", [](P&) {}, {{54}}, {{49, 0x00}}},
      {"feature 54 with 0x4000", [](P& p) { p.ext(0x4000); }, {{54}}, {}},
      {"controller 8 wins over 54", [](P&) {}, {{54}, 1, 0, 8}, {}},
  };
  // clang-format on
  return cases;
}

// Runs the whole table in one test. The checks are EXPECTs, so a failing row does not stop the
// later ones.
TEST(WindowDescriptorTest, EachRuleChangesItsBytes) {
  for (const WindowCase& c : Cases()) {
    // Puts the row's name into the failure message, which otherwise shows only byte numbers.
    SCOPED_TRACE(c.name);
    // A new builder for each row keeps one row's change from leaking into the next.
    ScanParameterBuilder p;
    c.change(p);
    EXPECT_EQ("", Diff(Golden(c.bytes), Build(p, c.setup)));
  }
}

// The same inputs under the default profile give 0x04 in byte 19 and 0x80 in byte 38, as the table
// shows.
TEST(WindowDescriptorTest, OlderBuildUsesTheLowLengthWordAndNoByte38) {
  ScanParameterBuilder p;
  // The length becomes 0x12345 * 4 = 0x48D14. This build sends only the low word, 0x8D14, in bytes
  // 20 and 21. The line count is set separately and stays 3300, so bytes 47 and 48 keep their
  // golden values.
  p.area(0, 0, 2550, 0x12345).ext2(1u << 18);
  // Has to be in force while Build runs, because the descriptor code picks its rules by the build
  // profile.
  ScopedBuildProfile dumos(FindBuildProfile("Dumos-0.9.2014.1014"));
  EXPECT_EQ("", Diff(Golden({{18, 0x00}, {19, 0x00}, {20, 0x8D}, {21, 0x14}}), Build(p, {})));
}

// Two models disagree about feature 52 on purpose, and a duplex page makes the difference visible
// in the line count.
TEST(WindowDescriptorTest, FeaturesComeFromTheCurrentModelNotTheBuilder) {
  // The member form on a model without feature 52, while the current model lists it.
  ScopedInquiry inquiry{InquiryBuilder()};
  TestModel builder;
  // The member form takes no parameter argument and describes the page stored here.
  builder.NewScanParameter = ScanParameterBuilder().method(4);
  // Feature 52 stops the doubling of duplex lines.
  TestModel current({52});
  ScopedCurrentModel scoped(&current);
  Bytes w;
  w.fill(0xAA);
  builder.GetWindowDescriptor(reinterpret_cast<ZELK_WindowDescription*>(w.data()));
  // Bytes 47 and 48 are not listed, so they must still hold 3300 lines. Had the builder's own
  // feature list been used, they would read 0x19 and 0xC8, which is 6600.
  EXPECT_EQ("", Diff(Golden({{42, 0xE0}, {57, 0x10}}), w));
}

// The page is plain grey 8 in both passes, so only the flag can account for the change in byte 49.
TEST(WindowDescriptorTest, MemberFormClearsTheSpeedBitForLineartScannedAsGrey) {
  ScopedInquiry inquiry{InquiryBuilder()};
  TestModel model;
  ScopedCurrentModel scoped(&model);
  model.NewScanParameter = ScanParameterBuilder().mode(2, 8);
  // Flag 0 comes first as the control: the bit must stay set at 0x10 before its clearing under
  // flag 1 means anything.
  for (uint8_t flag : {0, 1}) {
    model.blLineartAsGray = flag;
    // Fresh and refilled in each pass, so bytes left by the first cannot satisfy the second.
    Bytes w;
    w.fill(0xAA);
    model.GetWindowDescriptor(reinterpret_cast<ZELK_WindowDescription*>(w.data()));
    EXPECT_EQ("", Diff(Golden({{25, 2}, {42, 0x70}, {45, 0x09}, {46, 0xB0}, {49, flag ? 0x00 : 0x10}}), w));
  }
}

// Covers both fallbacks in one descriptor: the line count shows the missing features and byte 49
// the quality mode.
TEST(WindowDescriptorTest, NoCurrentModelCountsAsNoFeaturesAtQuality) {
  // Controller 8 makes the speed bit follow the quality mode. Byte 49 keeping its golden 0x10
  // therefore proves that quality is assumed.
  ScopedInquiry inquiry{InquiryBuilder().modelCode(8)};
  // A null current model must not be dereferenced by the static form.
  ScopedCurrentModel none(nullptr);
  ScanParameterBuilder p;
  p.method(4);
  Bytes w;
  w.fill(0xAA);
  CScanner::GetWindowDescriptor(reinterpret_cast<ZELK_WindowDescription*>(w.data()), &p.record);
  // The doubled count, 6600 or 0x19C8, shows that feature 52 counts as absent.
  EXPECT_EQ("", Diff(Golden({{42, 0xE0}, {47, 0x19}, {48, 0xC8}, {57, 0x10}}), w));
}

}  // namespace
