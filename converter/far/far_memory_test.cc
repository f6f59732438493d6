// The far-memory allocator: blocks counted in whole paragraphs against the
// budget.
#include "converter/far/far_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks against a limited budget that a request takes whole 16-byte paragraphs and that freeing
// returns them, with a guard whose destructor restores the unlimited process-wide budget even when
// an ASSERT leaves the test early.
struct BudgetGuard {
  explicit BudgetGuard(int64_t paragraphs) { far_mem_set_budget(paragraphs); }
  ~BudgetGuard() { far_mem_set_budget(-1); }
};

TEST(FarMemory, BlocksTakeWholeParagraphs) {
  struct Case {
    uint32_t size;
    int64_t paragraphs;
  } cases[] = {{1, 1}, {16, 1}, {17, 2}, {65535, 4096}, {65536, 4096}, {100000, 6250}};
  BudgetGuard budget(10000);
  EXPECT_EQ(FarAllocMem(0), nullptr);
  EXPECT_EQ(far_mem_paragraphs_free(), 10000) << "a size of 0 asks for nothing";
  for (const Case& c : cases) {
    FarPtr p = FarAllocMem(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    std::memset(p, 0xEE, c.size);  // the whole size is usable
    EXPECT_EQ(far_mem_paragraphs_free(), 10000 - c.paragraphs) << c.size;
    EXPECT_EQ(FarFreeMem(p), 0);
    EXPECT_EQ(far_mem_paragraphs_free(), 10000);
  }
  EXPECT_EQ(FarFreeMem(nullptr), -1);
  // 65,535 bytes round up to 4,096 paragraphs, one over this budget, while 65,520 bytes are
  // exactly 4,095 and drain it to 0.
  far_mem_set_budget(4095);
  EXPECT_EQ(FarAllocMem(65535), nullptr) << "more than the budget";
  FarPtr all = FarAllocMem(65520);
  EXPECT_NE(all, nullptr) << "exactly the budget";
  EXPECT_EQ(far_mem_paragraphs_free(), 0);
  FarFreeMem(all);
}

}  // namespace
