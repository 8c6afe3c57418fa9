/*
 * Hands the command line to scanhost_main and returns its result as exit status.
 */
#include "scanhost/scanhost_entry.h"

int main(int argc, char** argv) {
  return scanhost_main(argc, argv);
}
