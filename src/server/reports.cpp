#include "server/reports.h"

namespace mirevo::server {
namespace {

std::string pair(const char* a, long long av, const char* b, long long bv) {
  return std::string("{'") + a + "': " + std::to_string(av) + ", '" + b + "': " + std::to_string(bv) + "}";
}

}  // namespace

std::string report_text(const control::SizeReport& r) {
  return "{'image_px': " + pair("w", r.image.w, "h", r.image.h) +
         ", 'physical_px': " + pair("w", r.physical.w, "h", r.physical.h) +
         ", 'logical': " + pair("w", r.logical.w, "h", r.logical.h) + "}";
}

std::string report_text(const control::CursorReport& r) {
  return "{'image_px': " + pair("x", r.image.x, "y", r.image.y) +
         ", 'logical': " + pair("x", r.logical.x, "y", r.logical.y) + "}";
}

}  // namespace mirevo::server
