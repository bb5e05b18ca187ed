// Byte moves between the job pipes that the stage threads of both drivers share: a copy from pipe
// to pipe, zero bytes, a range of a block that may reach past the block's valid bytes, and a
// packet's payload taken for a stage to run on.
#pragma once

#include <cstdint>

class CExtPipe;

// Copies `count` bytes from `in` to `out` through `buffer` (`capacity` bytes at a time).
void CopyPipeBytes(CExtPipe* in, CExtPipe* out, uint32_t count, uint8_t* buffer, uint32_t capacity);

// Writes `count` zero bytes to `out`, clearing `buffer` (`capacity` bytes) for it.
void WriteZeroBytes(CExtPipe* out, uint64_t count, uint8_t* buffer, uint32_t capacity);

// Writes `n` bytes of `block` from `offset` on to `out`; bytes at or past `valid` are sent as
// zeros, so that a range never reads beyond the block and always has its length.
void WriteBlockRange(CExtPipe* out, const uint8_t* block, uint32_t valid, uint64_t offset, uint32_t n);

// A payload of `size` bytes for a stage to run on: where it lies in the input pipe, when it lies
// there in one piece (the stages only read their input; Done removes it once the output is
// written), else read into `buffer`. Null (the payload dropped) when it does not fit `capacity`.
class PipePayload {
 public:
  PipePayload(CExtPipe* in, uint32_t size, uint8_t* buffer, uint32_t capacity);
  ~PipePayload() { Done(); }
  PipePayload(const PipePayload&) = delete;
  PipePayload& operator=(const PipePayload&) = delete;

  uint8_t* data() const { return data_; }
  // Removes a payload that was used in place from its pipe.
  void Done();

 private:
  CExtPipe* in_;
  uint32_t size_;
  uint8_t* data_ = nullptr;
  bool inPlace_ = false;
};
