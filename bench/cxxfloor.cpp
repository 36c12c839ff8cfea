/*
** cxxfloor.cpp - a program that starts the C++ runtime and does nothing
** else.
**
** Every program of this project that loads the shared C++ runtime pays the
** loader for binding that runtime's own symbols, whatever it does after.
** scripts/bench.sh adds this program's instructions to the floor's: a run
** of the host program cannot cost less than that sum while the runtime is
** loaded as a shared library.
*/
#include <string>

int main(int argc, char **argv) {
  std::string name(argv[0]);
  return argc > 0 && name.empty() ? 1 : 0;
}
