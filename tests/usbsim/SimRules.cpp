// Parsing of rule lines, image blocks and byte lists for the control API and scenario files.
#include "SimRules.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace usbsim {

// Turns the simulator's text forms into device state: rule lines become rules, image lines become
// image blocks, and byte lists become raw bytes. AddRuleLine splits a rule at its first colon;
// ParseTarget reads the left side as the call or command to match, and ParseOutcomes reads the
// right side as verbs. The word parsers share an index that they advance past what they consume,
// so ParseSense can stop in the middle of a line and leave the next verb to its caller. A failed
// parse returns false with a message in the error string, while ParseNumber and the small lookups
// return just false.
bool ParseNumber(const std::string& token, long* value) {
  if (token.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(token.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The test drops the empty word that trailing blanks would give. Callers rely on this when
    // they read the first character of a word without a length check.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

namespace {

struct Named {
  const char* name;
  int value;
};

const Named kErrors[] = {
    {"EPIPE", -EPIPE}, {"ETIMEDOUT", -ETIMEDOUT}, {"ENODEV", -ENODEV},
    {"EIO", -EIO},     {"EBUSY", -EBUSY},         {"EINVAL", -EINVAL},
};

// The word is taken by value because a leading minus is stripped, so "EPIPE" and "-EPIPE" both
// give -EPIPE. On a miss the value keeps what the caller put there, which is how the default error
// of "fail" survives.
bool Lookup(const Named* table, size_t n, std::string word, int* value) {
  if (!word.empty() && word[0] == '-') word.erase(0, 1);
  for (size_t i = 0; i < n; ++i)
    if (word == table[i].name) {
      *value = table[i].value;
      return true;
    }
  return false;
}

bool KeyValue(const std::string& word, std::string* key, long* value) {
  size_t eq = word.find('=');
  if (eq == std::string::npos) return false;
  *key = word.substr(0, eq);
  return ParseNumber(word.substr(eq + 1), value);
}

// Fills from the last byte backwards and drops higher bits that do not fit. For example,
// width=2480 is 0x09B0 and its three bytes become 00 09 B0.
void PutBE(uint8_t* p, unsigned long v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// "sense" followed by key=value words; stops at the first word that is not one.
bool ParseSense(const std::vector<std::string>& w, size_t* i, Sense* s, std::string* error) {
  // The record is rebuilt from zero, with the response code and the additional length (the bytes
  // after byte 7) filled in before the fields are read. A "code" field can therefore still replace
  // 0x70, and fields not named stay zero.
  s->set = true;
  memset(s->bytes, 0, sizeof s->bytes);
  s->bytes[0] = 0x70;
  s->bytes[7] = kSenseLength - 8;
  // A word without '=' ends the fields without an error and the index stays on it, so the caller
  // reads it as its next verb. In "sense key=3 data 100" the loop stops at "data".
  for (; *i < w.size() && w[*i].find('=') != std::string::npos; ++*i) {
    std::string key;
    long v = 0;
    if (!KeyValue(w[*i], &key, &v)) {
      *error = "bad sense field '" + w[*i] + "'";
      return false;
    }
    if (key == "code")
      s->bytes[0] = static_cast<uint8_t>(v);
    else if (key == "key")
      s->bytes[2] = static_cast<uint8_t>(v);
    else if (key == "asc")
      s->bytes[12] = static_cast<uint8_t>(v);
    else if (key == "ascq")
      s->bytes[13] = static_cast<uint8_t>(v);
    else if (key == "info")
      PutBE(s->bytes + 3, static_cast<unsigned long>(v), 4);
    else if (key == "width")
      PutBE(s->bytes + 22, static_cast<unsigned long>(v), 3);
    else if (key == "height")
      PutBE(s->bytes + 25, static_cast<unsigned long>(v), 3);
    else if (key == "size")
      PutBE(s->bytes + 28, static_cast<unsigned long>(v), 4);
    else if (key == "dri")
      s->jpegDri = static_cast<uint16_t>(v);
    else if (key == "bpl")
      s->bytesPerLine = static_cast<uint32_t>(v);
    else if (key == "mode")
      s->scanMode = static_cast<uint32_t>(v);
    else {
      *error = "unknown sense field '" + key + "'";
      return false;
    }
  }
  return true;
}

bool ParseOutcomes(const std::vector<std::string>& w, bool deviceCall, Outcome* o, std::string* error) {
  for (size_t i = 0; i < w.size();) {
    const std::string verb = w[i++];
    long n = 0;
    // Steps over the next word only if it is a number, so a failure leaves the index where it was.
    // The message names the verb being read.
    auto number = [&](long* out) {
      if (i < w.size() && ParseNumber(w[i], out)) {
        ++i;
        return true;
      }
      *error = "'" + verb + "' needs a number";
      return false;
    };
    // Opening, configuring and claiming have no data or status phase to shape, so the verbs for
    // those phases are refused here.
    if (deviceCall && verb != "fail") {
      *error = "unknown verb '" + verb + "' for a device call";
      return false;
    }
    if (verb == "status") {
      if (!number(&n)) return false;
      o->status = static_cast<int>(n & 0xFF);
    } else if (verb == "sense") {
      if (!ParseSense(w, &i, &o->sense, error)) return false;
    } else if (verb == "data") {
      if (!number(&n)) return false;
      if (n < 0) {
        *error = "'data' needs a length of 0 or more";
        return false;
      }
      o->dataLength = n;
    } else if (verb == "chunk") {
      if (!number(&n)) return false;
      // The upper limit keeps the value within an int for the cast below.
      if (n <= 0 || n > (1L << 30)) {
        *error = "'chunk' needs a positive size";
        return false;
      }
      o->chunk = static_cast<int>(n);
    } else if (verb == "empty") {
      if (!number(&n)) return false;
      if (n <= 0 || n > 1000000) {
        *error = "'empty' needs a positive count";
        return false;
      }
      o->emptyReads = static_cast<int>(n);
    } else if (verb == "check") {
      // check 0xAAQQ [sense fields]: a check condition with that ASC and ASCQ.
      if (!number(&n)) return false;
      // The sense fields have to be read first because ParseSense clears the record; ASC and ASCQ
      // set earlier would be lost. With "check 0x8003 key=2" byte 2 becomes 2, byte 12 becomes
      // 0x80 and byte 13 becomes 0x03. The number also wins over an asc or ascq field on the same
      // verb.
      if (!ParseSense(w, &i, &o->sense, error)) return false;
      o->status = 2;
      o->sense.bytes[12] = static_cast<uint8_t>(n >> 8);
      o->sense.bytes[13] = static_cast<uint8_t>(n);
    } else if (verb == "detach") {
      o->detach = true;
    } else if (verb == "id") {
      // id data|status N: the controller id that the data or the status begins with.
      const std::string phase = i < w.size() ? w[i++] : "";
      // The phase is tested before number() runs, so a wrong phase consumes no number. The message
      // below replaces the one that number() may have written.
      if ((phase != "data" && phase != "status") || !number(&n) || n < 0 || n > 0xFFFF) {
        *error = "'id' needs data or status and a 16-bit id";
        return false;
      }
      (phase == "data" ? o->idData : o->idStatus) = n;
    } else if (verb == "fail") {
      // These defaults serve device calls, where the error name is optional: "usb_open: fail"
      // gives -EIO. A command rule must name both a phase and an error.
      o->failPhase = 0;
      o->error = -EIO;
      if (!deviceCall) {
        static const char* kPhases[] = {"command", "data", "status"};
        int phase = -1;
        for (int p = 0; p < 3 && i < w.size(); ++p)
          if (w[i] == kPhases[p]) phase = p;
        if (phase < 0) {
          *error = "'fail' needs a phase: command, data or status";
          return false;
        }
        o->failPhase = phase;
        ++i;
      }
      // For a device call, a word that is no known error is left unread and the outer loop then
      // refuses it as an unknown verb.
      if (i < w.size() && Lookup(kErrors, std::size(kErrors), w[i], &o->error)) {
        ++i;
      } else if (!deviceCall) {
        *error = "'fail' needs an error: EPIPE, ETIMEDOUT, ENODEV, EIO, EBUSY or EINVAL";
        return false;
      }
    } else {
      *error = "unknown verb '" + verb + "'";
      return false;
    }
  }
  return true;
}

bool ParseTarget(const std::vector<std::string>& w, const Personality& personality, Rule* r,
                 std::string* error) {
  if (w.empty()) {
    *error = "rule without a command";
    return false;
  }
  // Names known to the personality are tried before raw opcodes. An opcode must carry the 0x
  // prefix, so 0x12 is accepted and plain 18 is not. Command branches leave the target at the
  // value a new Rule has, which AddRuleLine compares with kCommand.
  int op = 0;
  long n = 0;
  if (w[0] == "usb_open")
    r->target = RuleTarget::kOpen;
  else if (w[0] == "usb_set_configuration")
    r->target = RuleTarget::kSetConfiguration;
  else if (w[0] == "usb_claim_interface")
    r->target = RuleTarget::kClaim;
  else if (w[0] == "any")
    r->opcode = -1;  // every command block, so that #K counts every exchange of the device
  else if ((op = personality.CommandOpcode(w[0])) >= 0)
    r->opcode = op;
  else if (w[0].rfind("0x", 0) == 0 && ParseNumber(w[0], &n) && n >= 0 && n <= 0xFF)
    r->opcode = static_cast<int>(n);
  else {
    *error = "unknown command '" + w[0] + "'";
    return false;
  }
  for (size_t i = 1; i < w.size(); ++i) {
    std::string key;
    // "#2" sets the occurrence to 2; zero and negative counts are refused. The dt, q and lun
    // filters describe fields of a command block, so they are accepted for command targets and
    // refused for device calls.
    if (w[i][0] == '#' && ParseNumber(w[i].substr(1), &n) && n > 0) {
      r->occurrence = static_cast<int>(n);
    } else if (r->target == RuleTarget::kCommand && KeyValue(w[i], &key, &n) &&
               (key == "dt" || key == "q" || key == "lun")) {
      (key == "dt" ? r->dataType : key == "q" ? r->qualifier : r->lun) = static_cast<int>(n);
    } else {
      *error = "unknown match '" + w[i] + "'";
      return false;
    }
  }
  return true;
}

bool AddImageBlock(Device& d, const std::vector<std::string>& w, std::string* error) {
  ImageBlock b;
  long n = 0;
  if (w.size() < 2 || !ParseNumber(w[1], &n) || n < 0) {
    *error = "'image' needs a length";
    return false;
  }
  b.length = static_cast<uint32_t>(n);
  // The loop header has no increment: every accepted branch moves the index itself, since "sense"
  // takes a varying number of words.
  for (size_t i = 2; i < w.size();) {
    std::string key;
    // This has to come before the key=value branch, because "ramp" is not a number and would be
    // refused there. Numeric fills are masked to one byte.
    if (w[i] == "fill=ramp") {
      b.fill = kFillRamp;
      ++i;
    } else if (w[i] == "sense") {
      ++i;
      if (!ParseSense(w, &i, &b.sense, error)) return false;
    } else if (KeyValue(w[i], &key, &n) && (key == "fill" || key == "repeat") && n >= 0) {
      if (key == "fill")
        b.fill = static_cast<int>(n & 0xFF);
      else
        b.repeat = static_cast<uint32_t>(n);
      ++i;
    } else {
      *error = "unknown image field '" + w[i] + "'";
      return false;
    }
  }
  // A repeat of 0 is valid but adds no block. The block is added after the whole line has parsed,
  // so a bad line leaves the image list as it was.
  if (b.repeat > 0) d.image.push_back(b);
  return true;
}

}  // namespace

bool AddRuleLine(Device& d, const std::string& text, std::string* error) {
  std::vector<std::string> words = SplitWords(text);
  // Image lines are taken out before the colon search because they need no colon.
  if (!words.empty() && words[0] == "image") return AddImageBlock(d, words, error);
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *error = "rule without ':'";
    return false;
  }
  std::vector<std::string> match = SplitWords(text.substr(0, colon));
  if (!match.empty() && match[0] == "on") match.erase(match.begin());
  Rule r;
  // Command names are resolved here through the device's current personality, so the personality
  // has to be chosen before rules that use its names are added.
  if (!ParseTarget(match, *d.personality, &r, error)) return false;
  if (!ParseOutcomes(SplitWords(text.substr(colon + 1)), r.target != RuleTarget::kCommand, &r.outcome, error))
    return false;
  // Reached after both halves have parsed, so a refused line adds no rule.
  d.rules.push_back(r);
  return true;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // tolower needs a value in the unsigned char range; a negative char passed directly would be
  // undefined behaviour.
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool ReadWholeFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  // Appends rather than replaces, so a file can follow other bytes in the same list.
  out->insert(out->end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// Walks the text once and appends to the output, which is cleared first and may hold a partial
// result after a failure. For example, 01 ff "AB" pad=6 gives 01 FF 41 42 00 00. A break leaves
// the index on the character that could not be read, and the check after the loop turns that into
// the error.
bool ParseBytes(const std::string& text, const std::string& baseDir, Bytes* out, std::string* error) {
  out->clear();
  size_t i = 0;
  int half = -1;  // a pending high nibble
  while (i < text.size()) {
    char c = text[i];
    if (isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (half >= 0 && HexDigit(c) < 0) break;  // odd number of hex digits
    if (c == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) break;
      // Quoted text is copied as it stands up to the next quote; there are no escapes, so a quote
      // inside it has to be written as hex 22.
      out->insert(out->end(), text.begin() + i + 1, text.begin() + end);
      i = end + 1;
    } else if (c == '@' || text.compare(i, 3, "at=") == 0 || text.compare(i, 4, "pad=") == 0) {
      size_t end = i;
      while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
      std::string word = text.substr(i, end - i);
      i = end;
      long n = 0;
      if (word[0] == '@') {
        std::string path = word.substr(1);
        // Absolute paths are used unchanged; with an empty base directory a relative path is left
        // to the process's working directory.
        if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
        if (!ReadWholeFile(path, out)) {
          *error = "cannot read '" + path + "'";
          return false;
        }
      } else if (ParseNumber(word.substr(word.find('=') + 1), &n) && n >= 0 && n <= (1L << 26)) {
        // The first letter tells the two fields apart. With 8 bytes already given, at=4 is an
        // error, while pad=4 changes nothing.
        if (word[0] == 'a' && static_cast<size_t>(n) < out->size()) {
          *error = "'" + word + "' lies before the bytes given so far";
          return false;
        }
        if (static_cast<size_t>(n) > out->size()) out->resize(static_cast<size_t>(n), 0);
      } else {
        *error = "bad byte field '" + word + "'";
        return false;
      }
    } else if (HexDigit(c) >= 0) {
      if (half < 0) {
        half = HexDigit(c);
      } else {
        out->push_back(static_cast<uint8_t>(half << 4 | HexDigit(c)));
        half = -1;
      }
      ++i;
    } else {
      break;
    }
  }
  // A nibble still pending at the end of the text means an odd number of hex digits and is an
  // error too.
  if (i < text.size() || half >= 0) {
    *error = "bad bytes near '" + text.substr(i < text.size() ? i : text.size()) + "'";
    return false;
  }
  return true;
}

}  // namespace usbsim
