// The report text in which the screen-size and cursor reports reach the
// assistant: records as {'name': value, ...}, whole numbers plain.
#pragma once

#include <string>

#include "control/geometry.h"

namespace mirevo::server {

// "{'image_px': {'w': 1366, 'h': 853}, 'physical_px': ..., 'logical': ...}"
std::string report_text(const control::SizeReport& r);
// "{'image_px': {'x': 683, 'y': 426}, 'logical': {'x': 720, 'y': 450}}"
std::string report_text(const control::CursorReport& r);

}  // namespace mirevo::server
