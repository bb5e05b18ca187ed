// The job packets over a job pipe, and the status list of the host's read callback.
#include "jobdriver/JobPackets.h"

#include <cstring>

#include "engine/CExtPipe.h"

JobPacketHeader MakeJobPacketHeader(uint32_t type) {
  JobPacketHeader h;
  memset(&h, 0, sizeof h);
  h.type = type;
  return h;
}

JobPacketHeader JobEndPacket() {
  JobPacketHeader h = MakeJobPacketHeader(kJobPacketPageResult);
  h.blEndFlag = 1;
  return h;
}

void WriteJobPacket(CExtPipe* pipe, const JobPacketHeader& header, const uint8_t* payload) {
  const uint8_t* head = reinterpret_cast<const uint8_t*>(&header);
  if (header.dwSize == 0) {
    pipe->Write(sizeof header, head);
    return;
  }
  // Without a payload the bytes are left as they lie: the next header still follows dwSize bytes on.
  pipe->WriteHead(sizeof header, head);
  pipe->Write(header.dwSize, payload);
}

bool ReadJobPacketHeader(CExtPipe* pipe, JobPacketHeader* header) {
  return pipe->Read(sizeof *header, reinterpret_cast<uint8_t*>(header));
}

void SkipJobPayload(CExtPipe* pipe, uint32_t size) {
  if (pipe && size != 0) pipe->Read(size, nullptr);
}

namespace {

constexpr int32_t kFirstCombinedCode = -60000;

const ZelkMultipleErrorRow* FindCombinedRow(const ZelkMultipleErrorRow* table, int32_t code) {
  for (const ZelkMultipleErrorRow* row = table; row->lCode != 0; ++row)
    if (row->lCode == code) return row;
  return nullptr;
}

// The codes of a combined code's row, at most the six entries.
uint32_t RowCount(const ZelkMultipleErrorRow* row) {
  if (row->lCount <= 0) return 0;
  return row->lCount > static_cast<int32_t>(kStatusListEntriesUsed) ? kStatusListEntriesUsed
                                                                    : static_cast<uint32_t>(row->lCount);
}

// Puts one status (a single code, or a combined code's parts) into the list from entry `n` on;
// a combined code whose parts do not fit moves back so that it ends in the last entry. Returns
// the next entry.
uint32_t AddStatus(const ZelkMultipleErrorRow* table, int32_t code, uint32_t n, STATUSLIST* list) {
  if (code == 0) return n;
  if (code > kFirstCombinedCode) {
    list->lStatusCode[n] = code;
    return n + 1;
  }
  const ZelkMultipleErrorRow* row = FindCombinedRow(table, code);
  if (!row) return n;
  const uint32_t count = RowCount(row);
  if (n + count > kStatusListEntriesUsed) n = kStatusListEntriesUsed - count;
  for (uint32_t i = 0; i < count; ++i) list->lStatusCode[n + i] = row->lCodes[i];
  return n + count;
}

}  // namespace

void AnalyzeStatusToListWith(const ZelkMultipleErrorRow* table, int32_t lStatusLong,
                             int32_t lMessageStatusLong, uint8_t blEOP, uint8_t blEOF, STATUSLIST* list) {
  memset(list, 0, sizeof *list);
  list->Version = 200;
  list->Size = sizeof *list;
  uint32_t n = AddStatus(table, lStatusLong, 0, list);
  if (n >= kStatusListEntriesUsed) return;
  n = AddStatus(table, lMessageStatusLong, n, list);
  if (n >= kStatusListEntriesUsed) return;
  if (blEOF) {
    list->lStatusCode[n++] = kJobEndOfFile;
    if (n >= kStatusListEntriesUsed) return;
  }
  if (blEOP) list->lStatusCode[n] = kJobEndOfPage;
}

void AnalyzeStatusToList(int32_t lStatusLong, int32_t lMessageStatusLong, uint8_t blEOP, uint8_t blEOF,
                         STATUSLIST* list) {
  AnalyzeStatusToListWith(MultipleErrorTable, lStatusLong, lMessageStatusLong, blEOP, blEOF, list);
}
