// Windows has no libjpeg-turbo: the calls of TurboJPEG's that the JPEG
// encoder makes, carried out by Windows Imaging Component (jpeg_wic.cpp),
// which every Windows (and Wine) has. Only the names are TurboJPEG's.
#pragma once

#include <string>

using tjhandle = void*;
inline constexpr int TJPF_BGRX = 3;
inline constexpr int TJSAMP_444 = 0;
inline constexpr int TJFLAG_FASTDCT = 2048;

// A compressor for the calling thread (COM initialised on it); nullptr when
// Windows has no JPEG encoder to give.
tjhandle tjInitCompress();
void tjDestroy(tjhandle handle);
// BGRX pixels to a JPEG of `quality` (1..100) with 4:4:4 sampling; the
// bytes come in a buffer for tjFree. 0 on success, -1 on failure.
int tjCompress2(tjhandle handle, const unsigned char* pixels, int width, int pitch, int height, int format,
                unsigned char** out, unsigned long* size, int sampling, int quality, int flags);
void tjFree(unsigned char* buffer);
const char* tjGetErrorStr2(tjhandle handle);
