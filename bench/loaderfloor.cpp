/*
** loaderfloor.cpp - a program that starts the C++ runtime and the XML
** library and does nothing else.
**
** Every program of this project pays the loader for these two: the C++
** runtime binds its own symbols at start, and the XML parser is linked by
** the host and its layers.  scripts/bench.sh counts the loader's
** instructions here as the part of a run's loader work that no change of
** ours can remove.
*/
#include <string>

#include <expat.h>

int main(int argc, char **argv) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  std::string name(argv[0]);
  if (parser != nullptr) XML_ParserFree(parser);
  return argc > 0 && name.empty() ? 1 : 0;
}
