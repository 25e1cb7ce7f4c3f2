#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <cmath>
#include <exception>
#include <mutex>
#include <string>

#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_permissions.h"
#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {

void Permissions::require_input() {
  const double now = now_seconds();
  if (now - trusted_at_ < 2.0) return;
  if (!AXIsProcessTrusted()) {
    static std::once_flag asked;
    std::call_once(asked, [] {
      pooled([] {
        NSDictionary* options = @{(__bridge id)kAXTrustedCheckOptionPrompt : @YES};
        AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
      });
    });
    throw Error(accessibility_message(), ErrorKind::Permission);
  }
  trusted_at_ = now;
}

bool Permissions::input_allowed() {
  const double now = now_seconds();
  if (now - trusted_at_ >= 2.0) {
    if (!AXIsProcessTrusted()) return false;
    trusted_at_ = now;
  }
  return true;
}

std::vector<CheckItem> Permissions::check(const std::function<Capture()>& capture) {
  std::vector<CheckItem> items;
  try {
    pooled([&] {
      const CGRect b = CGDisplayBounds(CGMainDisplayID());
      items.push_back({b.size.width > 0, true,
                       "주 디스플레이: " + std::to_string(std::lround(b.size.width)) + "x" +
                           std::to_string(std::lround(b.size.height)) + " 포인트"});
      // What the preflight says and what a capture does, both: the
      // preflight has been seen to say no where capturing works.
      const bool preflight = CGPreflightScreenCaptureAccess();
      items.push_back({preflight, false,
                       preflight ? "화면 기록 권한 사전 확인(CGPreflightScreenCaptureAccess): 있음"
                                 : "화면 기록 권한 사전 확인(CGPreflightScreenCaptureAccess): 없다고 답함 "
                                   "(최근 macOS에서는 틀리게 답하기도 하므로, 아래 실제 캡처 결과가 기준입니다)"});
      try {
        const Capture c = capture();
        items.push_back({true, true,
                         "화면 캡처(ScreenCaptureKit): 됨, " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " 픽셀"});
      } catch (const Error& e) {
        items.push_back({false, true, std::string("화면 캡처(ScreenCaptureKit): 안 됨 — ") + e.what()});
      }
      if (AXIsProcessTrusted())
        items.push_back({true, true, "손쉬운 사용 권한 있음"});
      else
        items.push_back({false, true, accessibility_message()});
    });
  } catch (const std::exception& e) {
    items.push_back({false, true, e.what()});
  }
  return items;
}

}  // namespace mirevo::platform::macos
