// The DOS services the programs call, on a Linux host.
//
// Drives are host folders named by DOSDRIVE_A ... DOSDRIVE_Z (A: defaults
// to the folder the program started in); paths are DOS paths ("C:\DIR\F.EXT",
// "\" or "/", case ignored) resolved inside those folders and never outside
// a drive's root. Every call answers as DOS does: a failure is a result,
// never a crash. The names are DOS's and its C library's, in namespace dos
// so that they never collide with the host's.
//
// This header is the contract the installer, the launcher and the tools
// rely on; the layer may add more below, but keeps these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace dos {

/// Reads the drive map from the environment and takes the current drive
/// and directory from the host working folder. Called once at program start
/// (further calls do nothing). Returns false, with a message on standard
/// error, when the working folder lies on no drive and A: cannot be made
/// current either.
bool init();

// ---- Drives ----------------------------------------------------------------

/// Drives are numbered 1 = A: ... 26 = Z:.
void _dos_setdrive(unsigned drive, unsigned* numdrives);
void _dos_getdrive(unsigned* drive);

struct diskfree_t {
  uint16_t total_clusters;
  uint16_t avail_clusters;
  uint16_t sectors_per_cluster;
  uint16_t bytes_per_sector;
};
/// drive 0 = current, 1 = A: ... Returns 0, or 15 (invalid drive).
/// DOSDRIVE_<L>_FREE=<clusters>,<sectors per cluster>,<bytes per sector>
/// gives drive L exactly those values (the total is then the available
/// count); otherwise the host's free space is put into 512-byte sectors and
/// the smallest cluster of 1 to 64 sectors that counts the disk in 65535
/// clusters, capped there (about 2 GiB).
unsigned _dos_getdiskfree(unsigned drive, diskfree_t* info);

// ---- Directories and names -------------------------------------------------

constexpr unsigned _A_NORMAL = 0x00, _A_RDONLY = 0x01, _A_HIDDEN = 0x02,
                   _A_SYSTEM = 0x04, _A_VOLID = 0x08, _A_SUBDIR = 0x10,
                   _A_ARCH = 0x20;

struct find_t {
  char reserved[21];  // where the search stands, for _dos_findnext
  uint8_t attrib;
  uint16_t wr_time;
  uint16_t wr_date;
  uint32_t size;
  char name[13];      // "NAME.EXT", upper case
};
/// 0 when an entry matches `path` (wildcards * and ? in the last part);
/// directories only when `attributes` holds _A_SUBDIR. 2 or 18 otherwise.
/// Wildcards match as DOS matches them: name and extension are two fields
/// (8 and 3), "*" fills the rest of its field, "?" takes any character or
/// none, so "*.*" finds every file and "*" only those without extension.
/// Below a root, "." and ".." come first when directories are asked for.
/// Entries come sorted by name; _A_ARCH is set on files, _A_RDONLY on files
/// the owner may not write. 2: the path is not valid or its folder is not
/// there; 18: nothing (more) matches. A find_t that no find-first filled,
/// or whose search was dropped (at most 32 run at once), answers 18.
unsigned _dos_findfirst(const char* path, unsigned attributes, find_t* found);
unsigned _dos_findnext(find_t* found);

/// 0 on success, -1 on failure (errno set as the C library does): EACCES
/// where DOS refuses (the entry is there already; a directory that is not
/// empty, is a current directory or is the root; a file removed that is a
/// directory or read-only (no owner write permission), a read-only file
/// opened for writing; renaming onto an existing entry or moving a directory),
/// ENOENT where a name is not found or is not a valid 8.3 name, EXDEV for a
/// rename across drives. chdir("D:\X") changes D:'s current directory
/// and leaves the current drive as it is.
int mkdir(const char* path);
int chdir(const char* path);
int rmdir(const char* path);
int remove(const char* path);
int rename(const char* old_path, const char* new_path);

/// The current directory of the current drive as "X:\DIR\SUB" (no trailing
/// backslash except at the root). Null when it does not fit in `size`.
char* getcwd(char* buffer, int size);

constexpr int _MAX_PATH = 260, _MAX_DRIVE = 3, _MAX_DIR = 256,
              _MAX_FNAME = 256, _MAX_EXT = 256;
void _splitpath(const char* path, char* drive, char* dir, char* fname,
                char* ext);
char* strupr(char* text);

/// True when `name` is a valid DOS 8.3 name (no path).
bool is_valid_name(std::string_view name);

/// The host path a DOS path stands for (existing entries found ignoring
/// case, the last part spelled as given when it does not exist, or as the
/// host has it when it is a link that leads off the drive: a write replaces
/// that link). Empty when the drive does not exist, the path is not valid
/// or a folder on the way is not there.
std::string host_path(const char* dos_path);

/// True when the folder `dos_path` names, or the deepest folder of it that
/// is there, is the root folder of drive `drive` (1 = A:) or lies inside it
/// on the host, whatever drive letter reaches it: the folder and each of
/// its host parents are compared with that root by identity (device and
/// inode), not by name. False when either drive does not exist or the path
/// is not valid.
bool inside_drive(const char* dos_path, unsigned drive);

// ---- Files -----------------------------------------------------------------

/// Files by handle. The flags and modes are the host's (O_RDONLY, O_WRONLY,
/// O_RDWR, O_CREAT, O_TRUNC, O_APPEND, O_EXCL; O_BINARY is 0 here); the
/// path is a DOS path. The handle is a host file descriptor: read, write
/// and lseek are the host's; it is not passed to started programs. -1 on
/// failure.
///
/// A file opened for writing (or made) is written as a new file beside its
/// name, which takes the name at close(): a symbolic link under the name
/// is replaced, whatever it leads to, and a hard link is never written
/// through; a handle never closed leaves the old file as it was. Appending
/// and O_RDWR start from the old content. A read-only file, a directory, a
/// folder that leads off the drive are refused (EACCES, ENOENT). A replaced
/// file is on the disk before it takes the name. (platform/dos/writes.h)
int open(const char* path, int flags, int mode = 0644);
constexpr int O_BINARY = 0, O_TEXT = 0;
/// Creates (or empties) a file with normal attributes.
int creat(const char* path);
/// Creates a file that is not there yet, never emptying one that is (DOS's
/// create-new service, tried on a few names): `name` (a name in the current
/// directory) when no entry has it, else the first free of its variants
/// with a number at the end of the name part (TEST.EXT, TEST1.EXT, ...,
/// TEST99.EXT; a long name part is cut to leave room). On success `name`
/// holds the name made, in the case given, and the handle is returned; -1
/// otherwise (errno EEXIST when every variant is taken, or why the create
/// failed).
int creat_new(std::string& name);
/// Closes a handle; a file written through it takes its name now. 0, or -1
/// (errno set: the new file could not be stored, the name keeps its old
/// file).
int close(int handle);
/// Writes what the file open under `handle` holds to the disk (DOS's
/// commit-file service), so that a crash of the machine from now on keeps
/// it. 0, or -1 (errno set) when the disk could not take it.
int commit(int handle);
/// Stream files on a DOS path ("r", "rt", "rb", "w", "a", "r+", ...); null
/// on failure. Written as open writes.
FILE* fopen(const char* path, const char* mode);
/// Closes a stream of fopen; a file written through it takes its name now.
/// 0, or EOF (errno set) when the new file could not be stored: the name
/// keeps its old file.
int fclose(FILE* stream);

/// Makes the directory `path` for the program to write into. As mkdir,
/// except that a directory already there is no failure, and that a
/// symbolic link under the name, wherever it leads, is replaced by the new
/// directory (what it led to is not touched), so that nothing written below
/// the name goes through a link. 0 once `path` is a directory of its own;
/// -1 with errno as mkdir sets it (EACCES: a file in the way, a folder that
/// takes no new entry).
int make_directory(const char* path);

// ---- Command interpreter ---------------------------------------------------

/// What a copy command did: the files its source matched and the files it
/// copied (both 0 after any other command). A copy onto one file name from
/// several sources counts 1 copied, as DOS does. `problem` is the first
/// file that was not copied and why; the copy goes on after a source that
/// cannot be read or a file copied onto itself, and stops at any other. A
/// file that was not copied is as it was before the command.
struct CopyOutcome {
  enum class Problem {
    kNone,
    kSourceUnreadable,  // the source could not be opened or read
    kSameFile,          // the target is the source under its own name
    kCannotCreate,      // the target file could not be made or opened
    kDiskFull,          // the target's disk is full
    kWriteFailed,       // another write failure on the target
    kInterrupted,       // a held ending signal came: the files after it were left
  };
  unsigned matched = 0;
  unsigned copied = 0;
  Problem problem = Problem::kNone;
  std::string source;  // the source file of the problem, as a DOS path ("A:\SVHELP.HLP")
  std::string target;  // the target file it went to, as a DOS name ("SVHELP.HLP")
  int error = 0;       // errno of a target that could not be made
};

/// What one command line did.
struct CommandResult {
  int status = 0;    ///< what system() returns: 0 the command ran, -1 the
                     ///< interpreter could not run it, 1 for a null line
  int error = 0;     ///< errno of a -1: why (ENOSPC for a full disk)
  CopyOutcome copy;  ///< what a copy command did
};

/// Runs one command line in the in-process interpreter: cls, X:, copy with
/// wildcards, > and >> redirection. Anything else prints "Bad command or
/// file name". The status is 0 when the command ran, -1 when the
/// interpreter could not run it (a redirection file that cannot be opened
/// or written). A null command gives 1: an interpreter is there. The host
/// shell is never involved.
///
/// copy SOURCE [TARGET] [/A /B /V /Y]: SOURCE a file, a wildcard or a
/// folder (all its files); TARGET a folder (default: the current
/// directory), a file name, or a wildcard such as *.BAK. Existing files are
/// replaced without a question (a link under a target's name too, whatever
/// it leads to); times and permission bits are kept (the copy is always
/// writable: DOS drops the read-only attribute). It prints each file's name
/// as DOS does when SOURCE has wildcards ("A:\SV.SYS"), then
/// "        N file(s) copied"; with no match "File not found - A:\*.XYZ"
/// and "        0 file(s) copied". It stops at the first file that cannot
/// be written ("Insufficient disk space", "Unable to create destination"),
/// which keeps what it had.
///
/// Every file the command writes (its targets, the redirection file) is
/// written through the layer's one door: a new file beside the name,
/// renamed into place when whole (see open).
CommandResult run_command(const char* command);

/// run_command(command).status, as the C library's system() gives it.
int system(const char* command);

/// True when one of the signals that end the program
/// (platform/ending_signals.h) has come and is held back. While a caller
/// holds them (platform/held_signals.h), a copy stops before its next file
/// when one has come (CopyOutcome::Problem::kInterrupted), so that the
/// caller can clear up before the signal acts.
bool ending_signal_waits();

/// Where the interpreter's output goes when it is not redirected (standard
/// output by default). The installer sends it through its console.
void set_output(std::function<void(std::string_view)> sink);

/// What `cls` does (nothing by default). The installer clears its console.
void set_clear_screen(std::function<void()> clear);

// ---- Program start ---------------------------------------------------------

constexpr int P_WAIT = 0;
/// Starts `path` from the current directory (a name without extension tries
/// NAME.COM, then NAME.EXE) with an empty command line, waits for it, and
/// returns its exit status; -1 when it cannot be started. The drive map goes
/// to the child in its environment. arg0 and the rest are taken as DOS takes
/// them (the list ends with a null pointer); only arg0 is passed on (the
/// program's name in capitals when arg0 is null). The child runs in the
/// host folder of the current directory, with DOSDRIVE_A ... DOSDRIVE_Z of
/// the effective map in its environment; handles are not inherited. The
/// result is 128 + the signal when a signal ended the child; -1 (errno set)
/// when the file is not there, is not executable, cannot be run, or `mode`
/// is not P_WAIT.
int spawnl(int mode, const char* path, const char* arg0, ...);

}  // namespace dos
