// The free-space query: DOSDRIVE_<L>_FREE when it is set, else the host
// file system's space put into DOS's 16-bit record.
#include <algorithm>

#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/host.h"

namespace dos {

using namespace detail;

namespace {

constexpr unsigned kInvalidDrive = 15;

// DOS's record has 16-bit fields: 512-byte sectors, and the smallest
// cluster (1 to 64 sectors) that counts the whole disk in 65535 clusters.
// Past 64 sectors of 512 bytes the fields run out, so a larger disk shows
// as about 2 GiB, as DOS showed it.
diskfree_t scale(uint64_t total_bytes, uint64_t avail_bytes) {
  constexpr uint64_t kSector = 512, kMaxClusters = 0xFFFF;
  uint64_t sectors_per_cluster = 1;
  while (sectors_per_cluster < 64 && total_bytes / (kSector * sectors_per_cluster) > kMaxClusters)
    sectors_per_cluster *= 2;
  const uint64_t cluster = kSector * sectors_per_cluster;
  uint64_t total = std::min(total_bytes / cluster, kMaxClusters);
  uint64_t avail = std::min(avail_bytes / cluster, total);
  return diskfree_t{uint16_t(total), uint16_t(avail), uint16_t(sectors_per_cluster),
                    uint16_t(kSector)};
}

}  // namespace

unsigned _dos_getdiskfree(unsigned drive, diskfree_t* info) {
  const DriveTable& table = drives();
  int index = drive == 0 ? table.current : int(drive) - 1;
  if (!info || index < 0 || index >= 26 || !table.drives[index].exists) return kInvalidDrive;
  const Drive& d = table.drives[index];
  if (d.free) {
    // Exactly the given values; the total is not given, so it is the
    // available count (a full record never has fewer total than free).
    *info = diskfree_t{d.free->avail_clusters, d.free->avail_clusters,
                       d.free->sectors_per_cluster, d.free->bytes_per_sector};
    return 0;
  }
  struct statvfs fs;
  if (host().statvfs(d.root, &fs) != 0) return kInvalidDrive;
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  *info = scale(uint64_t(fs.f_blocks) * unit, uint64_t(fs.f_bavail) * unit);
  return 0;
}

}  // namespace dos
