// The JPEG decode stage of a job: the worker that gathers each device-JPEG page from its input
// pipe, completes it into a JFIF file and decodes it through the image library into raw lines.
#pragma once

#include <cstddef>
#include <cstdint>

// Thread entry of the stage (the argument is not used). It reads pJPEGDecodeInputPipe and writes
// pJPEGDecodeOutputPipe, decodes into pJPEGDecodeBuffer through pPixtrel, and ends after the page
// status that ends the job. The job start enters it in gJobThreadEntries[kJobThreadJpegDecode].
void* JPEGDecodeThread(void* argument);

// The frame of a JFIF stream as its first SOF segment gives it.
struct JfifFrame {
  uint32_t width;
  uint32_t height;
  uint32_t components;
};
// Reads the frame of the `length` bytes at `data`, walking the segments from SOI up to the scan.
// False when the stream has no well-formed SOF segment before its scan.
bool ReadJfifFrame(const uint8_t* data, size_t length, JfifFrame* frame);

// The luminance sampling of the assembled file for a JPEG scan mode: 2 x 2 for mode 7, 2 x 1 for
// mode 8, 1 x 1 (and gray) for modes 9 to 11.
uint32_t JfifSamplingOfScanMode(uint8_t scanMode);
