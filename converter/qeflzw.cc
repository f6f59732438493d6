// The conversion driver: decides what to do with each directory of the
// main chain, then converts them one after the other, each as its head
// (reserved, then written once its image data is out) and its image data
// (tiff_image.h).
//
// Before anything is written every directory is read and the output's size
// worked out: a refusal, a damaged directory or an output too large for its
// format ends the run with nothing written.
#include "converter/qeflzw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <set>
#include <vector>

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

struct Page {
  uint64_t offset;  // of its directory in the input
  Action action;
};

bool convertible(uint16_t compression) { return compression == 1 || compression == 5; }

// A state for one directory, sharing the file's header.
TiffState page_state(const TiffState& file, const Page& p) {
  TiffState s;
  s.fin = file.fin;
  s.fout = file.fout;
  s.fin_size = file.fin_size;
  std::copy(file.headbuf, file.headbuf + sizeof file.headbuf, s.headbuf);
  s.order = file.order;
  s.big_tiff = file.big_tiff;
  s.IFDAddr = p.offset;
  s.action = p.action;
  return s;
}

// The directories of the main chain and what to do with each. A later
// directory that cannot be read ends the chain there, as it does for
// libtiff's tools, and so does one met a second time. A page of another
// compression (a fax page among LZW ones) is copied as it is; a file with
// no page to convert is refused.
ConvertResult list_pages(const TiffState& file, const ConvertOptions& options, std::vector<Page>* pages) {
  ConvertMode mode = options.mode;
  std::set<uint64_t> seen = {file.IFDAddr};
  uint64_t at = file.IFDAddr;
  bool any_convertible = false;
  do {
    TiffState s = page_state(file, {at, Action::kCopy});
    TiffResult r = read_directory(s);
    if (r != TiffResult::kOk) {
      if (pages->empty()) return from_tiff(r);
      break;
    }
    if (!s.compression_present) return ConvertResult::kOtherCompression;
    pages->push_back({at, convertible(s.Compress) ? action_for(s.Compress, mode) : Action::kCopy});
    any_convertible |= convertible(s.Compress);
    at = s.NextIFD;
  } while (at != 0 && seen.insert(at).second);
  if (!any_convertible) return ConvertResult::kOtherCompression;
  // Modes 0 and 1 refuse a file that holds nothing for them to convert.
  if (!options.refuse_nothing_to_convert) return ConvertResult::kDone;
  auto any = [&](Action a) {
    for (const Page& p : *pages)
      if (p.action == a) return true;
    return false;
  };
  if (mode == ConvertMode::kCompressOnly && !any(Action::kCompress)) return ConvertResult::kAlreadyCompressed;
  if (mode == ConvertMode::kDecompressOnly && !any(Action::kDecompress))
    return ConvertResult::kAlreadyUncompressed;
  return ConvertResult::kDone;
}

uint64_t header_bytes(const TiffState& s) { return s.big_tiff ? 16 : 8; }
uint64_t even(uint64_t at) { return at + (at & 1); }

// Page i's state, read and scanned, its head placed where the output so far
// ends (`at`): the first straight after the header, the others on a word
// boundary.
TiffResult load_page(const TiffState& file, const std::vector<Page>& pages, size_t i, uint64_t at,
                     TiffState& s) {
  s = page_state(file, pages[i]);
  s.first_dir = i == 0;
  s.out_start = at;
  s.out_base = s.first_dir ? header_bytes(s) : even(at);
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
  for (uint64_t k = 0; k < s.InChunks; ++k) total += slot_value(s, s.ifd_m[kSlotStripByteCounts], k);
  return total;
}

// Every directory read and its head planned; kUnsupported when a TIFF
// output would pass 4 GiB.
TiffResult check_pages(const TiffState& file, const std::vector<Page>& pages) {
  uint64_t at = header_bytes(file);
  for (size_t i = 0; i < pages.size(); ++i) {
    TiffState s;
    TiffResult r = load_page(file, pages, i, at, s);
    uint64_t end = 0;
    if (r == TiffResult::kOk) r = plan_head(s, &end);
    if (r != TiffResult::kOk) return r;
    at = end + image_data_bytes(s);
    if (!file.big_tiff && at > UINT32_MAX) return TiffResult::kUnsupported;
  }
  return TiffResult::kOk;
}

// Writes every page; *end is where the output ends, *threads the most
// threads a page was coded on.
TiffResult convert_pages(const TiffState& file, const std::vector<Page>& pages, uint64_t* end,
                         unsigned* threads) {
  uint64_t at = header_bytes(file);
  for (size_t i = 0; i < pages.size(); ++i) {
    TiffState s;
    TiffResult r = load_page(file, pages, i, at, s);
    if (r == TiffResult::kOk) r = pre_write_head_IFD(s);
    unsigned page_threads = 0;
    if (r == TiffResult::kOk) r = convert_chunks(s, &page_threads);
    *threads = std::max(*threads, page_threads);
    if (r != TiffResult::kOk) return r;
    off_t data_end = lseek(s.fout, 0, SEEK_CUR);
    if (data_end < 0) return TiffResult::kWriteFailed;
    at = static_cast<uint64_t>(data_end);
    *end = std::max(*end, at);
    s.out_next = i + 1 < pages.size() ? even(at) : 0;
    r = write_multi_value_IFD(s);
    if (r != TiffResult::kOk) return r;
  }
  return TiffResult::kOk;
}

}  // namespace

ConvertMode qeflzw_mode(const char* arg) {
  switch (arg[0]) {
    case '0': return ConvertMode::kDecompressOnly;
    case '1': return ConvertMode::kCompressOnly;
    default: return ConvertMode::kToOther;
  }
}

ConvertResult qeflzw_convert(int fin, int fout, const ConvertOptions& options, ConvertReport* report) {
  TiffState file;
  file.fin = fin;
  file.fout = fout;
  struct stat st {};
  if (fstat(fin, &st) != 0) return ConvertResult::kInputNotOpened;
  file.fin_size = static_cast<uint64_t>(st.st_size);

  // The directories live in the heap; running out of it anywhere ends the
  // run like a far block that cannot be had.
  try {
    ConvertResult r = from_tiff(read_header(file));
    std::vector<Page> pages;
    if (r == ConvertResult::kDone) r = list_pages(file, options, &pages);
    if (r == ConvertResult::kDone) r = from_tiff(check_pages(file, pages));
    uint64_t end = 0;
    unsigned threads = 0;
    if (r == ConvertResult::kDone) r = from_tiff(convert_pages(file, pages, &end, &threads));
    if (r == ConvertResult::kDone && report) {
      *report = ConvertReport{};
      for (const Page& p : pages) ++(p.action == Action::kCopy ? report->pages_copied : report->pages_converted);
      report->bytes_in = file.fin_size;
      report->bytes_out = end;
      report->threads = threads;
    }
    return r;
  } catch (const std::bad_alloc&) {
    return ConvertResult::kNoMemory;
  }
}
