// Patch-code sheets through the shipped libPixtrel.so.0.0.0 as a host calls it: every type drawn by
// PatchCode in every layout at 200, 300 and 100 x 400 dpi reads back as its own type, upright and
// turned by 180 degrees, also after the sheet is resampled, skewed, tinted or given noise.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PatchSheets.h"
#include "PixtrelRecords.h"

namespace {

const std::string kLibrary = std::string(ZELK_LIB_DIR) + "/libPixtrel.so.0.0.0";

// PatchCode and FreeMemory bound from the file once for the program.
struct PatchApi {
  int32_t (*patchCode)(const uint8_t*, uint8_t**, void*, int32_t*, int32_t*) = nullptr;
  int32_t (*freeMemory)(void*) = nullptr;
};

const PatchApi& Api() {
  static const PatchApi api = [] {
    PatchApi a;
    void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return a;
    a.patchCode = reinterpret_cast<decltype(a.patchCode)>(dlsym(handle, "PatchCode"));
    a.freeMemory = reinterpret_cast<decltype(a.freeMemory)>(dlsym(handle, "FreeMemory"));
    return a;
  }();
  return api;
}

NIDATA RecordOf(const PatchPage& p) {
  NIDATA ni{};
  ni.InImage.ScanMode = p.ScanMode();
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(p.bits);
  ni.InImage.Pixel = p.width;
  ni.InImage.Line = p.height;
  ni.InImage.BytesPerLine = p.stride;
  ni.InImage.XRes = static_cast<uint16_t>(p.xRes);
  ni.InImage.YRes = static_cast<uint16_t>(p.yRes);
  return ni;
}

// The sheet of `type` as PatchCode draws it: into a block of the library, or with `into` into the
// host's buffer there (its buffer reused).
PatchPage Drawn(int32_t type, const PatchLayout& layout, int width, int height, int xRes, int yRes,
                PatchPage* into = nullptr) {
  PatchPage own;
  PatchPage& p = into ? *into : own;
  p.width = width, p.height = height, p.bits = layout.bits, p.sequence = layout.sequence;
  p.xRes = xRes, p.yRes = yRes, p.stride = (width * layout.bits + 7) / 8;
  if (into) p.bytes.resize(static_cast<size_t>(p.stride) * height);
  NIDATA ni = RecordOf(p);
  uint8_t* out = into ? p.bytes.data() : nullptr;
  int32_t status = 1;
  EXPECT_EQ(0, Api().patchCode(nullptr, &out, &ni, &type, &status));
  EXPECT_EQ(0, status);
  if (!into && out) {
    p.bytes.assign(out, out + static_cast<size_t>(p.stride) * height);
    Api().freeMemory(out);
  }
  return p;
}

// The type that PatchCode reads on the page (its result when that is not 0).
int32_t Read(const PatchPage& p) {
  NIDATA ni = RecordOf(p);
  int32_t status = 1;
  const int32_t result = Api().patchCode(p.bytes.data(), nullptr, &ni, nullptr, &status);
  return result ? result : status;
}

struct SheetSize {
  int width, height, xRes, yRes;
};
// Sheets of 3.5 x 3.6 inches, just above the smallest.
constexpr SheetSize kSizes[] = {{700, 720, 200, 200}, {1050, 1080, 300, 300}, {350, 1440, 100, 400}};

TEST(PatchCodeThroughTheFile, EveryTypeInEveryLayoutReadsBack) {
  ASSERT_NE(nullptr, Api().patchCode);
  // Drawn into the host's buffers (the library's own blocks are the degraded sheets' below), which
  // every case reuses.
  PatchPage sheet, turned;
  for (const SheetSize& s : kSizes)
    for (const PatchLayout& l : kPatchLayouts)
      for (int32_t type = -1034; type <= -1025; ++type) {
        SCOPED_TRACE(std::string(l.name) + " at " + std::to_string(s.xRes) + " x " + std::to_string(s.yRes) +
                     ", type " + std::to_string(type));
        Drawn(type, l, s.width, s.height, s.xRes, s.yRes, &sheet);
        EXPECT_EQ(type, Read(sheet));
        TurnHalfInto(sheet, &turned);
        EXPECT_EQ(type, Read(turned)) << "turned";
      }
}

// Sheets drawn at 200 dpi and then resampled to 300 dpi, skewed by half a degree, printed on cream
// paper, or (gray) given Gaussian noise of 8 levels; each read upright and turned.
TEST(PatchCodeThroughTheFile, DegradedSheetsReadBack) {
  ASSERT_NE(nullptr, Api().patchCode);
  const PatchLayout& oneBit = kPatchLayouts[0];
  const PatchLayout& gray = kPatchLayouts[1];
  const PatchLayout& rgb = kPatchLayouts[2];
  PatchPage turned;
  for (int32_t type = -1034; type <= -1025; ++type)
    for (const PatchLayout& l : kPatchLayouts) {
      const PatchPage p = Drawn(type, l, 700, 720, 200, 200);
      auto expectRead = [&](const char* how, const PatchPage& page) {
        SCOPED_TRACE(std::string(l.name) + " " + how + ", type " + std::to_string(type));
        EXPECT_EQ(type, Read(page));
        TurnHalfInto(page, &turned);
        EXPECT_EQ(type, Read(turned)) << "turned";
      };
      expectRead("resampled to 300 dpi", Resampled(p, 300, 300));
      if (&l != &oneBit) expectRead("tinted", Tinted(p));
      if (&l == &oneBit || &l == &gray || &l == &rgb) expectRead("skewed by 0.5 degree", Skewed(p, 0.5));
      if (&l == &gray) expectRead("with noise", Noisy(p, 8, 1000u - type));
    }
}

}  // namespace
