// Stand-in for the installation run while it is not part of the build:
// the go-ahead ends the installer with exit code 0.
#include "installer/run.h"

int run_install(const InstallHandOver&) { return 0; }
