// The chunk pipeline: whatever the number of threads, the same bytes at the
// same places, the same first failure with nothing placed past it, and
// memory bounded by its window.
#include "converter/chunk_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "converter/lzw/lzw.h"
#include "platform/ending_signals.h"
#include "tests/support/skip.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned kThreadCounts[] = {1, 2, 8};

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    b[i] = static_cast<unsigned char>((i / 7 % 13) ^ (x >> 29));
  }
  return b;
}

// LZW-encodes a chunk, unless its first byte asks for a failure: 'D' is
// damaged data, 'H' runs out of heap, 'F' asks for more far memory than
// the budget has.
int64_t encode_step(uint64_t, FarPtr in, uint64_t in_len, FarPtr out, uint64_t room) {
  switch (in[0]) {
    case 'D': return chunk_failure(TiffResult::kDamaged);
    case 'H': throw std::bad_alloc();
    case 'F': {
      FarPtr p = FarAllocMem(UINT32_MAX);
      if (p == nullptr) return chunk_failure(TiffResult::kNoMemory);
      FarFreeMem(p);
      break;
    }
  }
  int64_t n = lzw_encode_block(in, out, static_cast<uint32_t>(room), static_cast<uint32_t>(in_len));
  return n < 0 ? chunk_failure(TiffResult::kNoMemory) : n;
}

// The same work through a batch step: the marked chunks one by one, the
// others together through the encoder's lanes.
void encode_batch(ChunkJob* jobs, size_t n) {
  LzwPiece pieces[kMostJobsAtOnce];
  size_t together[kMostJobsAtOnce], m = 0;
  for (size_t i = 0; i < n; ++i) {
    ChunkJob& j = jobs[i];
    if (j.in[0] == 'D' || j.in[0] == 'H' || j.in[0] == 'F') {
      try {
        j.result = encode_step(j.k, j.in, j.in_len, j.out, j.room);
      } catch (const std::bad_alloc&) {
        j.result = chunk_failure(TiffResult::kNoMemory);
      }
      continue;
    }
    together[m] = i;
    pieces[m++] = {j.in, static_cast<uint32_t>(j.in_len), j.out, static_cast<uint32_t>(j.room), 0};
  }
  lzw_encode_blocks(pieces, m);
  for (size_t i = 0; i < m; ++i)
    jobs[together[i]].result = pieces[i].result < 0 ? chunk_failure(TiffResult::kNoMemory) : pieces[i].result;
}

struct Outcome {
  TiffResult result;
  Bytes file;
  std::vector<std::pair<uint64_t, uint64_t>> placed;  // what ChunkDone saw, in order
  int write_error = 0;
};

// The input file: every chunk one after the other.
int input_of(const std::vector<Bytes>& chunks) {
  int fd = memfd_create("pipeline-in", 0);
  for (const Bytes& c : chunks) EXPECT_EQ(write(fd, c.data(), c.size()), static_cast<ssize_t>(c.size()));
  return fd;
}

enum class Placing {
  kInOrder,   // encoded: each output after the previous one
  kPlanned,   // copied as read, each at a place planned from the end backwards
};

// Plans and submits every chunk, then finishes; the output starts at file
// position 8. Every other chunk's input comes in two runs.
Outcome run(unsigned threads, const std::vector<Bytes>& chunks, int out_fd = -1,
            bool batched = false, Placing placing = Placing::kInOrder, int in_fd = -1) {
  int in = in_fd >= 0 ? in_fd : input_of(chunks);
  int fd = out_fd >= 0 ? out_fd : memfd_create("pipeline", 0);
  if (out_fd < 0) {
    EXPECT_EQ(write(fd, "II*\0\0\0\0\0", 8), 8);  // a head the output follows
  }
  Outcome r{TiffResult::kOk, {}, {}, 0};
  {
    auto place = [&r](uint64_t k, uint64_t at, uint64_t n) {
      EXPECT_EQ(k, r.placed.size()) << "chunks come in order";
      r.placed.emplace_back(at, n);
      return TiffResult::kOk;
    };
    ChunkFiles files{in, fd, 8, UINT64_MAX};
    ChunkPipeline pipe(threads, files, encode_step, place, batched ? encode_batch : ChunkBatchStep());
    uint64_t at = 0, total = 0;
    for (const Bytes& c : chunks) total += c.size();
    for (size_t i = 0; i < chunks.size(); ++i) {
      ChunkPlan plan;
      plan.k = i;
      plan.in_len = chunks[i].size();
      if (placing == Placing::kPlanned) {
        plan.as_read = true;
        plan.out_at = 8 + total - at - plan.in_len;  // the last chunk first
      } else {
        plan.room = lzw_encode_bound(static_cast<uint32_t>(plan.in_len));
      }
      uint64_t half = i % 2 ? plan.in_len / 2 : plan.in_len;
      ChunkSource sources[2] = {{at, half}, {at + half, plan.in_len - half}};
      r.result = pipe.submit(plan, sources, half < plan.in_len ? 2 : 1);
      at += plan.in_len;
      if (r.result != TiffResult::kOk) break;
    }
    r.result = pipe.finish();
    r.write_error = pipe.write_error();
  }
  if (in_fd < 0) close(in);
  if (out_fd < 0) {
    off_t size = lseek(fd, 0, SEEK_END);
    r.file.resize(static_cast<size_t>(size));
    EXPECT_EQ(pread(fd, r.file.data(), r.file.size(), 0), size);
    close(fd);
  }
  return r;
}

// Chunks of many sizes: single bytes, a strip's worth, over a megabyte.
std::vector<Bytes> varied_chunks() {
  const size_t sizes[] = {1, 8192, 3, 12000, 1500000, 700, 1, 65536, 2100000, 9, 8192, 8192};
  std::vector<Bytes> chunks;
  uint32_t seed = 1;
  for (size_t n : sizes) chunks.push_back(pattern(n, seed++));
  for (int i = 0; i < 200; ++i) chunks.push_back(pattern(1 + i * 37 % 3000, seed++));
  return chunks;
}

TEST(ChunkPipeline, SameBytesAtTheSamePlacesWhateverTheThreads) {
  const std::vector<Bytes> chunks = varied_chunks();
  Outcome one = run(1, chunks);
  ASSERT_EQ(one.result, TiffResult::kOk);
  // The one-thread run is each chunk's stream after the other.
  Bytes expected = {'I', 'I', '*', 0, 0, 0, 0, 0};
  for (const Bytes& c : chunks) {
    Bytes s(lzw_encode_bound(static_cast<uint32_t>(c.size())));
    Bytes in = c;
    int64_t n = lzw_encode_block(in.data(), s.data(), static_cast<uint32_t>(s.size()),
                                 static_cast<uint32_t>(in.size()));
    ASSERT_GT(n, 0);
    expected.insert(expected.end(), s.begin(), s.begin() + n);
  }
  EXPECT_TRUE(one.file == expected);
  ASSERT_EQ(one.placed.size(), chunks.size());
  for (bool batched : {false, true}) {
    for (unsigned threads : {1u, 2u, 3u, 8u, 32u}) {
      SCOPED_TRACE(std::to_string(threads) + (batched ? " threads, batch step" : " threads"));
      Outcome r = run(threads, chunks, -1, batched);
      EXPECT_EQ(r.result, TiffResult::kOk);
      EXPECT_TRUE(r.file == one.file);
      EXPECT_EQ(r.placed, one.placed);
    }
  }
  // Outputs with planned places land there, in whatever order the places
  // run (here the last chunk first).
  Bytes reversed = {'I', 'I', '*', 0, 0, 0, 0, 0};
  for (auto c = chunks.rbegin(); c != chunks.rend(); ++c) reversed.insert(reversed.end(), c->begin(), c->end());
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, planned places");
    Outcome r = run(threads, chunks, -1, false, Placing::kPlanned);
    EXPECT_EQ(r.result, TiffResult::kOk);
    EXPECT_TRUE(r.file == reversed);
    ASSERT_EQ(r.placed.size(), chunks.size());
    EXPECT_EQ(r.placed[0], std::make_pair(uint64_t{reversed.size() - 1}, uint64_t{1}));
  }
}

TEST(ChunkPipeline, TheFirstFailureInOrderIsTheResultAndNothingFollowsIt) {
  struct Case {
    const char* why;
    std::vector<std::pair<size_t, unsigned char>> marks;  // chunk, failure
    TiffResult result;
    size_t written;  // chunks committed before it
  } cases[] = {
      {"damaged in the middle, no memory later", {{40, 'D'}, {45, 'H'}}, TiffResult::kDamaged, 40},
      {"out of heap in a worker, damaged later", {{40, 'H'}, {41, 'D'}}, TiffResult::kNoMemory, 40},
      {"out of far memory in a worker", {{7, 'F'}}, TiffResult::kNoMemory, 7},
      {"the first chunk", {{0, 'D'}, {1, 'H'}}, TiffResult::kDamaged, 0},
      {"the last chunk", {{99, 'D'}}, TiffResult::kDamaged, 99},
  };
  std::vector<Bytes> clean;
  for (uint32_t i = 0; i < 100; ++i) clean.push_back(pattern(100 + i * 997 % 20000, i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Bytes> chunks = clean;
    for (auto [at, mark] : c.marks) chunks[at][0] = mark;
    // Far memory for everything but the failing request.
    far_mem_set_budget(int64_t{1} << 24);
    Outcome one = run(1, chunks);
    EXPECT_EQ(one.result, c.result);
    ASSERT_EQ(one.placed.size(), c.written);
    uint64_t end = c.written == 0 ? 8 : one.placed.back().first + one.placed.back().second;
    EXPECT_EQ(one.file.size(), end) << "nothing past the chunks before the failure";
    for (bool batched : {false, true}) {
      for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + (batched ? " threads, batch step" : " threads"));
        Outcome r = run(threads, chunks, -1, batched);
        EXPECT_EQ(r.result, one.result);
        EXPECT_TRUE(r.file == one.file);
        EXPECT_EQ(r.placed, one.placed);
      }
    }
    far_mem_set_budget(-1);
  }
}

// Submits chunk k, whose input is `n` bytes at `at` of the input, to be
// encoded in order.
TiffResult submit(ChunkPipeline& pipe, uint64_t k, uint64_t at, uint64_t n) {
  ChunkPlan plan;
  plan.k = k;
  plan.in_len = n;
  plan.room = lzw_encode_bound(static_cast<uint32_t>(n));
  ChunkSource source{at, n};
  return pipe.submit(plan, &source, 1);
}

TEST(ChunkPipeline, FailuresOfTheCallerAndOfTheWriteComeInOrderToo) {
  const uint64_t stream_of_a = run(1, {pattern(5000, 1)}).file.size() - 8;
  Bytes bad = pattern(5000, 2);
  bad[0] = 'D';
  const int in = input_of({pattern(5000, 1), bad});
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    int fd = memfd_create("pipeline", 0);
    int calls = 0;
    // A ChunkDone that refuses the third chunk stops the run there.
    auto count = [&calls](uint64_t, uint64_t, uint64_t) {
      return ++calls == 3 ? TiffResult::kUnsupported : TiffResult::kOk;
    };
    ChunkPipeline pipe(threads, ChunkFiles{in, fd, 0, UINT64_MAX}, encode_step, count);
    for (uint64_t k = 0; k < 5; ++k) submit(pipe, k, 0, 5000);
    submit(pipe, 5, 5000, 5000);
    EXPECT_EQ(pipe.fail(TiffResult::kWriteFailed), TiffResult::kUnsupported);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(pipe.end(), 2 * stream_of_a) << "two chunks reported, no more";
    close(fd);
  }
  // Without an earlier failure the caller's own is the result.
  for (unsigned threads : kThreadCounts) {
    int fd = memfd_create("pipeline", 0);
    ChunkPipeline pipe(threads, ChunkFiles{in, fd, 0, UINT64_MAX}, encode_step,
                       [](uint64_t, uint64_t, uint64_t) { return TiffResult::kOk; });
    for (uint64_t k = 0; k < 5; ++k) submit(pipe, k, 0, 5000);
    EXPECT_EQ(pipe.fail(TiffResult::kDamaged), TiffResult::kDamaged);
    EXPECT_EQ(submit(pipe, 5, 0, 5000), TiffResult::kDamaged);
    close(fd);
  }
  close(in);
  // A write that fails is the result at the chunk that could not be
  // written, the same for every thread count.
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) SV_SKIP() << "no /dev/full";
  std::vector<Bytes> chunks(40, pattern(200000, 3));
  chunks[30][0] = 'D';
  Outcome one = run(1, chunks, full);
  EXPECT_EQ(one.result, TiffResult::kWriteFailed);
  EXPECT_EQ(one.write_error, ENOSPC);
  for (unsigned threads : kThreadCounts) {
    Outcome r = run(threads, chunks, full);
    EXPECT_EQ(r.result, one.result);
    EXPECT_EQ(r.placed, one.placed);
    EXPECT_EQ(r.write_error, ENOSPC) << threads << " threads";
  }
  close(full);
}

TEST(ChunkPipeline, AWriteThatFailsHalfWayEndsTheRunAtThatChunkOnAnyThreads) {
  // The output may not grow past 3 MB (RLIMIT_FSIZE, in a child process):
  // the chunk whose output crosses it fails, every chunk before it is
  // reported and none after, whatever batches the threads write together,
  // and the write's errno comes back from whichever thread wrote.
  std::vector<Bytes> chunks;
  for (uint32_t i = 0; i < 300; ++i) chunks.push_back(pattern(20000 + i * 7, i));
  for (Placing placing : {Placing::kInOrder, Placing::kPlanned}) {
    SCOPED_TRACE(placing == Placing::kInOrder ? "placed in order" : "planned places");
    pid_t pid = fork();
    if (pid == 0) {
      int in = input_of(chunks);  // before the limit
      signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails with EFBIG instead
      struct rlimit limit {3 << 20, 3 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      Outcome one = run(1, chunks, -1, true, placing, in);
      // (Planned places run from the end back: there the first chunk fails.)
      bool same = one.result == TiffResult::kWriteFailed && one.placed.size() < chunks.size() &&
                  (placing == Placing::kPlanned || !one.placed.empty()) && one.write_error == EFBIG;
      for (unsigned threads : kThreadCounts) {
        Outcome r = run(threads, chunks, -1, true, placing, in);
        same = same && r.result == one.result && r.placed == one.placed && r.write_error == EFBIG;
      }
      _exit(same ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST(ChunkPipeline, InputPastTheFileIsDamagedAndOutputPastTheLimitTooLarge) {
  const int in = input_of({pattern(30000, 4)});
  const uint64_t stream = run(1, {pattern(20000, 4)}).file.size() - 8;
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    for (bool past_end : {true, false}) {
      int fd = memfd_create("pipeline", 0);
      std::vector<uint64_t> placed;
      // Room for the output of three chunks, not four.
      uint64_t limit = past_end ? UINT64_MAX : 3 * stream + 10;
      ChunkPipeline pipe(threads, ChunkFiles{in, fd, 0, limit}, encode_step,
                         [&placed](uint64_t k, uint64_t, uint64_t) {
                           placed.push_back(k);
                           return TiffResult::kOk;
                         });
      for (uint64_t k = 0; k < 6; ++k) submit(pipe, k, past_end && k == 4 ? 20000 : 0, 20000);
      EXPECT_EQ(pipe.finish(), past_end ? TiffResult::kDamaged : TiffResult::kTooLarge);
      const std::vector<uint64_t> reported = past_end ? std::vector<uint64_t>{0, 1, 2, 3}
                                                      : std::vector<uint64_t>{0, 1, 2};
      EXPECT_EQ(placed, reported);
      close(fd);
    }
  }
  close(in);
}

TEST(ChunkPipeline, MemoryStaysWithinTheWindow) {
  // 60 chunks of 1 MB would take about 120 MB if all were held at once;
  // 8 threads must get by on their window.
  const unsigned threads = 8;
  std::vector<Bytes> chunks(60, pattern(1 << 20, 4));
  uint64_t room = lzw_encode_bound(1 << 20);
  uint64_t window = uint64_t{threads + 4} * kWindowBytesPerThread + 2 * (room + (1 << 20));
  far_mem_set_budget(static_cast<int64_t>((window + room + (1 << 20)) / 16));
  Outcome r = run(threads, chunks);
  far_mem_set_budget(-1);
  EXPECT_EQ(r.result, TiffResult::kOk);
  EXPECT_EQ(r.placed.size(), chunks.size());
}

TEST(ChunkPipeline, AChunkNoBlockCanHoldIsNoMemoryInOrder) {
  // A chunk's input and room (1.5 MB) in one block: 1.9 MB of far memory
  // holds it and the encoder's table, 1.2 MB does not.
  const std::vector<Bytes> chunks = {pattern(600000, 5)};
  far_mem_set_budget(1900000 / 16);
  Outcome one = run(1, chunks);
  Outcome four = run(4, chunks);
  far_mem_set_budget(1200000 / 16);
  Outcome short_one = run(1, chunks);
  Outcome short_four = run(4, chunks);
  far_mem_set_budget(-1);
  EXPECT_EQ(one.result, TiffResult::kOk);
  EXPECT_EQ(four.result, TiffResult::kOk);
  EXPECT_TRUE(four.file == one.file);
  EXPECT_EQ(short_one.result, TiffResult::kNoMemory);
  EXPECT_EQ(short_four.result, TiffResult::kNoMemory);
}

// Whether none of the signals that end the program can be handled on this
// thread: each blocked, or ignored.
bool ending_signals_held_here() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : kEndingSignals) {
    struct sigaction action {};
    sigaction(sig, nullptr, &action);
    if (sigismember(&mask, sig) != 1 && action.sa_handler != SIG_IGN) return false;
  }
  return true;
}

TEST(ChunkPipeline, WorkersNeverTakeTheSignalsThatEndTheProgram) {
  // Those signals are for the calling thread, which alone keeps the
  // output's temporary; its own mask stays as it was.
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  const pthread_t caller = pthread_self();
  std::atomic<int> on_workers{0}, exposed{0};
  {
    const int in = input_of({pattern(200000, 6)});
    int fd = memfd_create("signals", 0);
    ChunkPipeline pipe(
        4, ChunkFiles{in, fd, 0, UINT64_MAX},
        [&](uint64_t, FarPtr in, uint64_t in_len, FarPtr dst, uint64_t) {
          if (!pthread_equal(pthread_self(), caller)) {
            if (!ending_signals_held_here()) ++exposed;
            ++on_workers;
          } else {
            // The calling thread runs batches too: it leaves a worker
            // the time to take one.
            for (int i = 0; i < 2000 && on_workers == 0; ++i) usleep(1000);
          }
          std::memcpy(dst, in, in_len);
          return static_cast<int64_t>(in_len);
        },
        [](uint64_t, uint64_t, uint64_t) { return TiffResult::kOk; });
    for (uint64_t k = 0; k < 64; ++k) {
      ChunkPlan plan;
      plan.k = k;
      plan.in_len = plan.room = 200000;
      ChunkSource source{0, 200000};
      ASSERT_EQ(pipe.submit(plan, &source, 1), TiffResult::kOk);
    }
    EXPECT_EQ(pipe.finish(), TiffResult::kOk);
    close(fd);
    close(in);
  }
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_GT(on_workers.load(), 0);
  EXPECT_EQ(exposed.load(), 0);
  for (int sig : kEndingSignals)
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig));
}

TEST(ConversionThreads, QeflzwThreadsOrTheOnlineCpus) {
  const unsigned online = std::min(static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)), kMaxThreads);
  const uint64_t large = uint64_t{1} << 40;
  // The variable's value, and the threads it asks for (0: not a count).
  const std::pair<const char*, unsigned> cases[] = {
      {"1", 1},  {"3", 3},   {"256", 256}, {"0", 0},    {"257", 0},
      {"-2", 0}, {"4x", 0},  {"", 0},      {"many", 0}, {nullptr, 0},
  };
  for (auto [value, asked] : cases) {
    if (value) {
      setenv("QEFLZW_THREADS", value, 1);
    } else {
      unsetenv("QEFLZW_THREADS");
    }
    SCOPED_TRACE(value ? value : "unset");
    EXPECT_EQ(conversion_threads(large), asked ? asked : online);
    // A small image gets one thread, unless the variable asks for more.
    EXPECT_EQ(conversion_threads(1000), asked ? asked : 1u);
  }
  unsetenv("QEFLZW_THREADS");
  EXPECT_EQ(conversion_threads(3 * kBatchBytes), std::min(online, 4u));
}

}  // namespace
