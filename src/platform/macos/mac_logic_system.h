// The macOS backend's dealings with the system around it: what the person
// must allow, and where, and what `mirevo --check` tells of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform::macos {

// What the person must turn on, and where, when the system refuses.
std::string screen_recording_message();
std::string accessibility_message();
// Posting events is a grant of its own on recent macOS: a process can be
// trusted for Accessibility and still have what it posts dropped.
std::string post_events_message();
std::string input_monitoring_message();

// What the system's preflight checks say of input now.
struct InputGrants {
  bool accessibility = false;  // AXIsProcessTrusted
  bool post_events = false;    // CGPreflightPostEventAccess
};
// The refusal a tool answers with (Error of kind Permission); nullopt when
// input may be posted.
std::optional<Error> input_refusal(const InputGrants& grants);

// The permissions and the state of the binary as `mirevo --check` tells
// them, item by item.
struct PermissionState {
  InputGrants input;
  bool listen_events = false;             // CGPreflightListenEventAccess (Input Monitoring)
  std::optional<std::string> quarantine;  // the binary's com.apple.quarantine attribute, when it has one
  std::string folder;                     // the folder the binary is in
};
std::vector<CheckItem> permission_items(const PermissionState& state);

// A quarantined binary (the attribute "flags;time;agent;id" that a
// downloading app leaves): what it means, and the command that lifts it.
std::string quarantine_message(const std::string& attribute, const std::string& folder);

}  // namespace mirevo::platform::macos
