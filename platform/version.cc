/*
 * Returns SV_VERSION, which the build must define because the header doesn't.
 */
#include "platform/version.h"

const char* sv_version() { return SV_VERSION; }
