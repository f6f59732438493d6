// Placeholders while the layer is written: every service answers failure.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/dos/dos.h"

namespace dos {
bool init() { return true; }
void _dos_setdrive(unsigned, unsigned* numdrives) { if (numdrives) *numdrives = 26; }
void _dos_getdrive(unsigned* drive) { if (drive) *drive = 1; }
unsigned _dos_getdiskfree(unsigned, diskfree_t*) { return 15; }
unsigned _dos_findfirst(const char*, unsigned, find_t*) { return 18; }
unsigned _dos_findnext(find_t*) { return 18; }
// errno is set along with the -1, so a caller that reports the reason does not show a stale one.
int mkdir(const char*) { errno = ENOENT; return -1; }
int chdir(const char*) { errno = ENOENT; return -1; }
int rmdir(const char*) { errno = ENOENT; return -1; }
int remove(const char*) { errno = ENOENT; return -1; }
int rename(const char*, const char*) { errno = ENOENT; return -1; }
char* getcwd(char* buffer, int size) {
  // "A:\" takes three characters and the terminator, so 4 is the smallest size strcpy can fill;
  // below that the buffer is left untouched.
  if (size < 4) return nullptr;
  std::strcpy(buffer, "A:\\");
  return buffer;
}
void _splitpath(const char*, char* d, char* p, char* f, char* e) {
  // Outputs may be null; the others become empty strings, so a caller never reads an unset buffer.
  if (d) *d = 0; if (p) *p = 0; if (f) *f = 0; if (e) *e = 0;
}
char* strupr(char* text) { return text; }
bool is_valid_name(std::string_view) { return false; }
std::string host_path(const char*) { return {}; }
int open(const char*, int, int) { errno = ENOENT; return -1; }
int creat(const char*) { errno = ENOENT; return -1; }
int close(int) { return -1; }
FILE* fopen(const char*, const char*) { return nullptr; }
int system(const char*) { return -1; }
// The function is dropped and never called.
void set_output(std::function<void(std::string_view)>) {}
void set_clear_screen(std::function<void()>) {}
int spawnl(int, const char*, const char*, ...) { return -1; }
}  // namespace dos
