// The example host's command line and the scan parameter it asks for.
#include "HostOptions.h"

#include <cstdlib>
#include <cstring>

namespace host {

const char* HostUsage() {
  return "usage: scanhost [options] DRIVER.so\n"
         "  --mode colour|gray|lineart   colour 24-bit (default), gray 8-bit or line art 1-bit\n"
         "  --resolution DPI             horizontal and vertical resolution (default 300)\n"
         "  --method duplex|feeder|flatbed  scan source (default duplex)\n"
         "  --pages N                    stop after N pages (default: until the job ends)\n"
         "  --size WxL                   page area in 1/300 inch (default 2480x3508, A4)\n"
         "  --device NAME                a device name as listed (default: the first scanner)\n"
         "  --out DIR                    folder of the page files and report.txt (default out)\n"
         "  --tiff                       write baseline TIFF instead of PNM\n";
}

namespace {

bool ParseNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long* value) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text.c_str(), &end, 10);
  if (*end || text[0] == '-' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseMode(const std::string& v, HostOptions* o) {
  if (v == "colour" || v == "color")
    o->mode = kModeColour, o->bits = 24;
  else if (v == "gray" || v == "grey")
    o->mode = kModeGray, o->bits = 8;
  else if (v == "lineart")
    o->mode = kModeLineart, o->bits = 1;
  else
    return false;
  return true;
}

bool ParseMethod(const std::string& v, HostOptions* o) {
  if (v == "duplex")
    o->method = kMethodDuplex;
  else if (v == "feeder")
    o->method = kMethodFeeder;
  else if (v == "flatbed")
    o->method = kMethodFlatbed;
  else
    return false;
  return true;
}

bool ParseSize(const std::string& v, HostOptions* o) {
  const size_t x = v.find('x');
  unsigned long w = 0, l = 0;
  if (x == std::string::npos || !ParseNumber(v.substr(0, x), 8, 0xFFFF, &w) ||
      !ParseNumber(v.substr(x + 1), 1, 0xFFFF, &l))
    return false;
  o->widthInch300 = static_cast<uint16_t>(w);
  o->lengthInch300 = static_cast<uint16_t>(l);
  return true;
}

// One option with its value; false when the option or its value is not understood.
bool ApplyOption(const std::string& name, const std::string& value, HostOptions* o) {
  unsigned long n = 0;
  if (name == "--mode") return ParseMode(value, o);
  if (name == "--method") return ParseMethod(value, o);
  if (name == "--size") return ParseSize(value, o);
  if (name == "--device") return o->device = value, true;
  if (name == "--out") return !value.empty() && (o->outDir = value, true);
  if (name == "--resolution")
    return ParseNumber(value, 50, 1200, &n) && (o->resolution = static_cast<uint16_t>(n), true);
  if (name == "--pages") return ParseNumber(value, 1, 255, &n) && (o->pages = static_cast<uint32_t>(n), true);
  return false;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return o->help = true, true;
    if (a == "--tiff") {
      o->format = FileFormat::kTiff;
    } else if (a.rfind("--", 0) == 0) {
      if (i + 1 >= args.size() || !ApplyOption(a, args[i + 1], o))
        return *error = "bad option or value: " + a + "\n" + HostUsage(), false;
      ++i;
    } else if (o->driver.empty()) {
      o->driver = a;
    } else {
      return *error = "more than one driver file given\n" + std::string(HostUsage()), false;
    }
  }
  if (o->driver.empty() && !o->help) return *error = HostUsage(), false;
  return true;
}

ScanParameter MakeScanParameter(const HostOptions& o) {
  ScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = o.widthInch300;
  p.Length = o.lengthInch300;
  p.XRes = p.YRes = o.resolution;
  const uint32_t pixels = uint32_t{o.resolution} * o.widthInch300 / 300 / 8 * 8;
  p.PixelNum = static_cast<uint16_t>(pixels > 0xFFF8 ? 0xFFF8 : pixels);
  const uint32_t lines = uint32_t{o.resolution} * o.lengthInch300 / 300;
  p.LineNum = static_cast<uint16_t>(lines);
  p.HiWordLineNum = static_cast<uint16_t>(lines >> 16);
  p.ScanMode = o.mode;
  p.BitPerPixel = static_cast<uint8_t>(o.bits);
  p.ScanMethod = o.method;
  p.byPagesThisJob = static_cast<uint8_t>(o.pages);
  p.EnableBatchScan = o.method == kMethodFlatbed ? 0 : 1;
  return p;
}

}  // namespace host
