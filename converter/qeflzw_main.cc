// qeflzw INPUT OUTPUT MODE: the conversion's result is the exit code.
#include "converter/qeflzw.h"

int main(int argc, char** argv) {
  return static_cast<int>(qeflzw_run(argc, argv)) & 0xFF;
}
