// libjpeg-turbo as the outside writer and reader of the JPEG streams the codec is tested against
// (tests link libjpeg). The reader uses the fast integer transform without fancy upsampling.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

struct JpegWriteOptions {
  int quality = 75;
  int components = 3;  // 1 (gray) or 3 (YCbCr)
  int hSampling = 2;   // luminance factors; chroma is 1 x 1
  int vSampling = 2;
  bool optimize = false;                                      // optimised Huffman tables
  int restartInterval = 0;                                    // MCUs per restart interval
  int restartRows = 0;                                        // MCU rows per restart interval
  bool jfifHeader = true;                                     // libjpeg's own APP0
  int density = 300;                                          // dots per inch in that APP0
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;  // (marker code, data) written after it
};

struct JpegDecoded {
  bool ok = false;
  int width = 0, height = 0, components = 0;
  int warnings = 0;             // warnings libjpeg-turbo emitted while decoding (corrupt data among them)
  std::vector<uint8_t> pixels;  // packed rows
};

namespace jpeg_oracle_detail {
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  int warnings = 0;
};
inline void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
inline void Quiet(j_common_ptr, int) {}
// Level -1 is a warning (corrupt data, premature end); other levels are trace messages.
inline void CountWarnings(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;
}
}  // namespace jpeg_oracle_detail

// Encodes packed pixels (components bytes each) into a baseline stream.
inline std::vector<uint8_t> EncodeWithLibjpeg(const uint8_t* pixels, int width, int height,
                                              const JpegWriteOptions& o) {
  jpeg_compress_struct c;
  jpeg_oracle_detail::ErrorManager err;
  c.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpeg_oracle_detail::OnError;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> stream;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(out);
    return stream;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = o.components;
  c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, TRUE);
  if (o.components == 3) {
    c.comp_info[0].h_samp_factor = o.hSampling;
    c.comp_info[0].v_samp_factor = o.vSampling;
  }
  c.optimize_coding = o.optimize ? TRUE : FALSE;
  c.restart_interval = static_cast<unsigned int>(o.restartInterval);
  c.restart_in_rows = o.restartRows;
  c.write_JFIF_header = o.jfifHeader ? TRUE : FALSE;
  c.density_unit = 1;
  c.X_density = c.Y_density = static_cast<UINT16>(o.density);
  jpeg_start_compress(&c, TRUE);
  for (const auto& m : o.markers)
    jpeg_write_marker(&c, m.first, m.second.data(), static_cast<unsigned int>(m.second.size()));
  const size_t stride = static_cast<size_t>(width) * o.components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  stream.assign(out, out + size);
  free(out);
  return stream;
}

// Decodes with the fast integer transform and no fancy upsampling: gray stays gray, colour is RGB.
inline JpegDecoded DecodeWithLibjpeg(const std::vector<uint8_t>& stream) {
  JpegDecoded img;
  jpeg_decompress_struct d;
  jpeg_oracle_detail::ErrorManager err;
  d.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpeg_oracle_detail::OnError;
  err.base.emit_message = jpeg_oracle_detail::CountWarnings;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    img.ok = false;
    img.warnings = err.warnings;
    return img;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_IFAST;
  d.do_fancy_upsampling = FALSE;
  d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  img.width = static_cast<int>(d.output_width);
  img.height = static_cast<int>(d.output_height);
  img.components = d.output_components;
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * img.components);
  const size_t stride = static_cast<size_t>(img.width) * img.components;
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = img.pixels.data() + d.output_scanline * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  img.warnings = err.warnings;
  img.ok = true;
  return img;
}

// An APP0 JFIF segment (marker data) whose 2 x 2 thumbnail bytes look like markers, so that a
// reader that does not skip the thumbnail goes astray; density 200 dpi.
inline std::vector<uint8_t> JfifWithThumbnail() {
  return {'J', 'F',  'I',  'F',  0,    1,    2,    1,    0,    200, 0, 200, 2,
          2,   0xFF, 0xD8, 0xFF, 0xC0, 0xFF, 0xFF, 0xFF, 0xD9, 1,   2, 3,   4};
}

// An APP1 Exif segment (marker data): one IFD with XResolution dpi/1, in either byte order.
inline std::vector<uint8_t> ExifWithResolution(bool bigEndian, uint16_t dpi) {
  std::vector<uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
  const uint8_t hi = static_cast<uint8_t>(dpi >> 8), lo = static_cast<uint8_t>(dpi);
  const std::vector<uint8_t> mm = {'M', 'M', 0, 42, 0,  0, 0, 8, 0, 1, 1, 26, 0,  5, 0, 0, 0,
                                   1,   0,   0, 0,  26, 0, 0, 0, 0, 0, 0, hi, lo, 0, 0, 0, 1};
  const std::vector<uint8_t> ii = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,  26, 1, 5, 0, 1, 0, 0,
                                   0,   26,  0,  0, 0, 0, 0, 0, 0, lo, hi, 0, 0, 1, 0, 0, 0};
  d.insert(d.end(), bigEndian ? mm.begin() : ii.begin(), bigEndian ? mm.end() : ii.end());
  return d;
}

// libjpeg-turbo's standard tables as its encoder sets them up for YCbCr at quality 50, which keeps
// the quantisation tables of ITU-T T.81 Annex K (K.1, K.2, natural order); and the Huffman tables
// of K.3 to K.6: code counts per length 1 to 16 and the code values they count. Index 0 is
// luminance, 1 chrominance.
struct LibjpegStandardTables {
  std::vector<uint8_t> quant[2];
  std::vector<uint8_t> dcCounts[2], dcValues[2], acCounts[2], acValues[2];

  LibjpegStandardTables() {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_YCbCr;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 50, TRUE);
    for (int t = 0; t < 2; ++t) {
      for (int k = 0; k < 64; ++k)
        quant[t].push_back(static_cast<uint8_t>(info.quant_tbl_ptrs[t]->quantval[k]));
      Split(info.dc_huff_tbl_ptrs[t], &dcCounts[t], &dcValues[t]);
      Split(info.ac_huff_tbl_ptrs[t], &acCounts[t], &acValues[t]);
    }
    jpeg_destroy_compress(&info);
  }

 private:
  static void Split(const JHUFF_TBL* table, std::vector<uint8_t>* counts, std::vector<uint8_t>* values) {
    counts->assign(table->bits + 1, table->bits + 17);
    size_t n = 0;
    for (int i = 1; i <= 16; ++i) n += table->bits[i];
    values->assign(table->huffval, table->huffval + n);
  }
};
