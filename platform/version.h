// The version of the installation set, one for all its programs (the
// project's version in the top CMakeLists.txt).
#pragma once

/// "MAJOR.MINOR.PATCH", e.g. "2.1.0".
const char* sv_version();
