// The MultiStream output queue: the builder of a page's gray and 1-bit nodes, and the find,
// remove and release operations of the queue's consumers.
#include "MultiStream.h"

#include <cstdlib>
#include <cstring>

#include "BPstatistics.h"
#include "GrayDocument.h"
#include "Public.h"
#include "lThreshold.h"

OutputImageNode* gMultiStreamHead = nullptr;
int32_t gMultiStreamCount = 0;

namespace {

constexpr uint16_t kOutModeBW = 1;
constexpr uint16_t kOutModeGray = 2;
constexpr uint8_t kScanModeGray = 2;
// The tone settings of the document mode: no change of brightness, contrast or gamma.
constexpr int32_t kNeutralTone = 100;

void FreeList(OutputImageNode* node) {
  while (node) {
    OutputImageNode* next = node->next;
    FreeMemory(node->data);
    free(node);
    node = next;
  }
}

OutputImageNode* NewNode(int32_t height) {
  auto* node = static_cast<OutputImageNode*>(malloc(sizeof(OutputImageNode)));
  if (!node) return nullptr;
  memset(node, 0, sizeof *node);
  node->height = height;
  return node;
}

// Zero-filled pixels of bytesPerLine x lines for a node; false when they cannot be had.
bool AllocPixels(OutputImageNode* node, int32_t bytesPerLine, int32_t lines) {
  const uint64_t size = bytesPerLine > 0 && lines > 0 ? uint64_t(bytesPerLine) * uint64_t(lines) : 0;
  if (size > UINT32_MAX) return false;
  node->data =
      static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(size ? size : 1), kPXAllocZero));
  node->length = static_cast<uint32_t>(size);
  return node->data != nullptr;
}

struct Failure {
  int32_t result;
  int32_t status;
};

// The nodes of one call, linked in queue order.
struct Build {
  OutputImageNode* head = nullptr;
  OutputImageNode* tail = nullptr;
  ~Build() { FreeList(head); }
  OutputImageNode* Append(OutputImageNode* node) {
    node->prev = tail;
    (tail ? tail->next : head) = node;
    return tail = node;
  }
  OutputImageNode* Release() {
    OutputImageNode* h = head;
    head = tail = nullptr;
    return h;
  }
};

// The gray node of a colour page by Gray.Method: 0 the document mode, 1 the plain gray toned by
// PhotoGray, any other the plain gray.
Failure FillGray(OutputImageNode* node, const uint8_t* pSrc, NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  node->kind = kOutputNodeGray;
  node->width = node->bytesPerLine = in.Pixel;
  if (!AllocPixels(node, in.Pixel, in.Line)) return {ERR_LOWMEMORY, SS_LOWMEMORY};
  switch (pNi->OutImage.Gray.Method) {
    case 0:
      // A page without its gray copy would go out black: that is a lack of memory, not a page.
      if (GrayDocument(pSrc, node->data, pNi, 0, kNeutralTone, kNeutralTone, kNeutralTone) != 0)
        return {ERR_LOWMEMORY, SS_LOWMEMORY};
      break;
    case 1:
      Color2Gray(node->data, pSrc, pNi);
      // Without memory PhotoGray leaves the plain gray, which is still the page.
      GrayPhotoTone(node->data, node->data, static_cast<uint32_t>(in.Pixel), static_cast<uint32_t>(in.Line));
      break;
    default:
      Color2Gray(node->data, pSrc, pNi);
      break;
  }
  return {0, 0};
}

// DynamicThreshold into a 1-bit node. It writes its output only for OutMode bit 0, which a gray
// page's 1-bit node is built without; with asGray the record describes the 8-bit gray node's
// image for the call. Every field changed for the call is restored.
int32_t ThresholdIntoNode(uint8_t* dst, const uint8_t* src, NIDATA* pNi, bool asGray, int32_t* pStatus) {
  NIInImage& in = pNi->InImage;
  const uint8_t bits = in.BitsPerPixel, mode = in.ScanMode;
  const int32_t bytesPerLine = in.BytesPerLine;
  const uint16_t outMode = pNi->OutImage.OutMode;
  pNi->OutImage.OutMode = static_cast<uint16_t>(outMode | kOutModeBW);
  if (asGray) {
    in.BitsPerPixel = 8;
    in.ScanMode = kScanModeGray;
    in.BytesPerLine = in.Pixel;
  }
  const int32_t result = DynamicThreshold(dst, src, pNi, in.Line, pStatus, 0);
  in.BitsPerPixel = bits;
  in.ScanMode = mode;
  in.BytesPerLine = bytesPerLine;
  pNi->OutImage.OutMode = outMode;
  return result;
}

// The 1-bit node: from the gray node's image when there is one of the same colour filter, else
// from the page; by the dynamic threshold or the fixed one.
Failure FillBW(OutputImageNode* node, const uint8_t* pSrc, const OutputImageNode* grayNode, NIDATA* pNi,
               int32_t* pStatus) {
  const NIInImage& in = pNi->InImage;
  NIOutBW& bw = pNi->OutImage.BW;
  if (bw.BytesPerLine == 0) bw.BytesPerLine = static_cast<uint16_t>(in.Pixel / 8);
  node->kind = kOutputNodeBW;
  node->bytesPerLine = bw.BytesPerLine;
  node->width = 8 * node->bytesPerLine;
  if (!AllocPixels(node, node->bytesPerLine, in.Line)) return {ERR_LOWMEMORY, SS_LOWMEMORY};
  const bool fromGray = grayNode && pNi->OutImage.Gray.ColorFilter == bw.ColorFilter;
  int32_t result;
  if (bw.ThresholdMode != 0) {
    result = ThresholdIntoNode(node->data, fromGray ? grayNode->data : pSrc, pNi, fromGray, pStatus);
  } else if (fromGray || in.BitsPerPixel == 8) {
    // The gray node's rows are packed; a gray page's rows lie BytesPerLine apart.
    const uint8_t* gray = fromGray ? grayNode->data : pSrc;
    result = Gray2BW(node->data, gray, in.Line, fromGray ? in.Pixel : in.BytesPerLine, node->bytesPerLine,
                     bw.Threshold, bw.BackgroundColor);
  } else {
    result = Color2BW(node->data, pSrc, in.Line, in.BytesPerLine, node->bytesPerLine, bw.Threshold,
                      bw.BackgroundColor, bw.ColorFilter);
  }
  if (result != 0) return {result, SS_CONVERTFAILED};
  return {0, 0};
}

// Replaces the 1-bit node's raster with its G4 code; the node keeps the raster's geometry and
// records the code's length.
Failure CodeG4(OutputImageNode* node, NIDATA* pNi) {
  NIOutImage& out = pNi->OutImage;
  out.ImageWidth = node->width;
  out.ImageHeight = pNi->InImage.Line;
  // The size fields lie unaligned in the packed record: the coder reads copies.
  const int32_t width = out.ImageWidth, height = out.ImageHeight;
  const int32_t result = SaveBWToG4Tiff(node->data, &width, &height, out.BW.BytesPerLine, pNi->InImage.XRes,
                                        pNi->InImage.YRes, pNi, &node->data);
  if (result != 0) return {result, SS_CONVERTFAILED};
  node->length = (uint32_t(out.BW.G4SizeHighByte) << 16) | (uint32_t(out.BW.G4SizeMedianByte) << 8) |
                 out.BW.G4SizeLowByte;
  return {0, 0};
}

Failure BuildColourPage(Build& build, const uint8_t* pSrc, NIDATA* pNi, int32_t* pStatus) {
  const uint16_t outMode = pNi->OutImage.OutMode;
  OutputImageNode* grayNode = nullptr;
  if (outMode & kOutModeGray) {
    grayNode = build.head;
    const Failure f = FillGray(grayNode, pSrc, pNi);
    if (f.result) return f;
    *pStatus = 1;
  }
  if (!(outMode & kOutModeBW)) return {0, 0};
  OutputImageNode* bwNode = build.head;
  if (grayNode) {
    bwNode = NewNode(pNi->InImage.Line);
    if (!bwNode) return {ERR_LOWMEMORY, SS_LOWMEMORY};
    build.Append(bwNode);
  }
  Failure f = FillBW(bwNode, pSrc, grayNode, pNi, pStatus);
  if (f.result) return f;
  const uint8_t compression = pNi->OutImage.BW.Compression;
  if (compression == kBPCompressionG4Tiff || compression == kBPCompressionG4Bare) {
    f = CodeG4(bwNode, pNi);
    if (f.result) return f;
  }
  *pStatus = grayNode ? 2 : 1;
  return {0, 0};
}

}  // namespace

int32_t MultiStreamBuild(const uint8_t* pSrc, void* /*unused*/, NIDATA* pNi, int32_t* pStatus) {
  // The images of the previous page that the host did not fetch would be lost otherwise.
  MultiStreamFreeQueue();
  Build build;
  OutputImageNode* head = NewNode(pNi->InImage.Line);
  Failure f{0, 0};
  *pStatus = 0;
  if (!head) {
    f = {ERR_LOWMEMORY, SS_LOWMEMORY};
  } else {
    build.Append(head);
    if (pNi->InImage.BitsPerPixel == 24) {
      f = BuildColourPage(build, pSrc, pNi, pStatus);
    } else if (pNi->InImage.BitsPerPixel == 8) {
      // A gray page gives its 1-bit form whatever OutMode asks; it is never G4-coded here.
      f = FillBW(head, pSrc, nullptr, pNi, pStatus);
      if (!f.result) *pStatus = 1;
    }
  }
  if (f.result) {
    *pStatus = f.status;
    return f.result;
  }
  gMultiStreamHead = build.Release();
  gMultiStreamCount = *pStatus;
  return 0;
}

bool MultiStreamFindImage(uint32_t kindMask, MultiStreamImage* image) {
  *image = MultiStreamImage();
  OutputImageNode* node = gMultiStreamHead;
  if (kindMask != 0)
    while (node && !(node->kind & kindMask)) node = node->next;
  if (!node) return false;
  image->node = node;
  image->data = node->data;
  image->width = node->width;
  image->height = node->height;
  image->bytesPerLine = node->bytesPerLine;
  image->kind = node->kind;
  image->length = node->length;
  return true;
}

void MultiStreamRemoveNode(OutputImageNode* node) {
  if (!node) return;
  (node->prev ? node->prev->next : gMultiStreamHead) = node->next;
  if (node->next) node->next->prev = node->prev;
  // An empty head node was never counted.
  if (node->kind != kOutputNodeEmpty && gMultiStreamCount > 0) --gMultiStreamCount;
  FreeMemory(node->data);
  free(node);
}

void MultiStreamFreeQueue() {
  FreeList(gMultiStreamHead);
  gMultiStreamHead = nullptr;
  gMultiStreamCount = 0;
}
