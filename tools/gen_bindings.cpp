// Writes the front end's command bindings from the core's registry.
// Usage: gen_bindings [output-path]   (standard output without a path)
#include <fstream>
#include <iostream>

#include "ipc/ts_bindings.h"

int main(int argc, char** argv) {
  const std::string text = orevani::ipc::generate_bindings();
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
