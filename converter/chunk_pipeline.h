// Chunks (strips, tiles) of an image converted on worker threads, with the
// output byte for byte what one thread gives.
//
// The calling thread reads the chunks in file order and hands each over
// with submit(); a worker runs the middle step (decoding, encoding) on it
// into room of its own; the calling thread then puts the results into the
// write buffer in the order they were handed over. Small chunks travel in
// batches of about kBatchBytes, one worker running a batch's steps one
// after the other, so that handing over costs little against the work.
// Reading and writing so stay on one thread and in file order, and a run
// with one thread is the same run without workers: the step reads the
// caller's bytes and writes straight into the write buffer, as the driver
// did before it had threads. (A batch step, which codes several chunks at
// once, has the one thread gather batches too, and run them itself.)
//
// Invariants:
//  1. Chunks leave in the order they came: a chunk's output is committed
//     only after every earlier chunk's.
//  2. At most kBatchesPerThread batches a thread are in flight, and (unless
//     a single chunk is larger) their blocks together hold at most the
//     window's bytes: memory stays bounded whatever the image's size.
//  3. After the first failure in order nothing more is committed, and that
//     failure is the result of every later call: exactly what one thread
//     would have stopped with, since the chunks before it are the same and
//     a later chunk's result is never looked at.
//  4. No worker outlives the pipeline: the destructor joins them all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/far/far_memory.h"
#include "converter/tiff/tiff_result.h"
#include "converter/strip_io.h"

/// Batches a thread may have in flight, and the bytes (input and output
/// room) of a batch of small chunks.
constexpr unsigned kBatchesPerThread = 2;
constexpr uint64_t kBatchBytes = 256 << 10;

/// The threads for a conversion of `bytes` of coding work: QEFLZW_THREADS
/// when it is a whole number from 1 to kMaxThreads; else the online CPUs,
/// but no more than the work has batches (a small image is done on one
/// thread, without the cost of starting others).
unsigned conversion_threads(uint64_t bytes);
constexpr unsigned kMaxThreads = 256;

/// The middle step: turns chunk k's `in_len` bytes at `in` into at most
/// `room` bytes at `out`, and returns how many it made, or
/// chunk_failure(why). With several threads it runs on several chunks at
/// once, so it may read shared state but change nothing but `out`. Running
/// out of heap (std::bad_alloc) counts as TiffResult::kNoMemory.
using ChunkStep =
    std::function<int64_t(uint64_t k, FarPtr in, uint64_t in_len, FarPtr out, uint64_t room)>;

/// A chunk as a batch step sees it: the step's arguments, and its result
/// once run.
struct ChunkJob {
  uint64_t k;
  FarPtr in;
  uint64_t in_len;
  FarPtr out;
  uint64_t room;
  int64_t result;
};

/// Optional: the middle step for `count` chunks at once, for work that is
/// faster done on several together (the LZW encoder's lanes). Sets each
/// job's result as ChunkStep would; it may run later chunks of the call
/// after one fails, whose results are then not used. With one, a run on
/// one thread gathers its chunks in batches too.
using ChunkBatchStep = std::function<void(ChunkJob* jobs, size_t count)>;
constexpr size_t kMostJobsAtOnce = 16;  ///< count's bound

/// What a step returns for a chunk that fails.
constexpr int64_t chunk_failure(TiffResult why) { return -static_cast<int64_t>(why); }

/// Called on the calling thread, in order, with chunk k's output place
/// (file position and length) just before it is committed. Anything but
/// kOk stops the run with that result, and the chunk is not committed.
using ChunkDone = std::function<TiffResult(uint64_t k, uint64_t at, uint64_t length)>;

class ChunkPipeline {
 public:
  /// A pipeline that commits into `out` (which must outlive it), on
  /// `threads` threads: the calling thread and up to threads - 1 workers,
  /// started as the work needs them. 1 runs every step on the calling
  /// thread (a failure to start any worker runs the batches there).
  /// With a batch step, every chunk is coded with it, and `step` is not
  /// used.
  ChunkPipeline(unsigned threads, WriteBuffer& out, ChunkStep step, ChunkDone done,
                ChunkBatchStep batch_step = nullptr);
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  /// Hands over the next chunk, k: its `in_len` input bytes at `in`
  /// (needed only during the call) and the `room` its output may take. The
  /// chunk is done later, or at once with one thread; the result is the
  /// first failure in order so far, else kOk.
  TiffResult submit(uint64_t k, FarPtr in, uint64_t in_len, uint64_t room);

  /// Room for the next chunk's `in_len` input bytes, for a caller that
  /// makes them itself (gathers them from several places): *at is valid
  /// until the next call, and submit(*at, ...) then takes them without a
  /// copy. Fails as submit does, or with kNoMemory.
  TiffResult input_room(uint64_t in_len, uint64_t room, FarPtr* at);

  /// Completes every chunk handed over. The first failure in order, else
  /// kOk; `out` then holds every chunk's output (not yet flushed).
  TiffResult finish();

  /// For a failure the caller meets between chunks (a bad offset, a failed
  /// read): the result of the chunks before it, if one of them failed,
  /// else `failure`.
  TiffResult fail(TiffResult failure);

  /// The threads that have run chunks so far: the calling thread and the
  /// workers started.
  unsigned threads_used() const { return 1 + static_cast<unsigned>(workers_.size()); }

 private:
  struct Chunk {
    uint64_t k = 0;
    uint64_t in_at = 0;  // in the slot's block: the input, then the output room
    uint64_t in_len = 0;
    uint64_t out_at = 0;
    uint64_t room = 0;
    int64_t result = 0;  // set by the worker
  };
  // A batch of chunks and the block that holds them.
  struct Slot {
    FarPtr block = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
    std::vector<Chunk> chunks;
    std::atomic<bool> done{false};  // set under mu_, read without it too
  };

  int64_t run_step(const Chunk& chunk, FarPtr in, FarPtr out);
  TiffResult commit(const Chunk& chunk, FarPtr made);
  TiffResult run_here(uint64_t k, FarPtr in, uint64_t in_len, uint64_t room);
  TiffResult open_room(uint64_t bytes);
  void hand_over_open();
  void start_worker();
  TiffResult complete_oldest();
  void complete_done();
  Slot* take_slot(uint64_t wanted, uint64_t needed);
  void release(Slot& slot);
  void work();
  void run_batch(std::unique_lock<std::mutex>& lock);
  void run_jobs(Slot& slot);

  WriteBuffer& out_;
  ChunkStep step_;
  ChunkDone done_;
  ChunkBatchStep batch_step_;
  TiffResult failed_ = TiffResult::kOk;  // the first failure in order
  uint64_t window_bytes_;
  size_t window_batches_;

  // The calling thread's own: every slot, the idle ones (the last one
  // freed is taken first, so that only as many get blocks as are ever in
  // flight at once), and the ones in flight, oldest first.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> idle_;
  std::deque<Slot*> in_flight_;  // the last may be open_
  Slot own_;                     // input_room's block with one thread
  Slot* open_ = nullptr;         // the batch being filled, not yet handed over
  uint64_t held_ = 0;            // bytes of every slot's block
  uint64_t in_flight_bytes_ = 0; // of the blocks in flight

  // Shared with the workers, under mu_.
  std::mutex mu_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::deque<Slot*> queue_;  // handed over, not yet taken by a worker
  Slot* awaited_ = nullptr;  // the batch the calling thread waits for
  unsigned sleeping_ = 0;    // workers waiting for work
  bool stop_ = false;

  std::vector<std::thread> workers_;  // started as they are needed
  unsigned max_workers_ = 0;          // 0: one thread
  bool batches_ = false;              // chunks travel in batches (else run at once)
  bool refused_ = false;              // the system would start no more
};
