// Unnamed temporary files, for data that must be read or written at
// offsets but comes from (or goes to) a stream: a pipe given as input is
// copied into one first; standard output as OUT is written into one and
// copied out at the end. The file has no name, so nothing is left behind
// whatever way the process ends.
#pragma once

/// The folder temporaries go to: $TMPDIR when it is set and not empty,
/// else /tmp.
const char* temp_folder();

/// A new file in temp_folder() open for reading and writing (0600, closed
/// on exec) that no name leads to. -1 with errno set when none can be made.
int unnamed_temp_file();
