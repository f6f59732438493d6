// Far memory: the converter's allocator.
//
// A far block is heap memory. Each block carries a 16-byte header in front
// of it that records how many paragraphs it took from the budget, so that
// freeing it gives exactly those back. The budget is unlimited (-1) unless a
// test sets it; it then behaves like the free conventional memory a block
// request was checked against. Blocks are taken and given back from any
// thread (strips are coded on several), so the budget is one atomic count.
#include "converter/far/far_memory.h"

#include <atomic>
#include <cstdlib>

namespace {

constexpr uint32_t kParagraph = 16;

struct BlockHeader {
  uint32_t paragraphs;  // what the block took from the budget
  uint32_t counted;     // 1 when it was taken from a limited budget
  uint64_t reserved;    // keeps the block itself 16-byte aligned
};
static_assert(sizeof(BlockHeader) == kParagraph);

std::atomic<int64_t> g_budget{-1};  // paragraphs still free; -1 = unlimited

// Takes `paragraphs` from a limited budget. False when it has fewer; true
// without taking anything when it is unlimited (*counted says which).
bool take(int64_t paragraphs, bool* counted) {
  int64_t free = g_budget.load(std::memory_order_relaxed);
  do {
    *counted = free >= 0;
    if (!*counted) return true;
    if (paragraphs > free) return false;
  } while (!g_budget.compare_exchange_weak(free, free - paragraphs, std::memory_order_relaxed));
  return true;
}

// Gives paragraphs back to a budget that is still limited.
void give_back(int64_t paragraphs) {
  int64_t free = g_budget.load(std::memory_order_relaxed);
  while (free >= 0 &&
         !g_budget.compare_exchange_weak(free, free + paragraphs, std::memory_order_relaxed)) {
  }
}

}  // namespace

void far_mem_set_budget(int64_t paragraphs) { g_budget = paragraphs < 0 ? -1 : paragraphs; }

int64_t far_mem_paragraphs_free() { return g_budget; }

FarPtr FarAllocMem(uint32_t size) {
  if (size == 0) return nullptr;  // asks for nothing
  uint64_t paragraphs = (uint64_t{size} + kParagraph - 1) / kParagraph;
  bool counted;
  if (!take(static_cast<int64_t>(paragraphs), &counted)) return nullptr;
  void* raw = std::malloc(sizeof(BlockHeader) + paragraphs * kParagraph);
  if (raw == nullptr) {
    if (counted) give_back(static_cast<int64_t>(paragraphs));
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->paragraphs = static_cast<uint32_t>(paragraphs);
  header->counted = counted ? 1 : 0;
  return reinterpret_cast<FarPtr>(header + 1);
}

int FarFreeMem(FarPtr block) {
  if (block == nullptr) return -1;
  auto* header = reinterpret_cast<BlockHeader*>(block) - 1;
  if (header->counted) give_back(header->paragraphs);
  std::free(header);
  return 0;
}
