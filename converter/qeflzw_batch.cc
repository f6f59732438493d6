// The batch form (qeflzw_batch.h): small files side by side on a pool of
// threads, one thread each, then the large ones one at a time on every
// thread; each outcome said in the order the files were given.
#include "converter/qeflzw_batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "converter/chunk_pipeline.h"
#include "platform/ending_signals.h"
#include "platform/held_signals.h"

namespace {

// The last name of a path: what follows its last '/', trailing ones aside.
std::string last_name(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path;
  size_t slash = path.rfind('/', end);
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end + 1 - start);
}

// A file the batch gives every thread to: a regular file of at least
// kBatchAloneBytes (a pipe or a name that cannot be read goes side by side,
// where it fails or is copied as one call would).
bool goes_alone(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) >= kBatchAloneBytes;
}

// The batch's shared state: which files are done, and which is said next.
struct Progress {
  std::mutex mu;
  std::condition_variable done_one;
  std::vector<bool> done;   // under mu
  size_t next_small = 0;    // the next of `small` to be taken, under mu
};

}  // namespace

std::string batch_output_name(const std::string& dir, const std::string& file) {
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + last_name(file);
}

std::pair<size_t, size_t> batch_same_output(const std::vector<std::string>& files) {
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < files.size(); ++i) {
    auto [at, added] = first.emplace(last_name(files[i]), i);
    if (!added) return {at->second, i};
  }
  return {0, 0};
}

size_t qeflzw_convert_batch(const std::vector<std::string>& files, const std::string& dir,
                            const ConvertOptions& options, const BatchSay& say) {
  const size_t n = files.size();
  std::vector<BatchOutcome> outcomes(n);
  std::vector<size_t> small, large;
  for (size_t i = 0; i < n; ++i) {
    outcomes[i].in = &files[i];
    outcomes[i].out = batch_output_name(dir, files[i]);
    (goes_alone(files[i]) ? large : small).push_back(i);
  }
  Progress p;
  p.done.assign(n, false);
  auto convert = [&](size_t i, unsigned threads) {
    ConvertOptions o = options;
    o.threads = threads;
    BatchOutcome& b = outcomes[i];
    b.result = qeflzw_convert_file(files[i].c_str(), b.out.c_str(), o, &b.report, &b.fault);
    std::lock_guard<std::mutex> lock(p.mu);
    p.done[i] = true;
    p.done_one.notify_one();
  };
  // The pool takes the small files in order, one thread each.
  auto take_small = [&] {
    for (;;) {
      size_t at;
      {
        std::lock_guard<std::mutex> lock(p.mu);
        if (p.next_small == small.size()) return;
        at = p.next_small++;
      }
      convert(small[at], 1);
    }
  };
  unsigned pool = std::min<uint64_t>({conversion_threads(UINT64_MAX), kBatchMostSideBySide, small.size()});
  std::vector<std::thread> workers;
  {
    // The workers keep the signals that end the program blocked: the
    // calling thread takes them, and with them the temporaries' removal.
    HeldSignals held(kEndingSignals);
    try {
      for (unsigned t = 0; t < pool; ++t) workers.emplace_back(take_small);
    } catch (const std::system_error&) {
      // Fewer threads: the same outputs.
    }
  }
  if (workers.empty()) take_small();

  size_t failed = 0, said = 0;
  auto say_done = [&] {
    std::unique_lock<std::mutex> lock(p.mu);
    while (said < n && p.done[said]) {
      lock.unlock();
      failed += outcomes[said].result != ConvertResult::kDone;
      say(outcomes[said]);
      lock.lock();
      ++said;
    }
  };
  // Said in order as they come, up to the first large file.
  for (;;) {
    std::unique_lock<std::mutex> lock(p.mu);
    p.done_one.wait(lock, [&] { return p.next_small == small.size() || (said < n && p.done[said]); });
    bool small_taken = p.next_small == small.size();
    lock.unlock();
    say_done();
    if (small_taken) break;
  }
  for (std::thread& t : workers) t.join();
  say_done();
  // The large ones, each on every thread.
  for (size_t i : large) {
    convert(i, 0);
    say_done();
  }
  return failed;
}
