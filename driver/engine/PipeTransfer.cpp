// Pipe-to-pipe copies, zero bytes, clipped block ranges and payloads of the stage threads.
#include "PipeTransfer.h"

#include <cstring>

#include "CExtPipe.h"

void CopyPipeBytes(CExtPipe* in, CExtPipe* out, uint32_t count, uint8_t* buffer, uint32_t capacity) {
  while (count) {
    // A count above the buffer goes in pieces: 10000 bytes through a 4096-byte buffer move as
    // 4096, 4096 and 1808.
    const uint32_t n = count < capacity ? count : capacity;
    in->Read(n, buffer);
    out->Write(n, buffer);
    count -= n;
  }
}

void WriteZeroBytes(CExtPipe* out, uint64_t count, uint8_t* buffer, uint32_t capacity) {
  if (!capacity) return;
  const uint32_t first = count < capacity ? static_cast<uint32_t>(count) : capacity;
  // One clearing serves the whole loop, because no later piece is longer than the first.
  memset(buffer, 0, first);
  while (count) {
    const uint32_t n = count < capacity ? static_cast<uint32_t>(count) : capacity;
    out->Write(n, buffer);
    count -= n;
  }
}

void WriteBlockRange(CExtPipe* out, const uint8_t* block, uint32_t valid, uint64_t offset, uint32_t n) {
  // With valid 100, offset 80 and n 50, 20 block bytes and then 30 zeros go out. Testing offset
  // first keeps the subtraction from wrapping.
  const uint32_t avail =
      offset >= valid ? 0 : (valid - offset < n ? static_cast<uint32_t>(valid - offset) : n);
  if (avail) out->Write(avail, block + offset);
  static const uint8_t zeros[4096] = {};
  for (uint32_t left = n - avail; left;) {
    const uint32_t piece = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
    out->Write(piece, zeros);
    left -= piece;
  }
}

PipePayload::PipePayload(CExtPipe* in, uint32_t size, uint8_t* buffer, uint32_t capacity)
    : in_(in), size_(size) {
  if (size > capacity) {
    // The payload still has to leave the pipe, or its bytes would be taken for the next packet
    // header.
    in->Read(size, nullptr);
    return;
  }
  data_ = const_cast<uint8_t*>(in->ReadInPlace(size));
  inPlace_ = data_ != nullptr;
  if (!inPlace_) {
    in->Read(size, buffer);
    data_ = buffer;
  }
}

void PipePayload::Done() {
  // Only a payload used in place is still in the pipe. Clearing the flag lets the destructor call
  // this again without removing more bytes.
  if (inPlace_) in_->Read(size_, nullptr);
  inPlace_ = false;
}
