// PatchCode through the record: the choice between reading and drawing, the area that the offsets
// place, the output fields, the refusals, the dumps, and the busy marker during and after every
// call and across the library's lifecycle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "PatchTestUtil.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"

namespace {

// A record describing page p (its scan mode from its layout) as page number 7.
NIDATA RecordOf(const PatchPage& p) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = p.ScanMode();
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(p.bits);
  ni.InImage.Channels = static_cast<uint8_t>(p.bits == 1 ? 1 : p.bits / 8);
  ni.InImage.Pixel = p.width;
  ni.InImage.Line = p.height;
  ni.InImage.BytesPerLine = p.stride;
  ni.InImage.XRes = static_cast<uint16_t>(p.xRes);
  ni.InImage.YRes = static_cast<uint16_t>(p.yRes);
  ni.InImage.CurPages = 7;
  return ni;
}

// A record asking for a sheet of width x height in a layout.
NIDATA SheetRecord(int bits, int sequence, int width, int height, int dpi = 200) {
  PatchPage p;
  p.bits = bits, p.sequence = sequence, p.width = width, p.height = height, p.xRes = p.yRes = dpi;
  p.stride = static_cast<int>((int64_t{width} * bits + 7) / 8);
  return RecordOf(p);
}

TEST(PatchCodeExport, DrawsWhenAskedForATypeAndReadsOtherwise) {
  for (const PatchLayout& l : kPatchLayouts) {
    SCOPED_TRACE(l.name);
    NIDATA ni = SheetRecord(l.bits, l.sequence, 720, 800);
    ni.OutImage.BW.BytesPerLine = 4321;
    int32_t type = -1032, status = 1;
    uint8_t* out = nullptr;
    ASSERT_EQ(0, PatchCode(nullptr, &out, &ni, &type, &status));
    EXPECT_EQ(0, status);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(720, int32_t{ni.OutImage.ImageWidth});
    EXPECT_EQ(800, int32_t{ni.OutImage.ImageHeight});
    EXPECT_EQ(l.bits == 1 ? 90 : 4321, int32_t{ni.OutImage.BW.BytesPerLine});
    // Read back: a type outside the range, or none, reads.
    for (int32_t other : {-1024, -1035, 0}) {
      status = 1;
      EXPECT_EQ(0, PatchCode(out, nullptr, &ni, &other, &status));
      EXPECT_EQ(-1032, status);
    }
    status = 1;
    EXPECT_EQ(0, PatchCode(out, nullptr, &ni, nullptr, &status));
    EXPECT_EQ(-1032, status);
    FreeMemory(out);
  }
  // A 1-bit sheet 1000 wide: 125 bytes a row.
  NIDATA ni = SheetRecord(1, 0, 1000, 1200);
  int32_t type = -1025, status = 1;
  uint8_t* out = nullptr;
  EXPECT_EQ(0, PatchCode(nullptr, &out, &ni, &type, &status));
  EXPECT_EQ(125, int32_t{ni.OutImage.BW.BytesPerLine});
  EXPECT_EQ(1000, int32_t{ni.OutImage.ImageWidth});
  EXPECT_EQ(1200, int32_t{ni.OutImage.ImageHeight});
  FreeMemory(out);
}

// The area starts YOffset rows of BytesPerLine bytes and XOffset pixels into the page; rows lie the
// larger of BytesPerLine and the packed row apart. Each page buffer ends with the area's last row,
// so that ASan sees a read beyond it.
TEST(PatchCodeExport, ReadsTheRecordsArea) {
  int32_t status = 1;
  const PatchPage sheet = DrawnSheet(-1028, 24, 1, 720, 800, 200, 200, &status);
  ASSERT_EQ(0, status);
  const int xOffset = 9, yOffset = 5, stride = 720 * 3 + 3 * xOffset + 11;
  std::vector<uint8_t> page(static_cast<size_t>(stride) * (yOffset + 799) + 3 * (xOffset + 720), 128);
  for (int y = 0; y < 800; ++y)
    memcpy(page.data() + static_cast<size_t>(y + yOffset) * stride + 3 * xOffset, sheet.Row(y), 720 * 3);
  NIDATA ni = RecordOf(sheet);
  ni.InImage.BytesPerLine = stride;
  ni.InImage.XOffset = xOffset;
  ni.InImage.YOffset = yOffset;
  EXPECT_EQ(0, PatchCode(page.data(), nullptr, &ni, nullptr, &status));
  EXPECT_EQ(-1028, status);
  EXPECT_EQ(0, int32_t{ni.OutImage.ImageWidth}) << "reading writes no output size";
  // BytesPerLine 0: rows of the packed length, and the Y offset moves the origin by nothing.
  ni = RecordOf(sheet);
  ni.InImage.BytesPerLine = 0;
  ni.InImage.YOffset = 50;
  EXPECT_EQ(0, PatchCode(sheet.bytes.data(), nullptr, &ni, nullptr, &status));
  EXPECT_EQ(-1028, status);
  // A negative line length with a Y offset would start the area before the page.
  ni.InImage.BytesPerLine = -2160;
  EXPECT_EQ(-4003, PatchCode(sheet.bytes.data(), nullptr, &ni, nullptr, &status));
  EXPECT_EQ(-1007, status);
  ni.InImage.YOffset = 0;
  EXPECT_EQ(0, PatchCode(sheet.bytes.data(), nullptr, &ni, nullptr, &status));
  EXPECT_EQ(-1028, status);
}

TEST(PatchCodeExport, Refusals) {
  const PatchPage sheet = DrawnSheet(-1025, 8, 0, 720, 800, 200, 200);
  int32_t type = -1025, status = 1;
  uint8_t* out = nullptr;
  EXPECT_EQ(-4003, PatchCode(sheet.bytes.data(), &out, nullptr, &type, &status));
  EXPECT_EQ(-1013, status);
  EXPECT_EQ(-4003, PatchCode(sheet.bytes.data(), &out, nullptr, &type, nullptr)) << "pStatus may be null";
  NIDATA ni = RecordOf(sheet);
  EXPECT_EQ(-4007, PatchCode(sheet.bytes.data(), nullptr, &ni, &type, &status)) << "drawing without ppDes";
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(0, int32_t{ni.OutImage.ImageWidth});
  type = -1024;
  EXPECT_EQ(-4007, PatchCode(nullptr, &out, &ni, &type, &status)) << "reading without pSrc";
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(nullptr, out);
  // A 32-bit scan mode on a 24-bit record: either way refused.
  ni = SheetRecord(24, 0, 720, 800);
  for (uint8_t mode : {8, 16}) {
    ni.InImage.ScanMode = mode;
    for (int32_t t : {-1025, 0}) {
      std::vector<uint8_t> page(720 * 3 * 800, 255);
      EXPECT_EQ(-4002, PatchCode(page.data(), &out, &ni, &t, &status)) << int(mode) << " " << t;
      EXPECT_EQ(-1006, status);
      EXPECT_EQ(nullptr, out);
    }
  }
  // The engines' own outcomes pass through.
  ni = SheetRecord(8, 0, 720, 800);
  ni.InImage.Pixel = 0;
  EXPECT_EQ(-4003, PatchCode(sheet.bytes.data(), nullptr, &ni, nullptr, &status));
  EXPECT_EQ(-1007, status);
  ni = SheetRecord(8, 0, 689, 800);
  type = -1030;
  EXPECT_EQ(0, PatchCode(nullptr, &out, &ni, &type, &status)) << "a sheet under 3.45 inches";
  EXPECT_EQ(-1024, status);
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(689, int32_t{ni.OutImage.ImageWidth});
  ni = SheetRecord(8, 0, 100, 100);
  EXPECT_EQ(0, PatchCode(sheet.bytes.data(), nullptr, &ni, nullptr, &status)) << "a page under one inch";
  EXPECT_EQ(-1024, status);
  ni = SheetRecord(8, 0, 720, 800);
  ni.InImage.XRes = 30;
  std::vector<uint8_t> caller(720 * 800, 0x33);
  out = caller.data();
  ScopedAllocHooks hooks;
  EXPECT_EQ(-4002, PatchCode(nullptr, &out, &ni, &type, &status));
  EXPECT_EQ(-1014, status);
  EXPECT_EQ(caller.data(), out) << "a caller's buffer is never released";
  EXPECT_EQ(0, ScopedAllocHooks::counts().frees);
}

TEST(PatchCodeExport, OutOfMemory) {
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failOnly = 1;
  NIDATA ni = SheetRecord(32, 2, 720, 800);
  int32_t type = -1025, status = 1;
  uint8_t* out = nullptr;
  EXPECT_EQ(-4001, PatchCode(nullptr, &out, &ni, &type, &status));
  EXPECT_EQ(-1012, status);
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(720, int32_t{ni.OutImage.ImageWidth});
  ni = SheetRecord(32, 2, 0x7FFFFFF, 800);
  EXPECT_EQ(-4001, PatchCode(nullptr, &out, &ni, &type, &status)) << "beyond the allocator";
  EXPECT_EQ(-1012, status);
  ScopedAllocHooks::counts().sysFailOnly = ScopedAllocHooks::counts().sysAllocs + 1;
  const PatchPage sheet = DrawnSheet(-1025, 8, 0, 720, 800, 200, 200);
  ni = RecordOf(sheet);
  EXPECT_EQ(-4001, PatchCode(sheet.bytes.data(), nullptr, &ni, nullptr, &status));
  EXPECT_EQ(-1012, status);
}

TEST(PatchCodeExport, Dumps) {
  TempDir dir;
  ScopedDebug debug(0x40000001u, dir.path());
  NIDATA ni = SheetRecord(8, 0, 720, 800);
  int32_t type = -1029, status = 1;
  uint8_t* out = nullptr;
  ASSERT_EQ(0, PatchCode(nullptr, &out, &ni, &type, &status));
  struct stat st {};
  EXPECT_EQ(0, stat(dir.file("PXPCR_0007_pDes.tif").c_str(), &st));
  EXPECT_NE(0, stat(dir.file("PXPCR_0007_pSrc.tif").c_str(), &st)) << "no source to dump";
  EXPECT_EQ(0, PatchCode(out, nullptr, &ni, nullptr, &status));
  EXPECT_EQ(-1029, status);
  EXPECT_EQ(0, stat(dir.file("PXPCR_0007_pSrc.tif").c_str(), &st));
  FreeMemory(out);
}

// The marker, seen from inside by the allocator the call uses: the host's hooks when drawing, the
// library's own heap when reading.
int32_t gSeenInside = -1;
void* RecordingAlloc(size_t size) {
  gSeenInside = pcrIsRunning();
  return malloc(size);
}
int32_t RecordingGate(void*, uint32_t) {
  gSeenInside = pcrIsRunning();
  return 1;
}

TEST(PatchCodeExport, BusyMarkerDuringAndAfterEveryCall) {
  SetAllocFunctions(&RecordingAlloc, &ScopedAllocHooks::Free, &ScopedAllocHooks::Realloc,
                    &ScopedAllocHooks::Usable);
  NIDATA ni = SheetRecord(8, 0, 720, 800);
  int32_t type = -1025, status = 1;
  uint8_t* out = nullptr;
  EXPECT_EQ(0, PatchCode(nullptr, &out, &ni, &type, &status));
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(1, gSeenInside);
  EXPECT_EQ(0, pcrIsRunning());
  gSeenInside = -1;
  SetSysAllocSeam(&RecordingGate, nullptr);
  EXPECT_EQ(0, PatchCode(out, nullptr, &ni, nullptr, &status));
  SetSysAllocSeam(nullptr, nullptr);
  EXPECT_EQ(1, gSeenInside);
  EXPECT_EQ(0, pcrIsRunning());
  free(out);
  pcrSetRunning();
  EXPECT_EQ(-4003, PatchCode(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, pcrIsRunning()) << "cleared on a refusal too";
}

TEST(PatchCodeExport, BusyMarkerClearedByFirstInitializeAndLastTerminate) {
  ExpectMarkerClearedByLifecycle(pcrSetRunning, pcrIsRunning);
}

}  // namespace
