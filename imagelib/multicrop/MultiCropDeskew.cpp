// MultiCropDeskew: the checks, the page at the working resolution, the test area, the
// black-background mask, the border test, the labelling and the hand-over to the output stage;
// the original-image result and the end of a call.
#include "MultiCropDeskew.h"

#include <cstring>
#include <initializer_list>

#include "MCDMask.h"
#include "MCDPreparation.h"
#include "MCDResultLists.h"

namespace {

// Takes a scanned page through a chain of steps that share one McdCall, which carries the
// arguments, the working images and the document lists. Each step returns kGoOn or the final code
// of the call, and HandOver closes a run in which none ended it. Labelling and output are reached
// through gMcdStages, so both can be exchanged without touching the chain. Where no background or
// document is found, or the mask is bright along its whole border, the page itself becomes the
// result. Early returns need no clean-up of working memory, because the destructor of McdCall does
// it.
constexpr char kSource[] = "MultiCropDeskew";
constexpr int32_t kGoOn = -1;  // a step's result when the call goes on
// The labelling's angles are radians and the caller's are degrees: pi / 6 becomes 30.
constexpr double kRadToDeg = 180 / kMcdPi;

// A macro and not a function, so that __LINE__ is the line of the check that ended the call and
// the log tells equal messages apart.
#define MCD_END(call, code, message) McdEndCall((call), (code), (message), __LINE__)

// A value line of the entry, at its level and without prefix.
template <typename... Args>
void Say(const char* format, int line, Args... args) {
  // The source name and the line go in front of the other arguments, so every format passed here
  // has to begin with a %s and a %d for them.
  LogMessage(kMcdTierEntry.level, "", kMcdTierEntry.prefix, format, kSource, line, args...);
}

// Runs before CheckInput, so the inputs of a refused call are logged too. It may therefore read
// only plain values of the call and must not follow a pointer, since none has been tested yet.
void LogInputs(const McdCall& c) {
  LogMessage(kMcdTierEntry.level, "", kMcdTierEntry.prefix, kMcdTierEntry.in, "MultiCropDeskew", "MultiCropDeskew",
             kSource, __LINE__);
  LogMessage(kMcdTierEntry.level, "", kMcdTierEntry.prefix, "\nnDebugLevel= %d\n", c.nDebugLevel);
  Say("\n[%s:%d] \n%s\nxsize: %d\nysize: %d\nmode: %d\nresolution_X: %d\nresolution_Y: %d\noption: %d\nback_R: "
      "%d\nback_G: %d\nback_B: %d\nback_gray_out: %d\nIsAutoCrop: %d\nbackground_in: %d\nup_reduce_mm: "
      "%f\ndown_reduce_mm: %f\nleft_reduce_mm: %f\nright_reduce_mm: %f\nbetween_two_doc_dist_mm: %f\n%s\n",
      __LINE__, "<Iuput variable (start)>", c.xsize, c.ysize, c.mode, c.resolution_X, c.resolution_Y, c.option,
      c.back_R, c.back_G, c.back_B, c.back_gray_out, c.IsAutoCrop, c.background_in, c.up_reduce_mm,
      c.down_reduce_mm, c.left_reduce_mm, c.right_reduce_mm, c.between_two_doc_dist_mm,
      "<Iuput variable (end)>");
}

// The list holders the call writes through (the point lists only for option 20).
bool HoldersGiven(const McdCall& c) {
  // McdOriginalImageResult writes through the point holders only for option 20, so other options
  // may pass them as null.
  const bool points = c.option != 20 || (c.pInXpoint && c.pInYpoint);
  // Only the holders are tested, not the lists they point to: a null *pOutImage is fine and means
  // that the list is still to be made.
  return c.pOutImageRet && c.pOutWidthRet && c.pOutHeightRet && c.pOutImage && c.pOutWidth && c.pOutHeight &&
         c.pOutNumber && c.pOutAngle && points;
}

// The page's pixel format: one of the four modes, named alike by the argument and InImage.ScanMode,
// with the bits per pixel of the mode, so that the gray conversion never reads past the page.
bool ModeSupported(const McdCall& c) {
  // The depth has to match as well as the mode: mode 4 with 24 bits passes, mode 4 with 32 bits is
  // refused, because the gray conversion steps three bytes per pixel for it.
  int32_t bits;
  switch (c.mode) {
    case 2:
      bits = 8;
      break;
    case 4:
      bits = 24;
      break;
    case 8:
    case 16:
      bits = 32;
      break;
    default:
      return false;
  }
  return c.pNi->InImage.ScanMode == c.mode && c.pNi->InImage.BitsPerPixel == bits;
}

// The result sizes the copy of the page in McdOriginalImageResult. The 0 for an unknown mode does
// not arise in CheckInput, which calls this only once the output mode is known to equal one of the
// four supported modes.
int32_t BytesPerPixelOut(uint16_t outMode) {
  switch (outMode) {
    case 2:
      return 1;
    case 4:
      return 3;
    case 8:
    case 16:
      return 4;
    default:
      return 0;
  }
}

// A page's line in the debug dumps, in bytes: 0 where the dump bits give none.
int32_t DumpLine(const McdCall& c, int32_t width) {
  // The product is formed in 64 bits because width times bits can exceed an int before the
  // division. A line of 1000 pixels at 24 bits gives 3000 bytes.
  const int64_t line = static_cast<int64_t>(width) * c.dump_bits / 8;
  return line > INT32_MAX ? 0 : static_cast<int32_t>(line);
}

// Steps 2 to 6: output mode, arguments, pixel format, background.
int32_t CheckInput(McdCall& c) {
  // Has to come first, as the following lines read and write through pNi.
  if (!c.pNi) return MCD_END(c, kMcdUnsupported, "Input variable error!");
  NIOutImage& out = c.pNi->OutImage;
  // An output mode of 0 means the same as the input. The choice is written into the caller's
  // record and is still there after the call.
  if (out.OutMode == 0) out.OutMode = c.pNi->InImage.ScanMode;
  // Modes are not converted, so both must agree. The later copy of the original page relies on
  // this: it takes the output's bytes per pixel as the size of the source's pixels.
  if (c.pNi->InImage.ScanMode != out.OutMode) return kMcdUnsupported;
  // A 2 x 2 block of the page is the least the scaling reads.
  if (!c.src_image || !HoldersGiven(c) || c.xsize < 2 || c.ysize < 2)
    return MCD_END(c, kMcdUnsupported, "Input variable error!");
  *c.pOutNumber = 0;
  // Stands after the null tests because it reads pNi, and before the fields below, which are
  // derived from a mode known to be one of the four.
  if (!ModeSupported(c)) return MCD_END(c, kMcdUnsupported, "This mode not support!");
  if (c.background_in != 0) return MCD_END(c, kMcdUnsupported, "Not black background not support!");
  // The four-byte modes 8 and 16 also count as 3 channels, since their fourth byte holds no
  // colour. They get 0 dump bits, which makes DumpLine return 0 for them.
  c.channels = c.mode == 2 ? 1 : 3;
  c.bytes_per_pixel_out = BytesPerPixelOut(out.OutMode);
  c.dump_bits = c.mode == 2 ? 8 : (c.mode == 4 ? 24 : 0);
  return kGoOn;
}

// Steps 7 to 10: the gray page, the page at the working resolution and the test area.
int32_t PreparePage(McdCall& c) {
  DumpDebugImage(0, c.src_image, c.xsize, c.ysize, DumpLine(c, c.xsize), c.channels + 1, c.resolution_X,
                 c.resolution_Y, "MCD_in_raw_image.tif");
  const uint64_t pageBytes = McdImageBytes(c.xsize, c.ysize, 1);
  c.gray_image = static_cast<uint8_t*>(McdAllocZero(pageBytes));
  if (!c.gray_image) return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (gray_image) !");
  // Mode 2 already has one byte per pixel, so its page is copied as it is. The copy gives the call
  // a buffer of its own to release, while src_image stays the caller's.
  if (c.mode == 2)
    memcpy(c.gray_image, c.src_image, static_cast<size_t>(pageBytes));
  else
    MCDRGBToGray(c.src_image, c.xsize, c.ysize, c.gray_image, c.pNi);
  Say("\n[%s:%d] \ngray_width =  %d\ngray_height =  %d\n", __LINE__, c.xsize, c.ysize);

  // The only result other than 0 is a failed allocation, so any nonzero value can be reported as
  // lack of memory.
  if (MCDScaleImage(c.gray_image, c.xsize, c.ysize, c.resolution_X, c.resolution_Y, &c.scale_image,
                    &c.scale_Width, &c.scale_Height, &c.ScaleRatio_X, &c.ScaleRatio_Y, &c.mem_total) != 0)
    return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (scale_image) !");
  Say("\n[%s:%d] \nscale_Width:  %d\nscale_Height: %d\nScaleRatio_X: %f\nScaleRatio_Y: %f\n", __LINE__,
      c.scale_Width, c.scale_Height, c.ScaleRatio_X, c.ScaleRatio_Y);

  // Without margins the scaled page is still copied and not shared: Reduce_image is released after
  // the mask and scale_image after the labelling, so a shared pointer would be freed twice. With
  // margins, the division by the ratio below makes them working pixels: at 300 dpi the ratio is 3,
  // and 25.4 mm becomes 25.4 / 3 / 25.4 x 300 = 100 pixels.
  if (c.up_reduce_mm == 0.0 && c.down_reduce_mm == 0.0 && c.left_reduce_mm == 0.0 && c.right_reduce_mm == 0.0) {
    c.Reduce_width = c.scale_Width, c.Reduce_height = c.scale_Height;
    const uint64_t bytes = McdImageBytes(c.Reduce_width, c.Reduce_height, 1);
    c.Reduce_image = static_cast<uint8_t*>(McdAllocZero(bytes));
    if (!c.Reduce_image) return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (Reduce_image) !");
    memcpy(c.Reduce_image, c.scale_image, static_cast<size_t>(bytes));
  } else {
    // Margins that do not fit leave the test area empty (0 x 0): the mask then finds no background.
    const int32_t r = MCDReduceTestArea(
        c.scale_image, c.scale_Width, c.scale_Height, &c.Reduce_image, &c.Reduce_width, &c.Reduce_height,
        c.up_reduce_mm / c.ScaleRatio_Y, c.down_reduce_mm / c.ScaleRatio_Y, c.left_reduce_mm / c.ScaleRatio_X,
        c.right_reduce_mm / c.ScaleRatio_X, c.resolution_X, c.resolution_Y, &c.left_reduce_px, &c.up_reduce_px,
        &c.right_reduce_px, &c.down_reduce_px);
    // Only lack of memory ends the call here. Margins that do not fit go on to BuildMask, which
    // then returns the original page.
    if (r == kMcdNoMemory) return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (Reduce_image) !");
  }
  Say("\n[%s:%d] \nReduce_width: %d\nReduce_height: %d\n", __LINE__, c.Reduce_width, c.Reduce_height);
  return kGoOn;
}

// The page itself as the call's result, with its message.
int32_t ReturnOriginal(McdCall& c, const McdOriginalMessages& messages, const char* message, int line) {
  // A null result means success. The line is the caller's, so the log names the test that chose
  // the original page and not this helper.
  if (const char* failure = McdOriginalImageResult(c, messages))
    return McdEndCall(c, kMcdOutOfMemory, failure, line);
  return McdEndCall(c, kMcdDone, message, line);
}

// The truncated mean of n mask bytes step apart (0 for an empty line).
int32_t LineMean(const uint8_t* p, int32_t n, ptrdiff_t step) {
  // Summed in 64 bits, since a long line of 255s could pass the int range. A step of 1 walks along
  // a row, a step of the mask's width down a column.
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += p[i * step];
  return n > 0 ? static_cast<int32_t>(sum / n) : 0;
}

// Steps 11 to 14: the mask, its border test, dilation and erosion.
int32_t BuildMask(McdCall& c) {
  const int32_t W = c.Reduce_width, H = c.Reduce_height;
  // One pixel is added on each side for the frame. MCDMarkBackground writes only inside it, so the
  // frame's zeros come from the zero-filled allocation below.
  const int32_t mw = W + 2, mh = H + 2;
  const uint64_t maskBytes = McdImageBytes(mw, mh, 1);
  c.Mark_background_image = static_cast<uint8_t*>(McdAllocZero(maskBytes));
  if (!c.Mark_background_image)
    return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (Mark_background_image) ! ");
  const int32_t MarkBackReturn_value = MCDMarkBackground(c.Reduce_image, W, H, c.Mark_background_image);
  Say("\n[%s:%d] \nMarkBackReturn_value: %d\n", __LINE__, MarkBackReturn_value);
  // An empty test area, whose sides may be 0 or -1 after rounded margins, also leaves here. The
  // border means below can therefore count on at least one row and one column.
  if (MarkBackReturn_value != 0)
    return ReturnOriginal(c, kMcdOriginalAfterMask, "Return original image(may be not black background)!",
                          __LINE__);
  // The labelling works at the size of the mask, frame included, so its width is two more than
  // that of the test area.
  c.label_width = mw, c.label_height = mh;
  Say("\n[%s:%d] \nMarkBack_W: %d\nMarkBack_H: %d\n", __LINE__, mw, mh);
  // Only the mask needed the test area; releasing it now lowers the peak before two more buffers
  // of the mask's size are made.
  MCDFreeArray(&c.Reduce_image);

  // The documents may cover the whole test area: its four outer lines all bright in the mask.
  const uint8_t* inside = c.Mark_background_image + mw + 1;
  // The four means start at mask pixel (1, 1), the first of the test area. Starting on the frame
  // would mix in its zeros and pull the means down.
  const int32_t sum1 = LineMean(inside, H, mw), sum2 = LineMean(inside + W - 1, H, mw);
  const int32_t sum3 = LineMean(inside, W, 1), sum4 = LineMean(inside + static_cast<int64_t>(H - 1) * mw, W, 1);
  Say("\n[%s:%d] \nsum1: %d\nsum2: %d\nsum3: %d\nsum4: %d\n", __LINE__, sum1, sum2, sum3, sum4);
  // The limit of 251 lets a few dark pixels pass: in a line of 100, one zero gives 25245 / 100 =
  // 252 and counts as bright, two give 249 and do not. All four lines must pass, so a document
  // that touches only some of the edges still goes on to the labelling.
  if (sum1 >= 251 && sum2 >= 251 && sum3 >= 251 && sum4 >= 251)
    return ReturnOriginal(c, kMcdOriginalAfterBorder,
                          "Return original image(document may be filled all image)! ", __LINE__);

  // Dilation has to come before erosion. A one-pixel gap in a row is filled first, and erosion
  // then takes only the last pixel of the joined run, so the gap stays closed. The marked mask
  // itself is not changed and remains available to the labelling.
  c.Dilation_image = static_cast<uint8_t*>(McdAllocZero(maskBytes));
  if (!c.Dilation_image) return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (Dilation_image) ! ");
  MCDDilation(c.Mark_background_image, mw, mh, c.Dilation_image);
  c.Erosion_image = static_cast<uint8_t*>(McdAllocZero(maskBytes));
  if (!c.Erosion_image) return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (Erosion_image) ! ");
  MCDErosion(c.Dilation_image, mw, mh, c.Erosion_image);
  MCDFreeArray(&c.Dilation_image);
  return kGoOn;
}

// A labelling stage may leave some lists unmade; a null list then reads as zeros. The index is not
// tested, so it must lie below the number of documents.
template <typename T>
T EntryOf(const T* list, int32_t i) {
  return list ? list[i] : T();
}

// The labelling's lists, document by document, while debugging.
void LogDocuments(const McdCall& c) {
  // The number of documents is read from *pOutNumber, which the labelling stage has to set to
  // match the lengths of its lists.
  const McdDocumentLists& d = c.docs;
  for (int32_t i = 0; i < *c.pOutNumber; ++i) {
    Say("\n[%s:%d] \nBoundary_parameter: min_x[%d] =  %d\nBoundary_parameter: max_x[%d] =  %d\nBoundary_parameter: "
        "min_y[%d] =  %d\nBoundary_parameter: max_y[%d] =  %d\n",
        __LINE__, i, EntryOf(d.min_x, i), i, EntryOf(d.max_x, i), i, EntryOf(d.min_y, i), i, EntryOf(d.max_y, i));
    Say("\n[%s:%d] \nBoundary_parameter: point_x[%d] =  %f\nBoundary_parameter: point_y[%d] =  %f\n", __LINE__, i,
        EntryOf(d.point_x, i), i, EntryOf(d.point_y, i));
    Say("\n[%s:%d] \nBoundary_parameter: str_x[%d] =  %d\nBoundary_parameter: str_y[%d] =  %d\nBoundary_parameter: "
        "end_x[%d] =  %d\nBoundary_parameter: end_y[%d] =  %d\n",
        __LINE__, i, EntryOf(d.str_x, i), i, EntryOf(d.str_y, i), i, EntryOf(d.end_x, i), i, EntryOf(d.end_y, i));
    Say("\n[%s:%d] \nBoundary_parameter: angle[%d] =  %f\nBoundary_parameter: slope[%d] =  %f\nBoundary_parameter: "
        "intercept[%d] =  %f\n",
        __LINE__, i, EntryOf(d.angle, i), i, EntryOf(d.slope, i), i, EntryOf(d.intercept, i));
  }
}

// Steps 15 to 18: the labelling and what it leaves.
int32_t FindDocuments(McdCall& c) {
  c.label_image = static_cast<uint8_t*>(McdAllocZero(McdImageBytes(c.label_width, c.label_height, 1)));
  if (!c.label_image) return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (label_image) ! ");
  // A result of 1 means that no document was found; any other value lets the call go on.
  const int32_t Boundary_return_value = gMcdStages.label(c);
  // From here to the result test the working images go, whatever the labelling returned. The
  // output stage is left with the source page, the label image and the document lists, and must
  // not expect the scaled page, the gray page or the masks.
  MCDFreeArray(&c.scale_image);
  Say("\n[%s:%d] \nBoundary_return_value: %d\nBoundary_parameter: OutNumber =  %d\nlabel_width =  %d\nlabel_height "
      "=  %d\n",
      __LINE__, Boundary_return_value, *c.pOutNumber, c.label_width, c.label_height);
  if (c.nDebugLevel != 0) LogDocuments(c);
  const bool upTo100 = c.resolution_X >= 100;
  DumpDebugImage(0, c.label_image, c.label_width, c.label_height, c.label_width, 2, upTo100 ? 100 : c.resolution_X,
                 upTo100 ? 100 : c.resolution_Y, "MCD_label_image.tif");
  MCDFreeArray(&c.Mark_background_image);
  MCDFreeArray(&c.Erosion_image);
  MCDFreeArray(&c.gray_image);
  // The lists are released before the page is copied, so that they do not add to the memory this
  // needs. ReturnOriginal sets the number of outputs to 1 itself.
  if (Boundary_return_value == 1) {
    c.docs.Release();
    return ReturnOriginal(c, kMcdOriginalNoDocument, "Didn't find out any document !", __LINE__);
  }
  return kGoOn;
}

// Steps 19 to 21: the angle list, the single-document rule and the output stage.
int32_t HandOver(McdCall& c) {
  const int32_t count = *c.pOutNumber;
  // An angle list the caller already holds is neither replaced nor filled. A new one passes to the
  // caller and is not released with the call.
  if (count >= 1 && !*c.pOutAngle) {
    float* angles = McdAllocArray<float>(static_cast<uint64_t>(count));
    if (!angles) {
      c.docs.Release();
      return MCD_END(c, kMcdOutOfMemory, "Memory allocate fail (pOutAngle) !");
    }
    // Without an angle list from the labelling every document gets 0 degrees.
    for (int32_t i = 0; i < count; ++i) angles[i] = static_cast<float>(EntryOf(c.docs.angle, i) * kRadToDeg);
    *c.pOutAngle = angles;
  }
  // Has to follow the angle list, which is sized by the documents found: with three documents the
  // caller gets three angles but one output.
  if (c.IsAutoCrop == 1) *c.pOutNumber = 1;
  // The output stage's return value becomes that of the whole call, so it must be a final code.
  return gMcdStages.output(c);
}

// The result lists in the order the original-image result makes them.
enum class ResultList { kImages, kWidths, kHeights, kXPoints, kYPoints, kAngles };

// Releases the lists that come before `failed` and clears the caller's pointers to them.
void ReleaseBefore(McdCall& c, ResultList failed) {
  // The comparisons rely on the enumerators standing in the order of allocation: a failure at
  // kHeights releases the images and the widths and leaves the rest alone. *pOutNumber must
  // already be 1 here, as it is the number of images released.
  if (failed > ResultList::kImages) MCDFreeImageList(c.pOutImage, *c.pOutNumber);
  if (failed > ResultList::kWidths) MCDFreeArray(c.pOutWidth);
  if (failed > ResultList::kHeights) MCDFreeArray(c.pOutHeight);
  if (failed > ResultList::kXPoints) MCDFreeArray(c.pInXpoint);
  if (failed > ResultList::kYPoints) MCDFreeArray(c.pInYpoint);
}

// Makes the one-entry list at *holder when it is null; false when it cannot be had.
template <typename T>
bool OneEntry(T** holder) {
  // A list that is already there is kept and must have room for at least one entry, because the
  // caller of this helper writes entry 0.
  if (!*holder) *holder = McdAllocArray<T>(1);
  return *holder != nullptr;
}

}  // namespace

// Not const, so other stages can be put in before a call. The label stage answers with 1 or
// another value for FindDocuments, the output stage with the final code.
McdStages gMcdStages = {McdLabelDocuments, McdOutputByOption};

// The default labelling reports no document and leaves the call untouched, so a run that gets this
// far returns the original page.
int32_t McdLabelDocuments(McdCall&) { return 1; }

// The default output reports no images and ends the call as done. HandOver reaches it only when
// the labelling returned something other than 1.
int32_t McdOutputByOption(McdCall& call) {
  *call.pOutNumber = 0;
  return McdEndCall(call, kMcdDone, nullptr, __LINE__);
}

// MCDFreeArray sets each pointer to null, so the destructor may call this again after
// FindDocuments or HandOver has done so. A list added to the record has to be added here as well,
// or it leaks.
void McdDocumentLists::Release() {
  for (int32_t** list : {&min_x, &max_x, &min_y, &max_y, &str_x, &str_y, &end_x, &end_y, &doc_label})
    MCDFreeArray(list);
  // The lists of doubles need a loop of their own, as an initializer list holds a single type.
  for (double** list : {&angle, &point_x, &point_y, &slope, &intercept}) MCDFreeArray(list);
}

// Covers every working image, including those a step has already released: these are null by then
// and are passed over. The source page belongs to the caller and is not among them.
void McdCall::ReleaseWorkingImages() {
  for (uint8_t** image : {&gray_image, &scale_image, &Reduce_image, &Mark_background_image, &Dilation_image,
                          &Erosion_image, &label_image})
    MCDFreeArray(image);
}

// Runs on each return of MultiCropDeskew, where the call is a local variable. The caller's result
// lists are not touched, so what has been handed over survives.
McdCall::~McdCall() {
  ReleaseWorkingImages();
  docs.Release();
}

// Writes the closing log lines and passes the code through, so that a step can end the call in one
// return statement. It releases nothing. A null message leaves out only the message line.
int32_t McdEndCall(const McdCall& call, int32_t code, const char* message, int line) {
  if (message) Say("\n[%s:%d]\n%s\n", line, message);
  LogMessage(kMcdTierEntry.level, "", kMcdTierEntry.prefix, kMcdTierEntry.out, "MultiCropDeskew", "MultiCropDeskew",
             kSource, line);
  LogMessage(kPXLogTime, "", kMcdTierEntry.prefix, "\n[%s:%d] Time=%ld ms\n", kSource, line, call.clock.Elapsed());
  return code;
}

// The strings are matched to the failures by position: image list, widths, heights, x points, y
// points, image, angles. The three tables differ only in blanks and, in the last one, in how the
// image list is written.
const McdOriginalMessages kMcdOriginalAfterMask = {
    "Memory allocate fail (pOutImage) ! ", "Memory allocate fail (pOutWidth) !",
    "Memory allocate fail (pOutHeight) !", "Memory allocate fail (pInXpoint) !",
    "Memory allocate fail (pInYpoint) !",  "Memory allocate fail (*(*pOutImage)) !",
    "Memory allocate fail (pOutAngle) !"};
const McdOriginalMessages kMcdOriginalAfterBorder = {
    "Memory allocate fail (pOutImage) !", "Memory allocate fail (pOutWidth) !",
    "Memory allocate fail (pOutHeight) !", "Memory allocate fail (pInXpoint) !",
    "Memory allocate fail (pInYpoint) !", "Memory allocate fail (*(*pOutImage)) !",
    "Memory allocate fail (pOutAngle) !"};
const McdOriginalMessages kMcdOriginalNoDocument = {
    "Memory allocate fail (*pOutImage) ! ", "Memory allocate fail (pOutWidth) ! ",
    "Memory allocate fail (pOutHeight) ! ", "Memory allocate fail (pInXpoint) !",
    "Memory allocate fail (pInYpoint) !",   "Memory allocate fail (*(*pOutImage)) ! ",
    "Memory allocate fail (pOutAngle) !"};

// Returns null on success, else the message for the allocation that failed. Option 20 gets no
// pixels, only the page's size, a point at (0, 0) and an angle; every other option gets a copy of
// the page.
const char* McdOriginalImageResult(McdCall& c, const McdOriginalMessages& messages) {
  *c.pOutNumber = 1;
  // The number of outputs is set to 1 before any allocation, because ReleaseBefore uses it as the
  // length of the image list.
  if (!OneEntry(c.pOutImage)) return messages.imageList;
  // The comma runs the release first and then yields the message, so a failure leaves none of the
  // earlier lists with the caller.
  if (!OneEntry(c.pOutWidth)) return ReleaseBefore(c, ResultList::kWidths), messages.widthList;
  if (!OneEntry(c.pOutHeight)) return ReleaseBefore(c, ResultList::kHeights), messages.heightList;
  (*c.pOutImage)[0] = nullptr;
  (*c.pOutWidth)[0] = c.xsize;
  (*c.pOutHeight)[0] = c.ysize;
  if (c.option == 20) {
    if (!OneEntry(c.pInXpoint)) return ReleaseBefore(c, ResultList::kXPoints), messages.xPoints;
    if (!OneEntry(c.pInYpoint)) return ReleaseBefore(c, ResultList::kYPoints), messages.yPoints;
    (*c.pInXpoint)[0] = 0;
    (*c.pInYpoint)[0] = 0;
    // An angle list that is already there keeps its values; only a new one is set to 0.
    if (!*c.pOutAngle) {
      if (!OneEntry(c.pOutAngle)) return ReleaseBefore(c, ResultList::kAngles), messages.angleList;
      (*c.pOutAngle)[0] = 0;
    }
  } else {
    // The output mode equals the input mode, so this is also the size of the source page and the
    // copy stays within it: 1000 x 800 pixels in mode 4 take 2400000 bytes.
    const uint64_t bytes = McdImageBytes(c.xsize, c.ysize, c.bytes_per_pixel_out);
    uint8_t* copy = static_cast<uint8_t*>(McdAllocZero(bytes));
    // The image comes after the height list: the three lists go.
    if (!copy) return ReleaseBefore(c, ResultList::kXPoints), messages.image;
    memcpy(copy, c.src_image, static_cast<size_t>(bytes));
    (*c.pOutImage)[0] = copy;
    *c.pOutImageRet = *c.pOutImage;
  }
  *c.pOutWidthRet = *c.pOutWidth;
  *c.pOutHeightRet = *c.pOutHeight;
  if (c.nDebugLevel & kPXDebugImageBit)
    DumpDebugImage(0, (*c.pOutImage)[0], c.xsize, c.ysize, DumpLine(c, c.xsize), c.channels + 1, c.resolution_X,
                   c.resolution_Y, "MCD_out_0.tif");
  // Null is the sign of success that ReturnOriginal tests for.
  return nullptr;
}

int32_t MultiCropDeskew(int32_t xsize, int32_t ysize, const uint8_t* src_image, int32_t mode,
                        uint16_t resolution_X, uint16_t resolution_Y, int32_t option, uint8_t back_R,
                        uint8_t back_G, uint8_t back_B, uint8_t back_gray_out, uint8_t*** pOutImageRet,
                        int32_t** pOutWidthRet, int32_t** pOutHeightRet, int32_t IsAutoCrop,
                        uint8_t background_in, double up_reduce_mm, double down_reduce_mm, double left_reduce_mm,
                        double right_reduce_mm, double between_two_doc_dist_mm, int32_t nDebugLevel,
                        uint8_t*** pOutImage, int32_t** pOutWidth, int32_t** pOutHeight, int32_t* pOutNumber,
                        int32_t* pOutIndex, float** pOutAngle, int32_t extend_top, int32_t extend_bottom,
                        int32_t extend_left, int32_t extend_right, NIDATA* pNi, int32_t** pInXpoint,
                        int32_t** pInYpoint) {
  // All working memory hangs on this local, so leaving the function by any return releases it.
  McdCall c;
  c.xsize = xsize, c.ysize = ysize, c.src_image = src_image, c.mode = mode;
  c.resolution_X = resolution_X, c.resolution_Y = resolution_Y, c.option = option;
  c.back_R = back_R, c.back_G = back_G, c.back_B = back_B, c.back_gray_out = back_gray_out;
  c.pOutImageRet = pOutImageRet, c.pOutWidthRet = pOutWidthRet, c.pOutHeightRet = pOutHeightRet;
  c.IsAutoCrop = IsAutoCrop, c.background_in = background_in;
  c.up_reduce_mm = up_reduce_mm, c.down_reduce_mm = down_reduce_mm;
  c.left_reduce_mm = left_reduce_mm, c.right_reduce_mm = right_reduce_mm;
  c.between_two_doc_dist_mm = between_two_doc_dist_mm, c.nDebugLevel = nDebugLevel;
  c.pOutImage = pOutImage, c.pOutWidth = pOutWidth, c.pOutHeight = pOutHeight, c.pOutNumber = pOutNumber;
  // pOutIndex and the extend values below are only stored: the steps do not read them, but a stage
  // behind gMcdStages receives them with the call.
  c.pOutIndex = pOutIndex, c.pOutAngle = pOutAngle;
  c.extend_top = extend_top, c.extend_bottom = extend_bottom;
  c.extend_left = extend_left, c.extend_right = extend_right;
  c.pNi = pNi, c.pInXpoint = pInXpoint, c.pInYpoint = pInYpoint;
  LogInputs(c);
  // The order is fixed, as each step reads what the one before left in the call: checked pixel
  // format, test area, mask, then labels.
  for (int32_t (*step)(McdCall&) : {CheckInput, PreparePage, BuildMask, FindDocuments}) {
    const int32_t result = step(c);
    // Since kGoOn is -1, no final code may have that value, or the chain would run on after an
    // ended call.
    if (result != kGoOn) return result;
  }
  return HandOver(c);
}
