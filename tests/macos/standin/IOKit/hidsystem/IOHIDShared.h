// Stand-in (declarations for a syntax check; see ../../README.md).
#pragma once
#define kIOHIDSystemClass "IOHIDSystem"
enum { kIOHIDParamConnectType = 1 };
