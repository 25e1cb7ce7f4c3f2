#include "dashboard/dashboard.h"
namespace mirevo::dashboard {
namespace {
std::string HERE;
}
void init() {}
const std::string& here() { return HERE; }
int start(long long port) { return static_cast<int>(port); }  // stub
}  // namespace mirevo::dashboard
