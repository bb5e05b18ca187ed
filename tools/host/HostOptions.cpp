// The example host's command line and the scan parameter it asks for.
#include "HostOptions.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace host {

// Turns the command line into HostOptions, checks those options against what a scanner reports,
// and builds the parameter records the drivers take. Parsing runs each argument through a table of
// value options and judges combinations only after the last one. The limits read from a scanner's
// ability record use 0 for "no limit", which the later check relies on. The single-model and job
// records are both derived from the model-family record, so size, resolution and mode are worked
// out in one place.
const char* HostUsage() {
  // The ranges stand here as text, again in kValueOptions and as numbers in the parsers; a change
  // to one needs the others.
  return "usage: scanhost [options] DRIVER.so\n"
         "  --mode colour|gray|lineart|halftone  colour 24-bit (default), gray 8-bit, line art or\n"
         "                               halftone 1-bit\n"
         "  --filter N                   the channel kept for gray and 1-bit: 0 none (default), 1 red,\n"
         "                               2 green, 3 blue\n"
         "  --pattern N                  the halftone pattern, 1 to 6 (default: the model's own; 1 with\n"
         "                               --single)\n"
         "  --resolution DPI             horizontal and vertical resolution, 50 to 1200 (default 300);\n"
         "                               each scanner takes its own range of these (and its own modes,\n"
         "                               sources and area), which scanhost checks before it scans\n"
         "  --method duplex|feeder|flatbed  scan source (default duplex)\n"
         "  --pages N                    stop after N pages, 1 to 255 (default: until the job ends)\n"
         "  --size WxL                   page area in 1/300 inch (default 2480x3508, A4)\n"
         "  --device NAME                a device name as listed (default: the first scanner)\n"
         "  --out DIR                    folder of the page files and report.txt (default out)\n"
         "  --tiff                       write baseline TIFF instead of PNM\n"
         "  --single                     drive a single-model driver (LamixPlus): a page per scan, read\n"
         "                               until the scanner's data ends (--pages, default 1)\n"
         "  --job ID                     drive a multi-device job driver with controller id ID (1 to\n"
         "                               65535, or 0x...): a job on each device at once, or on each\n"
         "                               --device given (the option may repeat)\n"
         "  --jpeg                       with --job: colour pages as JPEG files (.jpg)\n"
         "  --line-bytes N               with --job: each line N bytes long, at least a line of the\n"
         "                               page's pixels; the driver pads the rest, the page files hold\n"
         "                               the pixels only (default: no padding)\n";
}

namespace {

// Parses a decimal number within low to high; *value is written only on success, so callers keep
// their old value on a refusal.
bool ParseNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long* value) {
  // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so strtoul cannot
  // overflow.
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text.c_str(), &end, 10);
  // strtoul would skip a leading space and accept a sign, turning "-5" into a huge number, so the
  // first character is tested too; *end catches trailing text such as "300dpi".
  if (*end || text[0] == '-' || text[0] == '+' || text[0] == ' ' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Mode and bits are set together because the record builders copy both without checking that they
// agree.
bool ParseMode(const std::string& v, HostOptions* o) {
  if (v == "colour" || v == "color")
    o->mode = kModeColour, o->bits = 24;
  else if (v == "gray" || v == "grey")
    o->mode = kModeGray, o->bits = 8;
  else if (v == "lineart")
    o->mode = kModeLineart, o->bits = 1;
  else if (v == "halftone")
    o->mode = kModeHalftone, o->bits = 1;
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

// Splits at the first 'x', so "2480x3508" gives 2480 and 3508, while a second 'x' lands in the
// length and is refused. Neither field is written unless both numbers pass.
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

bool ParseResolution(const std::string& v, HostOptions* o) {
  unsigned long n = 0;
  return ParseNumber(v, 50, 1200, &n) && (o->resolution = static_cast<uint16_t>(n), true);
}

bool ParsePages(const std::string& v, HostOptions* o) {
  unsigned long n = 0;
  // The upper limit of 255 matters: MakeScanParameter stores the count in a single byte.
  return ParseNumber(v, 1, 255, &n) && (o->pages = static_cast<uint32_t>(n), true);
}

bool ParseFilter(const std::string& v, HostOptions* o) {
  unsigned long n = 0;
  // The ", true" makes the result independent of the value stored; without it filter 0 would count
  // as a refusal.
  return ParseNumber(v, 0, 3, &n) && (o->colorFilter = static_cast<uint8_t>(n), true);
}

bool ParseLineBytes(const std::string& v, HostOptions* o) {
  unsigned long n = 0;
  return ParseNumber(v, 1, 0xFFFFFF, &n) && (o->lineBytes = static_cast<uint32_t>(n), true);
}

bool ParsePattern(const std::string& v, HostOptions* o) {
  unsigned long n = 0;
  return ParseNumber(v, 1, 6, &n) && (o->pattern = static_cast<uint8_t>(n), true);
}

// Keeps the last name in device and every name in devices; the job road matches against the list,
// so repeating the option adds scanners.
bool ParseDevice(const std::string& v, HostOptions* o) {
  if (v.empty()) return false;
  o->device = v;
  o->devices.push_back(v);
  return true;
}

bool ParseControllerId(const std::string& v, HostOptions* o) {
  unsigned long n = 0;
  // Length 3 to 6 leaves one to four characters after the prefix, so the hexadecimal value cannot
  // exceed 0xFFFF; "0x1F" gives 31. Longer text falls through to ParseNumber, which stops at the
  // 'x' and refuses it.
  if (v.size() > 2 && v.size() <= 6 && (v.compare(0, 2, "0x") == 0 || v.compare(0, 2, "0X") == 0)) {
    char* end = nullptr;
    n = strtoul(v.c_str() + 2, &end, 16);
    // Testing v[2] refuses a sign or blank after the prefix, which strtoul would accept.
    if (*end || !isxdigit(static_cast<unsigned char>(v[2])) || n == 0) return false;
  } else if (!ParseNumber(v, 1, 0xFFFF, &n)) {
    return false;
  }
  // Giving the id is what selects the job road; there is no separate switch for it.
  o->job = true;
  o->controllerId = static_cast<uint16_t>(n);
  return true;
}
bool ParseOut(const std::string& v, HostOptions* o) { return !v.empty() && (o->outDir = v, true); }

// The options that take a value, with what each allows (said when a value is refused).
struct ValueOption {
  const char* name;
  // Shown both when the value is missing and when it is refused.
  const char* allowed;
  // Returns false for a refused value and then leaves the options as they were.
  bool (*apply)(const std::string& value, HostOptions* o);
};

const ValueOption kValueOptions[] = {
    {"--mode", "colour, gray, lineart or halftone", ParseMode},
    {"--filter", "0, 1, 2 or 3", ParseFilter},
    {"--pattern", "a whole number from 1 to 6", ParsePattern},
    {"--resolution", "a whole number of dpi from 50 to 1200", ParseResolution},
    {"--method", "duplex, feeder or flatbed", ParseMethod},
    {"--pages", "a whole number from 1 to 255", ParsePages},
    {"--size", "WxL in 1/300 inch, W from 8 to 65535 and L from 1 to 65535, for example 2480x3508",
     ParseSize},
    {"--device", "a device name as scanhost lists it", ParseDevice},
    {"--out", "a folder name", ParseOut},
    {"--job", "a controller id from 1 to 65535, decimal or 0x hexadecimal", ParseControllerId},
    {"--line-bytes", "a whole number of bytes from 1 to 16777215", ParseLineBytes},
};

// Matches the whole name, with no abbreviations; null means the option is unknown.
const ValueOption* FindValueOption(const std::string& name) {
  for (const ValueOption& option : kValueOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// A command-line refusal: the line that says what is wrong, then the usage.
bool Refuse(const std::string& what, std::string* error) {
  *error = "scanhost: " + what + "\n" + HostUsage();
  return false;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help ends parsing at once, so later arguments and the combination checks below are skipped;
    // a bad argument before it has already been refused.
    if (a == "--help" || a == "-h") return o->help = true, true;
    if (a == "--tiff") {
      o->format = FileFormat::kTiff;
    } else if (a == "--jpeg") {
      o->jpeg = true;
    } else if (a == "--single") {
      o->single = true;
    } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
      // A lone "-" does not get here; it is taken as the driver's file name.
      const ValueOption* option = FindValueOption(a);
      if (!option) return Refuse("unknown option " + a, error);
      if (i + 1 >= args.size()) return Refuse(a + " needs a value: " + option->allowed, error);
      // The next argument is the value whatever it looks like, even with a leading dash; advancing
      // i keeps it from being parsed as an option.
      const std::string& value = args[++i];
      if (!option->apply(value, o))
        return Refuse("bad value \"" + value + "\" for " + a + ": allowed is " + option->allowed, error);
    } else if (o->driver.empty()) {
      o->driver = a;
    } else {
      return Refuse("more than one driver file given: " + o->driver + " and " + a, error);
    }
  }
  // Combinations are judged after the loop so that the order of the options does not matter.
  if (o->job && o->single) return Refuse("--job and --single name different drivers: give one", error);
  if (o->jpeg && (!o->job || o->mode != kModeColour))
    return Refuse("--jpeg needs --job and colour pages", error);
  if (o->lineBytes && (!o->job || o->jpeg)) return Refuse("--line-bytes needs --job and raw pages", error);
  // Needs the final mode, resolution and width. The usage's defaults, 2480 wide at 300 dpi in
  // 24-bit colour, give 2480 pixels and 7440 bytes.
  const uint32_t pixelBytes = PixelLineBytes(*o);
  // The job road copies this many pixel bytes out of each received line, so a shorter line would
  // make it read into the next one and past the end of the page.
  if (o->lineBytes && o->lineBytes < pixelBytes)
    return Refuse("--line-bytes " + std::to_string(o->lineBytes) + " is shorter than a line of the page's " +
                      "pixels, " + std::to_string(pixelBytes) + " bytes",
                  error);
  if (o->driver.empty() && !o->help)
    return Refuse(
        "no driver file given: name a driver build, for example build-demo/lib/libGoler_x64-0.9.2015.423.so",
        error);
  return true;
}

namespace {

const char* ModeName(uint8_t mode) {
  switch (mode) {
    case kModeLineart:
      return "lineart";
    case kModeHalftone:
      return "halftone";
    case kModeGray:
      return "gray";
    default:
      return "colour";
  }
}

const char* MethodName(uint8_t method) {
  return method == kMethodFlatbed ? "flatbed" : method == kMethodFeeder ? "feeder" : "duplex";
}

// The scanner's check of a mode: colour first, then the channel depth of the mode.
bool TakesMode(const ScannerLimits& s, uint8_t mode) {
  const uint8_t depth = mode == kModeLineart || mode == kModeHalftone ? 0x80 : 0x10;
  // Without the colour flag no mode passes, gray and 1-bit included.
  return s.colour && (s.depths & depth);
}

// The scanner's check of a source (the driver's mask of each scan method).
bool TakesMethod(const ScannerLimits& s, uint8_t method) {
  // One common bit is enough; 0x20 lies in both the flatbed and the feeder mask, so it admits
  // either.
  const uint8_t mask = method == kMethodFlatbed ? 0xA0 : method == kMethodFeeder ? 0x70 : 0x04;
  return (s.sources & mask) != 0;
}

// "--option a, b or c" of the names of the choices that pass, or "no --option that scanhost asks
// for".
template <typename Choice>
std::string ChoiceList(const char* option, std::initializer_list<Choice> choices,
                       bool (*takes)(const ScannerLimits&, uint8_t), const char* (*name)(uint8_t),
                       const ScannerLimits& s) {
  std::vector<std::string> names;
  for (Choice c : choices)
    if (takes(s, c)) names.push_back(name(c));
  if (names.empty()) return std::string("no ") + option + " that scanhost asks for";
  std::string text = std::string(option) + " " + names[0];
  // The last name is joined with " or " and those before it with ", ": three names read "--mode
  // colour, gray or lineart".
  for (size_t i = 1; i < names.size(); ++i) text += (i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

// Copies the two bytes because a cast pointer into the record could break alignment and aliasing
// rules; the caller keeps at + 2 within the record.
uint16_t Word(const uint8_t* record, size_t at) {
  uint16_t v;
  memcpy(&v, record + at, sizeof v);
  return v;
}

std::string SizeText(uint32_t width, uint32_t length) {
  return std::to_string(width) + "x" + std::to_string(length);
}

}  // namespace

ScannerLimits ScannerLimitsOf(const ScannerAbilityEx& ability) {
  // The record's layout (host order): the area values of the flatbed and the feeder at 80 (a
  // feeder length of 0xFFFF is unlimited), four resolutions at 90, the sources at 100, the colour
  // flag (0x40) at 104 and the channel depths at 105.
  const uint8_t* r = reinterpret_cast<const uint8_t*>(&ability);
  ScannerLimits s;
  // strnlen bounds the name, since a product text that fills its array has no terminator.
  std::string product(ability.szProduct, strnlen(ability.szProduct, sizeof ability.szProduct));
  // For a name of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // whole text is erased.
  product.erase(product.find_last_not_of(' ') + 1);
  s.name = SafeText(product.c_str(), product.size());
  s.highestResolution = 0;
  // Takes the largest of the words at 90, 92, 94 and 96; if all are 0 the resolution check is
  // skipped later.
  for (size_t at = 90; at < 98; at += 2)
    if (Word(r, at) > s.highestResolution) s.highestResolution = Word(r, at);
  s.colour = (r[104] & 0x40) != 0;
  s.depths = r[105];
  s.sources = r[100];
  s.flatbedWidth = Word(r, 80);
  s.flatbedLength = Word(r, 82);
  s.feederWidth = Word(r, 84);
  // The unlimited mark becomes 0, the value ScannerTakes reads as no limit; left at 0xFFFF it
  // would be quoted as a real length in a refusal.
  s.feederLength = Word(r, 86) == 0xFFFF ? 0 : Word(r, 86);
  return s;
}

// Checks resolution, mode, source and size in that order and reports just the first that fails;
// *refusal is untouched when the request passes.
bool ScannerTakes(const HostOptions& o, const ScannerLimits& s, std::string* refusal) {
  const std::string scanner = "the scanner " + s.name + " takes ";
  if (s.highestResolution && o.resolution > s.highestResolution) {
    *refusal = scanner + "--resolution from 50 to " + std::to_string(s.highestResolution) + " dpi; " +
               std::to_string(o.resolution) + " was asked";
    return false;
  }
  if (!TakesMode(s, o.mode)) {
    *refusal = scanner +
               ChoiceList("--mode", {kModeColour, kModeGray, kModeLineart, kModeHalftone}, TakesMode, ModeName, s) +
               "; " + ModeName(o.mode) + " was asked";
    return false;
  }
  if (!TakesMethod(s, o.method)) {
    *refusal = scanner +
               ChoiceList("--method", {kMethodDuplex, kMethodFeeder, kMethodFlatbed}, TakesMethod, MethodName, s) +
               "; " + MethodName(o.method) + " was asked";
    return false;
  }
  const bool flatbed = o.method == kMethodFlatbed;
  // Only the limits of the chosen source count, so a size refused on the flatbed may pass in the
  // feeder.
  const uint16_t width = flatbed ? s.flatbedWidth : s.feederWidth,
                 length = flatbed ? s.flatbedLength : s.feederLength;
  if ((width && o.widthInch300 > width) || (length && o.lengthInch300 > length)) {
    // At least one limit is nonzero here. With a width limit of 2600 and no length limit the text
    // is "2600 wide".
    const std::string most = width && length ? SizeText(width, length)
                             : width        ? std::to_string(width) + " wide"
                                            : std::to_string(length) + " long";
    *refusal = scanner + "--size up to " + most + (flatbed ? " on its flatbed" : " in its feeder") + "; " +
               SizeText(o.widthInch300, o.lengthInch300) + " was asked";
    return false;
  }
  return true;
}

// Uses the command line's own spelling; filter, pattern and page count are not part of it.
std::string RequestText(const HostOptions& o) {
  return "--resolution " + std::to_string(o.resolution) + " --mode " + ModeName(o.mode) + " --method " +
         MethodName(o.method) + " --size " + SizeText(o.widthInch300, o.lengthInch300);
}

ScanParameter MakeScanParameter(const HostOptions& o) {
  ScanParameter p;
  // Clears the whole record, so fields not set below reach the driver as 0.
  memset(&p, 0, sizeof p);
  p.Width = o.widthInch300;
  p.Length = o.lengthInch300;
  p.XRes = p.YRes = o.resolution;
  // Multiplies before dividing to keep precision, then rounds down to a multiple of 8 so that a
  // 1-bit line fills whole bytes: 200 dpi by 2480 gives 1653, then 1648. The largest product, 1200
  // by 65535, fits 32 bits.
  const uint32_t pixels = uint32_t{o.resolution} * o.widthInch300 / 300 / 8 * 8;
  // 0xFFF8 is the largest multiple of 8 the 16-bit field can hold; a plain cast would wrap a wider
  // line to a small number.
  p.PixelNum = static_cast<uint16_t>(pixels > 0xFFF8 ? 0xFFF8 : pixels);
  const uint32_t lines = uint32_t{o.resolution} * o.lengthInch300 / 300;
  // The line count can pass 16 bits, so it is split: 1200 dpi by 65535 gives 262140, stored as
  // 0xFFFC here and 3 in the high word.
  p.LineNum = static_cast<uint16_t>(lines);
  p.HiWordLineNum = static_cast<uint16_t>(lines >> 16);
  p.ScanMode = o.mode;
  p.BitPerPixel = static_cast<uint8_t>(o.bits);
  p.ColorFilter = o.colorFilter;
  // Other modes leave the pattern at 0 even when --pattern was given.
  if (o.mode == kModeHalftone) p.HTPatternNo = o.pattern;
  p.ScanMethod = o.method;
  p.byPagesThisJob = static_cast<uint8_t>(o.pages);
  p.EnableBatchScan = o.method == kMethodFlatbed ? 0 : 1;
  return p;
}

// Copies field by field because the two records are separate types; the page count and batch flag
// are not carried over.
SingleScanParameter MakeSingleScanParameter(const HostOptions& o) {
  const ScanParameter family = MakeScanParameter(o);
  SingleScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = family.Width;
  p.Length = family.Length;
  p.XRes = family.XRes;
  p.YRes = family.YRes;
  p.PixelNum = family.PixelNum;
  p.LineNum = family.LineNum;
  p.HiWordLineNum = family.HiWordLineNum;
  p.ScanMode = family.ScanMode;
  p.BitPerPixel = family.BitPerPixel;
  p.ColorFilter = family.ColorFilter;
  // The single-model driver knows patterns 1 to 6 only: its default is the first.
  p.HTPatternNo = family.ScanMode == kModeHalftone && family.HTPatternNo == 0 ? 1 : family.HTPatternNo;
  p.ScanMethod = family.ScanMethod;
  return p;
}

uint32_t PixelLineBytes(const HostOptions& o) {
  const ScanParameter p = MakeScanParameter(o);
  // Rounds bits up to whole bytes: 1648 pixels take 206 bytes at 1 bit and 4944 at 24 bits.
  return (uint32_t{p.PixelNum} * p.BitPerPixel + 7) / 8;
}

JobScanParameter MakeJobScanParameter(const HostOptions& o) {
  const ScanParameter family = MakeScanParameter(o);
  JobScanParameter p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  p.Width = family.Width;
  p.Length = family.Length;
  p.XRes = family.XRes;
  p.YRes = family.YRes;
  p.PixelNum = family.PixelNum;
  // Joins the two halves again: 0xFFFC and 3 give 262140.
  p.LineNum = family.LineNum | uint32_t{family.HiWordLineNum} << 16;
  p.BitsPerPixel = family.BitPerPixel;
  // The job road divides the received bytes by this value to find the page height, so it must be
  // the padded length.
  p.BytesPerLine = o.lineBytes ? o.lineBytes : PixelLineBytes(o);
  // The JPEG request travels as an extra flag within the mode word.
  p.ScanMode = family.ScanMode | (o.jpeg ? kJobJpegTransfer : 0u);
  p.ScanMethod = family.ScanMethod;
  p.ColorFilter = family.ColorFilter;
  p.DitherIndex = family.HTPatternNo;
  // RunJobPages takes 0 as no page limit and then goes on until the feeder is empty.
  p.JobPages = o.pages;
  return p;
}

}  // namespace host
