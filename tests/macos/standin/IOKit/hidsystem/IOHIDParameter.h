// Stand-in (declarations for a syntax check; see ../../README.md).
#pragma once
enum { kIOHIDCapsLockState = 0x00000001, kIOHIDNumLockState = 0x00000002 };
