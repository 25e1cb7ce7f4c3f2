#include "server/guarded.h"

#include <exception>

#include "control/guard.h"

namespace mirevo::server {

std::string _guarded(const std::function<void()>& fn, const std::string& ok_msg) {
  try {
    fn();
    return ok_msg;
  } catch (const control::ControlBlocked& e) {
    return "⛔ 제어가 차단됨: " + e.reason();
  } catch (const control::Halted&) {
    throw;  // no answer at all: the session knows why
  } catch (const std::exception& e) {
    return std::string("오류: ") + e.what();
  } catch (...) {
    return "오류: 알 수 없는 실패";
  }
}

}  // namespace mirevo::server
