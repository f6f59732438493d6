// Small TIFF files for the converter's tests, built in memory: a header, the
// strips, the directory and then every value that does not fit in its entry.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct FixtureEntry {
  uint16_t tag, type;
  uint32_t count;
  Bytes values;  // file form
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool big = false) : big_(big) {}

  TiffBuilder& shorts(uint16_t tag, std::vector<uint32_t> v) { return numbers(tag, 3, 2, v); }
  TiffBuilder& longs(uint16_t tag, std::vector<uint32_t> v) { return numbers(tag, 4, 4, v); }
  TiffBuilder& rational(uint16_t tag, uint32_t num, uint32_t den) {
    Bytes b(8);
    put(b.data(), num, 4);
    put(b.data() + 4, den, 4);
    entries_.push_back({tag, 5, 1, b});
    return *this;
  }
  TiffBuilder& ascii(uint16_t tag, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    entries_.push_back({tag, 2, static_cast<uint32_t>(b.size()), b});
    return *this;
  }
  TiffBuilder& raw(uint16_t tag, uint16_t type, uint32_t count, Bytes values) {
    entries_.push_back({tag, type, count, std::move(values)});
    return *this;
  }
  /// The strips, and their StripOffsets (SHORT or LONG) and StripByteCounts.
  TiffBuilder& strips(std::vector<Bytes> s, bool with_counts = true, uint16_t offset_type = 4) {
    strips_ = std::move(s);
    with_counts_ = with_counts;
    offset_type_ = offset_type;
    return *this;
  }
  /// The file: header, strips, directory (sorted by tag unless unsorted()),
  /// then the values that do not fit in their entries. With a `file` given,
  /// the same appended to it as its next page (from a word boundary on).
  Bytes build(Bytes out = {}) const {
    size_t previous_next = 0;  // the next-directory field to point here
    if (out.empty()) {
      out.resize(8);
      out[0] = out[1] = big_ ? 'M' : 'I';
      put(out.data() + 2, 42, 2);
      previous_next = 4;
    } else {
      previous_next = last_next_field(out);
      if (out.size() & 1) out.push_back(0);
    }
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& s : strips_) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      counts.push_back(static_cast<uint32_t>(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
    std::vector<FixtureEntry> all = entries_;
    if (!strips_.empty()) {
      TiffBuilder t(big_);
      t.numbers(273, offset_type_, offset_type_ == 3 ? 2 : 4, offsets);
      if (with_counts_) t.longs(279, counts);
      for (auto& e : t.entries_) all.push_back(e);
    }
    if (sorted_)
      std::stable_sort(all.begin(), all.end(),
                       [](const FixtureEntry& a, const FixtureEntry& b) { return a.tag < b.tag; });
    uint32_t ifd = static_cast<uint32_t>(out.size());
    put(out.data() + previous_next, ifd, 4);
    size_t values_at = ifd + 2 + 12 * all.size() + 4;
    Bytes dir(values_at - ifd), values;
    put(dir.data(), static_cast<uint32_t>(all.size()), 2);
    for (size_t i = 0; i < all.size(); ++i) {
      uint8_t* p = dir.data() + 2 + 12 * i;
      put(p, all[i].tag, 2);
      put(p + 2, all[i].type, 2);
      put(p + 4, all[i].count, 4);
      if (all[i].values.size() <= 4) {
        std::memcpy(p + 8, all[i].values.data(), all[i].values.size());
      } else {
        put(p + 8, static_cast<uint32_t>(values_at + values.size()), 4);
        values.insert(values.end(), all[i].values.begin(), all[i].values.end());
      }
    }
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), values.begin(), values.end());
    return out;
  }
  /// Keeps the entries in the order they were given (strip tables last).
  TiffBuilder& unsorted() {
    sorted_ = false;
    return *this;
  }

  void put(uint8_t* p, uint32_t v, int n) const {
    for (int i = 0; i < n; ++i) p[big_ ? n - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t get(const Bytes& b, size_t at, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{b.at(at + (big_ ? n - 1 - i : i))} << (8 * i);
    return v;
  }
  /// Where the last directory of the chain in `file` keeps its next offset.
  size_t last_next_field(const Bytes& file) const {
    size_t field = 4;
    for (uint32_t at; (at = get(file, field, 4)) != 0;) field = at + 2 + 12 * size_t{get(file, at, 2)};
    return field;
  }

 private:
  TiffBuilder& numbers(uint16_t tag, uint16_t type, int size, const std::vector<uint32_t>& v) {
    Bytes b(v.size() * size);
    for (size_t i = 0; i < v.size(); ++i) put(b.data() + i * size, v[i], size);
    entries_.push_back({tag, type, static_cast<uint32_t>(v.size()), b});
    return *this;
  }
  bool big_;
  bool sorted_ = true;
  bool with_counts_ = true;
  uint16_t offset_type_ = 4;
  std::vector<FixtureEntry> entries_;
  std::vector<Bytes> strips_;
};

/// An anonymous in-memory file holding `bytes`, positioned at 0.
inline int memory_file(const Bytes& bytes) {
  int fd = memfd_create("tiff", 0);
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  lseek(fd, 0, SEEK_SET);
  return fd;
}

inline Bytes file_bytes(int fd) {
  Bytes out(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  if (pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) out.clear();
  return out;
}

/// The first directory of a TIFF or BigTIFF file (or any other), read
/// independently of the converter.
struct ParsedTiff {
  bool big = false;      // Motorola order
  bool bigtiff = false;  // 8-byte counts and offsets
  struct Field {
    uint16_t type;
    uint32_t count;
    uint64_t field;     // the value field as a number (an offset when out of entry)
    Bytes values;       // file form
  };
  std::map<uint16_t, Field> tags;
  std::vector<uint16_t> order;  // tags as they stand in the directory
  uint64_t next_ifd = 0;

  uint64_t get(const Bytes& b, size_t at, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{b.at(at + (big ? n - 1 - i : i))} << (8 * i);
    return v;
  }
  /// Value i of a BYTE, SHORT, LONG, IFD, LONG8 or IFD8 tag.
  uint32_t number(uint16_t tag, uint32_t i = 0) const {
    const Field& f = tags.at(tag);
    int n = f.type == 3 ? 2 : f.type == 4 || f.type == 13 ? 4 : f.type == 16 || f.type == 18 ? 8 : 1;
    return static_cast<uint32_t>(get(f.values, i * n, n));
  }
};

/// The first directory, or the one at `ifd` (a sub-directory) when given.
inline ParsedTiff parse_tiff(const Bytes& b, uint64_t ifd = 0) {
  static const int kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  ParsedTiff t;
  t.big = b.at(0) == 'M';
  t.bigtiff = t.get(b, 2, 2) == 43;
  const int count = t.bigtiff ? 8 : 2, entry = t.bigtiff ? 20 : 12, room = t.bigtiff ? 8 : 4;
  if (ifd == 0) ifd = t.bigtiff ? t.get(b, 8, 8) : t.get(b, 4, 4);
  uint64_t n = t.get(b, ifd, count);
  for (uint64_t i = 0; i < n; ++i) {
    size_t p = ifd + count + entry * i;
    ParsedTiff::Field f{static_cast<uint16_t>(t.get(b, p + 2, 2)), static_cast<uint32_t>(t.get(b, p + 4, room)),
                        t.get(b, p + 4 + room, room), {}};
    size_t size = size_t{f.count} * (f.type < 19 ? kSizes[f.type] : 1);
    size_t at = size <= static_cast<size_t>(room) ? p + 4 + room : f.field;
    // Values past the end (of a broken entry) are left empty.
    if (at <= b.size() && size <= b.size() - at) f.values.assign(b.begin() + at, b.begin() + at + size);
    uint16_t tag = static_cast<uint16_t>(t.get(b, p, 2));
    t.tags[tag] = f;
    t.order.push_back(tag);
  }
  t.next_ifd = t.get(b, ifd + count + entry * n, room);
  return t;
}

/// Appends a directory of `entries` (sorted, values after it) at the end of
/// `file`, on a word boundary, and returns its offset.
inline uint32_t append_directory(Bytes& file, const std::vector<FixtureEntry>& entries) {
  TiffBuilder order(file.at(0) == 'M');
  if (file.size() & 1) file.push_back(0);
  uint32_t at = static_cast<uint32_t>(file.size());
  size_t values_at = at + 2 + 12 * entries.size() + 4;
  Bytes dir(values_at - at, 0), values;
  order.put(dir.data(), static_cast<uint32_t>(entries.size()), 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* p = dir.data() + 2 + 12 * i;
    order.put(p, entries[i].tag, 2);
    order.put(p + 2, entries[i].type, 2);
    order.put(p + 4, entries[i].count, 4);
    if (entries[i].values.size() <= 4) {
      std::memcpy(p + 8, entries[i].values.data(), entries[i].values.size());
    } else {
      order.put(p + 8, static_cast<uint32_t>(values_at + values.size()), 4);
      values.insert(values.end(), entries[i].values.begin(), entries[i].values.end());
    }
  }
  file.insert(file.end(), dir.begin(), dir.end());
  file.insert(file.end(), values.begin(), values.end());
  return at;
}

/// Sets the value field of the first directory's entry `tag` to `value`.
inline void set_field(Bytes& file, uint16_t tag, uint32_t value) {
  ParsedTiff t = parse_tiff(file);
  TiffBuilder order(t.big);
  uint32_t ifd = t.get(file, 4, 4);
  for (size_t i = 0; i < t.order.size(); ++i)
    if (t.order[i] == tag) order.put(file.data() + ifd + 2 + 12 * i + 8, value, 4);
}

/// Sets the next-directory offset of the directory at `dir` to `next`.
inline void set_next(Bytes& file, uint32_t dir, uint32_t next) {
  TiffBuilder order(file.at(0) == 'M');
  order.put(file.data() + dir + 2 + 12 * size_t{order.get(file, dir, 2)}, next, 4);
}

/// Appends an image directory at the end of `file`: its one strip first,
/// then the directory (8-bit grey, `compression`, and the `extra` entries),
/// whose next offset is 0. Returns the directory's offset.
inline uint32_t append_image(Bytes& file, uint32_t width, uint32_t length, uint16_t compression,
                             const Bytes& strip, std::vector<FixtureEntry> extra = {}) {
  TiffBuilder order(file.at(0) == 'M');
  auto number = [&](uint16_t tag, uint16_t type, uint32_t v) {
    Bytes b(4, 0);
    order.put(b.data(), v, type == 3 ? 2 : 4);
    if (type == 3) b.resize(2);
    return FixtureEntry{tag, type, 1, b};
  };
  if (file.size() & 1) file.push_back(0);
  uint32_t at = static_cast<uint32_t>(file.size());
  file.insert(file.end(), strip.begin(), strip.end());
  std::vector<FixtureEntry> entries = {
      number(256, 4, width), number(257, 4, length), number(258, 3, 8), number(259, 3, compression),
      number(262, 3, 1), number(273, 4, at), number(278, 4, length),
      number(279, 4, static_cast<uint32_t>(strip.size()))};
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FixtureEntry& a, const FixtureEntry& b) { return a.tag < b.tag; });
  return append_directory(file, entries);
}

/// Writes `offsets` into the SubIFDs entry (330) of the directory at `dir`,
/// whose count must be their number.
inline void set_sub_ifds(Bytes& file, uint32_t dir, const std::vector<uint32_t>& offsets) {
  ParsedTiff t = parse_tiff(file, dir);
  TiffBuilder order(t.big);
  size_t index = static_cast<size_t>(std::find(t.order.begin(), t.order.end(), 330) - t.order.begin());
  size_t at = offsets.size() == 1 ? dir + 2 + 12 * index + 8 : t.tags.at(330).field;
  for (size_t i = 0; i < offsets.size(); ++i) order.put(file.data() + at + 4 * i, offsets[i], 4);
}

/// A little-endian BigTIFF file of one directory: a 16-byte header, the
/// strips, then the directory (its entries sorted, their values after it).
/// The counts may be any 64-bit number: an entry's `values` go in its
/// 8-byte field when they fit, else after the directory. StripOffsets and
/// StripByteCounts (LONG8) are made from the strips unless given.
struct BigEntry {
  uint16_t tag, type;
  uint64_t count;
  Bytes values;
};
inline Bytes bigtiff_file(std::vector<BigEntry> entries, const std::vector<Bytes>& strips = {}) {
  auto put = [](uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  Bytes out = {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes offsets, counts;
  for (const Bytes& s : strips) {
    offsets.resize(offsets.size() + 8);
    counts.resize(counts.size() + 8);
    put(offsets.data() + offsets.size() - 8, out.size(), 8);
    put(counts.data() + counts.size() - 8, s.size(), 8);
    out.insert(out.end(), s.begin(), s.end());
  }
  auto given = [&](uint16_t tag) {
    return std::any_of(entries.begin(), entries.end(), [&](const BigEntry& e) { return e.tag == tag; });
  };
  if (!strips.empty() && !given(273)) entries.push_back({273, 16, strips.size(), offsets});
  if (!strips.empty() && !given(279)) entries.push_back({279, 16, strips.size(), counts});
  std::stable_sort(entries.begin(), entries.end(), [](const BigEntry& a, const BigEntry& b) { return a.tag < b.tag; });
  if (out.size() & 1) out.push_back(0);
  uint64_t dir = out.size(), values_at = dir + 8 + 20 * entries.size() + 8;
  put(out.data() + 8, dir, 8);
  Bytes d(values_at - dir, 0), values;
  put(d.data(), entries.size(), 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* p = d.data() + 8 + 20 * i;
    put(p, entries[i].tag, 2);
    put(p + 2, entries[i].type, 2);
    put(p + 4, entries[i].count, 8);
    if (entries[i].values.size() <= 8) {
      std::copy(entries[i].values.begin(), entries[i].values.end(), p + 12);
    } else {
      put(p + 12, values_at + values.size(), 8);
      values.insert(values.end(), entries[i].values.begin(), entries[i].values.end());
    }
  }
  out.insert(out.end(), d.begin(), d.end());
  out.insert(out.end(), values.begin(), values.end());
  return out;
}
