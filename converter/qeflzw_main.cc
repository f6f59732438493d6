// qeflzw INPUT OUTPUT MODE: the conversion's result is the exit code.
// qeflzw --to=lzw|none ... (a first argument that is an option): the
// shell's conventions (qeflzw_options.h).
#include "converter/qeflzw.h"
#include "converter/qeflzw_options.h"

int main(int argc, char** argv) {
  if (qeflzw_option_form(argc, argv)) return qeflzw_cli(argc, argv);
  return static_cast<int>(qeflzw_run(argc, argv)) & 0xFF;
}
