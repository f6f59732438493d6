// The conversion driver: lists every directory of the file (the main chain
// and the SubIFDs trees) and what to do with each, then converts them one
// after the other, each as its head (reserved, then written once its image
// data is out) and its image data (tiff_image.h), and at the end writes the
// offsets that lead from one directory to the next and to its SubIFDs.
//
// Before anything is written every directory is read and the output's size
// worked out: a refusal, a damaged directory or an output too large for its
// format ends the run with nothing written.
#include "converter/qeflzw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <vector>

#include "converter/strip_io.h"
#include "converter/tiff/tiff_dir.h"
#include "converter/tiff_image.h"

namespace {

ConvertResult from_tiff(TiffResult r) {
  switch (r) {
    case TiffResult::kOk: return ConvertResult::kDone;
    case TiffResult::kNotTiff: return ConvertResult::kNotTiff;
    case TiffResult::kDamaged: return ConvertResult::kDamaged;
    case TiffResult::kUnsupported: return ConvertResult::kUnsupported;
    case TiffResult::kNoMemory: return ConvertResult::kNoMemory;
    case TiffResult::kWriteFailed: return ConvertResult::kWriteFailed;
    case TiffResult::kTooLarge: return ConvertResult::kUnsupported;
  }
  return ConvertResult::kDamaged;
}

// Modes 0 and 1 convert the directories that are not yet in the wanted
// compression and copy the others; any other mode turns each one over.
Action action_for(uint16_t compression, ConvertMode mode) {
  bool lzw = compression == 5;
  switch (mode) {
    case ConvertMode::kDecompressOnly: return lzw ? Action::kDecompress : Action::kCopy;
    case ConvertMode::kCompressOnly: return lzw ? Action::kCopy : Action::kCompress;
    default: return lzw ? Action::kDecompress : Action::kCompress;
  }
}

bool convertible(uint16_t compression) { return compression == 1 || compression == 5; }

// A directory of the input as the output holds it. The output keeps the
// directories in the order they are listed: each one is followed by the
// images its SubIFDs lead to (each chain in turn, each image by its own
// SubIFDs' images), then by the next directory of its chain.
struct Dir {
  uint64_t offset;         // of the directory in the input
  uint16_t compression;
  Action action;
  uint64_t sub_links = 0;  // SubIFDs values the output keeps
};

// An offset in the output that leads to directory `to`: the next-directory
// offset of directory `from` (value kNextLink), or its SubIFDs value
// `value`.
constexpr uint64_t kNextLink = UINT64_MAX;
struct Link {
  size_t from;
  uint64_t value;
  size_t to;
};

struct Tree {
  std::vector<Dir> dirs;
  std::vector<Link> links;
};

// A state for one directory, sharing the file's header and formats.
TiffState dir_state(const TiffState& file, uint64_t offset, Action action) {
  TiffState s;
  s.fin = file.fin;
  s.fout = file.fout;
  s.fin_size = file.fin_size;
  std::copy(file.headbuf, file.headbuf + sizeof file.headbuf, s.headbuf);
  s.order = file.order;
  s.big_in = file.big_in;
  s.big_out = file.big_out;
  s.IFDAddr = offset;
  s.action = action;
  s.out_strip_bytes = file.out_strip_bytes;
  s.keep_strips = file.keep_strips;
  s.add_predictor = file.add_predictor;
  s.max_threads = file.max_threads;
  return s;
}

// Lists every directory, depth first: the main chain, and the chains its
// SubIFDs lead to at any depth. A directory that cannot be read, or one of
// no entries, ends its chain there as it does for libtiff's tools (at the
// head of a SubIFDs chain it drops that value); the first directory must be
// read. A directory reached a second time is the same directory (tifffile
// lists a reduced image both as a SubIFDs value and as the next of the one
// before it): the output leads there again, to its one copy, unless that
// would close a loop, which ends the chain there instead. A loop is a lead
// to a directory still being listed: everything reached from one whose
// listing is over was listed before it, so it cannot lead back.
ConvertResult list_directories(const TiffState& file, ConvertMode mode, Tree* tree) {
  struct Listing {
    size_t dir;
    std::vector<uint64_t> subs;  // its SubIFDs values
    size_t subs_followed = 0;
    uint64_t next;
    bool next_followed = false;
  };
  std::vector<Listing> open;  // the directories being listed, innermost last
  std::vector<bool> is_open;
  std::map<uint64_t, size_t> listed;  // input offset -> directory
  auto link = [&](size_t from, bool next, size_t to) {
    tree->links.push_back({from, next ? kNextLink : tree->dirs[from].sub_links++, to});
  };
  // Lists the directory read into `s`, reached from directory `from`.
  auto list = [&](TiffState& s, size_t from, bool next) {
    if (!s.compression_present) return ConvertResult::kOtherCompression;
    size_t i = tree->dirs.size();
    Action action = convertible(s.Compress) ? action_for(s.Compress, mode) : Action::kCopy;
    tree->dirs.push_back({s.IFDAddr, s.Compress, action});
    listed[s.IFDAddr] = i;
    is_open.push_back(true);
    if (from != SIZE_MAX) link(from, next, i);
    Listing l{i, {}, 0, s.NextIFD};
    ConvertResult r = from_tiff(sub_ifd_offsets(s, &l.subs));
    open.push_back(std::move(l));
    return r;
  };
  auto follow = [&](uint64_t at, size_t from, bool next) {
    if (at == 0) return ConvertResult::kDone;
    if (auto seen = listed.find(at); seen != listed.end()) {
      if (!is_open[seen->second]) link(from, next, seen->second);
      return ConvertResult::kDone;
    }
    TiffState s = dir_state(file, at, Action::kCopy);
    if (read_directory(s) != TiffResult::kOk || s.ifd.empty()) return ConvertResult::kDone;
    return list(s, from, next);
  };

  TiffState first = dir_state(file, file.IFDAddr, Action::kCopy);
  ConvertResult r = from_tiff(read_directory(first));
  if (r == ConvertResult::kDone) r = list(first, SIZE_MAX, false);
  while (r == ConvertResult::kDone && !open.empty()) {
    Listing& l = open.back();
    size_t dir = l.dir;
    if (l.subs_followed < l.subs.size()) {
      r = follow(l.subs[l.subs_followed++], dir, false);
    } else if (!l.next_followed) {
      l.next_followed = true;
      r = follow(l.next, dir, true);
    } else {
      is_open[dir] = false;
      open.pop_back();
    }
  }
  return r;
}

// A directory of another compression (a fax page among LZW ones) is copied
// as it is; a file with no directory to convert is refused, and so, by
// modes 0 and 1 unless told otherwise, is one with nothing for them to do.
ConvertResult check_actions(const Tree& tree, const ConvertOptions& options) {
  auto any = [&](auto wanted) {
    return std::any_of(tree.dirs.begin(), tree.dirs.end(), wanted);
  };
  if (!any([](const Dir& d) { return convertible(d.compression); })) return ConvertResult::kOtherCompression;
  if (!options.refuse_nothing_to_convert) return ConvertResult::kDone;
  if (options.mode == ConvertMode::kCompressOnly &&
      !any([](const Dir& d) { return d.action == Action::kCompress; }))
    return ConvertResult::kAlreadyCompressed;
  if (options.mode == ConvertMode::kDecompressOnly &&
      !any([](const Dir& d) { return d.action == Action::kDecompress; }))
    return ConvertResult::kAlreadyUncompressed;
  return ConvertResult::kDone;
}

uint64_t header_bytes(const TiffState& s) { return s.big_out ? 16 : 8; }
uint64_t even(uint64_t at) { return at + (at & 1); }

// Directory i's state, read and scanned, its head placed where the output
// so far ends (`at`): the first straight after the header, the others on a
// word boundary.
TiffResult load_dir(const TiffState& file, const Tree& tree, size_t i, uint64_t at, TiffState& s) {
  const Dir& d = tree.dirs[i];
  s = dir_state(file, d.offset, d.action);
  s.first_dir = i == 0;
  s.out_start = at;
  s.out_base = s.first_dir ? header_bytes(s) : even(at);
  s.sub_links = d.sub_links;
  TiffResult r = read_directory(s);
  if (r == TiffResult::kOk) r = IFD_first_scan(s);
  if (r == TiffResult::kOk) r = IFD_second_scan(s);
  return r;
}

// The image data a directory's chunks put in the output: exact when
// decompressing or copying; when compressing, the uncompressed size (LZW
// data is seldom larger; should it grow past the format's limit, the run
// stops there, with the same result).
uint64_t image_data_bytes(const TiffState& s) {
  if (s.action != Action::kCopy || s.input_uncompressed()) return s.ImageBytes;
  uint64_t total = 0;
  for (uint64_t k = 0; k < s.InChunks; ++k) total = end_of(total, slot_value(s, s.ifd_m[kSlotStripByteCounts], k));
  return total;
}

// Every directory read and its head planned, in the output's order and
// format; kTooLarge when a TIFF output would pass 4 GiB. With
// `lzw_may_fit`, data to be compressed counts for nothing here: whether it
// fits is found out as it is written.
TiffResult plan_output(const TiffState& file, const Tree& tree, bool lzw_may_fit = false) {
  uint64_t at = header_bytes(file);
  for (size_t i = 0; i < tree.dirs.size(); ++i) {
    TiffState s;
    TiffResult r = load_dir(file, tree, i, at, s);
    uint64_t end = 0;
    if (r == TiffResult::kOk) r = plan_head(s, &end);
    if (r != TiffResult::kOk) return r;
    at = end_of(end, lzw_may_fit && s.action == Action::kCompress ? 0 : image_data_bytes(s));
    if (!file.big_out && at > UINT32_MAX) return TiffResult::kTooLarge;
  }
  return TiffResult::kOk;
}

// Writes every directory, then the offsets that lead from one to another;
// *end is where the output ends, *threads the most threads a directory was
// coded on. A failed write leaves its errno in file.write_error.
TiffResult write_output(TiffState& file, const Tree& tree, uint64_t* end, unsigned* threads) {
  struct Placed {
    uint64_t base, next_at, sub_links_at;
  };
  std::vector<Placed> placed(tree.dirs.size());
  uint64_t at = header_bytes(file);
  for (size_t i = 0; i < tree.dirs.size(); ++i) {
    TiffState s;
    TiffResult r = load_dir(file, tree, i, at, s);
    if (r == TiffResult::kOk) r = pre_write_head_IFD(s);
    unsigned dir_threads = 0;
    if (r == TiffResult::kOk) r = convert_chunks(s, &dir_threads);
    *threads = std::max(*threads, dir_threads);
    if (r == TiffResult::kOk) r = write_multi_value_IFD(s);
    if (r != TiffResult::kOk) {
      file.write_error = s.write_error;
      return r;
    }
    at = s.out_base + s.head_bytes;
    for (uint64_t k = 0; k < s.StripCnt; ++k) at = std::max(at, s.sof_n[k] + s.sbc_n[k]);
    *end = std::max(*end, at);
    placed[i] = {s.out_base, s.next_at, s.sub_links_at};
  }
  for (const Link& l : tree.links) {
    const Placed& from = placed[l.from];
    uint64_t field = l.value == kNextLink ? from.next_at : from.sub_links_at + l.value * file.out_offset_bytes();
    TiffResult r = write_link(file, field, placed[l.to].base);
    if (r != TiffResult::kOk) return r;
  }
  give_back_blocks_past_end(file.fout);
  return TiffResult::kOk;
}

// Plans and writes the output; a TIFF input whose output would pass 4 GiB
// is written as BigTIFF where the options allow. There an image to be
// compressed is first taken to fit (most LZW data is far smaller than its
// image), and should it grow past the limit after all, the output is made
// again as BigTIFF.
TiffResult convert_tree(TiffState& file, const Tree& tree, const ConvertOptions& options, uint64_t* end,
                        unsigned* threads) {
  bool may_grow = options.bigtiff_when_large && !file.big_out;
  TiffResult r = plan_output(file, tree, may_grow);
  if (r == TiffResult::kTooLarge && may_grow) {
    file.big_out = true;
    may_grow = false;
    r = plan_output(file, tree);
  }
  if (r == TiffResult::kOk) r = write_output(file, tree, end, threads);
  if (r == TiffResult::kTooLarge && may_grow) {
    file.big_out = true;
    *end = 0;
    // A device keeps no length; a file is emptied for the new layout.
    struct stat st {};
    if (fstat(file.fout, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(file.fout, 0) != 0) {
      file.write_error = errno;
      return TiffResult::kWriteFailed;
    }
    r = plan_output(file, tree);
    if (r == TiffResult::kOk) r = write_output(file, tree, end, threads);
  }
  return r;
}

}  // namespace

ConvertMode qeflzw_mode(const char* arg) {
  switch (arg[0]) {
    case '0': return ConvertMode::kDecompressOnly;
    case '1': return ConvertMode::kCompressOnly;
    default: return ConvertMode::kToOther;
  }
}

namespace {

ConvertResult convert_file(TiffState& file, const ConvertOptions& options, ConvertReport* report) {
  struct stat st {};
  if (fstat(file.fin, &st) != 0) return ConvertResult::kInputNotOpened;
  file.fin_size = static_cast<uint64_t>(st.st_size);
  file.out_strip_bytes = options.strip_size;
  file.keep_strips = options.keep_strips;
  file.add_predictor = options.predictor;
  file.max_threads = options.threads;

  // The directories live in the heap; running out of it anywhere ends the
  // run like a far block that cannot be had.
  try {
    ConvertResult r = from_tiff(read_header(file));
    Tree tree;
    if (r == ConvertResult::kDone) r = list_directories(file, options.mode, &tree);
    if (r == ConvertResult::kDone) r = check_actions(tree, options);
    uint64_t end = 0;
    unsigned threads = 0;
    if (r == ConvertResult::kDone) r = from_tiff(convert_tree(file, tree, options, &end, &threads));
    if (r == ConvertResult::kDone && report) {
      *report = ConvertReport{};
      for (const Dir& d : tree.dirs) ++(d.action == Action::kCopy ? report->pages_copied : report->pages_converted);
      report->bytes_in = file.fin_size;
      report->bytes_out = end;
      report->threads = threads;
      report->written_as_bigtiff = file.big_out && !file.big_in;
    }
    return r;
  } catch (const std::bad_alloc&) {
    return ConvertResult::kNoMemory;
  }
}

}  // namespace

ConvertResult qeflzw_convert(int fin, int fout, const ConvertOptions& options, ConvertReport* report,
                             ConvertFault* fault) {
  TiffState file;
  file.fin = fin;
  file.fout = fout;
  ConvertResult r = convert_file(file, options, report);
  if (fault && r != ConvertResult::kDone) {
    *fault = ConvertFault{};
    if (r == ConvertResult::kWriteFailed) {
      fault->file = ConvertFault::File::kOutput;
      fault->error = file.write_error;
    } else if (r != ConvertResult::kNoMemory) {
      fault->file = ConvertFault::File::kInput;
    }
  }
  return r;
}
