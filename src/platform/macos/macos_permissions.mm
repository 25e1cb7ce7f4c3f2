#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#include <stdlib.h>
#include <sys/xattr.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_permissions.h"
#include "platform/macos/macos_threads.h"
#include "sys/sys.h"

namespace mirevo::platform::macos {
namespace {

// How long a yes is kept: a grant taken back shows within this.
constexpr double kKeepYes = 2.0;


// The quarantine a downloading application left on the file, if any.
std::optional<std::string> quarantine_of(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char value[1024];
  const ssize_t n = getxattr(path.c_str(), "com.apple.quarantine", value, sizeof value, 0, 0);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

}  // namespace

void Permissions::require_input() {
  const double now = now_seconds();
  if (now - input_at_ < kKeepYes) return;
  const InputGrants grants{static_cast<bool>(AXIsProcessTrusted()), CGPreflightPostEventAccess()};
  if (const auto refusal = input_refusal(grants)) {
    // The system shows its own prompt only on a request: once each.
    if (!grants.accessibility) {
      static std::once_flag asked;
      std::call_once(asked, [] {
        pooled([] {
          NSDictionary* options = @{(__bridge id)kAXTrustedCheckOptionPrompt : @YES};
          AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
        });
      });
    } else {
      static std::once_flag asked;
      std::call_once(asked, [] { CGRequestPostEventAccess(); });
    }
    throw *refusal;
  }
  input_at_ = trusted_at_ = now;
}

bool Permissions::accessibility() {
  const double now = now_seconds();
  if (now - trusted_at_ >= kKeepYes) {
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
      // Only the preflights: a check that asks would put prompts in front
      // of the person.
      PermissionState state;
      state.input = {static_cast<bool>(AXIsProcessTrusted()), CGPreflightPostEventAccess()};
      state.listen_events = CGPreflightListenEventAccess();
      state.folder = sys::executable_dir();
      state.quarantine = quarantine_of((std::filesystem::path(state.folder) / getprogname()).string());
      for (CheckItem& i : permission_items(state)) items.push_back(std::move(i));
    });
  } catch (const std::exception& e) {
    items.push_back({false, true, e.what()});
  }
  return items;
}

}  // namespace mirevo::platform::macos
