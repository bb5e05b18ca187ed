// libtiff as the outside reader of the TIFF files that the project writes (tests link libtiff).
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

struct TiffImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
  float xRes = 0, yRes = 0;
  std::vector<std::vector<uint8_t>> rows;  // each of TIFFScanlineSize bytes
};

// Reads every scanline of the first directory; ok is false when libtiff refuses the file.
inline TiffImage ReadTiffWithLibtiff(const std::string& path) {
  TiffImage img;
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return img;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img.samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &img.compression);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &img.xRes);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &img.yRes);
  tmsize_t lineSize = TIFFScanlineSize(tif);
  bool ok = lineSize > 0;
  for (uint32_t y = 0; ok && y < img.height; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(lineSize));
    ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
    img.rows.push_back(std::move(row));
  }
  TIFFClose(tif);
  img.ok = ok;
  return img;
}

// Writes an image with libtiff: one strip, the given compression and byte order ("b" big-endian,
// "l" little-endian).
inline bool WriteTiffWithLibtiff(const std::string& path, const std::vector<uint8_t>& data, uint32_t width,
                                 uint32_t height, uint16_t bits, uint16_t samples, uint16_t compression,
                                 const char* order) {
  std::string mode = std::string("w") + order;
  TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  size_t rowBytes = (static_cast<size_t>(width) * bits * samples + 7) / 8;
  bool ok = true;
  for (uint32_t y = 0; ok && y < height; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(&data[y * rowBytes]), y, 0) == 1;
  TIFFClose(tif);
  return ok;
}
