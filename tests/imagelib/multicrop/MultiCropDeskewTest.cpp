// MultiCropDeskew: the entry's checks, the original-image result on every exit that has one, the
// margins, the border test, each allocation failing in turn, the log lines, and the steps around
// the labelling and the output stage with stand-ins in their place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MCDResultLists.h"
#include "McdTestUtil.h"

using namespace mcd_test;

namespace {

// The shown exits leave either 0 or 1 in the count, so a surviving -7 proves that the call
// returned before it wrote the count at all.
constexpr int kUntouched = -7;  // the count the lists start with

// A uniform gray page: no black background.
McdCallArgs UniformCall(int mode = 2, int w = 30, int h = 20) {
  // Gray 128 everywhere is bright enough that the mask finds no black background, so this call
  // takes the short way out: the page itself comes back as the one result. Tests that don't care
  // about documents use it for that reason.
  return McdCallArgs(w, h, UniformPage(w, h, 128, mode), mode);
}

// A gray page at 100 dpi with a document of 200 on a backing of 12: the mask finds it.
McdCallArgs DocumentCall() {
  // A rectangle is left, top, right and bottom with the last two exclusive, then the gray value.
  // The document here is therefore 40 x 30 pixels, well clear of the 8 pixels that the default 2.0
  // mm margins cut from each side.
  return McdCallArgs(80, 60, GrayPage(80, 60, 12, {{20, 15, 60, 45, 200}}), 2);
}

// A bright page with a dark patch: the mask's four outer lines are bright but for the dark pixels
// given (one in a line of 64 averages 251, one in a line of 51 averages 250).
McdCallArgs BrightCall(int w, int h, const std::vector<Rect>& dark) {
  // The patch spans columns 20 to 40 and rows 15 to 35, away from the outer lines, so only the
  // pixels in "dark" change the border averages. Mask pixels are 255 or 0: 63 * 255 / 64 gives 251
  // and 50 * 255 / 51 gives 250.
  std::vector<Rect> rects = {{20, 15, 41, 36, 10}};
  rects.insert(rects.end(), dark.begin(), dark.end());
  McdCallArgs args(w, h, GrayPage(w, h, 200, rects), 2);
  // Without this the margins would cut off the page's edge, and the dark pixels placed there would
  // never reach the mask's outer lines.
  args.NoMargins();
  return args;
}

// The result starts at -1, which is none of the codes expected here: 0 for done, 2 for no memory,
// 3 for a refused input.
struct Outcome {
  int32_t result = -1;
  McdLog log;
};

// Runs the call with the debug word and reads its log.
void RunLogged(McdCallArgs& args, uint32_t debugWord, Outcome* out) {
  {
    // The debug setting lasts for the inner block, so it has ended before the log is read back. It
    // points the log at the directory owned by this outcome, which keeps the lines of one run
    // apart from the next.
    ScopedDebug debug(debugWord, out->log.dir.path());
    args.debugWord = static_cast<int32_t>(debugWord);
    out->result = args.Run();
  }
  out->log.Read();
}

// One entry is a single change to a call that would otherwise succeed, with the result, the
// message and the list count it must lead to.
struct CheckCase {
  const char* what;
  std::function<void(McdCallArgs&)> change;
  int32_t result;
  const char* message;  // null: no message line
  int32_t count;
};

TEST(MultiCropDeskew, EntryChecks) {
  // The expected counts show the order of the checks. The OutMode comparison comes out silently,
  // the pointer and size checks leave the count alone, and the mode and background checks run
  // after it has been set to 0. Moving a check across one of these borders changes what the caller
  // sees.
  const CheckCase cases[] = {
      {"OutMode other than the scan mode", [](McdCallArgs& a) { a.ni.OutImage.OutMode = 4; }, 3, nullptr,
       kUntouched},
      {"no page", [](McdCallArgs& a) { a.nullPage = true; }, 3, "Input variable error!", kUntouched},
      {"no record", [](McdCallArgs& a) { a.nullRecord = true; }, 3, "Input variable error!", kUntouched},
      {"one column", [](McdCallArgs& a) { a.xsize = 1; }, 3, "Input variable error!", kUntouched},
      {"one row", [](McdCallArgs& a) { a.ysize = 1; }, 3, "Input variable error!", kUntouched},
      {"1-bit page",
       [](McdCallArgs& a) {
         // The record is replaced together with the mode. A mode argument that disagrees with the
         // record gives the same message by itself, as a later case shows, so a half-changed call
         // would prove nothing about 1-bit pages.
         a.mode = 1;
         a.ni = RecordOf(1);
       },
       3, "This mode not support!", 0},
      {"mode 3",
       [](McdCallArgs& a) {
         // Both mode fields are set, because an OutMode that differs from ScanMode leaves at the
         // earlier, silent exit and never reaches the mode check.
         a.mode = 3;
         a.ni.InImage.ScanMode = 3, a.ni.OutImage.OutMode = 3;
       },
       3, "This mode not support!", 0},
      {"JPEG input",
       [](McdCallArgs& a) {
         // RecordOf(4) fills the rest of the record, then both mode fields get 0x84, which is mode
         // 4 with bit 7 set. They have to agree with each other and with the argument, so that the
         // refusal comes from the mode itself.
         a.mode = 0x84;
         a.ni = RecordOf(4);
         a.ni.InImage.ScanMode = 0x84, a.ni.OutImage.OutMode = 0x84;
       },
       3, "This mode not support!", 0},
      {"mode 8 with 24 bits a pixel",
       [](McdCallArgs& a) {
         // Mode 8 is accepted in other tests, so the changed pixel depth is the one thing left to
         // refuse.
         a.mode = 8;
         a.ni = RecordOf(8);
         a.ni.InImage.BitsPerPixel = 24;
       },
       3, "This mode not support!", 0},
      {"mode 4 argument with scan mode 8",
       [](McdCallArgs& a) {
         // Modes 4 and 8 each pass when argument and record agree. What is refused here is the
         // disagreement.
         a.mode = 4;
         a.ni = RecordOf(8);
       },
       3, "This mode not support!", 0},
      {"background 1", [](McdCallArgs& a) { a.background_in = 1; }, 3, "Not black background not support!", 0},
      {"OutMode 0", [](McdCallArgs& a) { a.ni.OutImage.OutMode = 0; }, 0,
       "Return original image(may be not black background)!", 1},
  };
  for (const CheckCase& k : cases) {
    // A fresh call for each case: the changes are made in place and must not carry over to the
    // next one.
    McdCallArgs args = UniformCall();
    k.change(args);
    Outcome o;
    RunLogged(args, 1, &o);
    EXPECT_EQ(o.result, k.result) << k.what;
    EXPECT_EQ(args.lists.count, k.count) << k.what;
    // An exit with a message also writes its closing line exactly once. The silent exit writes
    // neither that line nor a time, although the debug word is on.
    if (k.message) {
      EXPECT_TRUE(o.log.HasMessage(k.message)) << k.what << "\n" << o.log.text;
      EXPECT_EQ(o.log.Count("<=Out MultiCropDeskew"), 1) << k.what;
    } else {
      EXPECT_EQ(o.log.Count("<=Out"), 0) << k.what;
      EXPECT_EQ(o.log.Count("Time="), 0) << k.what;
    }
    if (k.result == 3) {
      EXPECT_TRUE(args.lists.AllNull()) << k.what;
    }
  }
  // OutMode 0 stands for "same as the scan mode", and the call writes the resolved value back into
  // the caller's record: 0 becomes 2 here.
  McdCallArgs args = UniformCall();
  args.ni.OutImage.OutMode = 0;
  args.Run();
  EXPECT_EQ(args.ni.OutImage.OutMode, 2);
}

TEST(MultiCropDeskew, NoBlackBackgroundReturnsThePage) {
  for (int mode : {2, 4, 8, 16}) {
    McdCallArgs args = UniformCall(mode, 40, 30);
    // The call can hand its lists back through a second set of pointers as well. The checks below
    // compare addresses, so both ways must lead to the same lists and not to copies.
    args.separateReturns = true;
    Outcome o;
    RunLogged(args, 1, &o);
    ASSERT_EQ(o.result, 0) << mode;
    EXPECT_TRUE(o.log.HasMessage("Return original image(may be not black background)!"));
    // These are ASSERTs because the lines after them read element 0 of the lists.
    ASSERT_EQ(args.lists.count, 1);
    ASSERT_NE(args.lists.images, nullptr);
    ASSERT_NE(args.lists.images[0], nullptr);
    EXPECT_EQ(args.lists.widths[0], 40);
    EXPECT_EQ(args.lists.heights[0], 30);
    // Confirms that the comparison on the next line covers the whole page, 1200 pixels at the
    // mode's pixel size, and not just a part of it.
    EXPECT_EQ(args.page.size(), 40u * 30 * BytesOfMode(mode));
    EXPECT_EQ(0, memcmp(args.lists.images[0], args.page.data(), args.page.size())) << mode;
    EXPECT_EQ(args.imagesRet, args.lists.images);
    EXPECT_EQ(args.widthsRet, args.lists.widths);
    EXPECT_EQ(args.heightsRet, args.lists.heights);
    // With option 0 an original-image result makes no angle list. Option 20 does make one.
    EXPECT_EQ(args.lists.angles, nullptr);
  }
}

TEST(MultiCropDeskew, ScannedFlatbedPagesEndWithoutADocumentForNow) {
  // Until the labelling arrives no document is found: the page itself is the output.
  for (int dpi : {100, 150}) {
    const ScannedPage page = FlatbedPage(dpi);
    for (int mode : {2, 4, 8, 16}) {
      // The same scan is converted to each of the four accepted modes, so the gray conversion at
      // the head of the call is exercised for each pixel layout on a realistic page.
      McdCallArgs args(page.pixels.width, page.pixels.height, PixelsOf(page.pixels.rgb, mode), mode,
                       static_cast<uint16_t>(dpi));
      Outcome o;
      RunLogged(args, 1, &o);
      ASSERT_EQ(o.result, 0) << dpi << "/" << mode;
      // This line and the message together fix where the call ended: the marking step returned 0,
      // so the page got past the background test and stopped at the labelling. The page alone
      // would not show that, since both exits return it.
      EXPECT_TRUE(o.log.Has("\nMarkBackReturn_value: 0\n")) << o.log.text;
      EXPECT_TRUE(o.log.HasMessage("Didn't find out any document !"));
      ASSERT_EQ(args.lists.count, 1);
      EXPECT_EQ(0, memcmp(args.lists.images[0], args.page.data(), args.page.size()));
    }
  }
}

TEST(MultiCropDeskew, OptionTwentyReturnsSizesAndPointsWithoutImage) {
  for (bool angleGiven : {false, true}) {
    McdCallArgs args = UniformCall();
    args.option = 20;
    args.separateReturns = true;
    if (angleGiven) {
      // The block is requested without the zero flag, so its one element is set by hand. 9.5
      // differs from the 0.0 that the call stores in a list of its own, which makes an unwanted
      // write visible.
      args.lists.angles = static_cast<float*>(AllocMemory(nullptr, sizeof(float), 0));
      args.lists.angles[0] = 9.5f;
    }
    float* const givenAngles = args.lists.angles;
    ASSERT_EQ(args.Run(), 0);
    ASSERT_EQ(args.lists.count, 1);
    // The image list itself exists, but its element stays null: this option reports the geometry
    // of the page and makes no pixel copy.
    EXPECT_EQ(args.lists.images[0], nullptr);
    EXPECT_EQ(args.lists.widths[0], 30);
    EXPECT_EQ(args.lists.heights[0], 20);
    ASSERT_NE(args.lists.xPoints, nullptr);
    EXPECT_EQ(args.lists.xPoints[0], 0);
    EXPECT_EQ(args.lists.yPoints[0], 0);
    ASSERT_NE(args.lists.angles, nullptr);
    // A list made by the call holds 0.0, while a list passed in keeps both its address and its
    // content.
    EXPECT_EQ(args.lists.angles[0], angleGiven ? 9.5f : 0.0f);
    if (angleGiven) {
      EXPECT_EQ(args.lists.angles, givenAngles);
    }
    EXPECT_EQ(args.imagesRet, nullptr);  // no image list handed back
    EXPECT_EQ(args.widthsRet, args.lists.widths);
    EXPECT_EQ(args.heightsRet, args.lists.heights);
  }
}

TEST(MultiCropDeskew, GivenListsAreReused) {
  McdCallArgs args = UniformCall();
  // Room for two entries although the call fills one. The zero flag makes images[0] null
  // beforehand, so the last check proves that the call stored an image there.
  args.lists.images = static_cast<uint8_t**>(AllocMemory(nullptr, 2 * sizeof(uint8_t*), kPXAllocZero));
  args.lists.widths = static_cast<int32_t*>(AllocMemory(nullptr, 2 * sizeof(int32_t), kPXAllocZero));
  args.lists.heights = static_cast<int32_t*>(AllocMemory(nullptr, 2 * sizeof(int32_t), kPXAllocZero));
  // The addresses are saved first because the call can store new pointers in args.lists, and
  // comparing them afterwards with themselves would show nothing.
  uint8_t** const images = args.lists.images;
  int32_t* const widths = args.lists.widths;
  int32_t* const heights = args.lists.heights;
  ASSERT_EQ(args.Run(), 0);
  EXPECT_EQ(args.lists.images, images);
  EXPECT_EQ(args.lists.widths, widths);
  EXPECT_EQ(args.lists.heights, heights);
  EXPECT_EQ(widths[0], 30);
  EXPECT_EQ(heights[0], 20);
  EXPECT_NE(images[0], nullptr);
}

TEST(MultiCropDeskew, MarginsAndTheTestArea) {
  struct Case {
    const char* what;
    double margin;
    const char* reduceLine;
    bool reduceStep;
  };
  // Worked through: 2.0 mm * 100 / 25.4 is 7.87, rounded to 8, so 30 - 16 = 14 and 20 - 16 = 4. A
  // margin of 20.0 mm is 79 pixels, and twice that exceeds both sides, so the area is held at 0 x
  // 0 instead of going negative.
  const Case cases[] = {
      {"all four exactly 0.0: the whole scaled page", 0.0, "\nReduce_width: 30\nReduce_height: 20\n", false},
      {"2.0 mm at 100 dpi: 7.87, rounded 8", 2.0, "\nReduce_width: 14\nReduce_height: 4\n", true},
      {"wider than the page: nothing", 20.0, "\nReduce_width: 0\nReduce_height: 0\n", true},
  };
  for (const Case& k : cases) {
    McdCallArgs args = UniformCall();
    args.up = args.down = args.left = args.right = k.margin;
    Outcome o;
    // Debug word 2 brings the lines of the individual steps, which is how the test sees whether
    // the reducing step ran. With four margins of 0.0 it is skipped entirely.
    RunLogged(args, 2, &o);
    EXPECT_EQ(o.result, 0) << k.what;
    EXPECT_TRUE(o.log.Has(k.reduceLine)) << k.what << "\n" << o.log.text;
    EXPECT_EQ(o.log.Has("<MCDReduce>"), k.reduceStep) << k.what;
    EXPECT_TRUE(o.log.HasMessage("Return original image(may be not black background)!")) << k.what;
  }
  // One margin of 0.0 among others still cuts them.
  McdCallArgs args = UniformCall();
  // Only the right margin stays at 2.0 mm, so the width becomes 30 - 8 = 22 while the height
  // remains 20.
  args.up = args.down = args.left = 0.0;
  Outcome o;
  RunLogged(args, 2, &o);
  EXPECT_TRUE(o.log.Has("\nReduce_width: 22\nReduce_height: 20\n")) << o.log.text;
}

TEST(MultiCropDeskew, BorderTestOnTheMasksOuterLines) {
  struct Case {
    const char* what;
    McdCallArgs args;
    const char* sums;
    const char* message;
  };
  // The dark pixels lie mid-line and not in a corner, so each lowers one average alone. In the 64
  // x 51 page the pixel at column 0, row 25 sits in a column of 51, and the 250 appears as sum1,
  // the left column. Four lines of 251 count as a filled image; a single 250 is enough to send the
  // call on to the labelling.
  Case cases[] = {
      {"four lines of 251", BrightCall(64, 64, {{0, 32, 1, 33, 10}, {63, 32, 64, 33, 10}, {32, 0, 33, 1, 10}, {32, 63, 33, 64, 10}}),
       "\nsum1: 251\nsum2: 251\nsum3: 251\nsum4: 251\n",
       "Return original image(document may be filled all image)! "},
      {"one line of 250", BrightCall(64, 51, {{0, 25, 1, 26, 10}}), "\nsum1: 250\nsum2: 255\nsum3: 255\nsum4: 255\n",
       "Didn't find out any document !"},
  };
  // Taken by reference because the call writes its lists into the arguments held in the case.
  for (Case& k : cases) {
    Outcome o;
    RunLogged(k.args, 1, &o);
    EXPECT_EQ(o.result, 0) << k.what;
    EXPECT_TRUE(o.log.Has(k.sums)) << k.what << "\n" << o.log.text;
    EXPECT_TRUE(o.log.HasMessage(k.message)) << k.what;
    ASSERT_EQ(k.args.lists.count, 1);
    EXPECT_EQ(0, memcmp(k.args.lists.images[0], k.args.page.data(), k.args.page.size()));
  }
}

// Each allocation of one call failing in turn, until the call completes: the message, the result,
// the caller's lists cleared and every block given back.
struct Sweep {
  const char* what;
  // A function and not a ready call, because each round of the sweep needs arguments that no
  // earlier round has touched.
  std::function<McdCallArgs()> make;
  std::vector<const char*> messages;  // by the number of the allocation that fails
};

TEST(MultiCropDeskew, EachAllocationFailingInTurn) {
  // The messages stand in allocation order, so adding, removing or moving an allocation in the
  // call means changing these lists. The texts are compared as written: exits word the same list
  // differently, as in pOutImage and *pOutImage, and some have a trailing space.
  const Sweep sweeps[] = {
      {"no document (option 0, margins)",
       DocumentCall,
       {"Memory allocate fail (gray_image) !", "Memory allocate fail (scale_image) !",
        "Memory allocate fail (Reduce_image) !", "Memory allocate fail (Mark_background_image) ! ",
        "Memory allocate fail (Dilation_image) ! ", "Memory allocate fail (Erosion_image) ! ",
        "Memory allocate fail (label_image) ! ", "Memory allocate fail (*pOutImage) ! ",
        "Memory allocate fail (pOutWidth) ! ", "Memory allocate fail (pOutHeight) ! ",
        "Memory allocate fail (*(*pOutImage)) ! "}},
      {"no black background (option 20, no margins)",
       [] {
         McdCallArgs a = UniformCall(4);
         a.option = 20;
         a.NoMargins();
         return a;
       },
       {"Memory allocate fail (gray_image) !", "Memory allocate fail (scale_image) !",
        "Memory allocate fail (Reduce_image) !", "Memory allocate fail (Mark_background_image) ! ",
        "Memory allocate fail (pOutImage) ! ", "Memory allocate fail (pOutWidth) !",
        "Memory allocate fail (pOutHeight) !", "Memory allocate fail (pInXpoint) !",
        "Memory allocate fail (pInYpoint) !", "Memory allocate fail (pOutAngle) !"}},
      {"documents over the whole test area",
       [] { return BrightCall(64, 64, {}); },
       {"Memory allocate fail (gray_image) !", "Memory allocate fail (scale_image) !",
        "Memory allocate fail (Reduce_image) !", "Memory allocate fail (Mark_background_image) ! ",
        "Memory allocate fail (pOutImage) !", "Memory allocate fail (pOutWidth) !",
        "Memory allocate fail (pOutHeight) !", "Memory allocate fail (*(*pOutImage)) !"}},
  };
  for (const Sweep& s : sweeps) {
    // The loop has no upper bound of its own. It ends when n passes the last allocation and the
    // call succeeds, or at the ASSERT below when a failure turns up that has no message listed.
    for (int n = 1;; ++n) {
      // The arguments are made before the hooks are installed, so the numbering starts with the
      // call's own first allocation.
      McdCallArgs args = s.make();
      ScopedAllocHooks hooks;
      hooks.counts().failOnly = n;
      Outcome o;
      RunLogged(args, 1, &o);
      if (o.result == 0) {
        // Success must come exactly one past the list: 11 messages mean that the call completes at
        // n = 12. An earlier success would mean a listed allocation no longer happens.
        EXPECT_EQ(n, static_cast<int>(s.messages.size()) + 1) << s.what;
        // The returned lists belong to the caller, so they are released before the two counters
        // can be expected to match.
        args.lists.Release();
        EXPECT_EQ(hooks.counts().frees, hooks.counts().allocs) << s.what;
        break;
      }
      ASSERT_LE(n, static_cast<int>(s.messages.size())) << s.what << ": result " << o.result;
      EXPECT_EQ(o.result, 2) << s.what << " #" << n;
      EXPECT_TRUE(o.log.HasMessage(s.messages[n - 1])) << s.what << " #" << n << "\n" << o.log.text;
      EXPECT_TRUE(args.lists.AllNull()) << s.what << " #" << n;
      // The refused request is counted among the allocations but has no block to free, hence the
      // difference of one.
      EXPECT_EQ(hooks.counts().frees, hooks.counts().allocs - 1) << s.what << " #" << n;
    }
  }
}

TEST(MultiCropDeskew, SizesBeyondThirtyTwoBitsFailTheirAllocation) {
  // Sizes are formed in 64 bits: what AllocMemory's 32-bit size cannot take is never asked for.
  EXPECT_EQ(McdImageBytes(70000, 70000, 1), 4900000000u);
  // The largest case still fits: 4 * (2^31 - 1)^2 is 2^64 - 2^34 + 4, just below the 64-bit limit.
  EXPECT_EQ(McdImageBytes(INT32_MAX, INT32_MAX, 4), 4 * (uint64_t{INT32_MAX} * INT32_MAX));
  // A negative side or a pixel size of 0 gives 0 bytes. Converted to unsigned without that check,
  // -1 would become a huge size.
  EXPECT_EQ(McdImageBytes(-1, 5, 1), 0u);
  EXPECT_EQ(McdImageBytes(5, 5, 0), 0u);
  {
    ScopedAllocHooks hooks;
    EXPECT_EQ(McdAllocZero(uint64_t{UINT32_MAX} + 1), nullptr);
    // UINT32_MAX / 8 + 1 doubles take exactly 2^32 bytes, which cut to 32 bits would be 0 and
    // could come back as a tiny block.
    EXPECT_EQ(McdAllocArray<double>(uint64_t{UINT32_MAX} / sizeof(double) + 1), nullptr);
    EXPECT_EQ(hooks.counts().allocs, 0);
  }
  // A page of 70000 x 70000 gray pixels (4.9 GB): its gray image cannot be had, and the page is not
  // read before it.
  McdCallArgs args(70000, 70000, std::vector<uint8_t>(4, 12), 2);
  ScopedAllocHooks hooks;
  Outcome o;
  RunLogged(args, 1, &o);
  EXPECT_EQ(o.result, 2);
  EXPECT_TRUE(o.log.HasMessage("Memory allocate fail (gray_image) !")) << o.log.text;
  EXPECT_EQ(args.lists.count, 0);
  EXPECT_TRUE(args.lists.AllNull());
  // The gray image is the call's first allocation, and even that was refused before AllocMemory
  // was asked. This is what allows the page to be a vector of just 4 bytes.
  EXPECT_EQ(hooks.counts().allocs, 0);
}

TEST(MultiCropDeskew, ListsPassedInGoWhenALaterListFails) {
  McdCallArgs args = UniformCall();
  args.NoMargins();
  // The hooks go in before the two lists are made, so those count as allocations 1 and 2 and are
  // included in the balance at the end.
  ScopedAllocHooks hooks;
  args.lists.images = static_cast<uint8_t**>(AllocMemory(nullptr, sizeof(uint8_t*), kPXAllocZero));
  args.lists.widths = static_cast<int32_t*>(AllocMemory(nullptr, sizeof(int32_t), kPXAllocZero));
  // Gray, scaled, test area and mask are the allocations 3 to 6; the height list is the 7th.
  hooks.counts().failOnly = 7;
  Outcome o;
  RunLogged(args, 1, &o);
  EXPECT_EQ(o.result, 2);
  EXPECT_TRUE(o.log.HasMessage("Memory allocate fail (pOutHeight) !")) << o.log.text;
  // The image and width lists came from the caller, yet they are freed and cleared too. After a
  // failure the caller must not go on using the pointers it passed in.
  EXPECT_TRUE(args.lists.AllNull());
  EXPECT_EQ(hooks.counts().frees, hooks.counts().allocs - 1);
}

TEST(MultiCropDeskew, LogLinesByDebugWord) {
  struct Case {
    uint32_t word;
    std::vector<std::string> present, absent;
  };
  // The bits work separately: bit 0 writes the lines of the entry, bit 1 those of the steps, and
  // bit 31 alone gives the times without the in and out lines. The texts are matched to the
  // character, including spelling, tabs and blanks.
  const Case cases[] = {
      {0, {}, {"=>In", "Time="}},
      {1,
       {"\n=>In MultiCropDeskew <MultiCropDeskew>\n[MultiCropDeskew:", "\nnDebugLevel= 1\n",
        "\n<Iuput variable (start)>\nxsize: 30\nysize: 20\nmode: 2\nresolution_X: 100\nresolution_Y: 100\noption: "
        "0\nback_R: 1\nback_G: 2\nback_B: 3\nback_gray_out: 4\nIsAutoCrop: 0\nbackground_in: 0\nup_reduce_mm: "
        "2.000000\ndown_reduce_mm: 2.000000\nleft_reduce_mm: 2.000000\nright_reduce_mm: "
        "2.000000\nbetween_two_doc_dist_mm: 12.700000\n<Iuput variable (end)>\n",
        "\ngray_width =  30\ngray_height =  20\n",
        "\nscale_Width:  30\nscale_Height: 20\nScaleRatio_X: 1.000000\nScaleRatio_Y: 1.000000\n",
        "\n<=Out MultiCropDeskew <MultiCropDeskew>\n[MultiCropDeskew:", "\n[MultiCropDeskew:"},
       {"<MCDScale>", "background_avg"}},
      {2,
       {"\t\n =>In MCDScaleImage <MCDScale> \n [MCDScaleImage:", "\t\n <=Out MCDScaleImage <MCDScale> \n [MCDScaleImage:",
        "\t\n[MCDScaleImage:", "\t\n =>In MCDMarkBackground <MCDMark> \n [MCDMarkBackground:",
        "\t\n [MCDMarkBackground:", "]  \n background_avg: -1.000000 \n", "\t\n =>In MCDReduceTestArea <MCDReduce> \n"},
       {}},
      {0x80000000u, {"] Time=", "\t\n[MCDScaleImage:"}, {"=>In", "<=Out", "Reduce_width"}},
  };
  for (const Case& k : cases) {
    McdCallArgs args = UniformCall();
    Outcome o;
    RunLogged(args, k.word, &o);
    EXPECT_EQ(o.result, 0);
    for (const std::string& s : k.present) EXPECT_TRUE(o.log.Has(s)) << k.word << ": " << s << "\n" << o.log.text;
    for (const std::string& s : k.absent) EXPECT_FALSE(o.log.Has(s)) << k.word << ": " << s;
  }
}

// ---- The steps around the labelling and the output stage, with stand-ins ----

// What the stand-ins saw.
struct Seen {
  int labelCalls = 0, outputCalls = 0;
  bool erosion = false, label = false, gray = false, scale = false, reduce = true, dilation = true;
  int32_t labelWidth = 0, labelHeight = 0;
  uint32_t memTotal = 0;
  int32_t count = 0;
  std::vector<float> angles;
  bool workingReleased = false, labelKept = false, listsKept = false;
  int32_t documents = 3, labelResult = 0;
};
Seen gSeen;

// The memory comes from McdAllocArray, so it is counted by the allocation hooks and can be
// released by the call. Callers name T explicitly, since it cannot be deduced from a lambda passed
// as std::function.
template <typename T>
void FillList(T** list, int n, std::function<T(int)> value) {
  *list = McdAllocArray<T>(static_cast<uint64_t>(n));
  for (int i = 0; i < n; ++i) (*list)[i] = value(i);
}

// Notes which images are alive at this moment, then fills the document lists as a labelling would:
// one angle list, eight position lists, four lists with four values a document, and one label
// list. These fourteen allocations are what the angle list test counts on.
int32_t FakeLabel(McdCall& c) {
  ++gSeen.labelCalls;
  gSeen.erosion = c.Erosion_image != nullptr, gSeen.label = c.label_image != nullptr;
  gSeen.gray = c.gray_image != nullptr, gSeen.scale = c.scale_image != nullptr;
  gSeen.reduce = c.Reduce_image != nullptr, gSeen.dilation = c.Dilation_image != nullptr;
  gSeen.labelWidth = c.label_width, gSeen.labelHeight = c.label_height;
  gSeen.memTotal = c.mem_total;
  const int n = gSeen.documents;
  *c.pOutNumber = n;
  McdDocumentLists& d = c.docs;
  // Three documents get -0.05, 0 and 0.05 radians, so that both signs and zero go through the
  // conversion to degrees.
  FillList<double>(&d.angle, n, [](int i) { return (i - 1) * 0.05; });
  for (int32_t** list : {&d.min_x, &d.max_x, &d.min_y, &d.max_y, &d.str_x, &d.str_y, &d.end_x, &d.end_y})
    FillList<int32_t>(list, n, [](int i) { return 10 * i + 1; });
  for (double** list : {&d.point_x, &d.point_y, &d.slope, &d.intercept})
    FillList<double>(list, 4 * n, [](int i) { return i + 0.5; });
  FillList<int32_t>(&d.doc_label, n, [](int i) { return i + 1; });
  return gSeen.labelResult;
}

int32_t FakeOutput(McdCall& c) {
  ++gSeen.outputCalls;
  // Read before the count is overwritten further down, so this is the number the output stage was
  // given.
  gSeen.count = *c.pOutNumber;
  gSeen.angles.clear();
  // The loop runs over the documents found and not over the count, because auto crop can lower the
  // count to 1 while the angle list still holds all three.
  if (*c.pOutAngle)
    for (int i = 0; i < gSeen.documents; ++i) gSeen.angles.push_back((*c.pOutAngle)[i]);
  gSeen.workingReleased = !c.gray_image && !c.scale_image && !c.Mark_background_image && !c.Erosion_image &&
                          !c.Dilation_image && !c.Reduce_image;
  gSeen.labelKept = c.label_image != nullptr;
  gSeen.listsKept = c.docs.angle && c.docs.str_x && c.docs.point_x;
  *c.pOutNumber = 0;
  // Ending through McdEndCall makes this stage close the call itself: the test then finds its
  // message in the log, and the remaining label image and document lists freed.
  return McdEndCall(c, kMcdDone, "Success!", __LINE__);
}

TEST(MultiCropDeskewStages, TheLabellingGetsTheMaskAndTheOutputStageTheDocuments) {
  struct Case {
    int32_t IsAutoCrop, count;
  };
  // IsAutoCrop cuts the count to one document for the value 1. The 33 shows that not just any
  // nonzero value does so.
  for (const Case& k : {Case{0, 3}, Case{1, 1}, Case{33, 3}}) {
    ScopedStages stages(FakeLabel, FakeOutput);
    gSeen = Seen();
    McdCallArgs args = DocumentCall();
    args.IsAutoCrop = k.IsAutoCrop;
    Outcome o;
    {
      ScopedAllocHooks hooks;
      RunLogged(args, 1, &o);
      args.lists.Release();
      EXPECT_EQ(hooks.counts().frees, hooks.counts().allocs);
    }
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.log.HasMessage("Success!"));
    EXPECT_EQ(gSeen.labelCalls, 1);
    EXPECT_TRUE(gSeen.erosion && gSeen.label && gSeen.gray && gSeen.scale);
    EXPECT_FALSE(gSeen.reduce || gSeen.dilation);  // released as soon as the next step was done
    // The test area is 80 - 2 * 8 = 64 wide, and the label image has two more columns, 66 in all.
    // The height follows the same way: 60 - 16 + 2 = 46.
    EXPECT_EQ(gSeen.labelWidth, 80 - 16 + 2);
    EXPECT_EQ(gSeen.labelHeight, 60 - 16 + 2);
    // Counted from the full page, 4800 pixels, and not from the area left inside the margins.
    EXPECT_EQ(gSeen.memTotal, 80u * 60);
    EXPECT_EQ(gSeen.outputCalls, 1);
    EXPECT_EQ(gSeen.count, k.count) << k.IsAutoCrop;
    ASSERT_EQ(gSeen.angles.size(), 3u);
    // Radians become degrees in double and are narrowed to float last; the comparison is exact, so
    // the order matters. The values are about -2.86, 0 and 2.86. The log below still shows the
    // angle in radians.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gSeen.angles[i], static_cast<float>((i - 1) * 0.05 * 180 / 3.141592653589793));
    EXPECT_TRUE(gSeen.workingReleased);
    EXPECT_TRUE(gSeen.labelKept);
    EXPECT_TRUE(gSeen.listsKept);
    EXPECT_TRUE(o.log.Has("\nBoundary_return_value: 0\nBoundary_parameter: OutNumber =  3\nlabel_width =  66\n"));
    EXPECT_TRUE(o.log.Has("\nBoundary_parameter: min_x[2] =  21\n"));
    EXPECT_TRUE(o.log.Has("\nBoundary_parameter: angle[0] =  -0.050000\n"));
  }
}

TEST(MultiCropDeskewStages, AGivenAngleListIsNeitherReplacedNorWritten) {
  ScopedStages stages(FakeLabel, FakeOutput);
  gSeen = Seen();
  McdCallArgs args = DocumentCall();
  FillList<float>(&args.lists.angles, 3, [](int) { return 7.0f; });
  float* const given = args.lists.angles;
  EXPECT_EQ(args.Run(), 0);
  EXPECT_EQ(args.lists.angles, given);
  // The output stage sees the caller's 7.0 three times, not the converted angles of the labelling.
  EXPECT_EQ(gSeen.angles, (std::vector<float>{7.0f, 7.0f, 7.0f}));
}

TEST(MultiCropDeskewStages, NoMemoryForTheAngleList) {
  ScopedStages stages(FakeLabel, FakeOutput);
  gSeen = Seen();
  McdCallArgs args = DocumentCall();
  ScopedAllocHooks hooks;
  // Seven working images, then the labelling's fourteen lists: the angle list is the 22nd.
  hooks.counts().failOnly = 22;
  Outcome o;
  RunLogged(args, 1, &o);
  EXPECT_EQ(o.result, 2);
  EXPECT_TRUE(o.log.HasMessage("Memory allocate fail (pOutAngle) !")) << o.log.text;
  // The call must give up before the output stage, which would otherwise run without an angle
  // list.
  EXPECT_EQ(gSeen.outputCalls, 0);
  EXPECT_TRUE(args.lists.AllNull());
  EXPECT_EQ(hooks.counts().frees, hooks.counts().allocs - 1);
}

TEST(MultiCropDeskewStages, NoDocumentFoundReleasesTheLabellingsLists) {
  ScopedStages stages(FakeLabel, FakeOutput);
  gSeen = Seen();
  gSeen.labelResult = 1;
  McdCallArgs args = DocumentCall();
  ScopedAllocHooks hooks;
  Outcome o;
  RunLogged(args, 1, &o);
  EXPECT_EQ(o.result, 0);
  EXPECT_TRUE(o.log.HasMessage("Didn't find out any document !"));
  EXPECT_EQ(gSeen.outputCalls, 0);
  EXPECT_EQ(args.lists.count, 1);
  // The angle list is made after the labelling has reported documents, so this exit has none.
  EXPECT_EQ(args.lists.angles, nullptr);
  args.lists.Release();
  EXPECT_EQ(hooks.counts().frees, hooks.counts().allocs);
}

TEST(MultiCropDeskewStages, TheDefaultStagesFindNothing) {
  EXPECT_EQ(gMcdStages.label, &McdLabelDocuments);
  EXPECT_EQ(gMcdStages.output, &McdOutputByOption);
  McdCall call;
  EXPECT_EQ(McdLabelDocuments(call), 1);
}

}  // namespace
