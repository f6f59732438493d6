// The option form's batch: every FILE converted into DIR/its name in one
// process, across all cores (qeflzw --to=lzw|none -o DIR FILE...).
//
// Each file is converted exactly as one call of the option form would
// convert it, with the same bytes and the same guarantees (its output
// written beside its name and put in place only when whole, an existing
// output kept after a failure, the temporaries removed on the ending
// signals). Small files are converted side by side, one thread each; a
// large one has every thread to itself, strip by strip, as one call does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converter/qeflzw.h"

/// What became of one file of a batch.
struct BatchOutcome {
  const std::string* in;   ///< the FILE as given
  std::string out;         ///< DIR/its name
  ConvertResult result;
  ConvertReport report;    ///< on success
  ConvertFault fault;      ///< on failure
};

/// Called for every file, in the order the files were given, on the
/// calling thread.
using BatchSay = std::function<void(const BatchOutcome&)>;

/// The output name of `file` in `dir`: DIR/its last name.
std::string batch_output_name(const std::string& dir, const std::string& file);

/// Two of `files` that would be written to one output name (the same last
/// name), as indices: the first such pair, or {0, 0} when there is none.
std::pair<size_t, size_t> batch_same_output(const std::vector<std::string>& files);

/// Files at least this large (on disk) are converted one at a time on
/// every thread; smaller ones side by side, one thread each.
constexpr uint64_t kBatchAloneBytes = uint64_t{16} << 20;

/// The most files converted side by side. Each has its temporary in DIR
/// meanwhile, all named after the one process id, which finds no more than
/// 100 free names in a folder (platform/temporary_file.h): past that, files
/// would fail for want of a name.
constexpr unsigned kBatchMostSideBySide = 64;

/// Converts each of `files` into batch_output_name(dir, file), on as many
/// threads as QEFLZW_THREADS says (else one per online CPU; no more than
/// kBatchMostSideBySide small files at once), and says each outcome.
/// Returns the number of files that could not be converted. The caller has
/// checked the names (batch_same_output).
size_t qeflzw_convert_batch(const std::vector<std::string>& files, const std::string& dir,
                            const ConvertOptions& options, const BatchSay& say);
