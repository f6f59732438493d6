#include "converter/chunk_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/ending_signals.h"
#include "platform/held_signals.h"

namespace {

// Places in a slot's block start on 16-byte boundaries.
uint64_t aligned(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

TiffResult from_io(StripIo r) {
  return r == StripIo::kNoMemory ? TiffResult::kNoMemory : TiffResult::kWriteFailed;
}

}  // namespace

unsigned conversion_threads(uint64_t bytes) {
  if (const char* v = std::getenv("QEFLZW_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= static_cast<long>(kMaxThreads))
      return static_cast<unsigned>(n);
  }
  uint64_t batches = bytes / kBatchBytes + 1;
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(online, 1, std::min<uint64_t>(batches, kMaxThreads)));
}

ChunkPipeline::ChunkPipeline(unsigned threads, WriteBuffer& out, ChunkStep step, ChunkDone done,
                             ChunkBatchStep batch_step)
    : out_(out),
      step_(std::move(step)),
      done_(std::move(done)),
      batch_step_(std::move(batch_step)),
      // About a megabyte a thread, and some to spare for small ones.
      window_bytes_(uint64_t{threads + 4} * kStripIoBytes),
      window_batches_(size_t{kBatchesPerThread} * threads) {
  // A batch step wants several chunks at a time on one thread too: the
  // batches are then run on the calling thread as it waits for them.
  batches_ = threads > 1 || batch_step_ != nullptr;
  if (threads <= 1) return;
  // The calling thread is one of them: it runs batches too while it waits.
  // The workers start when the batches handed over are more than those
  // awake take, so that fast work does not pay for starting them all.
  try {
    workers_.reserve(threads - 1);
    max_workers_ = threads - 1;
  } catch (const std::bad_alloc&) {
  }
}

// Fewer workers than asked for still give the same output; none at all is
// the one-thread run, with the batches run on the calling thread as it
// waits for them.
void ChunkPipeline::start_worker() {
  // The workers start with the signals that end the program blocked (a new
  // thread inherits the mask) and keep them so: those are handled on the
  // calling thread, which holds them while it makes, renames or removes
  // the output's temporary.
  HeldSignals held(kEndingSignals);
  try {
    workers_.emplace_back(&ChunkPipeline::work, this);
  } catch (const std::system_error&) {
    refused_ = true;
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
  for (auto& slot : slots_) release(*slot);
  release(own_);
}

int64_t ChunkPipeline::run_step(const Chunk& chunk, FarPtr in, FarPtr out) {
  try {
    if (!batch_step_) return step_(chunk.k, in, chunk.in_len, out, chunk.room);
    ChunkJob job{chunk.k, in, chunk.in_len, out, chunk.room, 0};
    batch_step_(&job, 1);
    return job.result;
  } catch (const std::bad_alloc&) {
    return chunk_failure(TiffResult::kNoMemory);
  }
}

// Puts a chunk's output into the write buffer. The room is reserved before
// the step's result is looked at, as the one-thread run does before its
// step runs, so that a write that fails there wins over the chunk's own
// failure in both.
TiffResult ChunkPipeline::commit(const Chunk& chunk, FarPtr made) {
  FarPtr at;
  StripIo io = out_.reserve(chunk.room, &at);
  if (io != StripIo::kOk) return from_io(io);
  if (chunk.result < 0) return static_cast<TiffResult>(-chunk.result);
  uint64_t length = static_cast<uint64_t>(chunk.result);
  if (made != at && length > 0) std::memcpy(at, made, length);
  TiffResult r = done_(chunk.k, out_.position(), length);
  if (r != TiffResult::kOk) return r;
  out_.commit(length);
  return TiffResult::kOk;
}

TiffResult ChunkPipeline::run_here(uint64_t k, FarPtr in, uint64_t in_len, uint64_t room) {
  FarPtr at;
  StripIo io = out_.reserve(room, &at);
  if (io != StripIo::kOk) return failed_ = from_io(io);
  Chunk chunk;
  chunk.k = k;
  chunk.in_len = in_len;
  chunk.room = room;
  chunk.result = run_step(chunk, in, at);
  return failed_ = commit(chunk, at);
}

TiffResult ChunkPipeline::input_room(uint64_t in_len, uint64_t room, FarPtr* at) {
  if (failed_ != TiffResult::kOk) return failed_;
  if (batches_) {
    if (open_room(aligned(in_len) + aligned(room)) != TiffResult::kOk) return failed_;
    if (open_) {
      *at = open_->block + open_->used;
      return TiffResult::kOk;
    }
  }
  if (own_.capacity < in_len) {
    release(own_);
    uint64_t size = std::max<uint64_t>(in_len, 1);
    own_.block = size <= UINT32_MAX ? FarAllocMem(static_cast<uint32_t>(size)) : nullptr;
    if (own_.block == nullptr) return failed_ = TiffResult::kNoMemory;
    own_.capacity = size;
    held_ += own_.capacity;
  }
  *at = own_.block;
  return TiffResult::kOk;
}

TiffResult ChunkPipeline::submit(uint64_t k, FarPtr in, uint64_t in_len, uint64_t room) {
  if (failed_ != TiffResult::kOk) return failed_;
  if (!batches_) return run_here(k, in, in_len, room);
  uint64_t bytes = aligned(in_len) + aligned(room);
  if (open_room(bytes) != TiffResult::kOk) return failed_;
  if (!open_) return run_here(k, in, in_len, room);
  Chunk& c = open_->chunks.emplace_back();
  c.k = k;
  c.in_at = open_->used;
  c.in_len = in_len;
  c.out_at = c.in_at + aligned(in_len);
  c.room = room;
  // Input made in input_room's room is in place already.
  if (in_len > 0 && in != open_->block + c.in_at) std::memcpy(open_->block + c.in_at, in, in_len);
  open_->used += bytes;
  if (open_->used >= kBatchBytes) hand_over_open();
  return TiffResult::kOk;
}

// Makes sure the batch being filled has `bytes` free, handing it over when
// it has not and taking a new one, which may mean waiting for the oldest
// batches to be done. The first failure in order, else kDone. When no slot
// can be had even with nothing in flight (memory is short, or the chunk is
// too large for one block), there is no batch being filled: the chunk is
// then run on the calling thread, as with one thread.
TiffResult ChunkPipeline::open_room(uint64_t bytes) {
  if (open_ && open_->used + bytes > open_->capacity) hand_over_open();
  if (open_) return TiffResult::kOk;
  complete_done();
  if (failed_ != TiffResult::kOk) return failed_;
  // Small chunks share a batch; when memory is short a batch holds one. A
  // larger chunk's block is rounded up, so that the next ones, which are
  // rarely of exactly the same size, can take it over instead of having
  // new pages faulted in.
  uint64_t wanted = (std::max(bytes, kBatchBytes) + kBatchBytes - 1) / kBatchBytes * kBatchBytes;
  for (;;) {
    bool full = !in_flight_.empty() && (in_flight_.size() >= window_batches_ ||
                                        in_flight_bytes_ + wanted > window_bytes_);
    if (!full && (open_ = take_slot(wanted, bytes)) != nullptr) break;
    // Waiting for the oldest batch frees its slot.
    if (in_flight_.empty()) return TiffResult::kOk;
    if (complete_oldest() != TiffResult::kOk) return failed_;
  }
  open_->used = 0;
  open_->chunks.clear();
  open_->done = false;
  in_flight_.push_back(open_);
  in_flight_bytes_ += open_->capacity;
  return TiffResult::kOk;
}

// Gives the batch being filled to the workers. A sleeping one is woken, or
// else a new one started, only when the queue holds more batches than the
// workers awake, who take them once they are done with theirs: waking a
// thread costs the calling thread a system call, a good part of a batch's
// time on fast data.
void ChunkPipeline::hand_over_open() {
  bool more, sleeper;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(open_);
    more = queue_.size() > workers_.size() - sleeping_;
    sleeper = sleeping_ > 0;
  }
  open_ = nullptr;
  if (more && sleeper) {
    work_ready_.notify_one();
  } else if (more && !refused_ && workers_.size() < max_workers_) {
    start_worker();
  }
}

TiffResult ChunkPipeline::finish() {
  while (!in_flight_.empty()) complete_oldest();
  return failed_;
}

TiffResult ChunkPipeline::fail(TiffResult failure) {
  if (finish() == TiffResult::kOk) failed_ = failure;
  return failed_;
}

// Waits for the oldest batch in flight, running batches not yet taken
// meanwhile, and commits its chunks, unless an earlier one failed. Its slot
// becomes idle either way.
TiffResult ChunkPipeline::complete_oldest() {
  Slot* slot = in_flight_.front();
  if (slot == open_) hand_over_open();
  {
    std::unique_lock<std::mutex> lock(mu_);
    while (!slot->done && !queue_.empty()) run_batch(lock);
    awaited_ = slot;
    chunk_done_.wait(lock, [slot] { return slot->done.load(); });
    awaited_ = nullptr;
  }
  in_flight_.pop_front();
  in_flight_bytes_ -= slot->capacity;
  for (Chunk& c : slot->chunks) {
    if (failed_ != TiffResult::kOk) break;
    failed_ = commit(c, slot->block + c.out_at);
  }
  slot->chunks.clear();
  idle_.push_back(slot);
  return failed_;
}

// Commits the oldest batches that are done already, without waiting for
// any: when the workers keep up, few slots are then in flight, and the
// same few blocks are taken again while they are still in the caches,
// instead of the window's worth of blocks being filled and faulted in.
void ChunkPipeline::complete_done() {
  while (failed_ == TiffResult::kOk && !in_flight_.empty() && in_flight_.front() != open_ &&
         in_flight_.front()->done.load(std::memory_order_acquire))
    complete_oldest();
}

// An idle slot with a block of `wanted` bytes, or at least `needed`, or
// null when memory runs out. The blocks of the other idle slots are given
// up first when keeping them would take the slots past the window's bytes,
// or when memory is short.
ChunkPipeline::Slot* ChunkPipeline::take_slot(uint64_t wanted, uint64_t needed) {
  Slot* slot;
  if (idle_.empty()) {
    slots_.push_back(std::make_unique<Slot>());
    slot = slots_.back().get();
  } else {
    slot = idle_.back();
    idle_.pop_back();
  }
  if (slot->capacity >= needed) return slot;
  release(*slot);
  auto alloc = [slot](uint64_t size) {
    slot->block = size <= UINT32_MAX ? FarAllocMem(static_cast<uint32_t>(size)) : nullptr;
    slot->capacity = slot->block ? size : 0;
    return slot->block != nullptr;
  };
  bool got = held_ + wanted <= window_bytes_ && alloc(wanted);
  if (!got) {
    for (Slot* other : idle_) release(*other);
    got = alloc(wanted) || alloc(needed);
  }
  if (!got) {
    idle_.push_back(slot);
    return nullptr;
  }
  held_ += slot->capacity;
  return slot;
}

void ChunkPipeline::release(Slot& slot) {
  if (slot.block) FarFreeMem(slot.block);
  held_ -= slot.capacity;
  slot.block = nullptr;
  slot.capacity = 0;
}

void ChunkPipeline::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++sleeping_;
    work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --sleeping_;
    if (queue_.empty()) return;  // stopped
    run_batch(lock);
  }
}

// Runs the first batch of the queue, with mu_ released meanwhile.
void ChunkPipeline::run_batch(std::unique_lock<std::mutex>& lock) {
  Slot* slot = queue_.front();
  queue_.pop_front();
  lock.unlock();
  if (batch_step_) {
    run_jobs(*slot);
  } else {
    for (Chunk& c : slot->chunks) {
      c.result = run_step(c, slot->block + c.in_at, slot->block + c.out_at);
      if (c.result < 0) break;  // the later ones will not be committed
    }
  }
  lock.lock();
  slot->done.store(true, std::memory_order_release);
  if (awaited_ == slot) chunk_done_.notify_one();
}

// A batch's chunks through the batch step, kMostJobsAtOnce at a time.
void ChunkPipeline::run_jobs(Slot& slot) {
  ChunkJob jobs[kMostJobsAtOnce];
  for (size_t first = 0; first < slot.chunks.size(); first += kMostJobsAtOnce) {
    size_t n = std::min(kMostJobsAtOnce, slot.chunks.size() - first);
    for (size_t i = 0; i < n; ++i) {
      const Chunk& c = slot.chunks[first + i];
      jobs[i] = {c.k, slot.block + c.in_at, c.in_len, slot.block + c.out_at, c.room, 0};
    }
    try {
      batch_step_(jobs, n);
    } catch (const std::bad_alloc&) {
      for (size_t i = 0; i < n; ++i) jobs[i].result = chunk_failure(TiffResult::kNoMemory);
    }
    bool failed = false;
    for (size_t i = 0; i < n; ++i) {
      slot.chunks[first + i].result = jobs[i].result;
      failed = failed || jobs[i].result < 0;
    }
    if (failed) break;  // the later ones will not be committed
  }
}
