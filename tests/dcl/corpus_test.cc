// Our decoder on every stream of the shared corpus: streams made by other
// encoders decode to their originals, damaged ones give the expected result
// and a prefix of what they were made from.  Skipped where the corpus is not
// there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dcl/dcl.h"
#include "tests/support/skip.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kDir = fs::path(SV_CORPUS_DIR) / "dcl";

Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Row {
  std::string file, original_or_expect;
  unsigned expected;
};

std::vector<Row> manifest() {
  std::vector<Row> rows;
  std::ifstream f(kDir / "manifest.tsv");
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols.size() >= 8) rows.push_back({cols[0], cols[1], static_cast<unsigned>(std::stoul(cols[7]))});
  }
  return rows;
}

// "made from: english-6k.storm.b4096.imp" -> english-6k.orig
fs::path source_of(const fs::path& expect) {
  std::ifstream f(expect);
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("made from: ", 0) == 0) {
      std::string name = line.substr(11);
      return kDir / (name.substr(0, name.find('.')) + ".orig");
    }
  }
  return {};
}

class DclCorpus : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDir / "manifest.tsv")) SV_SKIP() << "no corpus at " << kDir;
    rows_ = manifest();
    ASSERT_FALSE(rows_.empty());
  }
  std::vector<Row> rows_;
};

// Reads of 2048 bytes as the library asks, and reads of 5 that make the
// decoder refill at every possible point of a token.
constexpr unsigned kChunks[] = {2048, 5};

TEST_F(DclCorpus, ValidStreamsDecodeToTheirOriginals) {
  int checked = 0;
  for (const Row& r : rows_) {
    if (r.expected != 0) continue;
    Bytes packed = slurp(kDir / r.file), original = slurp(kDir / r.original_or_expect);
    for (unsigned chunk : kChunks) {
      Bytes out;
      EXPECT_EQ(dcl::explode_memory(packed, out, chunk), 0u) << r.file << " chunk " << chunk;
      EXPECT_TRUE(out == original) << r.file << " chunk " << chunk;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(DclCorpus, DamagedStreamsGiveTheirResultAndAPrefix) {
  int checked = 0;
  for (const Row& r : rows_) {
    if (r.expected == 0) continue;
    Bytes packed = slurp(kDir / r.file);
    fs::path source = source_of(kDir / r.original_or_expect);
    Bytes original = source.empty() ? Bytes{} : slurp(source);
    for (unsigned chunk : kChunks) {
      Bytes out;
      EXPECT_EQ(dcl::explode_memory(packed, out, chunk), r.expected) << r.file << " chunk " << chunk;
      if (!source.empty()) {
        EXPECT_LE(out.size(), original.size()) << r.file;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), original.begin())) << r.file;
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
