// Simulated paper: the sheets' physical size and picture, the SET WINDOW as the scanner reads it
// (resolutions, area, composition, depth, compression and source), and each side of a sheet
// scanned at that window in the form it asks for.
#pragma once

#include <cstdint>
#include <memory>

#include "PaperPicture.h"
#include "SimDevice.h"

namespace usbsim {

// The fields of the last SET WINDOW that decide what the scanner sends.
struct WindowForm {
  bool valid = false;
  uint32_t xRes = 0, yRes = 0;
  uint32_t left = 0, top = 0, width = 0, length = 0;  // 1/1200 inch
  uint8_t composition = 0, bits = 0, compression = 0;
  uint8_t compressionArgument = 0;  // the JPEG quality (1 to 100) or table choice (128 to 131)
  uint16_t pattern = 0;             // halftone pattern
  bool feeder = false, duplex = false, rear = false, background = false;
  uint32_t bytesPerLine = 0, lines = 0;

  // Windows with both resolutions are scanned from paper; a window without them (as tests build
  // by hand) keeps the byte stream of its bytes per line and lines, the source left to the scenario.
  bool Paper() const { return valid && xRes > 0 && yRes > 0; }
  bool Flatbed() const { return Paper() && !feeder; }
  bool Jpeg() const { return compression == 2 || compression == 3; }
  // Pixels of a line: the bytes per line in the window's form.
  uint32_t Pixels() const;
};

WindowForm DecodeWindowForm(const Bytes& window);
// The device's last window as its scanner reads it. A scenario with "feeder.byte_stream" set keeps
// the byte stream of the window's bytes per line and lines whatever its resolutions (as the
// single-model scanner's scenarios do, whose tests compare pages with the bytes fed).
WindowForm DeviceWindowForm(const Device& d);
// A window as the device's scanner would read it, by the same rule.
WindowForm WindowFormOf(const Device& d, const Bytes& window);

// Whether the scanner of this scenario serves the window's source: a flatbed when its INQUIRY names
// one (byte 62 bit 7 or 5, or no source at all, as tests' records do), the feeder it holds, and
// for duplex or rear-side requests a duplex feeder ("feeder.duplex" 0 to 5).
bool ServesSource(const Device& d, const WindowForm& w);

// The duplex scheme of the scenario's feeder ("feeder.duplex"), -1 for a simplex feeder.
int FeederDuplexScheme(const Device& d);

// Paper of sheet `number` in 1/1200 inch: "page.K.paper_width"/"page.K.paper_length", else
// "feeder.paper_width"/"feeder.paper_length", else the size of the scenario's image at its
// resolution, else A4.
void SheetPaper(const Device& d, long number, uint32_t* width, uint32_t* length);

// Lines of one side at the window: the window's lines for one side (a duplex window whose line
// count covers both sides counts half), at most as many as the paper has below the window's top.
uint32_t PaperSideLines(const Device& d, const WindowForm& w, long number);

// The picture of one side: the demo page numbered `pageNumber` ("feeder.demo") or the scenario's
// image ("paper.image"), on the sheet's paper; null for the byte pattern.
std::shared_ptr<const PaperPicture> SidePicture(const Device& d, long number, long pageNumber);

// How the scanner's optics read one side: where the paper starts in the side's lines, how many
// lines each colour channel lags, and how a contact sensor read in sections orders its pixels.
struct SideOptics {
  int64_t topShift = 0;                // 1/1200 inch the paper begins below the first line
  uint32_t channelLag[3] = {0, 0, 0};  // lines by which red, green and blue show earlier paper
  int sections = 0;                    // 0 pixel order; 3 or 4 sections (see SideOpticsOf)
  bool reverse = false;                // the sensor reads the line mirrored
  // Four sections: pixels a section, the sections in image order, unused pixels at their ends.
  uint32_t sectionPixels = 0;
  uint8_t order[4] = {0, 1, 2, 3};
  uint8_t unusedLeft[4] = {}, unusedRight[4] = {};
};

// The optics of side `side` (0 front, 1 rear) at the window:
//   "feeder.rear_offset" (1/1200 inch) the rear side's paper begins that far into its lines (a rear
//     sensor that sees the sheet later);
//   "sensor.line_lag" 0xRRGGBB: lines by which each channel shows the paper line above (colour);
//   "sensor.sections" 3: a sensor of three sections of 860 pixels (1720 at 600 dpi) sent
//     interleaved pixel by pixel; 4: a sensor of four sections sent interleaved pixel by pixel in
//     one plane per colour, its full width, order and unused pixels from the INQUIRY data (bytes
//     98 to 119: full width at 300 and 600 dpi, byte 102 bit 7 announcing order and cuts in bytes
//     103 to 119, else the order 3, 0, 1, 2 and unused pixels 24, 24, 42, 24 at the right ends,
//     twice that at 600 dpi; bits 1 and 2 clear mean sections in order and no unused pixels);
//   "sensor.reverse_flatbed", "sensor.reverse_front", "sensor.reverse_rear": the sensor's line is
//     mirrored on that source.
SideOptics SideOpticsOf(const Device& d, const WindowForm& w, int side);

// The side scanned at the window: `lines` lines of the window's bytes per line in its raw form
// (line art, halftone, gray 4, 8 or 16, colour 24 or 48) through the side's optics; false for a
// form not drawn.
bool ScanSide(const PaperPicture& picture, const WindowForm& w, const SideOptics& optics, uint32_t lines,
              Bytes* out);
// The side as `components` (1 gray, 3 RGB) bytes a pixel at the window's pixels, for JPEG pages.
void ScanSidePixels(const PaperPicture& picture, const WindowForm& w, const SideOptics& optics,
                    uint32_t pixels, uint32_t lines, int components, Bytes* out);

}  // namespace usbsim
