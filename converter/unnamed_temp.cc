// O_TMPFILE makes the file without a name at all; on a file system that
// does not know it, a named file is made and its name removed at once.
#include "converter/unnamed_temp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

const char* temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

int unnamed_temp_file() {
  const char* folder = temp_folder();
#ifdef O_TMPFILE
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not known here (old kernel or file system): the named way. Any other
  // failure (no such folder, no room, no access) is the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  char name[PATH_MAX];
  if (std::snprintf(name, sizeof name, "%s/qeflzw-XXXXXX", folder) >= static_cast<int>(sizeof name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int named = mkostemp(name, O_CLOEXEC);
  if (named >= 0) unlink(name);
  return named;
}
