// The matching entries of one find-first, for the layer's own use (copy
// walks them too). Internal to the layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace dos::detail {

struct Match {
  std::string name;  // host spelling
  std::string host;  // host path
  find_t record;     // as find-first reports it (reserved left zero)
};

/// The entries matching `path` (wildcards in its last part) under
/// `attributes`, sorted by name; 0, or 2 (bad path, missing folder) or 18
/// (nothing matches).
unsigned find_entries(std::string_view path, unsigned attributes, std::vector<Match>* out);

}  // namespace dos::detail
