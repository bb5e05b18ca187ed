// The JPEG page crop: the slots that keep a page between calls (JPEG strips joined into one stream
// per node, or raw lines), the page crop and re-encoding of a page given whole or held in a slot,
// and the per-side skip counts of the continuous crop.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

constexpr int32_t kJPGCropMaxId = 8;          // slot ids 1-8 are handed out; 0 is accepted as an id
constexpr int32_t kJPGCropNodeLines = 65520;  // a JPEG node holds at most this many lines

// One input node. A JPEG node holds one complete stream: the header of its first strip with a
// DRI segment, each strip's entropy-coded data as one restart interval (RSTn between them), EOI;
// its SOF0 height is nImageLines. A raw node holds nImageLines lines of the slot's line length.
struct JPGCropImage {
  int32_t nStripNum;         // JPEG strips merged (0 in a raw node)
  int32_t nClosed;           // 1: the next strip opens a new node
  uint8_t* pMemory;          // nMemorySize + 1024 bytes
  int32_t nMemorySize;       // usable bytes
  int32_t nImageSize;        // bytes used
  int32_t nImageLines;       // lines held
  int32_t nFirstStripLines;  // lines of the node's first strip
  int32_t nSOFHeightPos;     // offset of the SOF0 height field (JPEG)
  JPGCropImage* pNextImage;
  uint64_t nHeaderKey;  // tables and frame of the first strip: strips of other tables open a new node
};

// One slot: the page of one side; all zero when free.
struct JPGCrop {
  JPGCropImage* pFirst;
  int32_t nIsJpeg;
  int32_t nDoDirectJpegOut;  // the held strips may be handed out without decoding
  int32_t nChannels;         // bytes per pixel of the held image
  int32_t nDepth;            // always 8
  int32_t nChannelSeq;       // 0 gray, 1 RGB (JPEG); the caller's code for raw lines
  int32_t nResolutionX, nResolutionY;
  int32_t nImageWidth;
  int32_t nImageHeight;     // lines received so far
  int32_t nImageWidthStep;  // bytes per line
  int32_t nImageStripNum;   // nodes in the list
  // The output window (rows and columns, right and bottom exclusive) and the next output line.
  int32_t nCropTop, nCropLeft, nCropRight, nCropBottom;
  int32_t nOutWidth, nOutHeight, nOutWidthStep, nOutPosY;
  // Raw lines waiting to be encoded into a JPEG strip, in the layout they were stored in.
  uint8_t* pLineBuffer;
  int32_t nBufferLines, nBufferCapacity;
  int32_t nBufferBitsPerPixel, nBufferChannelSeq, nBufferWidthStep;
};

// The slot table (index 0-8) and the busy word of each id. Taking and freeing ids is serialised by
// one process-wide lock; one slot is used by one caller at a time.
extern JPGCrop jpgCropSlots[kJPGCropMaxId + 1];
extern int32_t jpgCropBusy[kJPGCropMaxId + 1];

// Frees the slot named by the id byte, then takes a free id (up to 1000 passes over ids 1-8) and
// writes it there. Returns 0, -4007/-1013 for a null pointer, -4000/-1015 when every id is taken.
int32_t jpgPXAssignedImageId(uint8_t* pbyJPGImageId, int32_t* pStatus);
// lResetAll nonzero frees every slot 0-8; otherwise the slot the byte names (a null pointer or an
// id above 8 frees nothing). A non-null byte is set to 0 after a slot was freed.
void jpgPXReset(uint8_t* pbyJPGImageId, int32_t lResetAll);
// A node with room for nImageSize bytes, linked in front of pImage (null: at the end of the list).
// Null for a size below 1, an id above 8 or a failed allocation.
JPGCropImage* jpgPXCreateImage(int32_t byJPGImageId, int32_t nImageSize, JPGCropImage* pImage);
// Makes room for nAddSize more bytes in a node (0: the buffer is trimmed to what is used). Returns
// 1, or 0 when the arguments are wrong or memory runs out (the old buffer then stays).
int32_t jpgPXDoJpegResize(JPGCropImage* pImage, int32_t nAddSize);
// Adds one strip to the slot the id byte names: a JFIF stream (lIsJpeg) of ulSrcJFIFSize bytes, or
// lHeight raw lines lWidthStep bytes apart. Raw lines of compact mode and of pages of 32 inches or
// more are encoded into JPEG strips on the way in, which may give the page another id (written
// back). A failure resets the slot. Returns the library result; the status goes to *pStatus.
int32_t jpgPXSetInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpeg, int32_t lDoDirectJpegOut,
                      int32_t lIsCompactMode, int32_t lIsJpegOut, uint8_t byJpegQuality, const uint8_t* pSrc,
                      uint32_t ulSrcJFIFSize, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                      int32_t lHeight, int32_t lWidthStep, int32_t lResolutionX, int32_t lResolutionY,
                      int32_t* pStatus);
// Encodes the raw lines still waiting as the last JPEG strip and frees the line buffer. A failure
// resets the slot.
int32_t jpgPXFinishInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpegOut, uint8_t byJpegQuality,
                         int32_t* pStatus);

// The lines of the next page that a continuous crop already used, per side (0 front, 1 rear) and
// crop slot id; the next page of the side starts that many lines down.
extern int32_t jpgCropSkipLines[2][kJPGCropMaxId + 1];

// Crops and deskews a page given whole (a JFIF stream when InImage.ScanMode bit 7 is set, else raw
// lines from pSrc) and writes it raw or as JPEG to *pDes (allocated when null). lIsContScan 1 takes
// the continuous crop with the next page's first strip as the request. Status -1035 with result 0:
// memory was short, the projection crop made the page.
int32_t jpgPXJpegCrop(int32_t lIsContScan, int32_t lDoDirectJpegOutput, const uint8_t* pSrc,
                      uint32_t ulSrcJFIFSize, const uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                      int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize, NIDATA* pNi,
                      int32_t* pStatus);
// Hands out the next output strip of the page in the slot that Jpeg.ImageId names: status -1036
// while more strips follow, 0 at the end (the whole page in one strip where it can be deskewed).
int32_t jpgPXJpegCropStrip(int32_t lIsContScan, const uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                           int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize,
                           int32_t* plDesStripHeight, NIDATA* pNi, int32_t* pStatus);

// The exports the page crop calls: the codec's and the crop engine's. The crop exports are not in
// the library yet; until they are connected here their entries answer "not supported"
// (-4002/-1006). Tests put recording doubles in.
typedef MSGOut (*JPGCropCodecCall)(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, uint32_t* pulSize,
                                   int32_t* pStatus);
typedef MSGOut (*JPGCropPageCall)(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pInfo,
                                  int32_t* pStatus);
typedef MSGOut (*JPGCropContCall)(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, float* pfSkewedAngle,
                                  int32_t* pStatus, int32_t* plSrcRequestLines);
typedef MSGOut (*JPGCropContImageCall)(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi,
                                       const uint8_t* pSrcRequest, int32_t* pStatus,
                                       int32_t lSrcRequestLines);
struct JPGCropCalls {
  JPGCropCodecCall JpegDecoder;
  JPGCropCodecCall JpegEncoder;
  JPGCropPageCall DeskewCrop;
  JPGCropContCall DeskewCropCont;
  JPGCropContImageCall GetDeskewCropContImage;
  JPGCropPageCall EdgeCleanup;
};
extern JPGCropCalls gJPGCropCalls;
// The entries as the library connects them.
JPGCropCalls jpgCropDefaultCalls();
