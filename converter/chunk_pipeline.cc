#include "converter/chunk_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/ending_signals.h"
#include "platform/held_signals.h"

namespace {

// Places in a slot's block start on 16-byte boundaries.
uint64_t aligned(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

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

ChunkPipeline::ChunkPipeline(unsigned threads, ChunkFiles files, ChunkStep step, ChunkDone done,
                             ChunkBatchStep batch_step)
    : files_(files),
      step_(std::move(step)),
      done_(std::move(done)),
      batch_step_(std::move(batch_step)),
      end_(files.out_start),
      // About a megabyte a thread, and some to spare for small ones.
      window_bytes_(uint64_t{threads + 4} * kWindowBytesPerThread),
      window_batches_(size_t{kBatchesPerThread} * std::max(threads, 1u)),
      // One thread hands nothing over: its batches are as large as its
      // window allows, so that its writes are few (the writer joins
      // batches that follow each other only when several wait).
      batch_bytes_(threads <= 1 ? kWindowBytesPerThread : kBatchBytes),
      place_at_(files.out_start),
      aside_end_(files.aside_end) {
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
// the one-thread run.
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
    queue_.clear();  // batches not started are not needed any more
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  for (auto& slot : slots_) release(*slot);
}

TiffResult ChunkPipeline::submit(const ChunkPlan& plan, const ChunkSource* sources, size_t count) {
  if (failed_ != TiffResult::kOk) return failed_;
  uint64_t bytes = aligned(plan.in_len) + (plan.as_read ? 0 : aligned(plan.room));
  if (open_room(bytes) != TiffResult::kOk) return failed_;
  // No block for this chunk even with nothing in flight: every chunk
  // before it is done, so this is the first failure in order.
  if (!open_) return failed_ = TiffResult::kNoMemory;
  assert(open_->used + bytes <= open_->capacity);  // invariant 2: open_room made the room
  Slot& slot = *open_;
  Chunk& c = slot.chunks.emplace_back();
  c.plan = plan;
  c.in_at = slot.used;
  c.room_at = c.in_at + aligned(plan.in_len);
  c.made_at = plan.as_read ? c.in_at : c.room_at;
  c.first_source = static_cast<uint32_t>(slot.sources.size());
  c.sources = static_cast<uint32_t>(count);
  slot.sources.insert(slot.sources.end(), sources, sources + count);
  slot.spans.resize(std::max({slot.spans.size(), slot.sources.size(), slot.chunks.size()}));
  slot.in_order = slot.in_order || plan.out_at == kPlacedInOrder;
  slot.used += bytes;
  if (slot.used >= batch_bytes_) hand_over_open();
  return TiffResult::kOk;
}

// Makes sure the batch being filled has `bytes` free, handing it over when
// it has not and taking a new one, which may mean waiting for the oldest
// batches to be done. The first failure in order, else kOk. When no slot
// can be had even with nothing in flight (memory is short, or the chunk is
// too large for any block), there is then no batch being filled.
TiffResult ChunkPipeline::open_room(uint64_t bytes) {
  if (open_ && open_->used + bytes > open_->capacity) hand_over_open();
  if (open_) return TiffResult::kOk;
  complete_done();
  if (failed_ != TiffResult::kOk) return failed_;
  // Small chunks share a batch; when memory is short a batch holds one. A
  // larger chunk's block is rounded up, so that the next ones, which are
  // rarely of exactly the same size, can take it over instead of having
  // new pages faulted in.
  uint64_t wanted = (std::max(bytes, batch_bytes_) + kBatchBytes - 1) / kBatchBytes * kBatchBytes;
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
  open_->sources.clear();
  open_->in_order = false;
  open_->valid = 0;
  open_->coded = false;
  open_->done = false;
  in_flight_.push_back(open_);
  in_flight_bytes_ += open_->capacity;
  return TiffResult::kOk;
}

// Gives the batch being filled to the threads. A sleeping worker is woken,
// or else a new one started, only when the queue holds more batches than
// the workers awake, who take them once they are done with theirs: waking
// a thread costs the calling thread a system call, a good part of a
// batch's time on fast data.
void ChunkPipeline::hand_over_open() {
  assert(open_ && open_ == in_flight_.back());
  bool more, sleeper;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(open_);
    if (open_->in_order) unplaced_.push_back(open_);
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
// meanwhile, and reports its chunks, unless an earlier one failed. Its slot
// becomes idle either way.
TiffResult ChunkPipeline::complete_oldest() {
  Slot* slot = in_flight_.front();
  if (slot == open_ && failed_ != TiffResult::kOk) {
    // Not handed over, and not needed any more.
    open_ = nullptr;
    in_flight_.pop_front();
    in_flight_bytes_ -= slot->capacity;
    slot->chunks.clear();
    idle_.push_back(slot);
    return failed_;
  }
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
  for (size_t i = 0; i < slot->valid && failed_ == TiffResult::kOk; ++i) {
    const Chunk& c = slot->chunks[i];
    if (c.result < 0) {
      failed_ = static_cast<TiffResult>(-c.result);
      write_error_ = c.write_error;
      break;
    }
    uint64_t length = static_cast<uint64_t>(c.result);
    failed_ = done_(c.plan.k, c.at, length);
    if (failed_ == TiffResult::kOk) end_ = std::max(end_, c.at + length);
  }
  // Invariant 3: a batch whose chunks did not all come through ends the
  // run (its first failure is the result).
  assert(failed_ != TiffResult::kOk || slot->valid == slot->chunks.size());
  slot->chunks.clear();
  idle_.push_back(slot);
  return failed_;
}

// Reports the oldest batches that are done already, without waiting for
// any: when the threads keep up, few slots are then in flight, and the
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

// Runs the first batch of the queue (input, step), with mu_ released
// meanwhile; then places it, and writes it unless another thread is
// writing already, which then does.
void ChunkPipeline::run_batch(std::unique_lock<std::mutex>& lock) {
  Slot* slot = queue_.front();
  queue_.pop_front();
  lock.unlock();
  code(*slot, read_inputs(*slot));
  if (max_workers_ > 0) join_outputs(*slot);
  lock.lock();
  slot->coded = true;
  if (slot->in_order) {
    place_in_order();
  } else {
    uint64_t unused = 0;
    bool stopped = false;
    place(*slot, &unused, &stopped);
    to_write_.push_back(slot);
  }
  if (!writing_) write_waiting(lock);
}

// Reads every chunk's input into its place in the block, and returns how
// many chunks came in whole; one that cannot be read whole is damaged, and
// the batch ends with it.
size_t ChunkPipeline::read_inputs(Slot& slot) {
  std::vector<FileSpan>& spans = slot.spans;
  size_t n = 0;
  for (const Chunk& c : slot.chunks) {
    uint64_t within = 0;
    for (uint32_t i = 0; i < c.sources; ++i) {
      const ChunkSource& s = slot.sources[c.first_source + i];
      spans[n++] = {s.at, s.length, slot.block + c.in_at + within};
      within += s.length;
    }
    assert(within == c.plan.in_len);
  }
  slot.valid = slot.chunks.size();
  size_t read = 0;
  if (read_spans(files_.in, spans.data(), n, &read)) return slot.valid;
  // The chunk whose source `read` is.
  size_t i = 0;
  while (slot.chunks[i].first_source + slot.chunks[i].sources <= read) ++i;
  slot.chunks[i].result = chunk_failure(TiffResult::kDamaged);
  slot.valid = i + 1;
  return i;
}

int64_t ChunkPipeline::run_step(const Chunk& chunk, FarPtr in, FarPtr out) {
  try {
    return step_(chunk.plan.k, in, chunk.plan.in_len, out, chunk.plan.room);
  } catch (const std::bad_alloc&) {
    return chunk_failure(TiffResult::kNoMemory);
  }
}

// The middle step on the first `readable` chunks, those whose input came
// in, up to the first failure.
void ChunkPipeline::code(Slot& slot, size_t readable) {
  if (batch_step_) return run_jobs(slot, readable);
  for (size_t i = 0; i < readable; ++i) {
    Chunk& c = slot.chunks[i];
    c.result = c.plan.as_read ? static_cast<int64_t>(c.plan.in_len)
                              : run_step(c, slot.block + c.in_at, slot.block + c.room_at);
    if (c.result < 0) {
      slot.valid = i + 1;  // the later ones will not be reported
      return;
    }
  }
}

// The first `readable` chunks through the batch step, kMostJobsAtOnce at a
// time; valid ends after the first that fails.
void ChunkPipeline::run_jobs(Slot& slot, size_t readable) {
  ChunkJob jobs[kMostJobsAtOnce];
  size_t index[kMostJobsAtOnce];
  size_t i = 0;
  while (i < readable) {
    size_t n = 0, first = i;
    for (; i < readable && n < kMostJobsAtOnce; ++i) {
      Chunk& c = slot.chunks[i];
      if (c.plan.as_read) {
        c.result = static_cast<int64_t>(c.plan.in_len);
        continue;
      }
      index[n] = i;
      jobs[n++] = {c.plan.k, slot.block + c.in_at, c.plan.in_len, slot.block + c.room_at, c.plan.room, 0};
    }
    try {
      if (n > 0) batch_step_(jobs, n);
    } catch (const std::bad_alloc&) {
      for (size_t j = 0; j < n; ++j) jobs[j].result = chunk_failure(TiffResult::kNoMemory);
    }
    for (size_t j = 0; j < n; ++j) slot.chunks[index[j]].result = jobs[j].result;
    for (size_t j = first; j < i; ++j) {
      if (slot.chunks[j].result < 0) {
        slot.valid = j + 1;  // the later ones will not be reported
        return;
      }
    }
  }
}

// Moves the outputs of a coded batch down its block to follow each other,
// as the outputs of a batch's chunks do in the file (placed in order, or
// planned one after another): the writer then hands the kernel one piece
// instead of one a chunk (see strip_io.cc), and the writes are the part of
// the work that cannot be shared out. Every chunk's input and room lie
// after the outputs before it, and its input is not needed any more. One
// thread has no writer to spare the time for, so it does not.
void ChunkPipeline::join_outputs(Slot& slot) {
  uint64_t to = slot.chunks.empty() ? 0 : slot.chunks[0].made_at;
  for (size_t i = 0; i < slot.valid && slot.chunks[i].result >= 0; ++i) {
    Chunk& c = slot.chunks[i];
    uint64_t length = static_cast<uint64_t>(c.result);
    assert(to <= c.made_at);
    if (to != c.made_at) std::memmove(slot.block + to, slot.block + c.made_at, length);
    c.made_at = to;
    to += length;
  }
}

// Gives each chunk of the batch its output's place: the planned one, or
// *at (which then moves past it). A chunk that failed, or whose output
// would end past the limit, ends the batch; one placed in order also stops
// the placing in order (*stopped). Nothing is placed in order once
// *stopped.
void ChunkPipeline::place(Slot& slot, uint64_t* at, bool* stopped) const {
  for (size_t i = 0; i < slot.valid; ++i) {
    Chunk& c = slot.chunks[i];
    bool in_order = c.plan.out_at == kPlacedInOrder;
    if (in_order && *stopped) {
      slot.valid = i;  // never looked at: an earlier chunk failed
      return;
    }
    if (c.result >= 0) {
      c.at = in_order ? *at : c.plan.out_at;
      uint64_t length = static_cast<uint64_t>(c.result);
      if (c.at <= files_.out_limit && length <= files_.out_limit - c.at) {
        if (in_order) *at += length;
        continue;
      }
      c.result = chunk_failure(TiffResult::kTooLarge);
    }
    slot.valid = i + 1;
    if (in_order) *stopped = true;
    return;
  }
}

// Writes the outputs of the placed chunks (those before a failure) of
// `slots[0..count)`, the batches in file order, so that outputs that follow
// each other in the file go in one call, whichever batch they are of (ext4
// charges each write call about 10 us, as much as 100 KB take). An output
// that cannot be written whole is a failed write: its batch ends with it,
// and so does each later one in file order, none of whose outputs is
// written.
void ChunkPipeline::write_outputs(Slot** slots, size_t count) {
  auto placed = [](const Slot& slot) {
    return slot.valid - (slot.valid > 0 && slot.chunks[slot.valid - 1].result < 0);
  };
  auto first_place = [&](const Slot* slot) { return placed(*slot) > 0 ? slot->chunks[0].at : UINT64_MAX; };
  std::sort(slots, slots + count, [&](const Slot* a, const Slot* b) { return first_place(a) < first_place(b); });
  constexpr size_t kSpansAtOnce = 1024;  // as many as one call takes (strip_io.cc)
  FileSpan spans[kSpansAtOnce];
  size_t owner[kSpansAtOnce], index[kSpansAtOnce];  // the span's batch (in slots) and chunk
  size_t n = 0;
  // The failed write's errno goes with the chunks it fails: the thread
  // that reports them is not the one that wrote.
  auto fail_from = [&](size_t first_slot, size_t chunk, int error) {
    auto fail = [error](Slot& slot, size_t i) {
      slot.chunks[i].result = chunk_failure(TiffResult::kWriteFailed);
      slot.chunks[i].write_error = error;
      slot.valid = i + 1;
    };
    fail(*slots[first_slot], chunk);
    for (size_t later = first_slot + 1; later < count; ++later)
      if (placed(*slots[later]) > 0) fail(*slots[later], 0);
  };
  auto flush = [&] {
    set_aside_for(spans, n);
    size_t written = 0;
    int error = 0;
    bool ok = n == 0 || write_spans(files_.out, spans, n, &written, &error);
    if (!ok) fail_from(owner[written], index[written], error);
    n = 0;
    return ok;
  };
  for (size_t s = 0; s < count; ++s) {
    Slot& slot = *slots[s];
    for (size_t i = 0, end = placed(slot); i < end; ++i) {
      if (n == kSpansAtOnce && !flush()) return;
      const Chunk& c = slot.chunks[i];
      spans[n] = {c.at, static_cast<uint64_t>(c.result), slot.block + c.made_at};
      owner[n] = s;
      index[n++] = i;
    }
  }
  flush();
}

// Before `spans[0..count)` (in file order) are written: sets blocks aside
// beyond their end when they would pass those set aside and the outputs
// have passed kAsideFromBytes (small files gain nothing from it).
void ChunkPipeline::set_aside_for(const FileSpan* spans, size_t count) {
  if (count == 0) return;
  uint64_t end = 0;
  for (size_t i = 0; i < count; ++i) end = std::max(end, spans[i].at + spans[i].length);
  if (end <= aside_end_ || end - files_.out_start < kAsideFromBytes) return;
  uint64_t from = std::max(aside_end_, spans[0].at);
  set_blocks_aside(files_.out, from, end + kAsideStep - from);
  aside_end_ = end + kAsideStep;
}

// Places the coded batches at the front of the in-order ones, for the
// writer. Under mu_.
void ChunkPipeline::place_in_order() {
  while (!unplaced_.empty() && unplaced_.front()->coded) {
    Slot* slot = unplaced_.front();
    unplaced_.pop_front();
    place(*slot, &place_at_, &place_stopped_);
    to_write_.push_back(slot);
  }
}

// Writes the batches waiting for it, and those that come meanwhile, as
// many at a time as are waiting; each is then done. Called and returns
// with mu_ held.
void ChunkPipeline::write_waiting(std::unique_lock<std::mutex>& lock) {
  assert(!writing_);  // invariant 5: one writer
  writing_ = true;
  constexpr size_t kBatchesAtOnce = 16;
  Slot* slots[kBatchesAtOnce];
  while (!to_write_.empty()) {
    size_t count = 0;
    for (; count < kBatchesAtOnce && !to_write_.empty(); ++count) {
      slots[count] = to_write_.front();
      to_write_.pop_front();
    }
    lock.unlock();
    write_outputs(slots, count);
    lock.lock();
    for (size_t i = 0; i < count; ++i) {
      slots[i]->done.store(true, std::memory_order_release);
      if (awaited_ == slots[i]) chunk_done_.notify_one();
    }
  }
  writing_ = false;
}
