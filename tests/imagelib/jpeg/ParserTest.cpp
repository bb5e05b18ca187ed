// The stream parser: markers, tables, frame and scan checks, resolutions, the cutting of the
// entropy data into segment nodes, and malformed streams.
#include <functional>
#include <memory>

#include "JPGDecoder.h"
#include "JPGInfoSettings.h"
#include "JpegTestUtil.h"

namespace {

// Four 8x8 gray blocks of DC difference 0 and end of block: 001010 x 4 with the Annex K tables.
const std::vector<uint8_t> kFourFlatBlocks = {0x28, 0xA2, 0x8A};

// The stream stops before the scan, so a test can still add a restart interval, another table or
// its own scan header. The default 16 x 16 gray image is 2 x 2 blocks of 8 x 8, just what
// kFourFlatBlocks codes.
StreamBuilder Header(int width = 16, int height = 16) {
  StreamBuilder b;
  b.Soi().Jfif().Dqt(0).Sof(width, height).StandardTables();
  return b;
}

// The smallest complete stream here. Other tests insert into it, cut it and bend its length
// fields, so it has to parse without error as it stands.
std::vector<uint8_t> ValidGray() { return Header().Sos().Raw(kFourFlatBlocks).Eoi().Take(); }

// The deleter frees the record on refused streams too, because jpgReadJFIFInfo fills a record that
// the caller owns.
struct Parsed {
  int32_t rc;
  std::unique_ptr<JPGImageInfo, void (*)(JPGImageInfo*)> info;
};

// Callers often pass a temporary stream and read the nodes after it is gone, so this relies on the
// nodes holding their own copies of the entropy bytes. The record comes back whatever rc says;
// check rc before reading it.
Parsed Parse(const std::vector<uint8_t>& s, int32_t infoOnly = 0) {
  Parsed p{0, {jpgNewImageInfo(), jpgFreeImageInfo}};
  p.rc = jpgReadJFIFInfo(p.info.get(), s.data(), static_cast<uint32_t>(s.size()), infoOnly);
  return p;
}

// Copies the nodes in list order. Just the first nLength bytes of a node are data; the zeroed tail
// behind them is left out of the comparison.
std::vector<std::vector<uint8_t>> NodeBytes(const JPGImageInfo* info) {
  std::vector<std::vector<uint8_t>> nodes;
  for (const JPGEcsNode* n = info->pEcsFirst; n; n = n->pNext)
    nodes.emplace_back(n->pData, n->pData + n->nLength);
  return nodes;
}

// A frame segment with the given sampling byte and table id for a gray image.
std::vector<uint8_t> FrameWith(int precision, int components, int sampling, int table) {
  // The frame header is precision, height, width and component count, with the two sizes as
  // big-endian 16-bit values, so 0, 16 is 16.
  std::vector<uint8_t> d{static_cast<uint8_t>(precision), 0, 16, 0, 16, static_cast<uint8_t>(components)};
  // Each component gets three bytes: its id counted from 1, then the same sampling byte and table
  // id. The sampling byte holds horizontal in the high and vertical in the low half, so 0x31 is 3
  // x 1.
  for (int k = 0; k < components; ++k)
    d.insert(d.end(),
             {static_cast<uint8_t>(k + 1), static_cast<uint8_t>(sampling), static_cast<uint8_t>(table)});
  return d;
}

// The stream is built by a function, so each one is made when its turn comes in the loop. The code
// is the exact return value expected, which is JPGMsg_Ok in the rows that must be accepted.
struct BadStream {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  int32_t code;
};

// The codes fall into two groups: -4 for a coding mode or layout the parser does not take, such as
// progressive frames or 12-bit samples, and -302 for segments that are cut short, contradict
// themselves or name a table that is not there.
TEST(JpegParser, EdgeCasesGiveTheirCodes) {
  const std::vector<BadStream> cases = {
      {"valid", [] { return ValidGray(); }, JPGMsg_Ok},
      {"progressive SOF2", [] { return StreamBuilder().Soi().Dqt(0).Sof(16, 16, 1, 0xC2).Take(); }, -4},
      {"precision 12", [] { return StreamBuilder().Soi().Dqt(0).Sof(16, 16, 1, 0xC0, 12).Take(); }, -4},
      {"four components", [] { return StreamBuilder().Soi().Segment(0xC0, FrameWith(8, 4, 0x11, 0)).Take(); },
       -4},
      {"two components", [] { return StreamBuilder().Soi().Segment(0xC0, FrameWith(8, 2, 0x11, 0)).Take(); },
       -4},
      {"sampling 3", [] { return StreamBuilder().Soi().Segment(0xC0, FrameWith(8, 1, 0x31, 0)).Take(); }, -4},
      {"sampling 0", [] { return StreamBuilder().Soi().Segment(0xC0, FrameWith(8, 1, 0x10, 0)).Take(); }, -4},
      {"frame table id 4",
       [] { return StreamBuilder().Soi().Segment(0xC0, FrameWith(8, 1, 0x11, 4)).Take(); }, -302},
      {"frame cut short",
       [] {
         // One component needs 6 + 3 = 9 bytes, but these are 8: the table id of the component is
         // absent.
         return StreamBuilder().Soi().Segment(0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11}).Eoi().Take();
       },
       -302},
      {"scan Al 1", [] { return Header().Sos(1, 0, 63, 0x01).Raw(kFourFlatBlocks).Eoi().Take(); }, -4},
      {"scan Ss 1", [] { return Header().Sos(1, 1, 63, 0).Raw(kFourFlatBlocks).Eoi().Take(); }, -4},
      {"scan Se 62", [] { return Header().Sos(1, 0, 62, 0).Raw(kFourFlatBlocks).Eoi().Take(); }, -4},
      {"scan of 3 in a gray frame", [] { return Header().Sos(3).Raw(kFourFlatBlocks).Eoi().Take(); }, -4},
      {"scan table id 4",
       [] {
         // The byte 0x04 selects DC table 0 and AC table 4. Table ids run from 0 to 3, so the id
         // itself is out of range.
         return Header().Segment(0xDA, {1, 1, 0x04, 0, 63, 0}).Raw(kFourFlatBlocks).Eoi().Take();
       },
       -302},
      {"scan names an undefined table",
       [] {
         // AC table 1 is a possible id, but no DHT in this stream has defined it. The check
         // therefore needs to know which tables have arrived, not just the range.
         return Header().Segment(0xDA, {1, 1, 0x01, 0, 63, 0}).Raw(kFourFlatBlocks).Eoi().Take();
       },
       -302},
      {"no quantisation table",
       [] {
         // The frame names quantisation table 0, and no DQT has supplied it by the time the scan
         // starts.
         return StreamBuilder().Soi().Sof(16, 16).StandardTables().Sos().Raw(kFourFlatBlocks).Eoi().Take();
       },
       -302},
      {"DQT Pq 1",
       [] {
         // One byte for precision and id, then 64 values: the length is right for 8-bit entries.
         std::vector<uint8_t> d(65, 1);
         // The high half of this byte is the precision. A 1 there announces 16-bit entries, which
         // is answered with -4 before the length matters.
         d[0] = 0x10;
         return StreamBuilder().Soi().Segment(0xDB, d).Take();
       },
       -4},
      {"DQT length 66",
       [] { return StreamBuilder().Soi().Segment(0xDB, std::vector<uint8_t>(64, 1)).Eoi().Take(); }, -302},
      {"DQT id 4", [] { return StreamBuilder().Soi().Dqt(4).Take(); }, -302},
      {"DHT of 17 bytes",
       [] {
         // The class and id byte plus 16 counts, and no symbol at all.
         std::vector<uint8_t> d(17, 0);
         return StreamBuilder().Soi().Segment(0xC4, d).Eoi().Take();
       },
       -302},
      {"DHT id 4",
       [] {
         // The low half of the first byte is the table id, so 0x04 is DC table 4, one past the
         // last.
         std::vector<uint8_t> d = StreamBuilder::StandardDc(0x04);
         return StreamBuilder().Soi().Segment(0xC4, d).Eoi().Take();
       },
       -302},
      {"DHT of 256 symbols",
       [] {
         // Byte n of the segment counts the codes of length n, so 200 codes of length 15 and 56 of
         // length 16 make 256 symbols. All 256 follow and the code lengths have room for them, so
         // the refusal has to come from the total.
         std::vector<uint8_t> d(17, 0);
         d[15] = 200, d[16] = 56;
         d.resize(17 + 256, 7);
         return StreamBuilder().Soi().Segment(0xC4, d).Eoi().Take();
       },
       -302},
      {"DHT count past the segment",
       [] {
         // Dropping the last symbol also shortens the declared length, so the segment is intact as
         // a segment while its counts still promise one symbol more than it holds.
         std::vector<uint8_t> d = StreamBuilder::StandardDc(0);
         d.pop_back();
         return StreamBuilder().Soi().Segment(0xC4, d).Eoi().Take();
       },
       -302},
      {"DHT over-subscribed",
       [] {
         // Only two codes of length 1 exist, 0 and 1. The segment length agrees with the three
         // symbols, so a length check alone does not catch this. The table takes the place of DC
         // table 0, which the scan then uses.
         std::vector<uint8_t> d(17, 0);
         d[1] = 3;  // three codes of length 1
         d.insert(d.end(), {0, 1, 2});
         return Header().Segment(0xC4, d).Sos().Raw(kFourFlatBlocks).Eoi().Take();
       },
       -302},
      {"DHT length past the stream",
       [] { return StreamBuilder().Soi().Segment(0xC4, StreamBuilder::StandardDc(0), 200).Take(); }, -302},
      {"DRI field past its segment", [] { return StreamBuilder().Soi().Segment(0xDD, {0}).Eoi().Take(); },
       -302},
      {"APP0 not JFIF",
       [] {
         // The length of 14 bytes is that of a JFIF block without thumbnail; only the identifier
         // differs.
         return StreamBuilder()
             .Soi()
             .Segment(0xE0, {'J', 'F', 'X', 'X', 0, 1, 1, 1, 0, 1, 0, 1, 0, 0})
             .Take();
       },
       -302},
      {"APP0 cut short",
       [] {
         // The data ends after the first version byte, before the density fields.
         return StreamBuilder().Soi().Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1}).Eoi().Take();
       },
       -302},
      {"APP1 not Exif",
       [] {
         // Unlike APP0, an APP1 with a foreign identifier is passed over and the image still
         // parses. The block goes in at offset 2, right after SOI, and its length 8 counts the two
         // length bytes and the six characters.
         std::vector<uint8_t> d = ValidGray();
         std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 8, 'h', 't', 't', 'p', ':', '/'};
         d.insert(d.begin() + 2, app1.begin(), app1.end());
         return d;
       },
       JPGMsg_Ok},
      {"APP1 length to the end",
       [] {
         // The last argument is the length to declare, here 6, though just two bytes of content
         // follow before the stream ends.
         return StreamBuilder().Soi().Segment(0xE1, {'E', 'x'}, 6).Take();
       },
       -302},
      {"no marker at all",
       [] {
         return std::vector<uint8_t>{1, 2, 3, 4};
       },
       -302},
      {"no frame", [] { return StreamBuilder().Soi().Dqt(0).StandardTables().Eoi().Take(); }, -302},
      {"no scan", [] { return Header().Eoi().Take(); }, -302},
      {"one empty segment", [] { return Header().Sos().Eoi().Take(); }, -302},
  };
  for (const BadStream& c : cases) {
    Parsed p = Parse(c.make());
    EXPECT_EQ(c.code, p.rc) << c.name;
  }
}

// With infoOnly set, the same kind of stream that gives -302 as "no scan" above is accepted, and
// the decoding tables stay unbuilt.
TEST(JpegParser, HeaderOnlyNeedsNoScanAndBuildsNoTables) {
  Parsed p = Parse(Header(40, 24).Eoi().Take(), 1);
  ASSERT_EQ(JPGMsg_Ok, p.rc);
  EXPECT_EQ(40, p.info->nWidth);
  EXPECT_EQ(24, p.info->nHeight);
  // Nothing in this test sets a resolution: the 300 is what Jfif() writes.
  EXPECT_EQ(300, p.info->nXResolution);
  EXPECT_EQ(8, p.info->nMCUWidth);
  EXPECT_EQ(nullptr, p.info->pZeroPosition);
  EXPECT_EQ(0, p.info->pDCTable[0]->nShortCount);  // the look-ups are not built

  const std::vector<uint8_t> s = Header(40, 24).Dri(1).Sos().Raw({1, 2}).Rst(0).Raw({3}).Eoi().Take();
  int32_t v[10];
  int32_t status = 1;
  ASSERT_EQ(0, jpgGetJFIFImageInfo(s.data(), static_cast<uint32_t>(s.size()), &v[0], &v[1], &v[2], &v[3],
                                   &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &status));
  EXPECT_EQ(0, status);
  // 40 x 24 gray in 8 x 8 MCUs is 5 x 3 = 15 MCUs. The single RST cuts the data into 2 segments,
  // and the interval is 1. The status starts at 1 so that the 0 is seen to be written.
  const int32_t expected[10] = {8, 40, 24, 300, 300, 15, 2, 1, 8, 8};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(expected[i], v[i]) << "output " << i;
}

// 64 x 8 gray is 8 MCUs, so an interval of 2 makes four segments with three RSTs between them. The
// markers belong to no node, and each FF 00 shrinks to FF: the first segment goes from four stream
// bytes to three.
TEST(JpegParser, RestartMarkersCutOneNodePerIntervalWithoutStuffing) {
  // DRI 2, three RSTs: four nodes, each with its own bytes only.
  const std::vector<uint8_t> s = Header(64, 8)
                                     .Dri(2)
                                     .Sos()
                                     .Raw({0x11, 0xFF, 0x00, 0x12})
                                     .Rst(0)
                                     .Raw({0x21})
                                     .Rst(1)
                                     .Raw({0x31, 0x32, 0xFF, 0x00})
                                     .Rst(2)
                                     .Raw({0x41})
                                     .Eoi()
                                     .Take();
  Parsed p = Parse(s);
  ASSERT_EQ(JPGMsg_Ok, p.rc);
  EXPECT_EQ(4, p.info->nEcsCount);
  EXPECT_EQ(2, p.info->nRestartMCUs);
  const std::vector<std::vector<uint8_t>> expected = {{0x11, 0xFF, 0x12}, {0x21}, {0x31, 0x32, 0xFF}, {0x41}};
  EXPECT_EQ(expected, NodeBytes(p.info.get()));
  // Every node has zeroed room after its data for the bit reader.
  for (const JPGEcsNode* n = p.info->pEcsFirst; n; n = n->pNext)
    for (uint32_t i = 0; i < kJPGEcsTail; ++i) EXPECT_EQ(0, n->pData[n->nLength + i]);
  // After parsing, pEcsLast points at the first node again, although there are four. Code that
  // wants the tail has to follow pNext.
  EXPECT_EQ(p.info->pEcsFirst, p.info->pEcsLast);
}

// The cutting depends on the markers found, not on a declared interval: nRestartMCUs stays 0 and
// the nodes are made all the same. Two RSTs in a row add no empty node, so the node count can be
// lower than the number of markers suggests.
TEST(JpegParser, SegmentsWithoutIntervalEmptySegmentsAndMissingEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> nodes;
  };
  const std::vector<Case> cases = {
      {"RSTs without DRI still cut", Header().Sos().Raw({1, 2}).Rst(0).Raw({3}).Eoi().Take(), {{1, 2}, {3}}},
      {"an empty segment is not closed",
       Header().Sos().Raw({1}).Rst(0).Rst(1).Raw({2, 3}).Eoi().Take(),
       {{1}, {2, 3}}},
      {"no EOI: the last node runs to the end",
       Header().Sos().Raw({1, 0xFF, 0, 5, 6}).Take(),
       {{1, 0xFF, 5, 6}}},
      {"a stray marker stays in the data",
       Header().Sos().Raw({1, 0xFF, 0xC8, 2}).Eoi().Take(),
       {{1, 0xFF, 0xC8, 2}}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.stream);
    ASSERT_EQ(JPGMsg_Ok, p.rc) << c.name;
    EXPECT_EQ(0, p.info->nRestartMCUs) << c.name;
    EXPECT_EQ(c.nodes, NodeBytes(p.info.get())) << c.name;
    EXPECT_EQ(static_cast<int32_t>(c.nodes.size()), p.info->nEcsCount) << c.name;
  }
}

TEST(JpegParser, SecondScanReplacesTheFirstSegments) {
  // A DNL ends the first scan's data, so the marker loop meets the second scan.
  Parsed p = Parse(Header().Sos().Raw({1, 2, 3}).Segment(0xDC, {0, 16}).Sos().Raw({4}).Eoi().Take());
  ASSERT_EQ(JPGMsg_Ok, p.rc);
  // Had the nodes of the first scan been kept, {1, 2, 3} would come before {4}.
  EXPECT_EQ((std::vector<std::vector<uint8_t>>{{4}}), NodeBytes(p.info.get()));
}

// An APP1 Exif block with one IFD of XResolution and YResolution (RATIONAL at value offsets).
std::vector<uint8_t> Exif(bool bigEndian, uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen,
                          uint32_t ifdOffset = 8, uint32_t xValueOffset = 38) {
  // Offsets count from the byte-order mark: header 0, entry count 8, entries at 10 and 22, next
  // IFD at 34, then the X value at 38 and the Y value at 46. The block ends at 54.
  std::vector<uint8_t> t;
  auto put16 = [&](uint32_t v) {
    if (bigEndian)
      t.insert(t.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    else
      t.insert(t.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  };
  // Both the halves and the bytes inside them must follow the byte order. 300 is 00 00 01 2C in
  // big-endian and 2C 01 00 00 in little-endian form.
  auto put32 = [&](uint32_t v) {
    if (bigEndian) {
      put16(v >> 16), put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF), put16(v >> 16);
    }
  };
  t.insert(t.end(),
           bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  put16(42);
  put32(ifdOffset);
  put16(2);
  // An entry is tag, type, count and value offset, 12 bytes in all. Only the X offset can be moved
  // by the caller; the Y offset stays at 46.
  put16(282), put16(5), put32(1), put32(xValueOffset);
  put16(283), put16(5), put32(1), put32(46);
  put32(0);  // next IFD
  put32(xNum), put32(xDen), put32(yNum), put32(yDen);
  // These six bytes precede the block, so offset n of the block is index n + 6 of the result. The
  // edits in the test below rely on that.
  std::vector<uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
  d.insert(d.end(), t.begin(), t.end());
  return d;
}

// 600/2 must give 300, so the division is really done. The block has 54 bytes: an IFD at 60 starts
// outside it, while a value at 50 starts inside but its 8 bytes would end at 58.
TEST(JpegParser, ExifGivesTheResolutionsInEitherByteOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> app1;
    int32_t code, x, y;
  };
  const std::vector<Case> cases = {
      {"II 300/1", Exif(false, 300, 1, 600, 2), JPGMsg_Ok, 300, 300},
      {"MM 400/1", Exif(true, 400, 1, 200, 1), JPGMsg_Ok, 400, 200},
      {"denominator 0 gives the numerator", Exif(false, 150, 0, 72, 0), JPGMsg_Ok, 150, 72},
      {"IFD offset past the block", Exif(false, 1, 1, 1, 1, 60), -302, 0, 0},
      {"value offset past the block", Exif(true, 1, 1, 1, 1, 8, 50), -302, 0, 0},
  };
  for (const Case& c : cases) {
    // There is no JFIF segment, so the resolutions can only come from the Exif block. The stream
    // has no scan either, hence infoOnly.
    Parsed p = Parse(StreamBuilder().Soi().Segment(0xE1, c.app1).Dqt(0).Sof(16, 16).Eoi().Take(), 1);
    EXPECT_EQ(c.code, p.rc) << c.name;
    if (c.code != JPGMsg_Ok) continue;
    EXPECT_EQ(c.x, p.info->nXResolution) << c.name;
    EXPECT_EQ(c.y, p.info->nYResolution) << c.name;
  }
  // An entry count that runs past the block.
  std::vector<uint8_t> many = Exif(false, 1, 1, 1, 1);
  // Index 14 is the low byte of the little-endian entry count. 50 entries of 12 bytes would need
  // 600 bytes.
  many[6 + 8] = 50;
  EXPECT_EQ(-302, Parse(StreamBuilder().Soi().Segment(0xE1, many).Dqt(0).Take(), 1).rc);
  // The byte-order mark must be followed by 42.
  std::vector<uint8_t> bad = Exif(false, 1, 1, 1, 1);
  // Index 8 is block offset 2, the low byte of the 42.
  bad[8] = 43;
  EXPECT_EQ(-302, Parse(StreamBuilder().Soi().Segment(0xE1, bad).Take(), 1).rc);
}

TEST(JpegParser, CutAtEveryMarkerAndLengthsOffByOneAreRefusedSafely) {
  const std::vector<uint8_t> s = ValidGray();
  // The bound leaves out the final EOI marker, because a cut there is accepted and is checked
  // separately below.
  for (size_t at = 0; at + 2 < s.size(); ++at) {
    if (s[at] != 0xFF) continue;
    const std::vector<uint8_t> cut(s.begin(), s.begin() + static_cast<ptrdiff_t>(at));
    // The cut at offset 0 leaves an empty vector, whose data pointer may be null, so the parser is
    // not called and a failing code is put in its place.
    const int32_t rc = cut.empty() ? -2 : Parse(cut).rc;
    EXPECT_NE(JPGMsg_Ok, rc) << "cut at " << at;
    // The header-only result is not checked; the call just has to get through every cut.
    if (!cut.empty()) Parse(cut, 1);
  }
  // A stream cut right before EOI still decodes (a missing EOI is accepted).
  EXPECT_EQ(JPGMsg_Ok, Parse(std::vector<uint8_t>(s.begin(), s.end() - 2)).rc);
  // Every length field one above and one below.
  for (size_t at = 2; at + 3 < s.size(); ++at) {
    // Stuffed zeros, SOI and EOI carry no length field, so there is nothing to bend.
    if (s[at] != 0xFF || s[at + 1] == 0x00 || s[at + 1] == 0xD9 || s[at + 1] == 0xD8) continue;
    for (int delta : {-1, 1}) {
      std::vector<uint8_t> bent = s;
      const int length = (bent[at + 2] << 8 | bent[at + 3]) + delta;
      bent[at + 2] = static_cast<uint8_t>(length >> 8), bent[at + 3] = static_cast<uint8_t>(length);
      const int32_t rc = Parse(bent).rc;
      // A shifted length may still parse by luck, so any of the three outcomes will do. DQT and
      // DHT must fit their length exactly: a table of 67 is refused at 66 and at 68.
      EXPECT_TRUE(rc == JPGMsg_Ok || rc == -4 || rc == -302) << "marker at " << at << " delta " << delta;
      if (s[at + 1] == 0xDB || s[at + 1] == 0xC4) {
        EXPECT_EQ(-302, rc) << "table at " << at << " delta " << delta;
      }
    }
  }
}

// The position is left behind the marker code, a stuffed zero is returned as code 0, and -1 means
// that nothing was found. In the APP5 row the length 4 covers bytes 2 to 5, so the FF D0 inside is
// not reported and the search ends behind DA at 8.
TEST(JpegParser, MarkerSearch) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
    uint32_t pos;
  };
  const std::vector<Case> cases = {
      {{0x00, 0xFF, 0xD8, 0x00}, 0xD8, 3},
      {{0xFF, 0xFF, 0xFF, 0xC4, 0}, 0xC4, 4},                          // fill bytes
      {{0x12, 0xFF, 0x00, 0x00}, 0, 3},                                // stuffed zero
      {{0xFF, 0xE5, 0x00, 0x04, 0xFF, 0xD0, 0xFF, 0xDA, 0}, 0xDA, 8},  // APP5 skipped by its length
      {{0xFF, 0xFE, 0x00, 0x40, 1, 2}, 0xFE, 6},                       // a skipped segment past the end
      {{0x01, 0x02, 0xFF}, -1, 2},                                     // a lone last byte
  };
  for (const Case& c : cases) {
    uint32_t pos = 0;
    EXPECT_EQ(c.code, jpgNextMarker(c.bytes.data(), &pos, static_cast<uint32_t>(c.bytes.size())));
    EXPECT_EQ(c.pos, pos);
  }
}

TEST(JpegNodes, ReserveCreateAppendAndClear) {
  // The capacity reported leaves out the tail: the last loop below reads kJPGEcsTail bytes beyond
  // it and expects zeros there.
  uint32_t capacity = 0;
  uint8_t* b = jpgEcsReserve(nullptr, 0, &capacity, 10, 4);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(10u, capacity);
  EXPECT_EQ(b, jpgEcsReserve(b, 5, &capacity, 10, 4));  // 5 free bytes exceed 4
  memcpy(b, "abcdef", 6);
  // Growing may move the block, so only the returned pointer is used from here on. The capacity
  // goes from 10 to 14 and the bytes already stored are kept.
  uint8_t* grown = jpgEcsReserve(b, 6, &capacity, 10, 4);  // 4 free bytes do not exceed 4
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(14u, capacity);
  EXPECT_EQ(0, memcmp(grown, "abcdef", 6));
  for (uint32_t i = 7; i < capacity + kJPGEcsTail; ++i) EXPECT_EQ(0, grown[i]);
  jpgSysFree(grown);

  int32_t count = 0;
  // While a node is open, nLength is its capacity, here 32. It becomes the number of data bytes
  // only when the next append closes the node.
  JPGEcsNode* first = jpgEcsNodeAppend(&count, nullptr, nullptr, 32, 0);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1, count);
  EXPECT_EQ(32u, first->nLength);
  uint32_t segment = 0;
  EXPECT_EQ(first, jpgEcsNodeAppend(&count, first, &segment, 32, 0));  // empty: not closed
  memcpy(first->pData, "xyz", 3);
  // The segment length goes both ways: append takes 3 as the final length of the open node and
  // sets the variable to 0 for the next one.
  segment = 3;
  JPGEcsNode* second = jpgEcsNodeAppend(&count, first, &segment, 16, 0);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2, count);
  EXPECT_EQ(0u, segment);
  EXPECT_EQ(3u, first->nLength);
  EXPECT_EQ(0, memcmp(first->pData, "xyz", 3));
  EXPECT_EQ(second, first->pNext);
  int32_t negative = -1;
  EXPECT_EQ(nullptr, jpgEcsNodeCreate(&negative, 8, 0));

  JPGImageInfo* info = jpgNewImageInfo();
  ASSERT_NE(nullptr, info);
  // The record now owns the node, the second one linked behind it and the table set below, so the
  // test frees none of them itself.
  info->pEcsFirst = info->pEcsLast = first;
  info->pDCTable[2] = static_cast<JPGHuffTable*>(jpgSysAlloc(sizeof(JPGHuffTable), true));
  info->nWidth = 5;
  jpgClearImageInfo(info);
  EXPECT_EQ(nullptr, info->pEcsFirst);
  EXPECT_EQ(nullptr, info->pDCTable[2]);
  EXPECT_EQ(0, info->nWidth);
  // Clearing restores defaults instead of leaving zeros everywhere: the MCU width is 8 again and
  // the table ids are 255, which no real table has.
  EXPECT_EQ(8, info->nMCUWidth);
  EXPECT_EQ(255, info->byACTableId[3]);
  jpgFreeImageInfo(info);
}

}  // namespace
