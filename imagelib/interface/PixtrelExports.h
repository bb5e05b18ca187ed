// Prototypes of libPixtrel's exports, shared by the library and by the driver binding that
// loads it, so that both sides agree on the argument types in the 32- and 64-bit builds.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"
#include "ZelkExport.h"

// Decodes a JFIF stream of *pulJpegSize bytes, whole (Jpeg.PosY 0, Jpeg.JPEGDecodeLines 0) or in
// strips of a multiple of 16 lines, into *ppDes (allocated when null), and writes the image's
// description into pNi->InImage. Without ppDes only the header is read. Both pSrc and ppDes null
// release the codec slot that Jpeg.ImageId names.
ZELK_EXPORT MSGOut JpegDecoder(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJpegSize,
                               int32_t* pStatus);

// Encodes the 8-, 24- or 32-bit image described by pNi->InImage (from its origin) into a JFIF
// stream at *ppDes (allocated when null); its size goes to *pulJFIFSize. Without pSrc and ppDes the
// codec slot that Jpeg.ImageId names is released.
ZELK_EXPORT MSGOut JpegEncoder(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJFIFSize,
                               int32_t* pStatus);

// Crops and deskews (CropFlags, MultiCropMode) a scanned page that arrives as JPEG strips
// (InImage.ScanMode bit 7; ulSrcJFIFSize bytes each) or raw lines, and hands it back as JPEG (the
// compression 2 of OutImage.Gray or OutImage.Color) or raw (OutImage.OutMode's kind). A page given
// in one call with ppDes is cropped at once; calls without ppDes add strips to the crop slot that
// Jpeg.ImageId names (one is taken when it names none), and calls with ppDes hand out the output,
// the whole page or one strip (status -1036 while more follow; call again with pSrc null). *ppDes
// is allocated when null (FreeMemory). pulDesJFIFSize receives the JPEG size, plDesStripHeight the
// strip's lines; both may be null. Status -1035 with result 0: memory was short, the page is cut
// to its content without deskew. pSrc and ppDes both null release the slot; a null pNi does
// nothing.
ZELK_EXPORT MSGOut JpegCrop(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, uint32_t* pulDesJFIFSize,
                            int32_t* pStatus, uint32_t ulSrcJFIFSize, int32_t* plDesStripHeight);
// JpegCrop for a continuously scanned page: pSrcRequest carries the first strip of the next page of
// the side (JPEG of ulSrcRequestJFIFSize bytes, or lSrcRequestLines raw lines), whose lines the crop
// engine may take for this document; the next page of the side then starts that far down
// (InImage.CurPages 0 or 1 starts a scan). A Jpeg.ImageId above 8 is refused (-4000/-1015).
ZELK_EXPORT MSGOut JpegCropCont(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, uint32_t* pulDesJFIFSize,
                                int32_t* pStatus, uint32_t ulSrcJFIFSize, const uint8_t* pSrcRequest,
                                uint32_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines,
                                int32_t* plDesStripHeight);

// Blurs (FilterType 1), sharpens (2) or unsharp-masks (3) the gray or colour page pSrc (scan mode
// 2, 4, 8 or 16; the area of InImage.Pixel x InImage.Line at InImage.XOffset, InImage.YOffset, rows
// the larger of InImage.BytesPerLine and the packed row apart) at the strength FilterLevel (0-15,
// larger values taken as 15); colour pages are filtered in their luminance. The output has the
// source's layout and goes to *ppDes: a new block when it holds null (the host frees it with
// FreeMemory), otherwise the buffer there (the source itself filters in place). Another FilterType
// does nothing and leaves *ppDes alone. Writes OutImage.ImageWidth and OutImage.ImageHeight. The
// fourth argument is not read; pStatus may be null.
ZELK_EXPORT MSGOut DoFilter(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                            int32_t* pStatus);

// Cleans the background of the gray or colour page pSrc (scan mode 2, 4, 8 or 16; the area as
// DoFilter's): BackgroundFlags bits 4-5 name the document type (0x10 text, 0x30 mixed, 0x20 photo,
// 0x00 automatic), bits 7, 6 and 1 the mode (keep and snap the paper to its colours, remove it, or
// remove all of it, painted with the fill colour or the paper's own), bit 0 the hatch removal of
// the keep mode; FilterLevel the strength. The fill colour is OutImage.Gray.BackgroundColor for an
// 8-bit page, else OutImage.Color.BackgroundR/G/B. The output has the source's layout and goes to
// *ppDes as DoFilter's. Writes OutImage.ImageWidth and OutImage.ImageHeight. Status -1024 with
// result 0: a page under one inch or over 65535 pixels, handed back copied. The fourth argument is
// not read; pStatus may be null.
ZELK_EXPORT MSGOut BackgroundProcess(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                                     int32_t* pStatus);

// Cleans small black specks from the 1-bit page pSrc (scan mode 0 or 1, InImage.Pixel x
// InImage.Line, rows of (Pixel + 7) / 8 bytes) with the window radius DespeckleSize and the
// black-pixel limit DespeckleSize2; with DespeckleInvert 0 the page is complemented first and the
// output is the complemented page with its specks filled. The output goes to *ppDes: a new block
// when it holds null, the source itself when it holds pSrc, and otherwise a block of this
// library's allocator (AllocMemory or an earlier output), which is grown when it is too small.
// Writes OutImage.BW.BytesPerLine, OutImage.ImageWidth and OutImage.ImageHeight. The fourth
// argument is not read; pStatus may be null.
ZELK_EXPORT MSGOut DoDespeckle(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                               int32_t* pStatus);

// Decides whether the page described by pNi->InImage is blank: result 0 with status -1003 (blank)
// or 0 (not blank); -4001 or -4000 with status 0 when the engine fails; -4007/-1018 for a missing
// page or rows shorter than the page, -4003/-1007 for a missing pNi. OutImage.RefBlankSize
// nonzero selects the G4-size test, OutImage.BlankTH is the threshold. Writes the input size as
// the output size; ppDes and the fourth argument are not used, pStatus may be null.
ZELK_EXPORT MSGOut BlankPageDetection(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                                      int32_t* pStatus);

// Binarises the gray, RGB, RGBX or XRGB page pSrc (InImage, rows BytesPerLine apart) into the
// host's buffer *ppDes (OutImage.BW.BytesPerLine bytes a row, 0 there meaning Pixel / 8, written
// back): ThresholdMode 0 against BW.Threshold (colour by BW.ColorFilter), any other mode by the
// dynamic threshold. With BW.Compression 1 or 2 a finished page is coded as G4 TIFF or bare G4
// data in a new buffer that replaces *ppDes (the host's buffer must then come from AllocMemory; it
// is released). Writes OutImage.ImageWidth and ImageHeight. Refuses a missing page or output
// buffer (-4007/-1018), a missing pNi (-4003/-1013), scan mode 0 or 1 (-4003/-1006), another kind
// or depth (-4003/-1008), rows shorter than their pixels (-4003/-1007); -4001/-1012 when memory
// runs out or the page cannot fit a 32-bit buffer size. The fourth argument is not read; pStatus
// may be null.
ZELK_EXPORT MSGOut lThreshold(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                              int32_t* pStatus);
// An 8-bit gray (or 24-bit colour) page to InImage.Line rows of InImage.Pixel gray bytes in the
// host's buffer *ppDes, by OutImage.Gray.Method: 0 the document mode (histogram stretch and base
// curve), 1 the photo mode (PhotoGray on the plain gray; the record's ScanMode loses bit 7; -4001
// when it runs out of memory, -4005 for another failure, both with status 0; a colour page with
// Gray.ColorFilter 4 is refused with -4002/0), any other the plain gray. Writes OutImage.ImageWidth
// and ImageHeight. Refuses a missing page or output buffer (-4007/-1018), a missing pNi
// (-4003/-1013), scan mode 0 or 1 (-4003/-1006), a depth other than 8 or 24 (-4003/-1008), rows
// shorter than their pixels (-4003/-1007; colour pixels count 4 bytes unless ScanMode is 4); a page
// beyond 32-bit sizes or without memory for the document mode's gray copy: -4001/-1012. The fourth
// argument is not read; pStatus may be null.
ZELK_EXPORT MSGOut GrayQuality(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                               int32_t* pStatus);
// Replaces the output queue with the outputs of an 8-bit gray or 24-bit colour page: the gray
// form (OutMode bit 1, by Gray.Method as GrayQuality) first, the 1-bit form (OutMode bit 0; always
// for a gray page) second, G4-coded for colour pages with BW.Compression 1 or 2. The status is the
// number of images queued; the host fetches them with GetMultipleImage. Refuses a missing page
// (-4007/-1018), a missing pNi (-4003/-1013), scan mode 0 or 1 (-4003/-1009), a depth other than
// 8 or 24 (-4003/-1008), short rows (-4003/-1007); a failed build leaves the queue empty with
// -4001/-1012 or the converter's result with -1011. ppDes and the fourth argument are not read;
// pStatus may be null.
ZELK_EXPORT MSGOut MultiStream(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                               int32_t* pStatus);
// A 24-bit colour page to gray (OutMode 2) or 1-bit (OutMode 1) output in the host's buffer *ppDes
// with one ink colour removed: by the pixel routines (Gray.AdvDrop / BW.AdvDrop 1, the colour by
// ColorFilter: 1-3 a channel, 4 the custom colour DropR/G/B with DropTolerance) or the plain
// converters; gray enhanced by Gray.Method (0 document, 1 photo: -4005/0 when it fails); 1-bit by
// BW.Threshold or, with BW.ThresholdMode 1, the dynamic threshold, G4-coded for BW.Compression 1 or
// 2 when it succeeded (the buffer must then come from AllocMemory; it is replaced). Refuses a
// missing page (-4007/-1018), a missing pNi (-4003/-1013), a scan mode byte of 3 or less
// (-4003/-1004), a depth other than 24 (-4003/-1008), rows shorter than 3 x Pixel bytes
// (-4003/-1007); a missing output buffer or memory shortage: -4001/-1012. pStatus may be null.
ZELK_EXPORT MSGOut AdvColorDrop(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                                int32_t* pStatus);
// As AdvColorDrop, keeping only one colour: for OutMode 1 (2) it sets BW.AdvDrop (Gray.AdvDrop) to
// 1 and turns ColorFilter 1, 2, 3 into the custom colours (255, 0, 0), (0, 255, 0), (0, 0, 255)
// with tolerance 20, left in the host's record; the gray output is not enhanced; only the dynamic
// 1-bit output is G4-coded.
ZELK_EXPORT MSGOut AdvColorKeep(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                                int32_t* pStatus);
// A 24- or 32-bit colour page to gray (OutMode 2) or 1-bit (OutMode 1) output with colours dropped.
// The drop mode byte of the chosen output (Gray.AdvDrop or BW.AdvDrop): 1 runs AdvColorDrop's
// worker into the host's buffer; 0x41 (fast) and 0x81 (quality) the automatic drop-out by
// ColorFilter (1-3 the red, green or blue family, 4 the colours of pCustom: R, G, B triples ended by
// 255, 255, 255, at most five; 5 the page's dominant family) into *ppDes, allocated when null
// (width x height gray bytes, or (width / 8) x height), a buffer the host passed in never freed.
// A finished 1-bit page is G4-coded for BW.Compression 1 or 2 (the buffer is replaced). The record
// keeps the drop-out's fields (after 1-bit output it describes an 8-bit gray input). Refuses a
// missing page (-4007/-1018), a missing pNi (-4003/-1013), a scan mode byte of 3 or less
// (-4003/-1004), a depth other than 24 or 32 (-4003/-1008), rows shorter than the pixels
// (-4003/-1007), a drop mode or output mode it does not know (-4002/-1014), and on the automatic
// path a scan mode whose pixel size is not the depth's (-4003/-1006). pStatus may be null.
ZELK_EXPORT MSGOut AdvColorDrop2(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pCustom,
                                 int32_t* pStatus);
// Whether a 24-bit colour page holds colour, by the threshold OutImage.ACThreshold (1-99, else the
// product setting). Colour: status -1002, the page copied into *ppDes when given. No colour: status
// -1001 and, when *ppDes is given, the gray (OutMode bit 1) or 1-bit (bit 0, G4 for
// BW.Compression 1 or 2) output; a failed conversion -1011. ppDes may be null (decision only). A
// failing engine: -4005 with its status. Refuses a missing page (-4007/-1018), a missing pNi
// (-4003/-1007), a scan mode byte of 3 or less (-4003/-1004), a depth other than 24 (-4003/-1008),
// rows shorter than 3 x Pixel bytes (-4003/-1007). pStatus may be null.
ZELK_EXPORT MSGOut AutoColorDetection(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* pReserved,
                                      int32_t* pStatus);

// Reads the patch code of the page pSrc (1, 8, 24 or 32 bits; the area of InImage.Pixel x
// InImage.Line at InImage.XOffset pixels and InImage.YOffset rows of InImage.BytesPerLine bytes,
// rows the larger of InImage.BytesPerLine and the packed row apart; resolutions of 0 count as 200)
// when plCreateType is null or holds no patch type: result 0 with the patch type found (-1034 to
// -1025), 0 for none, or -1024 for a page under one inch or too narrow to sample. When
// *plCreateType is a patch type it draws that type's sheet of InImage.Pixel x InImage.Line at the
// record's depth and resolutions into *ppDes (rows of (Pixel x BitsPerPixel + 7) / 8 bytes; a new
// block when it holds null, which the host frees with FreeMemory, else the host's buffer, never
// released), writes the output size and, for a 1-bit sheet, OutImage.BW.BytesPerLine: status 0
// when drawn, -1024 for a sheet under 3.45 inches either way (nothing drawn, *ppDes null again
// when the library had allocated it). The channel order comes from InImage.ScanMode (4 RGB, 8 RGBX,
// 16 XRGB, else 0); a 32-bit layout on a 24-bit record is refused (-4002/-1006). Refuses a missing
// pNi (-4003/-1013), reading without pSrc or creating without ppDes (-4007/-1018); the engines'
// refusals pass through. pStatus may be null.
ZELK_EXPORT MSGOut PatchCode(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, int32_t* plCreateType,
                             int32_t* pStatus);

// Looks for barcodes of pRegion->Type in the rectangle of pRegion (Pixel or Line -1: the page's
// extent unchecked) through the barcode engine the library is bound to. No engine is bound, so the
// result is 0 with status 0 and *ppDes untouched. With an engine, *ppDes (null, or a block of this
// library's allocator, which is grown) receives a BarcodeResultList whose texts and list the host
// frees with FreeMemory (texts first). Refuses a missing pStatus (-4003), a missing pSrc
// (-4007/-1018), a missing pNi or pRegion (-4003/-1013), a region larger than the page
// (-4003/-1007), and with an engine a missing ppDes (-4007/-1018) or a page without whole rows
// (-4003/-1007); -4001/-1012 when memory runs out (*ppDes as it was).
ZELK_EXPORT MSGOut BarcodeDetection(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, BarcodeRegion* pRegion,
                                    int32_t* pStatus);
