// A recording read callback for the job driver's tests: each call's arguments, a copy of its data
// and of its status list, and an answer chosen per call. The callback finds its recorder by the
// context value, so that several devices' jobs record at once. Header only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "jobdriver/JobPackets.h"
#include "jobdriver/ZelkJobApi.h"

struct JobCallbackCall {
  bool nullData = false;
  uint32_t size = 0;
  int32_t lines = 0;
  int32_t pixels = 0;
  std::vector<uint8_t> data;
  std::vector<int32_t> codes;  // the list up to its first 0
  unsigned long thread = 0;    // pthread_self of the calling thread
  uint32_t* handle = nullptr;

  bool Has(int32_t code) const {
    for (int32_t c : codes)
      if (c == code) return true;
    return false;
  }
};

class JobCallbackRecorder {
 public:
  static constexpr uint32_t kMaxRecorders = 8;

  // Registered under context value `context` (1 to kMaxRecorders) while it lives.
  explicit JobCallbackRecorder(uint32_t context = 1) : context_(context) {
    std::lock_guard<std::mutex> lock(Table());
    Slot(context_) = this;
  }
  ~JobCallbackRecorder() {
    std::lock_guard<std::mutex> lock(Table());
    Slot(context_) = nullptr;
  }
  JobCallbackRecorder(const JobCallbackRecorder&) = delete;
  JobCallbackRecorder& operator=(const JobCallbackRecorder&) = delete;

  uint32_t context() const { return context_; }
  // The answer of call k (from 0); calls beyond the list answer `otherwise`.
  void Answers(std::vector<int32_t> answers, int32_t otherwise = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
    otherwise_ = otherwise;
  }
  // Runs during call k (from 0) before it answers, on the driver's thread.
  void During(size_t k, void (*action)(JobCallbackRecorder*, uint32_t* handle)) {
    std::lock_guard<std::mutex> lock(mutex_);
    duringCall_ = k;
    during_ = action;
  }
  std::vector<JobCallbackCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    last_ = false;
  }
  // Waits (at most 20 s) until a call carried the end of page or of file, an error list, null data
  // or was answered with nonzero: the read thread ends after such a call. False on the time limit.
  bool WaitForLastCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return last_; });
  }
  // Waits (at most 20 s) until `n` calls were made.
  bool WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= n; });
  }
  // All data bytes of the calls so far, in order.
  std::vector<uint8_t> Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> all;
    for (const JobCallbackCall& c : calls_) all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
  }

  static int32_t Callback(uint32_t context, uint32_t* handle, uint8_t* data, uint32_t size, int32_t lines,
                          int32_t pixels, STATUSLIST* list) {
    JobCallbackRecorder* r = nullptr;
    {
      std::lock_guard<std::mutex> lock(Table());
      r = context >= 1 && context <= kMaxRecorders ? Slot(context) : nullptr;
    }
    return r ? r->Record(handle, data, size, lines, pixels, list) : 1;
  }

 private:
  int32_t Record(uint32_t* handle, uint8_t* data, uint32_t size, int32_t lines, int32_t pixels,
                 STATUSLIST* list) {
    JobCallbackCall c;
    c.nullData = data == nullptr;
    c.size = size;
    c.lines = lines;
    c.pixels = pixels;
    c.handle = handle;
    c.thread = static_cast<unsigned long>(pthread_self());
    if (data && size != 0xFFFFFFFF) c.data.assign(data, data + size);
    if (list)
      for (int32_t code : list->lStatusCode) {
        if (code == 0) break;
        c.codes.push_back(code);
      }
    void (*action)(JobCallbackRecorder*, uint32_t*) = nullptr;
    int32_t answer = 0;
    size_t k = 0;
    bool ends = c.nullData;
    for (int32_t code : c.codes)
      ends = ends || (code != kJobSkew && code != kJobBlankPaper && code != kJobMultiFeed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      k = calls_.size();
      calls_.push_back(std::move(c));
      answer = k < answers_.size() ? answers_[k] : otherwise_;
      if (during_ && k == duringCall_) action = during_;
    }
    if (action) action(this, handle);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = last_ || ends || answer != 0;
    }
    changed_.notify_all();
    return answer;
  }

  static std::mutex& Table() {
    static std::mutex m;
    return m;
  }
  static JobCallbackRecorder*& Slot(uint32_t context) {
    static JobCallbackRecorder* slots[kMaxRecorders + 1] = {};
    return slots[context <= kMaxRecorders ? context : 0];
  }

  uint32_t context_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool last_ = false;
  std::vector<JobCallbackCall> calls_;
  std::vector<int32_t> answers_;
  int32_t otherwise_ = 0;
  size_t duringCall_ = 0;
  void (*during_)(JobCallbackRecorder*, uint32_t*) = nullptr;
};
