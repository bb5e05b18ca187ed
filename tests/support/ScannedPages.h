// Scanned feeder pages whose truth is known, for the crop-and-deskew tests: one or more documents
// at any angle on a scanner backing (white, gray, black or line pairs, with a tint and a drift),
// their faces rendered upright by the scanned scenes of PaperPages.h (paper, text rows, fiducial
// discs) and placed with edges anti-aliased from exact pixel coverage, the thin edge shadow that
// the paper shows on a white backing, shadow bands and dark bands, Gaussian sensor noise and bad sensor
// columns; the pixels in gray, RGB, BGR, RGBX, BGRX or XRGB rows; the truth: each document's corners, angle,
// size, fiducials and face; and a feeder strip cut into pages. The placement is worked out in
// double precision (it is the oracle of the engine's geometry), so no test pins a page's hash.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "PageRandom.h"
#include "PaperPages.h"

enum class ScanBacking { kWhite, kGray, kBlack, kLinePair };

// Sides of a document, for its shadow bands.
constexpr unsigned kScanTop = 1, kScanLeft = 2, kScanRight = 4, kScanBottom = 8;

struct ScannedDocument {
  double widthMm = 105, heightMm = 148;  // A6 upright
  // Where its centre lies, in page pixels (pixel x covers [x, x + 1)), and its angle in degrees,
  // positive when the top edge rises to the right.
  double centreX = 0, centreY = 0;
  double angle = 0;
  uint8_t paper[3] = {242, 240, 234};
  int grain = 0;
  bool text = true;          // rows of glyphs parallel to the top edge, clear of the fiducials
  bool fiducials = true;     // discs near the top-left, top-right and bottom-left corners
  unsigned shadowSides = 0;  // a soft shadow band outside these sides
  double shadowMm = 1.5;
  double shadowRamp = 0.4;  // the band brightens by this share outwards (0: flat, a sharp outer side)
  double darkBandMm = 0;  // a dark band inside every edge (0: none)
  uint8_t darkBand[3] = {40, 40, 44};
};

// A defective sensor column: stuck at a value (stuck >= 0) or a streak `streak` levels darker.
struct ScannedBadColumn {
  int x = 0;
  int stuck = -1;
  int streak = 25;
};

struct ScannedPageRecipe {
  int width = 0, height = 0;
  int xDpi = 300, yDpi = 300;
  ScanBacking backing = ScanBacking::kGray;
  int backingLevel = -1;       // -1: 235 white, 90 gray, 15 black, 120 line pairs
  int tint[3] = {0, 0, 0};     // added to the backing per channel
  double drift = 0;            // levels gained from the left side to the right one
  int linePairAmplitude = 24;  // line pairs: column pairs this far above and below the level
  std::vector<ScannedDocument> documents;
  double noise = 0;  // Gaussian sensor noise, sigma in levels
  uint32_t seed = 1;
  uint32_t faceSeed = 0;  // the documents' faces (text); 0: from seed
  // The thin shadow along every edge of the paper (its outermost pixels darker): -1 on a white
  // backing only, 0 off, 1 on.
  int edgeShadow = -1;
  double edgeShadowPx = 2.5;
  int edgeShadowDepth = 60;
  std::vector<ScannedBadColumn> badColumns;
};

struct ScannedPoint {
  double x = 0, y = 0;
};

struct ScannedFiducial {
  double docXMm = 0, docYMm = 0, radiusMm = 0;  // the centre from the document's top-left corner
  ScannedPoint page;                            // the centre in page pixels
};

struct ScannedDocumentTruth {
  ScannedPoint corners[4];  // top-left, top-right, bottom-right, bottom-left, in page pixels
  double angle = 0;
  double widthMm = 0, heightMm = 0;
  double widthPx = 0, heightPx = 0;  // upright, at the page's x and y resolution
  std::vector<ScannedFiducial> fiducials;
  PaperScene face;  // the upright face at faceDpi
  int faceDpi = 0;
};

struct ScannedPage {
  PaperScene pixels;  // the page's RGB rows (width, height)
  int xDpi = 0, yDpi = 0;
  std::vector<ScannedDocumentTruth> documents;
};

enum ScannedLayout { kScannedGray, kScannedRgb, kScannedBgr, kScannedRgbx, kScannedBgrx, kScannedXrgb };

inline int ScannedBytesPerPixel(ScannedLayout layout) {
  return layout == kScannedGray ? 1 : (layout == kScannedRgb || layout == kScannedBgr) ? 3 : 4;
}
// The channel-sequence code of a layout (0 gray, 1 RGB, 2 RGBX, 3 BGR, 4 BGRX, 5 XRGB).
inline int ScannedChannelSeq(ScannedLayout layout) {
  const int codes[] = {0, 1, 3, 2, 4, 5};
  return codes[layout];
}

namespace scanned_detail {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMmPerInch = 25.4;

// Standard normal values: a table of 16384 Box-Muller values from the seed, drawn at random by the
// page generator (each draw a table read, so that noise costs little per pixel).
class Gauss {
 public:
  explicit Gauss(uint32_t seed) : rnd_(seed), table_(kSize) {
    for (int i = 0; i < kSize; i += 2) {
      const double u = (static_cast<double>(rnd_.Next() >> 8) + 1.0) / 16777217.0;
      const double v = static_cast<double>(rnd_.Next() >> 8) / 16777216.0;
      const double r = std::sqrt(-2.0 * std::log(u));
      table_[i] = r * std::cos(2 * kPi * v), table_[i + 1] = r * std::sin(2 * kPi * v);
    }
  }
  double operator()() { return table_[rnd_.Next() >> 18]; }

 private:
  static constexpr int kSize = 16384;
  PageRandom rnd_;
  std::vector<double> table_;
};

// A document placed on the page: its corners in page pixels and the maps between the page and
// its upright face.
struct Placement {
  const ScannedDocument& doc;
  double xDpi, yDpi, faceDpi;
  double cx, cy;      // centre, inches
  double cosA, sinA;  // of the angle
  double wIn, hIn;    // size, inches
  ScannedPoint corner[4];
  double nx[4], ny[4];            // each edge's unit normal into the document, page pixels
  double minX, minY, maxX, maxY;  // the corners' bounding box, page pixels

  Placement(const ScannedDocument& d, int xd, int yd, int fd)
      : doc(d),
        xDpi(xd),
        yDpi(yd),
        faceDpi(fd),
        cx(d.centreX / xd),
        cy(d.centreY / yd),
        cosA(std::cos(d.angle * kPi / 180)),
        sinA(std::sin(d.angle * kPi / 180)),
        wIn(d.widthMm / kMmPerInch),
        hIn(d.heightMm / kMmPerInch) {
    const double us[4] = {-wIn / 2, wIn / 2, wIn / 2, -wIn / 2},
                 vs[4] = {-hIn / 2, -hIn / 2, hIn / 2, hIn / 2};
    for (int k = 0; k < 4; ++k) corner[k] = ToPage(us[k], vs[k]);
    for (int k = 0; k < 4; ++k) {
      const double dx = corner[(k + 1) % 4].x - corner[k].x, dy = corner[(k + 1) % 4].y - corner[k].y;
      const double length = std::sqrt(dx * dx + dy * dy);
      nx[k] = -dy / length, ny[k] = dx / length;
    }
    minX = maxX = corner[0].x, minY = maxY = corner[0].y;
    for (const ScannedPoint& p : corner)
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
      maxY = std::max(maxY, p.y);
  }
  // Document coordinates (inches from its centre, v down) to page pixels.
  ScannedPoint ToPage(double u, double v) const {
    return {(cx + u * cosA + v * sinA) * xDpi, (cy - u * sinA + v * cosA) * yDpi};
  }
  // Page pixels to document coordinates.
  void ToDocument(double px, double py, double* u, double* v) const {
    const double X = px / xDpi - cx, Y = py / yDpi - cy;
    *u = X * cosA - Y * sinA;
    *v = X * sinA + Y * cosA;
  }
  // The columns of row y whose pixels the document covers whole ([*in0, *in1], a pixel's centre at
  // least 0.7072 inside every edge) and those it may touch at all ([*any0, *any1]), each a pixel
  // safe: the pixels in between take the exact coverage.
  void RowSpans(int y, int* in0, int* in1, int* any0, int* any1) const {
    const double py = y + 0.5;
    double inLo = -1e18, inHi = 1e18, anyLo = -1e18, anyHi = 1e18;
    for (int k = 0; k < 4; ++k) {
      // nx (px - cx) + ny (py - cy) >= t
      const double base = ny[k] * (py - corner[k].y);
      for (const double t : {0.7072, -0.7072}) {
        double& lo = t > 0 ? inLo : anyLo;
        double& hi = t > 0 ? inHi : anyHi;
        if (std::fabs(nx[k]) < 1e-12) {
          if (base < t) lo = 1e18, hi = -1e18;
        } else if (nx[k] > 0) {
          lo = std::max(lo, corner[k].x + (t - base) / nx[k]);
        } else {
          hi = std::min(hi, corner[k].x + (t - base) / nx[k]);
        }
      }
    }
    auto column = [](double px, double limit) { return std::max(-limit, std::min(limit, px - 0.5)); };
    *in0 = static_cast<int>(std::ceil(column(inLo, 1e9))) + 1;
    *in1 = static_cast<int>(std::floor(column(inHi, 1e9))) - 1;
    *any0 = static_cast<int>(std::floor(column(anyLo, 1e9))) - 1;
    *any1 = static_cast<int>(std::ceil(column(anyHi, 1e9))) + 1;
  }
  // Signed distance of a point from edge k (inside positive), in page pixels.
  double EdgeDistance(int k, double px, double py) const {
    return nx[k] * (px - corner[k].x) + ny[k] * (py - corner[k].y);
  }
  double InsideDistance(double px, double py) const {
    double d = EdgeDistance(0, px, py);
    for (int k = 1; k < 4; ++k) d = std::min(d, EdgeDistance(k, px, py));
    return d;
  }
  // The share of pixel (x, y) that the document covers: exact, by clipping the document's
  // quadrilateral to the pixel's square.
  double Coverage(int x, int y) const {
    const double d = InsideDistance(x + 0.5, y + 0.5);
    if (d >= 0.7072) return 1;
    if (d <= -0.7072) return 0;
    std::vector<ScannedPoint> poly(corner, corner + 4);
    const double bounds[4] = {double(x), double(x + 1), double(y), double(y + 1)};
    for (int side = 0; side < 4 && !poly.empty(); ++side) poly = Clip(poly, side, bounds[side]);
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
      const ScannedPoint& p = poly[i];
      const ScannedPoint& q = poly[(i + 1) % poly.size()];
      area += p.x * q.y - q.x * p.y;
    }
    return std::min(1.0, std::fabs(area) / 2);
  }
  // One step of polygon clipping: keeps the part with x >= v (side 0), x <= v (1), y >= v (2)
  // or y <= v (3).
  static std::vector<ScannedPoint> Clip(const std::vector<ScannedPoint>& in, int side, double v) {
    auto keep = [&](const ScannedPoint& p) {
      const double c = side < 2 ? p.x : p.y;
      return side % 2 == 0 ? c >= v : c <= v;
    };
    std::vector<ScannedPoint> out;
    for (size_t i = 0; i < in.size(); ++i) {
      const ScannedPoint& a = in[i];
      const ScannedPoint& b = in[(i + 1) % in.size()];
      if (keep(a)) out.push_back(a);
      if (keep(a) != keep(b)) {
        const double ca = side < 2 ? a.x : a.y, cb = side < 2 ? b.x : b.y, t = (v - ca) / (cb - ca);
        out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
      }
    }
    return out;
  }
};

// The upright face: paper and text through the scanned scenes, fiducial discs drawn on it.
inline PaperScene RenderFace(const ScannedDocument& d, int dpi, uint32_t seed,
                             std::vector<ScannedFiducial>* fiducials) {
  PaperSceneRecipe r;
  r.width = std::max(1, static_cast<int>(std::lround(d.widthMm * dpi / kMmPerInch)));
  r.height = std::max(1, static_cast<int>(std::lround(d.heightMm * dpi / kMmPerInch)));
  r.dpi = dpi, r.seed = seed, r.grain = d.grain, r.noise = 0;
  memcpy(r.paper, d.paper, 3);
  const int margin = MmToPixels(15, dpi);
  if (d.text && r.width > 2 * margin && r.height > 2 * margin)
    r.text.push_back({{margin, margin, r.width - margin, r.height - margin}, 10, 0});
  PaperScene face = RenderPaperScene(r);
  if (!d.fiducials) return face;
  using scene_detail::kSub;
  std::vector<uint8_t> cover(static_cast<size_t>(face.width) * face.height, 0);
  scene_detail::Canvas canvas{face.width, face.height, &cover};
  const double radiusMm = 2.5, insetMm = 7;
  const double centres[3][2] = {
      {insetMm, insetMm}, {d.widthMm - insetMm, insetMm}, {insetMm, d.heightMm - insetMm}};
  const int radius8 = static_cast<int>(std::lround(radiusMm * dpi / kMmPerInch * kSub));
  for (const auto& c : centres) {
    const int x8 = static_cast<int>(std::lround(c[0] * dpi / kMmPerInch * kSub));
    const int y8 = static_cast<int>(std::lround(c[1] * dpi / kMmPerInch * kSub));
    canvas.Ring(x8, y8, 0, radius8);
    ScannedFiducial f;
    f.docXMm = x8 * kMmPerInch / (kSub * dpi), f.docYMm = y8 * kMmPerInch / (kSub * dpi),
    f.radiusMm = radiusMm;
    fiducials->push_back(f);
  }
  const uint8_t ink[3] = {26, 24, 30};
  for (size_t i = 0; i < cover.size(); ++i)
    for (int ch = 0; ch < 3 && cover[i]; ++ch)
      face.rgb[i * 3 + ch] = scene_detail::Mix(face.rgb[i * 3 + ch], ink[ch], cover[i]);
  return face;
}

// The last faces rendered, so that a document drawn again at another angle, position or backing
// (an angle sweep) reuses its face: keyed by everything the face depends on.
inline PaperScene CachedFace(const ScannedDocument& d, int dpi, uint32_t seed,
                             std::vector<ScannedFiducial>* fiducials) {
  struct Entry {
    double widthMm, heightMm;
    uint8_t paper[3];
    int grain;
    bool text, fiducials;
    int dpi;
    uint32_t seed;
    PaperScene face;
    std::vector<ScannedFiducial> marks;
    bool Matches(const ScannedDocument& e, int eDpi, uint32_t eSeed) const {
      return widthMm == e.widthMm && heightMm == e.heightMm && memcmp(paper, e.paper, 3) == 0 &&
             grain == e.grain && text == e.text && fiducials == e.fiducials && dpi == eDpi && seed == eSeed;
    }
  };
  static std::mutex mutex;
  static std::vector<Entry> entries;  // the newest last, at most four
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& e : entries)
      if (e.Matches(d, dpi, seed)) {
        *fiducials = e.marks;
        return e.face;
      }
  }
  std::vector<ScannedFiducial> marks;
  PaperScene face = RenderFace(d, dpi, seed, &marks);
  std::lock_guard<std::mutex> lock(mutex);
  if (entries.size() == 4) entries.erase(entries.begin());
  entries.push_back({d.widthMm,
                     d.heightMm,
                     {d.paper[0], d.paper[1], d.paper[2]},
                     d.grain,
                     d.text,
                     d.fiducials,
                     dpi,
                     seed,
                     face,
                     marks});
  *fiducials = marks;
  return face;
}

// The face's colour at a face position (pixel p covers [p, p + 1)), bilinear, clamped to it.
inline void FaceAt(const PaperScene& face, double fx, double fy, double* rgb) {
  const double x = std::min(std::max(fx - 0.5, 0.0), face.width - 1.0);
  const double y = std::min(std::max(fy - 0.5, 0.0), face.height - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, face.width - 1), y1 = std::min(y0 + 1, face.height - 1);
  const double ax = x - x0, ay = y - y0;
  for (int ch = 0; ch < 3; ++ch) {
    auto at = [&](int u, int v) {
      return double(face.rgb[(static_cast<size_t>(v) * face.width + u) * 3 + ch]);
    };
    rgb[ch] =
        (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x1, y0)) + ay * ((1 - ax) * at(x0, y1) + ax * at(x1, y1));
  }
}

inline int BackingLevel(const ScannedPageRecipe& r) {
  if (r.backingLevel >= 0) return r.backingLevel;
  switch (r.backing) {
    case ScanBacking::kWhite:
      return 235;
    case ScanBacking::kBlack:
      return 15;
    case ScanBacking::kLinePair:
      return 120;
    default:
      return 90;
  }
}

// The backing of pixel (x, y) before documents: level, line pairs, drift and tint, darkened by
// the shadow bands of the documents.
inline void BackingAt(const ScannedPageRecipe& r, const std::vector<Placement>& docs, int x, int y,
                      double* rgb) {
  double level = BackingLevel(r);
  if (r.backing == ScanBacking::kLinePair) level += (x / 2) % 2 ? r.linePairAmplitude : -r.linePairAmplitude;
  if (r.width > 1) level += r.drift * (static_cast<double>(x) / (r.width - 1) - 0.5);
  double factor = 1;
  const double px = x + 0.5, py = y + 0.5;
  for (const Placement& p : docs) {
    if (!p.doc.shadowSides || px < p.minX - 64 || px > p.maxX + 64 || py < p.minY - 64 || py > p.maxY + 64)
      continue;
    const double band = p.doc.shadowMm / kMmPerInch * std::min(r.xDpi, r.yDpi);
    const unsigned sides[4] = {kScanTop, kScanRight, kScanBottom, kScanLeft};  // edges 0-3
    for (int k = 0; k < 4 && band > 0; ++k) {
      if (!(p.doc.shadowSides & sides[k])) continue;
      const double d = -p.EdgeDistance(k, px, py);
      const double along0 = p.EdgeDistance((k + 3) % 4, px, py), along1 = p.EdgeDistance((k + 1) % 4, px, py);
      if (d > 0 && d <= band && along0 >= 0 && along1 >= 0)
        factor = std::min(factor, 0.6 + p.doc.shadowRamp * (d - 0.5) / band);
    }
  }
  for (int ch = 0; ch < 3; ++ch) rgb[ch] = (level + r.tint[ch]) * factor;
}

}  // namespace scanned_detail

inline ScannedPage RenderScannedPage(const ScannedPageRecipe& r) {
  using namespace scanned_detail;
  ScannedPage page;
  page.xDpi = r.xDpi, page.yDpi = r.yDpi;
  page.pixels.width = r.width, page.pixels.height = r.height, page.pixels.dpi = r.xDpi;
  page.pixels.rgb.assign(static_cast<size_t>(r.width) * r.height * 3, 0);
  const int faceDpi = std::max(r.xDpi, r.yDpi);
  std::vector<Placement> placed;
  for (size_t k = 0; k < r.documents.size(); ++k) {
    const ScannedDocument& d = r.documents[k];
    placed.emplace_back(d, r.xDpi, r.yDpi, faceDpi);
    const Placement& p = placed.back();
    ScannedDocumentTruth t;
    t.face = CachedFace(d, faceDpi, (r.faceSeed ? r.faceSeed : r.seed) * 31u + static_cast<uint32_t>(k),
                        &t.fiducials);
    t.faceDpi = faceDpi;
    for (int c = 0; c < 4; ++c) t.corners[c] = p.corner[c];
    t.angle = d.angle, t.widthMm = d.widthMm, t.heightMm = d.heightMm;
    t.widthPx = d.widthMm / kMmPerInch * r.xDpi, t.heightPx = d.heightMm / kMmPerInch * r.yDpi;
    for (ScannedFiducial& f : t.fiducials)
      f.page = p.ToPage(f.docXMm / kMmPerInch - p.wIn / 2, f.docYMm / kMmPerInch - p.hIn / 2);
    page.documents.push_back(std::move(t));
  }
  const bool rim = r.edgeShadow == 1 || (r.edgeShadow == -1 && r.backing == ScanBacking::kWhite);
  Gauss gauss(r.seed ^ 0x5CA7ED00u);
  uint8_t* out = page.pixels.rgb.data();
  std::vector<int> spans(placed.size() * 4);
  for (int y = 0; y < r.height; ++y) {
    for (size_t k = 0; k < placed.size(); ++k)
      placed[k].RowSpans(y, &spans[4 * k], &spans[4 * k + 1], &spans[4 * k + 2], &spans[4 * k + 3]);
    for (int x = 0; x < r.width; ++x, out += 3) {
      double v[3];
      BackingAt(r, placed, x, y, v);
      for (size_t k = 0; k < placed.size(); ++k) {
        const Placement& p = placed[k];
        const int* span = &spans[4 * k];
        if (x < span[2] || x > span[3]) continue;
        const double cover = x >= span[0] && x <= span[1] ? 1.0 : p.Coverage(x, y);
        if (cover <= 0) continue;
        double u, w, face[3];
        p.ToDocument(x + 0.5, y + 0.5, &u, &w);
        const ScannedDocument& d = p.doc;
        const double inside =
            std::min(std::min(u + p.wIn / 2, p.wIn / 2 - u), std::min(w + p.hIn / 2, p.hIn / 2 - w));
        if (d.darkBandMm > 0 && inside * kMmPerInch < d.darkBandMm) {
          for (int ch = 0; ch < 3; ++ch) face[ch] = d.darkBand[ch];
        } else {
          FaceAt(page.documents[k].face, (u + p.wIn / 2) * faceDpi, (w + p.hIn / 2) * faceDpi, face);
        }
        if (rim) {  // the paper's outermost pixels in the edge's shadow
          const double edge = p.InsideDistance(x + 0.5, y + 0.5);
          const double dark = r.edgeShadowDepth * std::min(1.0, std::max(0.0, r.edgeShadowPx + 0.5 - edge));
          for (int ch = 0; ch < 3; ++ch) face[ch] -= dark;
        }
        for (int ch = 0; ch < 3; ++ch) v[ch] = cover * face[ch] + (1 - cover) * v[ch];
      }
      for (int ch = 0; ch < 3; ++ch) {
        const double noisy = v[ch] + (r.noise > 0 ? r.noise * gauss() : 0.0);
        out[ch] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(noisy + 0.5))));
      }
    }
  }
  for (const ScannedBadColumn& bad : r.badColumns) {
    if (bad.x < 0 || bad.x >= r.width) continue;
    for (int y = 0; y < r.height; ++y) {
      uint8_t* p = &page.pixels.rgb[(static_cast<size_t>(y) * r.width + bad.x) * 3];
      for (int ch = 0; ch < 3; ++ch)
        p[ch] =
            static_cast<uint8_t>(bad.stuck >= 0 ? std::min(bad.stuck, 255) : std::max(p[ch] - bad.streak, 0));
    }
  }
  return page;
}

// The page's pixels in a layout, rows `stride` bytes apart (0: packed); gray is the luma of
// ScenePixels, the filler byte 0xA5, padding bytes pad.
inline std::vector<uint8_t> ScannedPixels(const ScannedPage& page, ScannedLayout layout, int stride = 0,
                                          uint8_t pad = 0x5A) {
  static const ScenePixelLayout kScene[] = {kSceneGray, kSceneRgb,  kSceneRgb,
                                            kSceneRgbx, kSceneRgbx, kSceneXrgb};
  std::vector<uint8_t> rows = ScenePixels(page.pixels, kScene[layout], stride, pad);
  if (layout == kScannedBgr || layout == kScannedBgrx) {
    const int bytes = ScannedBytesPerPixel(layout);
    const size_t step = stride > page.pixels.width * bytes ? stride : page.pixels.width * bytes;
    for (int y = 0; y < page.pixels.height; ++y)
      for (int x = 0; x < page.pixels.width; ++x) {
        uint8_t* p = &rows[y * step + static_cast<size_t>(x) * bytes];
        std::swap(p[0], p[2]);
      }
  }
  return rows;
}

// Rows [y0, y1) of a page as a page of their own; the documents' truth moves up by y0.
inline ScannedPage CutScannedRows(const ScannedPage& page, int y0, int y1) {
  ScannedPage cut = page;
  const size_t rowBytes = static_cast<size_t>(page.pixels.width) * 3;
  cut.pixels.height = y1 - y0;
  cut.pixels.rgb.assign(page.pixels.rgb.begin() + y0 * rowBytes, page.pixels.rgb.begin() + y1 * rowBytes);
  for (ScannedDocumentTruth& t : cut.documents) {
    for (ScannedPoint& c : t.corners) c.y -= y0;
    for (ScannedFiducial& f : t.fiducials) f.page.y -= y0;
  }
  return cut;
}

// A crafted page without documents, each pixel's RGB from colour(x, y, rgb) (0-255 each): the
// background strips of the background tests (stripes, dust columns, frames, tints).
template <class Colour>
inline ScannedPage CraftedScannedPage(int width, int height, int dpi, Colour colour) {
  ScannedPage page;
  page.xDpi = page.yDpi = dpi;
  page.pixels.width = width, page.pixels.height = height, page.pixels.dpi = dpi;
  page.pixels.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int rgb[3] = {0, 0, 0};
      colour(x, y, rgb);
      for (int ch = 0; ch < 3; ++ch)
        page.pixels.rgb[(static_cast<size_t>(y) * width + x) * 3 + ch] =
            static_cast<uint8_t>(std::min(255, std::max(0, rgb[ch])));
    }
  return page;
}

// The row of a document's highest corner and of its lowest, page pixels.
inline double ScannedTopRow(const ScannedDocumentTruth& t) {
  return std::min(std::min(t.corners[0].y, t.corners[1].y), std::min(t.corners[2].y, t.corners[3].y));
}
inline double ScannedBottomRow(const ScannedDocumentTruth& t) {
  return std::max(std::max(t.corners[0].y, t.corners[1].y), std::max(t.corners[2].y, t.corners[3].y));
}

// A feeder strip: the documents one below the other, `gapMm` apart (each document's centre
// column as given, or the strip's middle when 0), with `leadMm` of backing before the first and
// after the last; the strip's height follows.
inline ScannedPageRecipe FeederStrip(ScannedPageRecipe r, std::vector<ScannedDocument> documents,
                                     double gapMm, double leadMm) {
  double y = leadMm / scanned_detail::kMmPerInch * r.yDpi;
  for (ScannedDocument& d : documents) {
    const double a = d.angle * scanned_detail::kPi / 180;
    const double extent = (std::fabs(d.widthMm * std::sin(a)) + std::fabs(d.heightMm * std::cos(a))) /
                          scanned_detail::kMmPerInch * r.yDpi;
    if (d.centreX == 0) d.centreX = r.width / 2.0;
    d.centreY = y + extent / 2;
    y += extent + gapMm / scanned_detail::kMmPerInch * r.yDpi;
  }
  y += (leadMm - gapMm) / scanned_detail::kMmPerInch * r.yDpi;
  r.documents = std::move(documents);
  r.height = static_cast<int>(std::ceil(y));
  return r;
}

// A feeder strip cut into pages at the given rows (ascending): [0, cut0), [cut0, cut1), ...
inline std::vector<ScannedPage> CutFeederStrip(const ScannedPage& strip, const std::vector<int>& cuts) {
  std::vector<ScannedPage> pages;
  int y0 = 0;
  for (int cut : cuts) {
    pages.push_back(CutScannedRows(strip, y0, cut));
    y0 = cut;
  }
  pages.push_back(CutScannedRows(strip, y0, strip.pixels.height));
  return pages;
}

// Two pages of a feeder strip where the second begins late: the cut lies `lines` rows below the
// top of document `doc`, so that its top edge lies in the first page's last lines.
inline std::vector<ScannedPage> CutBelowDocumentTop(const ScannedPage& strip, size_t doc, int lines) {
  const int cut = static_cast<int>(std::ceil(ScannedTopRow(strip.documents[doc]))) + lines;
  return CutFeederStrip(strip, {cut});
}
