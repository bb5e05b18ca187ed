// The job driver's 28-byte pipe packets for tests: a writer of each packet type over a job pipe, a
// reader of whole packets, and a readable trace of packets, so that a mismatch shows which packet
// differs and how. Shared by the tests of the job start, the I/O thread, the stage threads and the
// read path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PipeBytes.h"
#include "jobdriver/JobPackets.h"

// A whole packet: header and payload.
struct JobPipePacket {
  JobPacketHeader header;
  PacketBytes payload;
};

// A header of `type` whose dwSize (and for image data dwEffectiveSize) is `size`.
inline JobPacketHeader JobHeader(uint32_t type, uint32_t size = 0, uint8_t adf = 1) {
  JobPacketHeader h = MakeJobPacketHeader(type);
  h.dwSize = size;
  if (type == kJobPacketImage) h.dwEffectiveSize = size;
  h.bADFStatus = adf;
  return h;
}

// Writes packets into one job pipe as an upstream stage would.
class JobPacketWriter {
 public:
  explicit JobPacketWriter(CExtPipe* pipe) : pipe_(pipe) {}

  JobPacketWriter& Raw(const JobPacketHeader& h, const PacketBytes& payload = {}) {
    WriteJobPacket(pipe_, h, payload.empty() ? nullptr : payload.data());
    return *this;
  }
  JobPacketWriter& Image(const PacketBytes& data, bool last = false, uint8_t adf = 1) {
    JobPacketHeader h = JobHeader(kJobPacketImage, static_cast<uint32_t>(data.size()), adf);
    h.blLastImagePacket = last ? 1 : 0;
    return Raw(h, data);
  }
  // A status-only image packet (a failure or a cancel).
  JobPacketWriter& Status(int32_t status, bool endOfJob, int32_t message = 0) {
    JobPacketHeader h = JobHeader(kJobPacketImage);
    h.lStatusLong = status;
    h.lMessageStatusLong = message;
    h.blEndFlag = endOfJob ? 1 : 0;
    return Raw(h);
  }
  JobPacketWriter& EndOfFile(uint8_t adf = 1) {
    pipe_->IncreasePageCount();
    return Raw(JobHeader(kJobPacketEndOfFile, 0, adf));
  }
  JobPacketWriter& EndOfPage(uint8_t adf = 1, int32_t message = 0) {
    pipe_->IncreasePageCount();
    JobPacketHeader h = JobHeader(kJobPacketEndOfPage, 0, adf);
    h.lMessageStatusLong = message;
    return Raw(h);
  }
  JobPacketWriter& PageResult(bool endOfJob, uint8_t adf = 1, int32_t status = 0, int32_t message = 0) {
    JobPacketHeader h = JobHeader(kJobPacketPageResult, 0, adf);
    h.blEndFlag = endOfJob ? 1 : 0;
    h.lStatusLong = status;
    h.lMessageStatusLong = message;
    return Raw(h);
  }
  JobPacketWriter& ImageInfo(const JobImageInfoPayload& info) {
    PacketBytes b(sizeof info);
    memcpy(b.data(), &info, sizeof info);
    return Raw(JobHeader(kJobPacketImageInfo, sizeof info), b);
  }
  JobPacketWriter& Micr(uint32_t recordNo, uint32_t fontType, const char* text) {
    PacketBytes b(kJobMicrPayloadSize, 0);
    memcpy(b.data(), &recordNo, 4);
    memcpy(b.data() + 4, &fontType, 4);
    memcpy(b.data() + sizeof(T_MICR_DATA), text, strnlen(text, kJobMicrTextSize));
    return Raw(JobHeader(kJobPacketMicr, kJobMicrPayloadSize), b);
  }
  // Bare bytes (a rear pipe without headers).
  JobPacketWriter& Bytes(const PacketBytes& data) {
    if (!data.empty()) pipe_->Write(static_cast<uint32_t>(data.size()), data.data());
    return *this;
  }

 private:
  CExtPipe* pipe_;
};

// Reads one header and its payload.
inline JobPipePacket ReadJobPacket(CExtPipe* pipe) {
  JobPipePacket p;
  ReadJobPacketHeader(pipe, &p.header);
  p.payload.resize(p.header.dwSize);
  if (p.header.dwSize != 0) pipe->Read(p.header.dwSize, p.payload.data());
  return p;
}

inline bool IsJobEnd(const JobPacketHeader& h) { return h.type == kJobPacketPageResult && h.blEndFlag; }

// Reads packets up to and including the page result that ends the job.
inline std::vector<JobPipePacket> ReadJobPacketsToEnd(CExtPipe* pipe) {
  std::vector<JobPipePacket> packets;
  do packets.push_back(ReadJobPacket(pipe));
  while (!IsJobEnd(packets.back().header));
  return packets;
}

// One packet as a line: "type=0 size=16 adf=1", then the fields that are set ("status=-2023",
// "message=-3101", "end", "last") and a short hash of the payload.
inline std::string DescribeJobPacket(const JobPipePacket& p) {
  const JobPacketHeader& h = p.header;
  char text[160];
  int n = snprintf(text, sizeof text, "type=%u size=%u adf=%u", h.type, h.dwSize, h.bADFStatus);
  if (h.dwEffectiveSize != h.dwSize)
    n += snprintf(text + n, sizeof text - n, " effective=%u", h.dwEffectiveSize);
  if (h.lStatusLong) n += snprintf(text + n, sizeof text - n, " status=%d", h.lStatusLong);
  if (h.lMessageStatusLong) n += snprintf(text + n, sizeof text - n, " message=%d", h.lMessageStatusLong);
  if (h.blEndFlag) n += snprintf(text + n, sizeof text - n, " end");
  if (h.blLastImagePacket) n += snprintf(text + n, sizeof text - n, " last");
  if (!p.payload.empty()) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : p.payload) hash = (hash ^ b) * 16777619u;
    snprintf(text + n, sizeof text - n, " #%08x", hash);
  }
  return text;
}

// The packets one line each, to compare as text (a mismatch then names the packet).
inline std::vector<std::string> JobPacketTrace(const std::vector<JobPipePacket>& packets) {
  std::vector<std::string> lines;
  for (const JobPipePacket& p : packets) lines.push_back(DescribeJobPacket(p));
  return lines;
}
