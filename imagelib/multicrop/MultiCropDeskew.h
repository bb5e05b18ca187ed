// The multi-document crop and deskew engine: the entry MultiCropDeskew, the record of one call
// that its steps share (arguments, derived values, working images, per-document lists), the two
// later stages behind one table (the document labelling and the output by option), the
// original-image result and the end of a call.
#pragma once

#include <cstdint>

#include "MCDCommon.h"
#include "PixtrelRecords.h"

// MultiCropDeskew's results.
constexpr int32_t kMcdDone = 0;
constexpr int32_t kMcdOptionRefused = 1;
constexpr int32_t kMcdOutOfMemory = 2;
constexpr int32_t kMcdUnsupported = 3;

// The per-document lists the labelling fills, one entry per document (four for the corners and
// side lines); the call releases them before it returns.
struct McdDocumentLists {
  int32_t* min_x = nullptr;
  int32_t* max_x = nullptr;
  int32_t* min_y = nullptr;
  int32_t* max_y = nullptr;
  int32_t* str_x = nullptr;
  int32_t* str_y = nullptr;
  int32_t* end_x = nullptr;
  int32_t* end_y = nullptr;
  double* angle = nullptr;
  double* point_x = nullptr;
  double* point_y = nullptr;
  double* slope = nullptr;
  double* intercept = nullptr;
  int32_t* doc_label = nullptr;
  void Release();
};

// One call of MultiCropDeskew: its arguments as received, what it derives from them, its working
// images and sizes, the memory statistic and the per-document lists. Whatever it still holds when
// the call ends is released.
struct McdCall {
  // ---- Arguments ----
  int32_t xsize = 0, ysize = 0;
  const uint8_t* src_image = nullptr;
  int32_t mode = 0;
  uint16_t resolution_X = 0, resolution_Y = 0;
  int32_t option = 0;
  uint8_t back_R = 0, back_G = 0, back_B = 0, back_gray_out = 0;
  uint8_t*** pOutImageRet = nullptr;
  int32_t** pOutWidthRet = nullptr;
  int32_t** pOutHeightRet = nullptr;
  int32_t IsAutoCrop = 0;
  uint8_t background_in = 0;
  double up_reduce_mm = 0, down_reduce_mm = 0, left_reduce_mm = 0, right_reduce_mm = 0;
  double between_two_doc_dist_mm = 0;
  int32_t nDebugLevel = 0;
  uint8_t*** pOutImage = nullptr;
  int32_t** pOutWidth = nullptr;
  int32_t** pOutHeight = nullptr;
  int32_t* pOutNumber = nullptr;
  int32_t* pOutIndex = nullptr;  // the caller's hand-out index: neither read nor written
  float** pOutAngle = nullptr;
  int32_t extend_top = 0, extend_bottom = 0, extend_left = 0, extend_right = 0;
  NIDATA* pNi = nullptr;
  int32_t** pInXpoint = nullptr;
  int32_t** pInYpoint = nullptr;

  // ---- Derived ----
  int32_t channels = 0;             // 1 for mode 2, else 3
  int32_t bytes_per_pixel_out = 0;  // by OutMode: 2 -> 1, 4 -> 3, 8 and 16 -> 4, else 0
  int32_t dump_bits = 0;            // 8 for mode 2, 24 for mode 4, else 0 (no dump)

  // ---- Working images (8 bits a pixel, rows packed) and their sizes ----
  uint8_t* gray_image = nullptr;  // xsize x ysize
  uint8_t* scale_image = nullptr;
  int32_t scale_Width = 0, scale_Height = 0;
  double ScaleRatio_X = 1.0, ScaleRatio_Y = 1.0;
  uint8_t* Reduce_image = nullptr;  // the test area
  int32_t Reduce_width = 0, Reduce_height = 0;
  double left_reduce_px = 0, up_reduce_px = 0, right_reduce_px = 0, down_reduce_px = 0;
  uint8_t* Mark_background_image = nullptr;  // (Reduce_width + 2) x (Reduce_height + 2)
  uint8_t* Dilation_image = nullptr;
  uint8_t* Erosion_image = nullptr;
  uint8_t* label_image = nullptr;  // label_width x label_height, the mask's size
  int32_t label_width = 0, label_height = 0;

  // Bytes allocated by the scaling and the labelling, and their peak.
  uint32_t mem_total = 0, max_memory_size = 0;
  McdDocumentLists docs;

  // The entry's clock, started when the call begins.
  McdClock clock;

  McdCall() = default;
  McdCall(const McdCall&) = delete;
  McdCall& operator=(const McdCall&) = delete;
  ~McdCall();
  // Releases the working images still held.
  void ReleaseWorkingImages();
};

// The stages that follow the mask: the labelling finds the documents and fills the per-document
// lists and the count (0 when it found documents, 1 when none), and the output stage turns them
// into the result lists by option and ends the call (its result is the call's). Tests put their
// own stages here.
struct McdStages {
  int32_t (*label)(McdCall& call);
  int32_t (*output)(McdCall& call);
};
extern McdStages gMcdStages;
// The stages the table holds by default. The labelling finds no document yet; the output stage
// outputs nothing (count 0) and ends the call with 0.
int32_t McdLabelDocuments(McdCall& call);
int32_t McdOutputByOption(McdCall& call);

// Ends a call: its message line when message is not null ("\n[%s:%d]\n%s\n"), the exit line and
// the time line. Returns code.
int32_t McdEndCall(const McdCall& call, int32_t code, const char* message, int line);

// The failure messages of the original-image result, one per list or image it may fail to make.
struct McdOriginalMessages {
  const char* imageList;
  const char* widthList;
  const char* heightList;
  const char* xPoints;
  const char* yPoints;
  const char* image;
  const char* angleList;
};
// The original-image result's messages after the mask (step 11), after the border test (step 13)
// and when no document was found (step 18).
extern const McdOriginalMessages kMcdOriginalAfterMask;
extern const McdOriginalMessages kMcdOriginalAfterBorder;
extern const McdOriginalMessages kMcdOriginalNoDocument;
// The page itself as the only output: count 1, the caller's lists reused or made with one entry,
// width and height of the page, a copy of the page (option 20: no image, x and y points 0 and,
// when the caller has no angle list, an angle 0). Returns null, or the message of the list or
// image that could not be made; the lists made or passed in before it are then released and the
// caller's pointers to them cleared.
const char* McdOriginalImageResult(McdCall& call, const McdOriginalMessages& messages);

// The engine's entry: 35 arguments in this order. Returns kMcdDone (documents were output, or the
// page itself), kMcdOptionRefused (from the output stage), kMcdOutOfMemory or kMcdUnsupported.
int32_t MultiCropDeskew(int32_t xsize, int32_t ysize, const uint8_t* src_image, int32_t mode,
                        uint16_t resolution_X, uint16_t resolution_Y, int32_t option, uint8_t back_R,
                        uint8_t back_G, uint8_t back_B, uint8_t back_gray_out, uint8_t*** pOutImageRet,
                        int32_t** pOutWidthRet, int32_t** pOutHeightRet, int32_t IsAutoCrop,
                        uint8_t background_in, double up_reduce_mm, double down_reduce_mm, double left_reduce_mm,
                        double right_reduce_mm, double between_two_doc_dist_mm, int32_t nDebugLevel,
                        uint8_t*** pOutImage, int32_t** pOutWidth, int32_t** pOutHeight, int32_t* pOutNumber,
                        int32_t* pOutIndex, float** pOutAngle, int32_t extend_top, int32_t extend_bottom,
                        int32_t extend_left, int32_t extend_right, NIDATA* pNi, int32_t** pInXpoint,
                        int32_t** pInYpoint);
