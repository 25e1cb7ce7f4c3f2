// Must fail the Objective-C++ check (tests/CMakeLists.txt): a designated
// initializer that leaves a field out, which the Mac build's warnings on a
// current clang make an error. Never built into anything.
#include <string>

struct Labelled {
  int number = 0;
  std::string label;
};

Labelled make() { return {.number = 1}; }

// Every field named, the same passes.
Labelled make_whole() { return {.number = 1, .label = {}}; }
