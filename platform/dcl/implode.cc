// implode: the encoder of the packed format (the format is described at the
// top of explode.cc).
//
// Because the codes are fixed, the exact cost in bits of every literal and
// every copy is known in advance.  So the encoder does not guess with greedy
// or lazy matching: for each block of input it finds, at every position, the
// nearest copy of each length (binary trees over the window), then takes the
// cheapest sequence of literals and copies through the block by dynamic
// programming, and writes it.  Very long matches (runs, repeated blocks) are
// taken at once, which keeps such input fast at the cost of a few bits.
//
// A block's parse looks at most one window (4096 bytes) back and one
// longest copy (516 bytes) past its end, and copies never cross a block's
// end, so the encoder packs from a stream holding only that much input: it
// writes the same bytes whether it is given the whole input at once or
// pulls it in pieces of any size.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/dcl/codes.h"
#include "platform/dcl/dcl.h"

namespace dcl {
namespace {

// Limits of copies: every known decoder accepts lengths up to 518 and a
// distance equal to the dictionary size, but the known encoders never go
// past 516 and size - 1; staying there keeps every decoder on paths it has
// been used on, for a loss of a few bits at most.
constexpr unsigned kMaxLength = 516;
constexpr unsigned kMaxShortDistance = 256;  // length-2 copies: 2 low bits
constexpr unsigned kWindow = 4096;            // ring of the match trees, and
                                              // the input kept behind a block

constexpr unsigned kBlock = 1u << 16;         // positions per parse
constexpr unsigned kNiceLength = 256;        // take a match this long at once
constexpr unsigned kTreeDepth = 32;          // candidates looked at per position

constexpr unsigned kHashBits = 15;

constexpr auto kLengthClass = [] {
  std::array<std::uint8_t, kMaxLength + 1> cls{};
  for (unsigned len = 2, c = 0; len <= kMaxLength; ++len) {
    while (c + 1 < 16 && codes::kLengthBase[c + 1] <= len) ++c;
    cls[len] = static_cast<std::uint8_t>(c);
  }
  return cls;
}();

// Bits of the flag, length code and extra bits of a copy of each length.
constexpr auto kLengthCost = [] {
  std::array<std::uint8_t, kMaxLength + 1> cost{};
  for (unsigned len = 2; len <= kMaxLength; ++len) {
    unsigned c = kLengthClass[len];
    cost[len] = static_cast<std::uint8_t>(1 + codes::kLengthBits[c] + codes::kLengthExtra[c]);
  }
  return cost;
}();

struct BitWriter {
  std::vector<std::uint8_t>& out;
  std::uint64_t bits = 0;
  unsigned count = 0;

  // Appends the n low bits of value (value < 2^n, n <= 32), low bit first.
  void put(std::uint32_t value, unsigned n) {
    bits |= std::uint64_t{value} << count;
    count += n;
    if (count >= 32) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
      bits >>= 32;
      count -= 32;
    }
  }
  // Pads the last byte with zero bits.
  void finish() {
    while (count > 0) {
      out.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count = count > 8 ? count - 8 : 0;
    }
  }
};

// A step of the parse: a literal (length 1) or a copy.  As a match found at
// a position: the nearest occurrence that gives this length.
struct Match {
  std::uint16_t length;
  std::uint16_t distance;
};

// The callbacks of a streaming encoder.
struct Stream {
  ReadInput read = nullptr;
  WritePacked write = nullptr;
  void* context = nullptr;
};

class Encoder {
  // Positions in the input, -1 for none; 64 bits so that no input is too big.
  using Position = std::int64_t;

 public:
  // Packs `data`, the whole input, into `out`.
  Encoder(std::span<const std::uint8_t> data, ImplodeOptions options,
          std::vector<std::uint8_t>& out)
      : Encoder(options, out) {
    origin_ = reinterpret_cast<std::uintptr_t>(data.data());
    end_ = data.size();
    input_done_ = true;
  }
  // Packs what `stream` reads into a buffer of one block and what it looks
  // at around it; `out` holds the output of a block until it is written.
  Encoder(Stream stream, ImplodeOptions options, std::vector<std::uint8_t>& out)
      : Encoder(options, out) {
    stream_ = stream;
    buffer_.resize(kBufferSize);
    origin_ = reinterpret_cast<std::uintptr_t>(buffer_.data());
  }

  // Writes the whole stream; false if a write was refused.
  bool run() {
    writer_.out.push_back(ascii_ ? 1 : 0);
    writer_.out.push_back(static_cast<std::uint8_t>(dict_bits_));
    for (std::size_t start = 0;; start += kBlock) {
      if (!input_done_) fill(start);
      if (start >= end_) break;
      parse_block(start, std::min<std::size_t>(end_, start + kBlock));
      if (!flush()) return false;
    }
    // End code: flag, class 15, extra bits all ones (264 + 255 = 519).
    writer_.put(1u | unsigned{codes::kLengthCode[15]} << 1 | 0xffu << 8, 16);
    writer_.finish();
    // The library refuses a stream of 4 bytes or fewer (its first read must
    // give more), and the end code alone is 4; one zero byte after it is
    // ignored by every decoder.
    if (flushed_ + writer_.out.size() <= 4) writer_.out.push_back(0);
    return flush();
  }

 private:
  // The input held for a block: the window behind it, the block, and the
  // longest copy past it.
  static constexpr std::size_t kBufferSize = kWindow + kBlock + kMaxLength;

  Encoder(ImplodeOptions options, std::vector<std::uint8_t>& out)
      : ascii_(options.literals == LiteralCoding::kAscii),
        dict_bits_(static_cast<unsigned>(options.dictionary)),
        max_distance_((64u << dict_bits_) - 1),
        writer_{out},
        head_(std::size_t{1} << kHashBits, -1),
        last_pair_(std::size_t{1} << 16, -1) {
    for (unsigned d = 1; d <= max_distance_; ++d) {
      unsigned h = (d - 1) >> dict_bits_;
      distance_cost_[d] = static_cast<std::uint8_t>(codes::kDistanceBits[h] + dict_bits_);
    }
    for (unsigned d = 1; d <= kMaxShortDistance; ++d)
      short_cost_[d] = static_cast<std::uint8_t>(codes::kDistanceBits[(d - 1) >> 2] + 2);
    for (unsigned c = 0; c < 256; ++c)
      literal_cost_[c] = static_cast<std::uint8_t>(ascii_ ? 1 + codes::kLiteralBits[c] : 9);
  }

  // Makes the input from `start` - kWindow to `start` + kBlock + kMaxLength
  // available, or up to its end: what the block at `start` looks at.  With
  // less than that the input has ended, and end_ is its size, so every
  // limit taken from end_ is the one the whole input gives.
  void fill(std::size_t start) {
    std::size_t keep_from = start > kWindow ? start - kWindow : 0;
    if (keep_from > base_) {
      std::memmove(buffer_.data(), at(keep_from), end_ - keep_from);
      base_ = keep_from;
      origin_ = reinterpret_cast<std::uintptr_t>(buffer_.data()) - base_;
    }
    while (end_ - base_ < kBufferSize) {
      std::size_t got = stream_.read(buffer_.data() + (end_ - base_),
                                     kBufferSize - (end_ - base_), stream_.context);
      if (got == 0) {
        input_done_ = true;
        break;
      }
      end_ += got;
    }
  }

  // Hands the complete bytes written so far on to the stream's writer.
  bool flush() {
    if (stream_.write == nullptr || writer_.out.empty()) return true;
    if (!stream_.write(writer_.out.data(), writer_.out.size(), stream_.context)) return false;
    flushed_ += writer_.out.size();
    writer_.out.clear();
    return true;
  }

  // The input byte at `pos`, which must be held.
  const std::uint8_t* at(std::size_t pos) const {
    return reinterpret_cast<const std::uint8_t*>(origin_ + pos);
  }

  static std::uint32_t hash3(const std::uint8_t* p) {
    std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  static unsigned pair(const std::uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

  // Bytes in which `a` and `b` agree, from `len` on, at most `limit` (which
  // the input has after both); 8 at a time while 8 more are in the limit.
  unsigned match_length(const std::uint8_t* a, const std::uint8_t* b, unsigned len,
                        unsigned limit) const {
    while (len + 8 <= limit) {
      std::uint64_t x, y;
      std::memcpy(&x, a + len, 8);
      std::memcpy(&y, b + len, 8);
      if (std::uint64_t d = x ^ y) {
        if constexpr (std::endian::native == std::endian::little)
          return std::min(limit, len + (std::countr_zero(d) >> 3));
        break;
      }
      len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
  }

  // Fills matches_ with the nearest copy of each length that no nearer copy
  // reaches (lengths and distances both ascending), and enters `pos` into
  // the tables.  Every position is passed here, in order.  Returns the
  // number of entries.
  //
  // The earlier positions with the same first 3 bytes (same hash) form a
  // binary search tree ordered by the strings that start there, newer
  // positions nearer the root.  `pos` becomes the new root: walking down
  // from the old one visits ever older positions, each one sorted to the
  // left (smaller) or right (larger) side of the new root, and sees the
  // longest matches on the way.  Strings are compared up to the longest
  // copy, so a node equal that far is replaced by the new one.
  unsigned find_and_insert(std::size_t pos) {
    unsigned count = 0;
    short_distance_ = 0;
    std::size_t n = end_;
    const std::uint8_t* here = at(pos);
    if (pos + 1 < n) {
      Position c2 = last_pair_[pair(here)];
      if (c2 >= 0 && pos - c2 <= kMaxShortDistance) short_distance_ = static_cast<unsigned>(pos - c2);
      last_pair_[pair(here)] = static_cast<Position>(pos);
    }
    if (pos + 2 >= n) return 0;
    unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kMaxLength, n - pos));
    std::uint32_t h = hash3(here);
    Position cur = head_[h];
    head_[h] = static_cast<Position>(pos);
    Position* smaller = &left(pos);  // where the next node below `pos` goes
    Position* larger = &right(pos);  // where the next node above it goes
    unsigned smaller_len = 0, larger_len = 0;  // prefix shared with each side
    unsigned best = 2;
    for (unsigned depth = 0;; ++depth) {
      if (cur < 0 || pos - static_cast<std::size_t>(cur) > max_distance_ || depth >= kTreeDepth) {
        *smaller = *larger = -1;
        break;
      }
      const std::uint8_t* there = at(static_cast<std::size_t>(cur));
      unsigned len = match_length(there, here, std::min(smaller_len, larger_len), limit);
      if (len > best) {
        best = len;
        matches_[count++] = Match{static_cast<std::uint16_t>(len),
                                  static_cast<std::uint16_t>(pos - cur)};
      }
      if (len >= limit) {
        *smaller = left(cur);
        *larger = right(cur);
        break;
      }
      if (there[len] < here[len]) {
        *smaller = cur;
        smaller = &right(cur);
        smaller_len = len;
        cur = *smaller;
      } else {
        *larger = cur;
        larger = &left(cur);
        larger_len = len;
        cur = *larger;
      }
    }
    return count;
  }

  Position& left(std::size_t pos) { return tree_[2 * (pos % kWindow)]; }
  Position& right(std::size_t pos) { return tree_[2 * (pos % kWindow) + 1]; }

  void parse_block(std::size_t start, std::size_t end) {
    std::size_t size = end - start;
    constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
    cost_.assign(size + 1, kUnreached);
    step_.assign(size + 1, Match{0, 0});
    cost_[0] = 0;
    std::size_t skip_until = 0;  // positions inside a match taken at once
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t pos = start + i;
      unsigned count = find_and_insert(pos);
      if (i < skip_until) continue;
      std::uint32_t here = cost_[i];
      // Copies end in this block.
      unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kMaxLength, size - i));
      if (short_distance_ && limit < 2) short_distance_ = 0;
      while (count && matches_[count - 1].length > limit) {
        if (count == 1 || matches_[count - 2].length < limit) {
          matches_[count - 1].length = static_cast<std::uint16_t>(limit);
          break;
        }
        --count;
      }

      relax(i + 1, here + literal_cost_[*at(pos)], Match{1, 0});
      if (short_distance_)
        relax(i + 2, here + kLengthCost[2] + short_cost_[short_distance_],
              Match{2, static_cast<std::uint16_t>(short_distance_)});
      if (count && matches_[count - 1].length >= kNiceLength) {
        Match m = matches_[count - 1];
        relax(i + m.length, here + kLengthCost[m.length] + distance_cost_[m.distance], m);
        skip_until = i + m.length;
        continue;
      }
      unsigned from = 3;
      for (unsigned k = 0; k < count; ++k) {
        Match m = matches_[k];
        std::uint32_t base = here + distance_cost_[m.distance];
        for (unsigned len = from; len <= m.length; ++len)
          relax(i + len, base + kLengthCost[len], Match{static_cast<std::uint16_t>(len), m.distance});
        from = m.length + 1u;
      }
    }
    // Walk back from the end of the block, then write forwards.
    path_.clear();
    for (std::size_t i = size; i > 0; i -= step_[i].length) path_.push_back(step_[i]);
    std::size_t pos = start;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      if (it->length == 1) {
        put_literal(*at(pos));
      } else {
        put_copy(it->length, it->distance);
      }
      pos += it->length;
    }
  }

  void relax(std::size_t to, std::uint32_t cost, Match step) {
    if (cost < cost_[to]) {
      cost_[to] = cost;
      step_[to] = step;
    }
  }

  void put_literal(std::uint8_t c) {
    if (ascii_) {
      writer_.put(unsigned{codes::kLiteralCode[c]} << 1, 1 + codes::kLiteralBits[c]);
    } else {
      writer_.put(unsigned{c} << 1, 9);
    }
  }

  void put_copy(unsigned length, unsigned distance) {
    unsigned c = kLengthClass[length];
    writer_.put(1u | unsigned{codes::kLengthCode[c]} << 1, 1 + codes::kLengthBits[c]);
    writer_.put(length - codes::kLengthBase[c], codes::kLengthExtra[c]);
    unsigned k = length == 2 ? 2 : dict_bits_;
    unsigned h = (distance - 1) >> k;
    writer_.put(codes::kDistanceCode[h], codes::kDistanceBits[h]);
    writer_.put((distance - 1) & ((1u << k) - 1), k);
  }

  // The input: positions from base_ up to end_ are held, the byte at
  // position p at address origin_ + p; when input_done_, end_ is the size
  // of the whole input.  origin_ is an integer because with base_ > 0 it is
  // the address of no byte, and a pointer may not be formed there; at()
  // costs one addition, as an index into the whole input would.
  std::uintptr_t origin_ = 0;
  std::size_t base_ = 0;
  std::size_t end_ = 0;
  bool input_done_ = false;
  Stream stream_;
  std::vector<std::uint8_t> buffer_;  // a stream's input, from base_ on
  std::size_t flushed_ = 0;           // output bytes handed to stream_.write

  bool ascii_;
  unsigned dict_bits_;
  unsigned max_distance_;
  BitWriter writer_;

  std::vector<Position> head_;         // hash of 3 bytes -> root of its tree
  std::array<Position, 2 * kWindow> tree_{};  // position -> its two subtrees
  std::vector<Position> last_pair_;    // 2 bytes -> latest position
  unsigned short_distance_ = 0;          // nearest length-2 copy, 0 = none
  std::array<Match, kMaxLength + 1> matches_{};

  std::array<std::uint8_t, kWindow + 1> distance_cost_{};
  std::array<std::uint8_t, kMaxShortDistance + 1> short_cost_{};
  std::array<std::uint8_t, 256> literal_cost_{};

  std::vector<std::uint32_t> cost_;  // cheapest bits to reach each position
  std::vector<Match> step_;          // the last token of that cheapest way
  std::vector<Match> path_;
};

}  // namespace

std::vector<std::uint8_t> implode(std::span<const std::uint8_t> input,
                                  ImplodeOptions options) {
  std::vector<std::uint8_t> out;
  out.reserve(input.size() + input.size() / 8 + 16);
  Encoder(input, options, out).run();
  return out;
}

bool implode(ReadInput read, WritePacked write, void* context, ImplodeOptions options) {
  std::vector<std::uint8_t> out;
  out.reserve(kBlock + kBlock / 4);
  return Encoder(Stream{read, write, context}, options, out).run();
}

}  // namespace dcl
