// Packets of a job's thread pipe as the stages write and read them: a header of a type, a whole
// packet written into a pipe, a packet read back, and the JPEG information payload.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "CExtPipe.h"
#include "PipePacketHeader.h"

struct PipePacket {
  PipePacketHeader header;
  std::vector<uint8_t> payload;
};

// A zero-filled header of `type` whose dwSize (and for image data dwEffectiveSize) is `size`.
inline PipePacketHeader PacketHeader(uint32_t type, uint32_t size = 0) {
  PipePacketHeader h;
  memset(&h, 0, sizeof h);
  h.dwType = type;
  h.dwSize = size;
  if (type == kPacketImage || type == kPacketJpegInfo) h.dwEffectiveSize = size;
  return h;
}

// A packet of `type` carrying `payload`.
inline PipePacket MakePacket(uint32_t type, std::vector<uint8_t> payload = {}) {
  PipePacket p{PacketHeader(type, static_cast<uint32_t>(payload.size())), std::move(payload)};
  return p;
}

// The page status packet; `endOfJob` marks the last packet of the job.
inline PipePacket PageStatusPacket(bool endOfJob) {
  PipePacket p = MakePacket(kPacketPageStatus);
  p.header.blEndOfJob = endOfJob ? 1 : 0;
  return p;
}

// The 140-byte JPEG information payload: width, height and size in native order, then the
// luminance and chrominance quantisation tables (natural order).
inline std::vector<uint8_t> JpegInformationPayload(uint32_t width, uint32_t height, uint32_t size,
                                                   const uint8_t* tableY, const uint8_t* tableC) {
  std::vector<uint8_t> b(kJpegInfoPayloadSize, 0);
  memcpy(&b[0], &width, 4);
  memcpy(&b[4], &height, 4);
  memcpy(&b[8], &size, 4);
  if (tableY) memcpy(&b[12], tableY, 64);
  if (tableC) memcpy(&b[76], tableC, 64);
  return b;
}

// Writes the header and then its dwSize payload bytes (from `payload`, which must hold them).
inline void WritePacket(CExtPipe& pipe, const PipePacket& packet) {
  pipe.Write(sizeof packet.header, reinterpret_cast<const uint8_t*>(&packet.header));
  if (packet.header.dwSize != 0) pipe.Write(packet.header.dwSize, packet.payload.data());
}

// Reads one header and its dwSize payload bytes.
inline PipePacket ReadPacket(CExtPipe& pipe) {
  PipePacket p;
  pipe.Read(sizeof p.header, reinterpret_cast<uint8_t*>(&p.header));
  p.payload.resize(p.header.dwSize);
  if (p.header.dwSize != 0) pipe.Read(p.header.dwSize, p.payload.data());
  return p;
}

// Reads packets until the page status that ends the job, which is the last one returned.
inline std::vector<PipePacket> ReadPacketsToEndOfJob(CExtPipe& pipe) {
  std::vector<PipePacket> packets;
  do {
    packets.push_back(ReadPacket(pipe));
  } while (!(packets.back().header.dwType == kPacketPageStatus && packets.back().header.blEndOfJob));
  return packets;
}
