// The background module's common helpers: channel positions, position tables, the allocators and
// the log lines that every step writes.
#include "BGPCommon.h"

#include <cinttypes>

#include "PixtrelChannels.h"

// Hands result back unchanged, so that BGP_RETURN can log and return in one expression. As a
// function argument, result is evaluated once, even when it is itself a call.
int32_t BgpLogOut(uint32_t level, const char* file, int line, const char* function, int32_t result) {
  BGP_LOG(level, "[%s:%d] %s MSGOut: %d\n", file, line, function, result);
  return result;
}

// The file, line and function belong to the caller, so the error line names the step that needed
// the block and not this helper. Callers still have to test for null.
void* BgpWorkBlock(uint64_t size, const char* file, int line, const char* function) {
  void* block = bgpSysAllocMemory(nullptr, size);
  if (!block)
    BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! - Memory allocated. AllocatedSize=%" PRIu64 "\n", file, line,
            function, size);
  return block;
}

int32_t bgpGetRGBChannelSequence(int32_t channels, int32_t code, int32_t* positions) {
  BGP_LOG(kBgpLogTable, "[%s:%d] %s In\n", PX_WHERE);
  int32_t result = kBgpDone;
  if ((channels != 1 && channels != 3 && channels != 4) || !positions || code < 0 || code > 5) {
    BGP_WRONG_PARAMETERS();
    result = kBgpBadArgument;
  } else if (channels == 1) {
    positions[0] = 0;
  } else {
    // Four entries are copied even for three channels, so positions needs room for four.
    for (int32_t i = 0; i < 4; ++i) positions[i] = kPXChannelOrders[code][i];
  }
  BGP_LOG(kBgpLogTable, "[%s:%d] %s Out\n", PX_WHERE);
  return result;
}

void BgpFillPositions(int32_t* table, int32_t fromResolution, int32_t toResolution, int32_t count,
                      int32_t limit, int32_t border, int32_t shift) {
  if (count == limit && fromResolution == toResolution) {
    for (int32_t i = 0; i < count; ++i) table[i] = i;
  } else {
    const int64_t one = int64_t{1} << shift;
    const int64_t step = one * toResolution / fromResolution;
    const int64_t end = int64_t{limit} << shift;  // the first accumulator that is clamped
    int64_t accumulator = one / 2;
    int32_t i = 0;
    // The step is never negative for positive resolutions. Once one accumulator reaches end the
    // later ones do too, so the second loop writes limit - 1 without computing them.
    for (; i < count && accumulator < end; ++i, accumulator += step)
      table[i] = static_cast<int32_t>(accumulator >> shift);
    for (; i < count; ++i) table[i] = limit - 1;
  }
  // table points into a larger array: border entries must exist both before table[0] and after
  // table[count - 1].
  for (int32_t j = 0; j < border; ++j) {
    table[-1 - j] = table[0];
    table[count + j] = table[count - 1];
  }
}

int32_t bgpGetPosition(int32_t* table, int32_t fromResolution, int32_t toResolution, int32_t count,
                       int32_t limit, int32_t border, int32_t shift) {
  BGP_LOG(kBgpLogTable, "[%s:%d] %s In\n", PX_WHERE);
  int32_t result = kBgpDone;
  if (fromResolution < 1 || toResolution < 1 || !table || count < 1 || limit < 1 || border < 0 || shift < 0 ||
      shift > 30) {
    BGP_WRONG_PARAMETERS();
    result = kBgpBadArgument;
  } else {
    BgpFillPositions(table, fromResolution, toResolution, count, limit, border, shift);
  }
  BGP_LOG(kBgpLogTable, "[%s:%d] %s Out\n", PX_WHERE);
  return result;
}

// The size is tested before the cast, which would otherwise wrap a request beyond 32 bits to a
// much shorter block.
void* bgpAllocMemory(void* block, uint64_t size) {
  return size > UINT32_MAX ? nullptr : AllocMemory(block, static_cast<uint32_t>(size), 0);
}

void* bgpSysAllocMemory(void* block, uint64_t size) {
  return size > UINT32_MAX ? nullptr : SysAllocMemory(block, static_cast<uint32_t>(size), 0);
}
