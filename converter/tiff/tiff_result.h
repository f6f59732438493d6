// How the TIFF layers (directory reader, writer, image data) end. The
// program turns these into its exit codes (qeflzw.h); nothing here knows
// them.
#pragma once

enum class TiffResult {
  kOk,           ///< done
  kNotTiff,      ///< the header is not a TIFF or BigTIFF header
  kDamaged,      ///< an offset or count past the end of the file, bad
                 ///< geometry, corrupt LZW data
  kUnsupported,  ///< a layout the converter does not handle, or an output
                 ///< that would not fit the file format
  kNoMemory,     ///< memory exhausted
  kWriteFailed,  ///< the output could not be written whole
  kTooLarge,     ///< a TIFF (not BigTIFF) output would pass 4 GiB: refused
                 ///< as kUnsupported, unless the caller writes BigTIFF
};
