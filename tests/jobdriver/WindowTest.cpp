// The model base's window data set (the 96 bytes SET WINDOW sends) from tables of scan parameters,
// the transfer size, and the line and pixel boundaries of both sides from crafted INQUIRY replies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

// Puts the blank in front of each byte except the first, so the text has no trailing blank and n =
// 0 gives an empty string. The expected strings in the tables must follow this form exactly: lower
// case, two digits, single blanks.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Room for the blank, two digits and the terminating zero.
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// Fixture for the window tests. The id set before each test appears as the first two window bytes
// ("12 34" in the "head" row), and setting it back to 0 afterwards keeps it from reaching other
// tests.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { SetJobCtrlId(0x1234); }
  void TearDown() override { SetJobCtrlId(0); }
  // Bytes [at, at + n) of the window of the default parameter changed by `change`.
  std::string Bytes(const std::function<void(SCANPARAMETER_UNION&)>& change, size_t at, size_t n) {
    // A fresh default for each call, so the change of one row cannot leak into the next.
    SCANPARAMETER_UNION p = JobScanParameter();
    change(p);
    ZELK_WindowDataSet_VER2 w;
    // A byte the descriptor code leaves unwritten would read ee, so the rows that expect zeros
    // prove that the zeros are really stored.
    memset(&w, 0xEE, sizeof w);
    CScanner::GetWindowDescriptor(nullptr, &w, &p);
    // The caller must keep at + n within the structure; the "zero tail" row, 71 + 25, ends exactly
    // at byte 96.
    return Hex(reinterpret_cast<const uint8_t*>(&w) + at, n);
  }
};

// One check: apply change to the default parameter, then compare length bytes from offset at with
// the text in bytes.
struct WindowRow {
  const char* name;
  std::function<void(SCANPARAMETER_UNION&)> change;
  size_t at;
  size_t length;
  const char* bytes;
};

TEST_F(WindowTest, FieldsByTable) {
  const auto none = [](SCANPARAMETER_UNION&) {};
  // Values of several bytes are stored high byte first: 2550 is 09 f6, 3300 is 0c e4. Contrast and
  // brightness are shifted by 128, so -1 becomes 7f and -128 becomes 00. The feed length is sent
  // as its difference from the 3300 lines: 3400 gives 100 (00 64), and 100 gives -3200, which is
  // f3 80 in 16 bits. A feed length of 0 stays 0 instead of becoming -3300.
  const WindowRow rows[] = {
      {"head", none, 0, 7, "12 34 02 00 60 01 2c"},
      {"area and resolution", none, 7, 20, "00 00 00 00 00 00 00 00 00 00 09 f6 00 00 0c e4 01 2c 01 2c"},
      {"pixels and lines", none, 27, 8, "00 00 09 f6 00 00 0c e4"},
      {"contrast 0", [](SCANPARAMETER_UNION& p) { p.Contrast = 0; }, 50, 1, "80"},
      {"contrast -1", [](SCANPARAMETER_UNION& p) { p.Contrast = -1; }, 50, 1, "7f"},
      {"contrast -128", [](SCANPARAMETER_UNION& p) { p.Contrast = -128; }, 50, 1, "00"},
      {"brightness 0", [](SCANPARAMETER_UNION& p) { p.Brightness = 0; }, 51, 1, "80"},
      {"brightness -1", [](SCANPARAMETER_UNION& p) { p.Brightness = -1; }, 51, 1, "7f"},
      {"brightness 127", [](SCANPARAMETER_UNION& p) { p.Brightness = 127; }, 51, 1, "ff"},
      {"dither, highlight, shadow",
       [](SCANPARAMETER_UNION& p) {
         p.DitherIndex = 3;
         p.Highlight = 0xF0;
         p.Shadow = 0x10;
       },
       52, 3, "03 f0 10"},
      {"speed, filter, invert",
       [](SCANPARAMETER_UNION& p) {
         // Three fields share this byte: speed from bit 5, filter in bits 1 to 4, invert in bit 0.
         // Here 3 << 5 is 60, 2 << 1 is 04, and Invert 5 adds just 01, together 65.
         p.SpeedMode = 3;
         p.ColorFilter = 2;
         p.Invert = 5;
       },
       55, 1, "65"},
      {"filter keeps 4 bits", [](SCANPARAMETER_UNION& p) { p.ColorFilter = 0x1F; }, 55, 1, "1e"},
      {"threshold", [](SCANPARAMETER_UNION& p) { p.Threshold = 0x99; }, 56, 1, "99"},
      {"duplex 7 pages, 4 sheets",
       [](SCANPARAMETER_UNION& p) {
         // With this method the count is in sheets, rounded up: 7 pages need 4 sheets. The simplex
         // row sends the 7 unchanged.
         p.ScanMethod = 4;
         p.JobPages = 7;
       },
       57, 2, "00 04"},
      {"duplex 0 pages",
       [](SCANPARAMETER_UNION& p) {
         p.ScanMethod = 4;
         p.JobPages = 0;
       },
       57, 2, "00 00"},
      {"duplex of the largest count",
       [](SCANPARAMETER_UNION& p) {
         // Rounding up ends at 0 whether the 32-bit sum 0xFFFFFFFF + 1 wraps or the half,
         // 0x80000000, is cut to the 16 bits of the field.
         p.ScanMethod = 4;
         p.JobPages = 0xFFFFFFFF;
       },
       57, 2, "00 00"},
      {"simplex 7 pages", [](SCANPARAMETER_UNION& p) { p.JobPages = 7; }, 57, 2, "00 07"},
      {"background lines", [](SCANPARAMETER_UNION& p) { p.byBackgroundLines = 9; }, 59, 1, "09"},
      {"feed length 100 more", [](SCANPARAMETER_UNION& p) { p.DetectFeedLength = 3400; }, 60, 2, "00 64"},
      {"feed length 0", [](SCANPARAMETER_UNION& p) { p.DetectFeedLength = 0; }, 60, 2, "00 00"},
      {"feed length shorter, 16 bits", [](SCANPARAMETER_UNION& p) { p.DetectFeedLength = 100; }, 60, 2,
       "f3 80"},
      {"mode 3", [](SCANPARAMETER_UNION& p) { p.ScanMode = 3; }, 70, 1, "01"},
      {"JBIG of mode 3", [](SCANPARAMETER_UNION& p) { p.ScanMode = 0x7000003; }, 70, 1, "01"},
      {"mode 0", [](SCANPARAMETER_UNION& p) { p.ScanMode = 0; }, 70, 1, "00"},
      {"bytes per line truncated",
       [](SCANPARAMETER_UNION& p) {
         // 2551 pixels of 1 bit are 318 whole bytes (01 3e) and 7 bits over; the remainder is
         // dropped.
         p.BitsPerPixel = 1;
         p.PixelNum = 2551;
       },
       35, 4, "00 00 01 3e"},
      {"method", [](SCANPARAMETER_UNION& p) { p.ScanMethod = 0x0105; }, 43, 2, "01 05"},
      {"zero gaps", none, 48, 2, "00 00"},
      {"zero after control", none, 65, 5, "00 00 00 00 00"},
      {"zero tail", none, 71, 25,
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const WindowRow& row : rows) EXPECT_EQ(row.bytes, Bytes(row.change, row.at, row.length)) << row.name;
}

// bTransferKind, bTransferFormat and the compression argument of every mode class, with and without
// CtrlMode bit 1.
TEST_F(WindowTest, TransferKindFormatAndCompression) {
  // The top byte of the mode picks the class. CtrlMode bit 1 raises the transfer kind by one (1 to
  // 2, 3 to 4, 5 to 6) and leaves the format alone; classes 0 and 8 stay all zero.
  struct Row {
    uint32_t mode;
    const char* first;   // CtrlMode 0
    const char* second;  // CtrlMode bit 1
  } rows[] = {
      {0x1000004, "01 01 00", "02 01 00"}, {0x2000004, "01 02 00", "02 02 00"},
      {0x3000004, "03 01 55", "04 01 55"}, {0x4000004, "03 02 55", "04 02 55"},
      {0x5000004, "03 03 55", "04 03 55"}, {0x6000002, "03 04 55", "04 04 55"},
      {0x7000000, "05 00 00", "06 00 00"}, {0x7000005, "05 00 00", "06 00 00"},
      {4, "00 00 00", "00 00 00"},         {0x8000004, "00 00 00", "00 00 00"},
  };
  for (const Row& row : rows)
    for (uint16_t ctrl : {0, 2}) {
      const auto change = [&](SCANPARAMETER_UNION& p) {
        p.ScanMode = row.mode;
        // Wider than a byte on purpose: classes 3 to 6 send the low byte 55, the other classes in
        // the table send 00.
        p.Compression = 0x1255;
        p.CtrlMode = ctrl;
      };
      EXPECT_EQ(ctrl ? row.second : row.first, Bytes(change, 45, 3))
          << std::hex << row.mode << " ctrl " << ctrl;
    }
}

// The last row combines the others. In byte 62, ExtParam0 bits 6 to 8 (value 7) give 80, bits 4
// and 5 (value 3) give 00, bit 3 gives 10, and CtrlMode bits 0 and 3 together give 02: 92.
// CtrlMode bit 0 also changes what the other bits mean: bits 2 and 4 alone give 01 and 02, but
// nothing once bit 0 is set. The low bit of byte 63 is dropped when CtrlMode bit 0 or 2 is set.
TEST_F(WindowTest, ControlBytes) {
  struct Row {
    uint32_t ext;
    uint16_t ctrl;
    const char* bytes;  // 62 to 64
  } rows[] = {
      {0, 0, "00 05 00"},         {1u << 6, 0, "a0 05 00"}, {2u << 6, 0, "e0 05 00"},
      {3u << 6, 0, "c0 05 00"},   {4u << 6, 0, "80 05 00"}, {7u << 6, 0, "80 05 00"},
      {0x10, 0, "0c 05 00"},      {0x20, 0, "08 05 00"},    {0x30, 0, "00 05 00"},
      {0x08, 0, "10 05 00"},      {0, 0x09, "02 04 00"},    {0, 0x01, "00 04 00"},
      {0, 0x04, "01 04 00"},      {0, 0x05, "00 04 00"},    {0, 0x10, "02 05 00"},
      {0, 0x11, "00 04 00"},      {7, 0, "00 e5 00"},       {0x400, 0, "00 15 00"},
      {0x200, 0, "00 0d 00"},     {0x800, 0, "00 05 80"},   {0x1000, 0, "00 05 40"},
      {0x1FFF, 0x1F, "92 fc c0"},
  };
  for (const Row& row : rows) {
    const auto change = [&](SCANPARAMETER_UNION& p) {
      p.ExtParam0 = row.ext;
      p.CtrlMode = row.ctrl;
    };
    EXPECT_EQ(row.bytes, Bytes(change, 62, 3)) << std::hex << row.ext << " ctrl " << row.ctrl;
  }
}

// The mask depends on the mode without its top byte, plus the depth: 0x6000002 with 8 bits gives
// the same 0x10 as mode 2. A pair without a mask, such as mode 4 with 12 bits, gives 0.
TEST_F(WindowTest, ImageModeBit) {
  struct Row {
    uint32_t mode;
    uint8_t bits;
    uint32_t mask;
  } rows[] = {
      {0, 1, 0x1},   {3, 8, 0x1}, {1, 1, 0x2},          {5, 1, 0x4},           {2, 4, 0x8},    {2, 8, 0x10},
      {2, 16, 0x20}, {2, 1, 0},   {4, 8, 0x40},         {4, 24, 0x80},         {4, 32, 0x100}, {4, 48, 0x200},
      {4, 12, 0},    {6, 24, 0},  {0x6000002, 8, 0x10}, {0x2000004, 24, 0x80},
  };
  for (const Row& row : rows) {
    // The unary plus makes the message print the depth as a number, not as a character.
    EXPECT_EQ(row.mask, ImageModeMaskOf(row.mode, row.bits)) << row.mode << " " << +row.bits;
    const auto change = [&](SCANPARAMETER_UNION& p) {
      p.ScanMode = row.mode;
      p.BitsPerPixel = row.bits;
    };
    char expected[16];
    // The window holds the mask as four bytes, high byte first, so 0x200 becomes "00 00 02 00".
    snprintf(expected, sizeof expected, "00 00 %02x %02x", row.mask >> 8, row.mask & 0xFF);
    EXPECT_EQ(expected, Bytes(change, 39, 4));
  }
}

// The member form builds from the derived parameter.
TEST_F(WindowTest, MemberFormUsesTheDerivedParameter) {
  JobTestModel model({});
  model.NewScanParameter = JobScanParameter();
  // Differs from the default 300, so 02 58 can come only from the model's own parameter.
  model.NewScanParameter.XRes = 600;
  ZELK_WindowDataSet_VER2 w;
  model.GetWindowDescriptor(nullptr, &w);
  EXPECT_EQ("02 58", Hex(reinterpret_cast<const uint8_t*>(&w) + 23, 2));
}

// For classes 0, 2 and 8 the size is 65536 * bits / 24, rounded down: 1 bit gives 2730, 8 bits
// 21845, 12 bits 32768. Classes 3, 6 and 7 give the full 65536 whatever the depth.
TEST(JobModelBoundaries, TransferSize) {
  struct Row {
    uint32_t mode;
    uint8_t bits;
    uint32_t size;
  } rows[] = {{0, 1, 2730},           {2, 8, 21845},         {4, 24, 65536},        {0x2000004, 12, 32768},
              {0x3000004, 24, 65536}, {0x6000002, 8, 65536}, {0x7000000, 1, 65536}, {0x8000000, 1, 2730}};
  JobTestModel model({});
  for (const Row& row : rows) {
    model.NewScanParameter.ScanMode = row.mode;
    model.NewScanParameter.BitsPerPixel = row.bits;
    EXPECT_EQ(row.size, model.GetTransferSize()) << std::hex << row.mode;
  }
}

TEST(JobModelBoundaries, LineBoundary) {
  struct Row {
    uint32_t mode;
    uint8_t bits;
    uint32_t boundary;
  } rows[] = {{0, 1, 2},          {3, 1, 2},  {2, 8, 3},          {4, 24, 4},         {1, 1, 5},
              {5, 1, 6},          {2, 4, 7},  {0x6000002, 8, 8},  {0x3000004, 24, 9}, {0x4000004, 24, 9},
              {0x5000004, 24, 9}, {2, 16, 1}, {0x2000004, 12, 1}, {6, 24, 1}};
  // Eight different values, none of them 1, so each result shows which entry was used and 1 can
  // only be the fallback for modes without an entry.
  JobTestModel model({}, JobInquiryBuilder().lineBoundaries({2, 3, 4, 5, 6, 7, 8, 9}));
  for (const Row& row : rows) {
    model.NewScanParameter.ScanMode = row.mode;
    model.NewScanParameter.BitsPerPixel = row.bits;
    EXPECT_EQ(row.boundary, model.GetLineBoundary()) << std::hex << row.mode << " " << +row.bits;
  }
  // A stored 0 is turned into 1 here, unlike the pixel boundaries, which pass a 0 on.
  JobTestModel zero({}, JobInquiryBuilder().lineBoundaries({0, 0, 0, 0, 0, 0, 0, 0}));
  zero.NewScanParameter.ScanMode = 4;
  EXPECT_EQ(1u, zero.GetLineBoundary());
}

// Both sides' pixel boundaries: the device's by INQUIRY bytes 70 to 75 (16 for other modes, a
// stored 0 as 0), the host's with feature 28 fixed.
TEST(JobModelBoundaries, PixelBoundaries) {
  // With the feature, the host's boundary is the number of pixels that fill a whole byte: 8 at 1
  // bit, 2 at 4 bits, 1 from 8 bits up. Without it the host uses the device's value.
  struct Row {
    uint32_t mode;
    uint8_t bits;
    uint32_t device;
    uint32_t hostFixed;
  } rows[] = {{0, 1, 10, 8},  {3, 1, 10, 8}, {1, 1, 13, 8},         {2, 8, 11, 1},  {2, 4, 15, 2},
              {4, 24, 12, 1}, {5, 1, 14, 8}, {0x6000002, 8, 16, 1}, {6, 24, 16, 1}, {0x3000004, 24, 16, 1}};
  auto item = std::make_unique<CScannerManagerScannerItem>();
  for (bool fixed : {false, true}) {
    JobTestModel model(fixed ? std::vector<Device_Features>{28} : std::vector<Device_Features>{},
                       JobInquiryBuilder().pixelBoundaries({10, 11, 12, 13, 14, 15}));
    // The item keeps a plain pointer to a model that lives for one pass of the loop, so it must be
    // set again before each use.
    item->pScanner = &model;
    for (const Row& row : rows) {
      SCANPARAMETER_UNION p = JobScanParameter();
      p.ScanMode = row.mode;
      p.BitsPerPixel = row.bits;
      EXPECT_EQ(row.device, CScanner::GetPixelBoundaryFWSide(item.get(), &p)) << row.mode;
      EXPECT_EQ(fixed ? row.hostFixed : row.device, CScanner::GetPixelBoundaryAPSide(item.get(), &p))
          << row.mode;
    }
  }
  JobTestModel zero({}, JobInquiryBuilder());
  item->pScanner = &zero;
  SCANPARAMETER_UNION p = JobScanParameter();
  EXPECT_EQ(0u, CScanner::GetPixelBoundaryFWSide(item.get(), &p));
  // An item without a scanner gives 0 rather than a fallback boundary.
  item->pScanner = nullptr;
  EXPECT_EQ(0u, CScanner::GetPixelBoundaryAPSide(item.get(), &p));
}

TEST(JobModelBoundaries, SettersAndGettersOfTheParameters) {
  JobTestModel model({});
  HWIMAGEPROCPARAMETER_UNION a{}, b{}, out{};
  a.AutoColor = 1;
  b.Rotate = 2;
  model.SetAPHWImageProcParm(&a, 0);
  // The setter's numbers are one above the getter's: what is set with 2 is read with 1, and what
  // is set with 1 is read with 0.
  model.SetAPHWImageProcParm(&b, 2);
  model.GetAPHWImageProcParm(&out, 0);
  EXPECT_EQ(1, out.AutoColor);
  model.GetAPHWImageProcParm(&out, 1);
  EXPECT_EQ(2, out.Rotate);
  // out still held AutoColor 1 from the previous read, so the 0 shows that the getter overwrites
  // old content.
  EXPECT_EQ(0, out.AutoColor);
  model.SetAPHWImageProcParm(&b, 1);
  model.GetAPHWImageProcParm(&out, 0);
  EXPECT_EQ(0, memcmp(&out, &b, sizeof b));
  SCANPARAMETER_UNION p = JobScanParameter(), got;
  model.SetAPScanParameter(&p);
  model.GetAPScanParameter(&got);
  EXPECT_EQ(0, memcmp(&p, &got, sizeof p));
  // Must run before the derived parameter is read. The expected 3300 is the line count that the
  // window rows show as 0c e4 for the default parameter.
  model.TransformScanParameter(nullptr);
  model.GetNewScanParameter(&got);
  EXPECT_EQ(3300u, got.LineNum);
}

}  // namespace
