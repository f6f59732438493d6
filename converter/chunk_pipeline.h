// Chunks (strips, tiles) of an image converted on worker threads, with the
// output byte for byte what one thread gives.
//
// The calling thread plans every chunk (ChunkPlan: where its input bytes
// lie in the input file, the room its output may take and, when its size
// is known beforehand, where the output goes) and hands the plans over in
// batches of about kBatchBytes. A thread takes a batch whole: reads its
// chunks' input and runs the middle step on each (decoding, encoding).
// Then the batch's outputs are written into the output file: one batch at
// a time, since writes to one file wait for each other in the kernel
// anyway (spinning there, when several threads try at once). The thread
// that finds no write going on writes the batches waiting for it; the
// others go back to coding. An output whose place is planned (decoded and
// copied chunks) is written there; the others (encoded chunks) follow each
// other in chunk order, so a coded batch is placed only after the batches
// before it. (On several threads, the thread that coded a batch first moves
// its outputs together in its block, so that the writer hands the outputs
// of chunks that follow each other in the file over as one piece.) The
// calling thread takes the batches back in order and reports each chunk's
// place (ChunkDone). It runs batches itself while it waits; with one
// thread it runs them all, the same steps in the same order.
//
// Invariants:
//  1. Chunks are reported in the order they came, each after its output is
//     written, and every output has the same place on any number of
//     threads: its planned place, or the end of the previous chunk's.
//  2. At most kBatchesPerThread batches a thread are in flight, and (unless
//     a single chunk is larger) their blocks together hold at most the
//     window's bytes: memory stays bounded whatever the image's size.
//  3. After the first failure in order nothing more is reported, and that
//     failure is the result of every later call: exactly what one thread
//     would have stopped with, since the chunks before it are the same and
//     a later chunk's result is never looked at. After a failed step no
//     output is placed in order any more; outputs of later chunks may still
//     have been written (with a planned place, or after a failed write),
//     and the caller cuts the file back to end() or discards it.
//  4. No worker outlives the pipeline: the destructor joins them all.
//  5. A thread running a batch touches only that batch (its plans, its
//     block) and the two files; what batches share (the queues, the
//     in-order places) is changed under the pipeline's mutex only, and one
//     thread at a time writes.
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
#include "converter/strip_io.h"
#include "converter/tiff/tiff_result.h"

/// Batches a thread may have in flight, the bytes (input and output room)
/// of a batch of small chunks, and the bytes in flight a thread may have.
constexpr unsigned kBatchesPerThread = 2;
constexpr uint64_t kBatchBytes = 256 << 10;
constexpr uint64_t kWindowBytesPerThread = 1 << 20;

/// The threads for a conversion of `bytes` of coding work: QEFLZW_THREADS
/// when it is a whole number from 1 to kMaxThreads; else the online CPUs,
/// but no more than the work has batches (a small image is done on one
/// thread, without the cost of starting others).
unsigned conversion_threads(uint64_t bytes);
constexpr unsigned kMaxThreads = 256;

/// The middle step: turns chunk k's `in_len` bytes at `in` into at most
/// `room` bytes at `out`, and returns how many it made, or
/// chunk_failure(why). The input is the batch's own copy: the step may
/// change it. It runs on several chunks at once, so it may read only what
/// nothing changes meanwhile. Running out of heap (std::bad_alloc) counts
/// as TiffResult::kNoMemory.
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
/// faster done on several together (the LZW encoder's lanes, one codec
/// table for all). Sets each job's result as ChunkStep would; it may run
/// later chunks of the call after one fails, whose results are then not
/// used.
using ChunkBatchStep = std::function<void(ChunkJob* jobs, size_t count)>;
constexpr size_t kMostJobsAtOnce = 16;  ///< count's bound

/// What a step returns for a chunk that fails.
constexpr int64_t chunk_failure(TiffResult why) { return -static_cast<int64_t>(why); }

/// Called on the calling thread, in order, with chunk k's place in the
/// output (file position and length) once its output is written there.
/// Anything but kOk stops the run with that result.
using ChunkDone = std::function<TiffResult(uint64_t k, uint64_t at, uint64_t length)>;

/// Where a chunk's output goes when its place is not planned: after the
/// previous chunk's output.
constexpr uint64_t kPlacedInOrder = UINT64_MAX;

/// What the calling thread works out for a chunk, once.
struct ChunkPlan {
  uint64_t k = 0;
  uint64_t in_len = 0;  ///< input bytes: its sources' lengths together
  uint64_t room = 0;    ///< the most output bytes the step may make
  uint64_t out_at = kPlacedInOrder;  ///< its output's place, when planned
  bool as_read = false;  ///< the output is the input as read: no step runs
};

/// A run of a chunk's input: `length` bytes at offset `at` of the input.
struct ChunkSource {
  uint64_t at;
  uint64_t length;
};

/// The files a pipeline works on.
struct ChunkFiles {
  int in = -1;
  int out = -1;
  uint64_t out_start = 0;  ///< the first output placed in order goes here
  uint64_t out_limit = UINT64_MAX;  ///< an output that would end past this
                                    ///< fails with kTooLarge
  /// Where the output's blocks set aside (set_blocks_aside) end. Once this
  /// pipeline's outputs pass kAsideFromBytes, writes that would end past
  /// it set kAsideStep more aside beyond their end first: encoded outputs,
  /// whose sizes no one knows beforehand, then find their blocks in a few
  /// large pieces too, at the cost of up to a step set aside past the
  /// output's end (give_back_blocks_past_end gives it back).
  uint64_t aside_end = 0;
};

/// How far beyond the writes blocks are set aside at a time.
constexpr uint64_t kAsideStep = uint64_t{16} << 20;

class ChunkPipeline {
 public:
  /// A pipeline on `threads` threads: the calling thread and up to
  /// threads - 1 workers, started as the work needs them. 1 runs every
  /// batch on the calling thread (and so does a failure to start any
  /// worker). With a batch step, every chunk is coded with it, and `step`
  /// is not used.
  ChunkPipeline(unsigned threads, ChunkFiles files, ChunkStep step, ChunkDone done,
                ChunkBatchStep batch_step = nullptr);
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  /// Hands over the next chunk, whose input is `sources[0..count)` one
  /// after the other (plan.in_len bytes in all; the array is needed only
  /// during the call). The chunk is done later; the result is the first
  /// failure in order so far, else kOk. kNoMemory when not even a block
  /// for this chunk alone can be had.
  TiffResult submit(const ChunkPlan& plan, const ChunkSource* sources, size_t count);

  /// Completes every chunk handed over. The first failure in order, else
  /// kOk; every output is then written.
  TiffResult finish();

  /// For a failure the caller meets between chunks (a bad offset): the
  /// result of the chunks before it, if one of them failed, else `failure`.
  TiffResult fail(TiffResult failure);

  /// Where the outputs reported so far end: the end of the one that ends
  /// last, or out_start when none was.
  uint64_t end() const { return end_; }

  /// After a kWriteFailed from the pipeline's own writes: the errno of the
  /// write that failed (on whichever thread wrote it), or 0 when the system
  /// gave none.
  int write_error() const { return write_error_; }

  /// The threads that have run chunks so far: the calling thread and the
  /// workers started.
  unsigned threads_used() const { return 1 + static_cast<unsigned>(workers_.size()); }

 private:
  struct Chunk {
    ChunkPlan plan;
    uint32_t first_source = 0;  // in the slot's sources
    uint32_t sources = 0;
    uint64_t in_at = 0;   // in the slot's block: the input, then the output room
    uint64_t room_at = 0;
    uint64_t made_at = 0; // and where its output stands (room_at, in_at for an
                          // output that is its input, or lower once joined)
    int64_t result = 0;   // bytes made, or chunk_failure(why)
    int write_error = 0;  // the errno of its failed write
    uint64_t at = 0;      // its output's place, once placed
  };
  // A batch of chunks and the block that holds them. Filled by the calling
  // thread; from its hand-over until `done` the thread running it owns
  // `chunks`' results and places (invariant 5).
  struct Slot {
    FarPtr block = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
    std::vector<Chunk> chunks;
    std::vector<ChunkSource> sources;
    std::vector<FileSpan> spans;  // room for the reads (or writes) of a run
    bool in_order = false;   // some outputs are placed in order
    size_t valid = 0;        // chunks with a result: up to the first failure
    bool coded = false;      // under mu_: ready to be placed in order
    std::atomic<bool> done{false};  // set under mu_, read without it too
  };

  TiffResult open_room(uint64_t bytes);
  void hand_over_open();
  void start_worker();
  TiffResult complete_oldest();
  void complete_done();
  Slot* take_slot(uint64_t wanted, uint64_t needed);
  void release(Slot& slot);
  void work();
  void run_batch(std::unique_lock<std::mutex>& lock);
  size_t read_inputs(Slot& slot);
  void code(Slot& slot, size_t readable);
  int64_t run_step(const Chunk& chunk, FarPtr in, FarPtr out);
  void run_jobs(Slot& slot, size_t readable);
  void place(Slot& slot, uint64_t* at, bool* stopped) const;
  void join_outputs(Slot& slot);
  void write_outputs(Slot** slots, size_t count);
  void set_aside_for(const FileSpan* spans, size_t count);
  void place_in_order();
  void write_waiting(std::unique_lock<std::mutex>& lock);

  ChunkFiles files_;
  ChunkStep step_;
  ChunkDone done_;
  ChunkBatchStep batch_step_;
  TiffResult failed_ = TiffResult::kOk;  // the first failure in order
  int write_error_ = 0;                   // its errno, when it is a failed write
  uint64_t end_;
  uint64_t window_bytes_;
  size_t window_batches_;
  uint64_t batch_bytes_;  // a batch is handed over once it holds this much

  // The calling thread's own: every slot, the idle ones (the last one
  // freed is taken first, so that only as many get blocks as are ever in
  // flight at once), and the ones in flight, oldest first.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> idle_;
  std::deque<Slot*> in_flight_;  // the last may be open_
  Slot* open_ = nullptr;         // the batch being filled, not yet handed over
  uint64_t held_ = 0;            // bytes of every slot's block
  uint64_t in_flight_bytes_ = 0; // of the blocks in flight

  // Shared with the workers, under mu_.
  std::mutex mu_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::deque<Slot*> queue_;      // handed over, not yet taken by a thread
  std::deque<Slot*> unplaced_;   // handed over with outputs placed in order,
                                 // not yet placed, oldest first
  uint64_t place_at_;            // where the next output placed in order goes
  bool place_stopped_ = false;   // a chunk placed in order failed: no more are
  std::deque<Slot*> to_write_;   // coded and placed, waiting for the writer
  bool writing_ = false;         // a thread is writing to_write_'s batches
  uint64_t aside_end_;           // the writer's (one at a time, invariant 5)
  Slot* awaited_ = nullptr;      // the batch the calling thread waits for
  unsigned sleeping_ = 0;        // workers waiting for work
  bool stop_ = false;

  std::vector<std::thread> workers_;  // started as they are needed
  unsigned max_workers_ = 0;          // 0: one thread
  bool refused_ = false;              // the system would start no more
};
