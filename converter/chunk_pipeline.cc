#include "converter/chunk_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// Where a slot's output room starts: after its input, 16-byte aligned.
uint64_t room_offset(uint64_t in_len) { return (in_len + 15) & ~uint64_t{15}; }

ConvertResult from_io(StripIo r) {
  return r == StripIo::kNoMemory ? ConvertResult::kNoMemory : ConvertResult::kWriteFailed;
}

}  // namespace

unsigned conversion_threads() {
  if (const char* v = std::getenv("QEFLZW_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= static_cast<long>(kMaxThreads))
      return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(online, 1, kMaxThreads));
}

ChunkPipeline::ChunkPipeline(unsigned threads, WriteBuffer& out, ChunkStep step)
    : out_(out),
      step_(std::move(step)),
      // About a megabyte a thread, and some to spare for small ones.
      window_bytes_(uint64_t{threads + 4} * kStripIoBytes),
      window_chunks_(size_t{kChunksPerThread} * threads) {
  if (threads <= 1) return;
  try {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back(&ChunkPipeline::work, this);
  } catch (const std::system_error&) {
    // Fewer workers than asked for still give the same output; none at all
    // is the one-thread run.
  } catch (const std::bad_alloc&) {
  }
}

ChunkPipeline::~ChunkPipeline() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();  // chunks not started are not needed any more
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  for (auto& slot : slots_)
    if (slot->block) FarFreeMem(slot->block);
}

int64_t ChunkPipeline::run_step(FarPtr in, uint64_t in_len, FarPtr out, uint64_t room) {
  try {
    return step_(in, in_len, out, room);
  } catch (const std::bad_alloc&) {
    return static_cast<int64_t>(ConvertResult::kNoMemory);
  }
}

// Puts a chunk's output into the write buffer. The room is reserved before
// the step's result is looked at, as the one-thread run does before its
// step runs, so that a write that fails there wins over the chunk's own
// failure in both.
ConvertResult ChunkPipeline::commit(Slot& slot, FarPtr made) {
  FarPtr at;
  StripIo io = out_.reserve(slot.room, &at);
  if (io != StripIo::kOk) return from_io(io);
  if (slot.result < 0) return static_cast<ConvertResult>(slot.result);
  uint64_t length = static_cast<uint64_t>(slot.result);
  if (made != at && length > 0) std::memcpy(at, made, length);
  if (slot.on_done) {
    ConvertResult r = slot.on_done(out_.position(), length);
    if (r != ConvertResult::kDone) return r;
  }
  out_.commit(length);
  return ConvertResult::kDone;
}

ConvertResult ChunkPipeline::run_here(FarPtr in, uint64_t in_len, uint64_t room,
                                      const ChunkDone& done) {
  FarPtr at;
  StripIo io = out_.reserve(room, &at);
  if (io != StripIo::kOk) return failed_ = from_io(io);
  Slot slot;
  slot.room = room;
  slot.result = run_step(in, in_len, at, room);
  slot.on_done = done;
  return failed_ = commit(slot, at);
}

ConvertResult ChunkPipeline::submit(FarPtr in, uint64_t in_len, uint64_t room, ChunkDone done) {
  if (failed_ != ConvertResult::kDone) return failed_;
  if (workers_.empty()) return run_here(in, in_len, room, done);
  uint64_t bytes = room_offset(in_len) + room;
  while (!in_flight_.empty() &&
         (in_flight_.size() >= window_chunks_ || in_flight_bytes_ + bytes > window_bytes_)) {
    if (complete_oldest() != ConvertResult::kDone) return failed_;
  }
  Slot* slot = take_slot(bytes);
  if (slot == nullptr) return fail(ConvertResult::kNoMemory);
  if (in_len > 0) std::memcpy(slot->block, in, in_len);
  slot->in_len = in_len;
  slot->room = room;
  slot->done = false;
  slot->on_done = std::move(done);
  in_flight_.push_back(slot);
  in_flight_bytes_ += slot->capacity;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(slot);
    wake = sleeping_ > 0;
  }
  if (wake) work_ready_.notify_one();
  return ConvertResult::kDone;
}

ConvertResult ChunkPipeline::finish() {
  while (!in_flight_.empty()) complete_oldest();
  return failed_;
}

ConvertResult ChunkPipeline::fail(ConvertResult failure) {
  if (finish() == ConvertResult::kDone) failed_ = failure;
  return failed_;
}

// Waits for the oldest chunk in flight and commits it, unless an earlier
// one failed. Its slot becomes idle either way.
ConvertResult ChunkPipeline::complete_oldest() {
  Slot* slot = in_flight_.front();
  {
    std::unique_lock<std::mutex> lock(mu_);
    awaited_ = slot;
    chunk_done_.wait(lock, [slot] { return slot->done; });
    awaited_ = nullptr;
  }
  in_flight_.pop_front();
  in_flight_bytes_ -= slot->capacity;
  if (failed_ == ConvertResult::kDone) failed_ = commit(*slot, slot->block + room_offset(slot->in_len));
  slot->on_done = nullptr;
  idle_.push_back(slot);
  return failed_;
}

// An idle slot with a block of at least `bytes`, or null when memory runs
// out. Blocks of other idle slots are given up first when keeping them
// would take the slots past the window's bytes.
ChunkPipeline::Slot* ChunkPipeline::take_slot(uint64_t bytes) {
  Slot* slot;
  if (idle_.empty()) {
    slots_.push_back(std::make_unique<Slot>());
    slot = slots_.back().get();
  } else {
    slot = idle_.back();
    idle_.pop_back();
  }
  if (slot->capacity >= bytes) return slot;
  if (held_ - slot->capacity + bytes > window_bytes_) {
    for (Slot* other : idle_) {
      if (other->block) FarFreeMem(other->block);
      held_ -= other->capacity;
      other->block = nullptr;
      other->capacity = 0;
    }
  }
  if (slot->block) FarFreeMem(slot->block);
  held_ -= slot->capacity;
  slot->capacity = 0;
  slot->block = bytes <= UINT32_MAX ? FarAllocMem(static_cast<uint32_t>(bytes)) : nullptr;
  if (slot->block == nullptr) {
    idle_.push_back(slot);
    return nullptr;
  }
  slot->capacity = bytes;
  held_ += bytes;
  return slot;
}

void ChunkPipeline::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++sleeping_;
    work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --sleeping_;
    if (queue_.empty()) return;  // stopped
    Slot* slot = queue_.front();
    queue_.pop_front();
    lock.unlock();
    int64_t r = run_step(slot->block, slot->in_len, slot->block + room_offset(slot->in_len),
                         slot->room);
    lock.lock();
    slot->result = r;
    slot->done = true;
    if (awaited_ == slot) chunk_done_.notify_one();
  }
}
