// The wrapper every control tool runs its operation in: the assistant always
// gets one text, never a protocol error.
#pragma once

#include <functional>
#include <string>

namespace mirevo::server {

// ok_msg when fn returns; "⛔ 제어가 차단됨: " + reason when control is blocked;
// "오류: " + the failure's message for any other failure. control::Halted
// passes through: a halted action is answered by nobody.
std::string _guarded(const std::function<void()>& fn, const std::string& ok_msg);

}  // namespace mirevo::server
