// The packets that the job's worker threads hand each other through the job pipes (a 28-byte
// header and its payload), and the status list that the host's read callback receives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ZelkMicrData.h"
#include "jobdriver/zelkobj.h"

class CExtPipe;

// Packet types.
enum JobPacketType : uint32_t {
  kJobPacketImage = 0,       // image bytes, or with no payload a status only
  kJobPacketEndOfFile = 1,   // the device ended one side's image file
  kJobPacketEndOfPage = 2,   // end of page
  kJobPacketPageResult = 3,  // the page's status; blEndFlag: no page follows in this job
  kJobPacketImageInfo = 5,   // the page's image information and quantisation tables
  kJobPacketMicr = 6,        // the page's MICR record and text
};

// Header of each packet, host byte order; never leaves the process.
struct JobPacketHeader {
  uint32_t type;
  uint8_t bADFStatus;  // byte 4 of the MEDIA CHECK reply (bit 0: paper present)
  uint8_t bUnused1[3];
  uint32_t dwSize;           // payload bytes that follow
  uint32_t dwEffectiveSize;  // of them, the bytes of the page's image
  int32_t lStatusLong;       // error status, 0 or a negative code
  int32_t lMessageStatusLong;
  uint8_t blEndFlag;          // type 3 (and a status-only type 0): the job ends after this page
  uint8_t blLastImagePacket;  // type 0: the last image packet of the page or image file
  uint8_t bUnused2[2];
};
static_assert(sizeof(JobPacketHeader) == 28, "job packet headers are 28 bytes");
static_assert(offsetof(JobPacketHeader, bADFStatus) == 4 && offsetof(JobPacketHeader, dwSize) == 8 &&
                  offsetof(JobPacketHeader, dwEffectiveSize) == 12 &&
                  offsetof(JobPacketHeader, lStatusLong) == 16 &&
                  offsetof(JobPacketHeader, lMessageStatusLong) == 20 &&
                  offsetof(JobPacketHeader, blEndFlag) == 24 &&
                  offsetof(JobPacketHeader, blLastImagePacket) == 25,
              "job packet header layout");

enum : uint32_t { kJobQuantTableBytes = 64, kJobMicrTextSize = 80 };

#pragma pack(push, 1)
// Payload of a type-5 packet: the bus object's image information of the page, then the job's
// luminance and chrominance quantisation tables.
struct JobImageInfoPayload {
  uint32_t Width;
  uint32_t Height;
  uint32_t ImageSize;
  uint16_t JPEGDRI;
  uint32_t BytesPerLine;
  uint32_t ScanMode;
  uint8_t bDQT_Y[kJobQuantTableBytes];
  uint8_t bDQT_C[kJobQuantTableBytes];
};
#pragma pack(pop)
static_assert(sizeof(JobImageInfoPayload) == 150, "image information payloads are 150 bytes");
static_assert(offsetof(JobImageInfoPayload, BytesPerLine) == 14 &&
                  offsetof(JobImageInfoPayload, bDQT_Y) == 22,
              "image information payload layout");

// Payload of a type-6 packet: the MICR record as the bus object filled it (its pointer means
// nothing to the reader), then the 80 bytes of text: 92 bytes in the 32-bit build, 96 in the 64-bit.
enum : uint32_t { kJobMicrPayloadSize = sizeof(T_MICR_DATA) + kJobMicrTextSize };

// A header of `type` with every other field 0.
JobPacketHeader MakeJobPacketHeader(uint32_t type);
// The end packet that stops a stage thread: type 3 with blEndFlag set, all else 0.
JobPacketHeader JobEndPacket();

// Writes a header and its dwSize payload bytes from `payload` (which must hold them; null leaves
// them unwritten, the packet still as long as its header says) into `pipe`; the reader wakes once,
// for the whole packet.
void WriteJobPacket(CExtPipe* pipe, const JobPacketHeader& header, const uint8_t* payload = nullptr);
// Reads the next header (blocking, or false at once in the pipe's no-wait mode).
bool ReadJobPacketHeader(CExtPipe* pipe, JobPacketHeader* header);
// Skips `size` payload bytes of `pipe`; nothing for 0 or a null pipe.
void SkipJobPayload(CExtPipe* pipe, uint32_t size);

// The status list handed to the host's read callback with every block.
struct STATUSLIST {
  uint16_t Version;  // 200
  uint16_t Size;     // 48
  uint32_t dwReserved;
  int32_t lStatusCode[10];  // filled from entry 0 on; at most six are used, the first 0 ends the list
};
static_assert(sizeof(STATUSLIST) == 48, "the status list is 48 bytes");
static_assert(offsetof(STATUSLIST, lStatusCode) == 8, "status list layout");

enum : uint32_t { kStatusListEntriesUsed = 6 };

// Fills `list`: the error status (a combined code expanded through MultipleErrorTable), the message
// status (the same; a combined code that does not fit takes the last of the six entries), -2038 for
// the end of an image file, -2022 for the end of the page.
void AnalyzeStatusToList(int32_t lStatusLong, int32_t lMessageStatusLong, uint8_t blEOP, uint8_t blEOF,
                         STATUSLIST* list);
// The same over a table of combined codes of that form (ended by a row of code 0).
void AnalyzeStatusToListWith(const ZelkMultipleErrorRow* table, int32_t lStatusLong,
                             int32_t lMessageStatusLong, uint8_t blEOP, uint8_t blEOF, STATUSLIST* list);
