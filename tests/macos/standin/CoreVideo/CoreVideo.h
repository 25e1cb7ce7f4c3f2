// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#include <stdint.h>
typedef uint32_t OSType;
enum : OSType { kCVPixelFormatType_32BGRA = 0x42475241 /* 'BGRA' */ };
