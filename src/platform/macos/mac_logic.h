// The macOS backend's decisions, in plain C++ so the Linux tests reach them,
// one header per concern: the pointer (mac_logic_pointer.h), keys and
// typing (mac_logic_keys.h), the input source while typing
// (mac_logic_input_source.h), the takeover watch (mac_logic_hands.h), the
// screen and its stream (mac_logic_screen.h), the clipboard
// (mac_logic_clipboard.h), and what the system must allow
// (mac_logic_system.h). The macos_*.mm files only make the
// system calls these describe.
//
// Numbers are Apple's, from its documentation: virtual key codes (kVK_*),
// CGEventType, CGEventFlags and CGBitmapInfo values; the .mm files check
// them against the SDK's own constants with static_assert.
#pragma once

#include "platform/macos/mac_logic_clipboard.h"
#include "platform/macos/mac_logic_hands.h"
#include "platform/macos/mac_logic_input_source.h"
#include "platform/macos/mac_logic_keys.h"
#include "platform/macos/mac_logic_pointer.h"
#include "platform/macos/mac_logic_screen.h"
#include "platform/macos/mac_logic_system.h"
