// Far memory, string pools and the byte helpers of the LZW codec.
//
// A far block is heap memory. Each block carries a 16-byte header in front
// of it that records how many paragraphs it took from the budget, so that
// freeing it gives exactly those back. The budget is unlimited (-1) unless a
// test sets it; it then behaves like the free conventional memory a block
// request was checked against. Blocks are taken and given back from any
// thread (strips are coded on several), so the budget is one atomic count.
#include "converter/lzw.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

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

void GetFarPtr(FarPtr* target, FarPtr base, uint32_t offset) { *target = base + offset; }

void FMemCpy(FarPtr dst, const unsigned char* src, uint32_t count) {
  if (count != 0) std::memcpy(dst, src, count);
}

int FMemCmp(const unsigned char* a, const unsigned char* b, uint32_t count) {
  if (count == 0) return 0;
  int r = std::memcmp(a, b, count);  // memcmp compares as unsigned char
  return (r > 0) - (r < 0);
}

// ---- String pools ---------------------------------------------------------

namespace {

// One pool as large as memory allows, from kPoolMaxBytes down in steps.
FarPtr alloc_largest(uint32_t* size) {
  // 65,535, 63,487, ... 2,047: 32 sizes (signed, so the last step ends it).
  for (int64_t s = kPoolMaxBytes; s >= kPoolMinBytes; s -= kPoolStepBytes) {
    if (FarPtr p = FarAllocMem(static_cast<uint32_t>(s))) {
      *size = static_cast<uint32_t>(s);
      return p;
    }
  }
  *size = 0;
  return nullptr;
}

}  // namespace

bool MaxAlloc2(StringPools& pools) {
  pools = StringPools{};
  pools.mbuf = alloc_largest(&pools.bsize);
  pools.mbuf2 = pools.mbuf ? alloc_largest(&pools.b2size) : nullptr;
  if (pools.mbuf2 == nullptr) {
    MaxFree2(pools);
    return false;
  }
  return true;
}

void MaxFree2(StringPools& pools) {
  FarFreeMem(pools.mbuf);
  FarFreeMem(pools.mbuf2);
  pools = StringPools{};
}

FarPtr pool_place(StringPools& pools, uint32_t n) {
  // 64-bit sums cannot wrap; the comparisons are strict, so a pool never
  // fills its last byte.
  if (uint64_t{pools.b_cnt} + n < pools.bsize) {
    FarPtr at = pools.mbuf + pools.b_cnt;
    pools.b_cnt += n;
    return at;
  }
  if (uint64_t{pools.b2_cnt} + n < pools.b2size) {
    FarPtr at = pools.mbuf2 + pools.b2_cnt;
    pools.b2_cnt += n;
    return at;
  }
  return nullptr;
}
