// Form-lines removal's segment classification: the class lists of a traced line, their order by
// length, the long and short rules with the neighbour chains that carry a line across crossing
// strokes, the table-piece rules of trace mode 2, and the coverage check of mode 1.
#include <algorithm>
#include <cstdlib>

#include "FLRanalysis.h"

namespace {

// Angles are in thousandths of a degree, so edges at 1500 and 1200 differ by 300. The subtraction
// is done in 64 bits so that it cannot overflow.
int32_t EdgeDifference(const FlrLineSegment* s) {
  return static_cast<int32_t>(std::llabs(static_cast<int64_t>(s->TopAngle) - s->BottomAngle) % 360000);
}

int32_t MidAngle(const FlrLineSegment* s) {
  return static_cast<int32_t>((static_cast<int64_t>(s->TopAngle) + s->BottomAngle) / 2);
}

// Any of b's three thickness figures at least tolerance above a's.
bool ThickerBy(const FlrLineSegment* b, const FlrLineSegment* a, int32_t tolerance) {
  // One figure is enough, and a difference equal to the tolerance already counts: with tolerance
  // 3, an upper thickness of 8 is thicker than 5, but 7 is not.
  const int64_t t = tolerance;
  return b->ThicknessUpper >= a->ThicknessUpper + t || b->ThicknessLower >= a->ThicknessLower + t ||
         b->ThicknessMean >= a->ThicknessMean + t;
}

// Holds in both directions, so all three figures must differ by less than the tolerance. A
// tolerance of 0 therefore makes no two segments alike.
bool Like(const FlrLineSegment* b, const FlrLineSegment* a, int32_t tolerance) {
  return !ThickerBy(b, a, tolerance) && !ThickerBy(a, b, tolerance);
}

bool SameClass(const FlrLineSegment* a, const FlrLineSegment* b) {
  return (a->WidthClass & kFlrClassBits) == (b->WidthClass & kFlrClassBits);
}

// Both edges fitted at least as well as minimum, and an upper thickness close to the lower.
bool StraightAndFlat(const FlrLineSegment* s, int32_t minimum) {
  // The thickness limit is one-sided: upper 8 over lower 5 passes and 9 fails, while an upper
  // figure below the lower one passes whatever the difference.
  return s->TopConfidence >= minimum && s->BottomConfidence >= minimum &&
         static_cast<int64_t>(s->ThicknessUpper) <= static_cast<int64_t>(s->ThicknessLower) + 3;
}

// Accepts null, so the neighbour walks can test the result of Next directly at the end of the
// links.
bool InUse(const FlrLineSegment* s) { return s && s->InUse; }

// One side of a segment along the line: walking backwards (left) or forwards (right).
struct Side {
  bool left;
  // These links are separate from ClassNext, which Run follows, so sorting a class list by length
  // does not disturb the order of neighbours along the line.
  FlrLineSegment* Next(const FlrLineSegment* s) const { return left ? s->Backward : s->Forward; }
  // The end of s that a chain grows to, and the segment's own end on this side.
  int32_t Outer(const FlrLineSegment* s) const { return left ? s->First : s->Last; }
  // n follows the one looked at last without a gap of more than gap positions.
  bool Adjacent(const FlrLineSegment* n, const FlrLineSegment* last, int32_t gap) const {
    // With gap 2 and the last segment ending at 100, a right neighbour may start at 103 at the
    // latest, leaving 101 and 102 empty.
    return left ? static_cast<int64_t>(n->Last) >= static_cast<int64_t>(last->First) - 1 - gap
                : static_cast<int64_t>(n->First) <= static_cast<int64_t>(last->Last) + 1 + gap;
  }
  // n, moved by reach towards the segment, passes bound.
  bool Reaches(const FlrLineSegment* n, int32_t bound, int32_t reach) const {
    // The comparison is strict: to the right, with bound 200 and reach 30, a segment starting at
    // 229 reaches and one starting at 230 does not.
    return left ? static_cast<int64_t>(n->Last) + reach > bound : static_cast<int64_t>(n->First) - reach < bound;
  }
};

constexpr Side kLeft{true};
constexpr Side kRight{false};

// Judges the segments of one trace by setting bits in their Flags. Long and short line segments
// gather a chain of neighbours first and are settled by its length; table pieces are judged
// singly. The methods are const only towards the classifier itself: they still change the segments
// through their pointers.
class Classifier {
 public:
  Classifier(const ToviImage* image, FlrLineTrace* trace, const FlrParams& p, const FlrLineOptions& o,
             int32_t direction, FlrLineBand* band1, FlrLineBand* band2)
      : image_(image),
        trace_(trace),
        p_(p),
        o_(o),
        direction_(direction),
        selected_((direction & o.LineMask) != 0),
        band1_(band1),
        band2_(band2) {}

  // Starts at MainCursor, not MainHead, so the cursor must have been set to the head beforehand;
  // it is null when the run ends.
  void Run() {
    for (FlrLineSegment* s = trace_->MainCursor; s; s = trace_->MainCursor) {
      trace_->MainCursor = s->ClassNext;
      // A segment absorbed into an earlier chain carries this flag and has been dealt with by that
      // chain's Settle, so it is not judged again.
      if (s->Flags & kFlrSegVisited) continue;
      s->Flags |= kFlrSegVisited;
      if (trace_->Mode < 2)
        ClassifyLine(s);
      else
        ClassifyTablePiece(s);
    }
  }

 private:
  // The caller's minimum length projected at the segment's angle (-1 automatic), and the
  // default minimum projected.
  int32_t MinLength(const FlrLineSegment* s) const {
    // The automatic value lies below any real length, so Decision then always finds the segment
    // long enough, and Settle falls back on the default minimum through its max.
    return o_.MinLineLength == kFlrAutomaticLength ? kFlrAutomaticLength
                                                   : flrProjectLengthOnAxis(o_.MinLineLength, MidAngle(s));
  }
  // A default of 100 at a folded angle of 30000 gives 87: 86.6 plus 0.5, truncated.
  int32_t DefaultLength(const FlrLineSegment* s) const {
    return flrProjectLengthOnAxis(p_.DefaultMinLineLength, MidAngle(s));
  }
  // Kept when its direction is not removed, removed when longer than the minimum, else kept short.
  uint16_t Decision(const FlrLineSegment* s, int32_t length) const {
    if (!selected_) return kFlrSegKeepDirection;
    return MinLength(s) < length ? kFlrSegRemove : kFlrSegKeepShort;
  }

  // The outermost positions reached, and whether a neighbour that already has a decision helped to
  // reach them; ClassifyLine then decides at once without walking a chain.
  struct Span {
    int32_t left, right;
    bool classifiedNeighbour;
  };

  // How far like neighbours of the segment's class reach on either side.
  Span SearchNeighbours(const FlrLineSegment* s) const {
    Span span{s->First, s->Last, false};
    for (const Side& side : {kLeft, kRight}) {
      int32_t bound = side.Outer(s);
      const FlrLineSegment* last = s;
      for (FlrLineSegment* n = side.Next(s);
           InUse(n) && side.Adjacent(n, last, p_.MaxSegmentGap) && side.Reaches(n, bound, p_.NeighbourReach);
           n = side.Next(n)) {
        // Moves on for unlike neighbours too, so a crossing stroke bridges the adjacency test. The
        // bound stays at the last like segment, which limits how wide such a stroke may be.
        last = n;
        if (!SameClass(n, s) || !Like(n, s, p_.ThicknessTolerance)) continue;
        const bool decided = (n->Flags & kFlrSegDecided) != 0;
        // A neighbour with a decision is accepted without parallel edges; an undecided one has to
        // show them.
        if (!decided && EdgeDifference(n) >= p_.EdgeAngleTolerance) continue;
        span.classifiedNeighbour = span.classifiedNeighbour || decided;
        bound = side.Outer(n);
      }
      (side.left ? span.left : span.right) = bound;
    }
    return span;
  }

  // The ratio is in tenths: at 15 and an upper thickness of 4 the limit is 60, so a mean of 5 (50)
  // is thin and 6 (60) is not.
  bool Thin(const FlrLineSegment* n, const FlrLineSegment* s) const {
    return 10 * static_cast<int64_t>(n->ThicknessMean) <
           static_cast<int64_t>(p_.ThicknessRatioX10) * s->ThicknessUpper;
  }

  // Absorbs the like neighbours of one side into the segment's chain and returns the chain's end.
  int32_t WalkChain(FlrLineSegment* s, const Side& side) const {
    // The end of the last absorbed member, not of the last segment looked at; reach is measured
    // from here.
    int32_t bound = side.Outer(s);
    // Counts the short, slanted segments met since the last acceptable one, and holds the outer
    // end of the latest.
    int32_t crooked = 0, crookedEdge = 0;
    const FlrLineSegment* last = s;
    FlrLineSegment* n = side.Next(s);
    // The two sides differ: the right walk stops at a visited segment, while the left walk marks
    // it as foreign and steps over it.
    if (!side.left && n && (n->Flags & kFlrSegVisited)) return bound;
    for (; n; last = n, n = side.Next(n)) {
      // FlagChain stops at this mark, so a decision is not carried across the gap.
      if (!n->InUse || !side.Adjacent(n, last, p_.MaxSegmentGap)) {
        n->ChainMark = kFlrChainEnd;
        break;
      }
      const bool visited = (n->Flags & kFlrSegVisited) != 0;
      if (visited && !side.left) break;
      // Overwrites a member mark left by an earlier chain, so that FlagChain does not give that
      // segment this chain's decision as well.
      if (visited || !SameClass(n, s)) {
        n->ChainMark = kFlrChainOther;
        continue;
      }
      // Passed over without moving the bound, but still counted as last, so it bridges the
      // adjacency test for what follows.
      if (!StraightAndFlat(n, p_.MinStraightness) || !(n->Flags & kFlrSegEven) ||
          ThickerBy(n, s, p_.ThicknessTolerance))
        continue;
      // Exactly one crooked piece may extend the reach. With reach 30, bound 200 and a crooked
      // piece ending at 240, a segment starting at 260 fails against 200 but passes against 240
      // (230 < 240).
      if (!side.Reaches(n, bound, p_.NeighbourReach) &&
          (crooked != 1 || !side.Reaches(n, crookedEdge, p_.NeighbourReach)))
        break;
      if (n->Length < p_.LineMinLength && EdgeDifference(n) >= p_.SegmentAngleTolerance) {
        ++crooked;
        crookedEdge = side.Outer(n);
        continue;
      }
      const FlrLineSegment* beyond = side.Next(n);
      crooked = 0;
      // A segment that is not thin joins only if the next one outward is in use and not thin
      // either; otherwise the walk goes on without absorbing it.
      if (Thin(n, s) || (InUse(beyond) && !Thin(beyond, s))) {
        // Keeps Run from judging the member by itself; its decision comes from FlagChain.
        n->Flags |= kFlrSegVisited;
        n->ChainMark = kFlrChainMember;
        bound = side.Outer(n);
      }
    }
    return bound;
  }

  // The chain's members on both sides (up to a chain end) take the flag.
  static void FlagChain(FlrLineSegment* s, uint16_t flag) {
    for (const Side& side : {kLeft, kRight})
      for (FlrLineSegment* n = side.Next(s); InUse(n) && n->ChainMark != kFlrChainEnd; n = side.Next(n))
        if (n->ChainMark == kFlrChainMember) n->Flags |= flag;
  }

  void Settle(FlrLineSegment* s, int32_t chainLength) const {
    // For a candidate with m 80 and d 50, a chain of 90 is removed, one of 60 is kept as short,
    // and one of 40 leaves it a mere candidate with its members unflagged.
    const int32_t m = MinLength(s), d = DefaultLength(s);
    if (s->Flags & kFlrSegCandRemove) {
      if (std::max(m, d) <= chainLength) {
        // Assignment drops the candidate bit together with the segment's other flags, whereas the
        // members only gain the new bit.
        s->Flags = kFlrSegRemove;
        FlagChain(s, kFlrSegRemove);
      } else if (d <= chainLength) {
        s->Flags = kFlrSegKeepShort;
        FlagChain(s, kFlrSegKeepShort);
      }
    } else if (s->Flags & kFlrSegCandKeep) {
      if (m <= chainLength) {
        s->Flags = kFlrSegKeepDirection;
        FlagChain(s, kFlrSegKeepDirection);
      }
    } else if (s->Flags & kFlrSegRemove) {
      // Already decided on its own length, so the chain length no longer matters and the members
      // just follow.
      FlagChain(s, kFlrSegRemove);
    } else if (s->Flags & kFlrSegKeepDirection) {
      FlagChain(s, kFlrSegKeepDirection);
    } else if (s->Flags & kFlrSegKeepShort) {
      if (chainLength < m) {
        FlagChain(s, kFlrSegKeepShort);
      } else {
        // A segment too short alone is promoted when its chain makes up the minimum: length 70
        // with a minimum of 100 is removed if the chain spans 120.
        s->Flags = static_cast<uint16_t>((s->Flags & ~kFlrSegKeepShort) | kFlrSegRemove);
        FlagChain(s, kFlrSegRemove);
      }
    }
  }

  // Trace modes 0 and 1: long segments on their own, short ones with their like neighbours.
  void ClassifyLine(FlrLineSegment* s) const {
    const int32_t d = DefaultLength(s);
    const bool isLong = s->Length > d;
    if (!StraightAndFlat(s, p_.MinStraightness)) return;
    if (!isLong) {
      if ((s->Flags & (kFlrSegStraight | kFlrSegEven)) != (kFlrSegStraight | kFlrSegEven) ||
          EdgeDifference(s) >= p_.EdgeAngleTolerance)
        return;
      const Span span = SearchNeighbours(s);
      const int64_t extended = static_cast<int64_t>(span.right) - span.left + 1;
      // The elongation is in tenths: with a factor of 50 and a mean thickness of 4, the extended
      // length must be above 20, besides exceeding LineMinLength.
      if (extended <= p_.LineMinLength ||
          10 * extended <= static_cast<int64_t>(p_.MinElongationX10) * s->ThicknessMean)
        return;
      if (span.classifiedNeighbour) {
        s->Flags |= Decision(s, static_cast<int32_t>(extended));
        return;
      }
    }
    // Short segments have passed this test above; it is here for the long ones.
    if (!(s->Flags & kFlrSegEven)) return;
    if (!isLong) {
      // Only a candidate for now, since the decision needs the chain length that the walks below
      // find.
      s->Flags |= selected_ ? kFlrSegCandRemove : kFlrSegCandKeep;
      s->ChainMark = kFlrChainMember;
    } else if (!selected_) {
      s->ChainMark = kFlrChainMember;
      s->Flags |= kFlrSegKeepDirection;
    } else if (MinLength(s) < s->Length) {
      s->ChainMark = kFlrChainLong;
      s->Flags |= kFlrSegRemove;
    } else {
      s->ChainMark = kFlrChainMember;
      s->Flags |= kFlrSegKeepShort;
    }
    // Both walks must come before Settle, which needs both ends for the length and the chain marks
    // for passing on the flag.
    const int32_t left = WalkChain(s, kLeft);
    const int32_t right = WalkChain(s, kRight);
    Settle(s, static_cast<int32_t>(static_cast<int64_t>(right) - left + 1));
  }

  bool ValidNeighbour(const FlrLineSegment* n, bool before, const FlrLineSegment* s) const {
    if (!InUse(n)) return false;
    const bool near = before ? static_cast<int64_t>(s->First) < static_cast<int64_t>(n->Last) + p_.NeighbourReach
                             : static_cast<int64_t>(n->First) < static_cast<int64_t>(s->Last) + p_.NeighbourReach;
    // A neighbour already marked for removal counts even when its edges are not parallel.
    return near && ((n->Flags & kFlrSegRemove) || EdgeDifference(n) < p_.EdgeAngleTolerance);
  }

  bool MatchesNeighbour(const FlrLineSegment* s, const FlrLineSegment* n) const {
    // Only being thicker than the neighbour disqualifies the piece; a thinner one still matches.
    return StraightAndFlat(s, p_.MinNeighbourStraightness) && !ThickerBy(s, n, p_.ThicknessTolerance);
  }

  // Trace mode 2: a short piece of a table line, judged by its neighbours or by lines across
  // both of its ends.
  void ClassifyTablePiece(FlrLineSegment* s) const {
    constexpr uint16_t kNeeded = kFlrSegStraight | kFlrSegEven | kFlrSegSideContact;
    if ((s->Flags & kNeeded) != kNeeded || EdgeDifference(s) >= p_.EdgeAngleTolerance) return;
    const bool before = ValidNeighbour(s->Backward, true, s);
    const bool after = ValidNeighbour(s->Forward, false, s);
    if (before && MatchesNeighbour(s, s->Backward)) s->Flags |= Decision(s, s->Length);
    // Decision depends on s alone, so either neighbour leads to the same flag; this test matters
    // when the one before did not match.
    if (!(s->Flags & kFlrSegRemove) && after && MatchesNeighbour(s, s->Forward)) s->Flags |= Decision(s, s->Length);
    // Bands are tried only without a valid neighbour on either side. A valid neighbour that does
    // not match leaves the piece undecided.
    if (!before && !after && EndsCrossed(s)) s->Flags |= Decision(s, s->Length);
  }

  // Bands across both ends of the segment, perpendicular to the line.
  bool EndsCrossed(const FlrLineSegment* s) const {
    if (!band1_ || !band2_ || !image_ || !trace_->Starts || !trace_->Ends) return false;
    const int32_t first = flrRunIndex(trace_, s->First), last = flrRunIndex(trace_, s->Last);
    // Starts and Ends are indexed by run, not by image position, so both indices are checked
    // before they are used.
    if (first < 0 || last < first || last >= trace_->Length) return false;
    const int32_t half = s->ThicknessMean / 2;
    const int32_t midFirst = (trace_->Starts[first] + trace_->Ends[first]) / 2;
    const int32_t midLast = (trace_->Starts[last] + trace_->Ends[last]) / 2;
    int32_t angle = flrFoldAngle(trace_->Angle);
    const bool horizontal = direction_ == kFlrDirHorizontal;
    if (horizontal) {
      if (angle <= 45000)
        angle += 90000;
      else if (angle >= 135001)
        angle -= 90000;
    } else if (angle >= 45000 && angle <= 89999) {
      angle += 90000;
    } else if (angle - 90000 >= 0 && angle - 90000 < 55000) {
      angle -= 90000;
    }
    // The centres lie half a thickness inside the segment's ends.
    SetEndBand(band1_, horizontal, s->First + half, midFirst, angle);
    SetEndBand(band2_, horizontal, s->Last - half, midLast, angle);
    // The mean thickness is passed as half width, so a mean of 6 gives bands 13 pixels across,
    // clipped at the image border.
    return flrBothEndsCrossed(image_, &p_, s->ThicknessMean, band1_, band2_, kFlrMaskEndBand) == 1;
  }

  // Fills in only the geometry and leaves the span buffer and its memory mode as the caller set
  // them. Active must be nonzero, or flrBuildLineBand refuses the band.
  static void SetEndBand(FlrLineBand* band, bool horizontal, int32_t along, int32_t across, int32_t angle) {
    band->CentreX = horizontal ? along : across;
    band->CentreY = horizontal ? across : along;
    band->Kind = horizontal ? kFlrBandRows : kFlrBandColumns;
    band->Active = 1;
    band->Built = 1;
    band->Angle = angle;
  }

  const ToviImage* image_;
  FlrLineTrace* trace_;
  // Held by reference, as are the options, so both must outlive the classifier.
  const FlrParams& p_;
  const FlrLineOptions& o_;
  int32_t direction_;
  bool selected_;
  // Either band may be null; EndsCrossed then reports false.
  FlrLineBand* band1_;
  FlrLineBand* band2_;
};

// Appends s at the tail of a class list being built (the cursor is its tail meanwhile).
void AppendToClassList(FlrLineSegment*& head, FlrLineSegment*& tail, FlrLineSegment* s) {
  // Does not terminate the list itself: s must arrive with ClassNext already null.
  if (tail)
    tail->ClassNext = s;
  else
    head = s;
  tail = s;
}

}  // namespace

int32_t flrBuildClassLists(FlrLineTrace* trace) {
  if (!trace) return kFlrErrMissing;
  // The lists are emptied before the check for segments, so no old links remain reachable from the
  // heads when nothing is found.
  trace->MainHead = trace->MainCursor = nullptr;
  trace->Class64Head = trace->Class64Cursor = nullptr;
  trace->Class128Head = trace->Class128Cursor = nullptr;
  if (trace->Store.Used == 0) return kFlrErrNothing;
  for (FlrSegmentBlock* block = &trace->Store; block; block = block->Next) {
    // Clamped so that a count above the block's capacity cannot run past Records.
    const int32_t used = std::min(block->Used, kFlrSegmentBlockRecords);
    for (int32_t i = 0; i < used; ++i) {
      FlrLineSegment* s = &block->Records[i];
      if (!s->InUse) continue;
      s->ClassNext = nullptr;
      // Drops the two lowest bits, so 66 is compared as 64. A segment whose base matches none of
      // the classes goes on no list.
      const int32_t base = s->WidthClass & ~3;
      if (base == kFlrClassMain || base == kFlrClassSecond || base == kFlrClassThin || base == kFlrClassBetween)
        AppendToClassList(trace->MainHead, trace->MainCursor, s);
      else if (base == kFlrClassThick)
        AppendToClassList(trace->Class64Head, trace->Class64Cursor, s);
      else if (base == kFlrClassHuge)
        AppendToClassList(trace->Class128Head, trace->Class128Cursor, s);
    }
  }
  // The cursors served as tails while building; they go back to the heads because Run begins at
  // the cursor.
  trace->MainCursor = trace->MainHead;
  trace->Class64Cursor = trace->Class64Head;
  trace->Class128Cursor = trace->Class128Head;
  return Tovi_SUCCESS;
}

int32_t flrSortByLength(FlrLineSegment** head, FlrLineSegment** cursor) {
  if (!head || !*head) return kFlrErrNothing;
  // Insertion in list order: each segment goes in front of the first shorter one already placed,
  // so that equal lengths keep their order.
  FlrLineSegment* sorted = *head;
  FlrLineSegment* rest = sorted->ClassNext;
  sorted->ClassNext = nullptr;
  while (rest) {
    FlrLineSegment* s = rest;
    rest = rest->ClassNext;
    // Pointing at the link rather than the segment makes insertion at the front no special case.
    // Lengths 5, 9, 5 become 9, 5, 5 with the two fives in their old order.
    FlrLineSegment** slot = &sorted;
    while (*slot && (*slot)->Length >= s->Length) slot = &(*slot)->ClassNext;
    s->ClassNext = *slot;
    *slot = s;
  }
  *head = sorted;
  // The old cursor may now stand in the middle of the list, and a run from there would miss the
  // longer segments.
  if (cursor) *cursor = sorted;
  return Tovi_SUCCESS;
}

// Uses up MainCursor, so the lists must be built first and the cursor reset before another run.
// The image and bands matter only in trace mode 2.
int32_t flrClassifySegments(const ToviImage* image, FlrLineTrace* trace, const FlrParams* params,
                            const FlrLineOptions* options, int32_t direction, FlrLineBand* band1,
                            FlrLineBand* band2) {
  if (!trace || !params || !options) return kFlrErrMissing;
  Classifier(image, trace, *params, *options, direction, band1, band2).Run();
  return Tovi_SUCCESS;
}

int32_t flrCheckRemovalCoverage(FlrLineTrace* trace) {
  if (!trace || trace->Mode != 1) return Tovi_SUCCESS;
  int64_t covered = 0;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  bool any = false;
  for (const FlrLineSegment* s = trace->MainHead; s; s = s->ClassNext) {
    if (!(s->Flags & kFlrSegDecided)) continue;
    any = true;
    covered += s->Length;
    lo = std::min(lo, s->First);
    hi = std::max(hi, s->Last);
  }
  if (!any) return Tovi_SUCCESS;
  const int64_t f = trace->First, l = trace->Last;
  // For a line from 0 to 299, the decided segments must cover at least 150 positions, start by 99
  // and end at 199 or later.
  if (covered >= (l - f + 1) / 2 && lo <= (l + 2 * f) / 3 && hi >= (f + 2 * l) / 3) return Tovi_SUCCESS;
  // Too little of the line is covered, so only the removal bit is withdrawn; other flags stay, and
  // the result is still success.
  for (FlrLineSegment* s = trace->MainHead; s; s = s->ClassNext)
    if (s->Flags & kFlrSegDecided) s->Flags = static_cast<uint16_t>(s->Flags & ~kFlrSegRemove);
  return Tovi_SUCCESS;
}
