// The unit tests' decoders on Windows: Windows Imaging Component.
#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdio>

#include "../unit/decoders.h"

namespace mirevo::decoders {
namespace {

template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

// The factory for the test program's life (released at exit, WIC's DLL
// might be gone: never).
IWICImagingFactory* factory() {
  static IWICImagingFactory* const made = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* f = nullptr;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     reinterpret_cast<void**>(&f));
    return f;
  }();
  return made;
}

// Decodes the first frame as 8-bit RGB; `format` gets the file's own pixel
// format.
Decoded decode(const std::string& file, WICPixelFormatGUID* format) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* f = factory();
  if (!f) {
    ADD_FAILURE() << "no WIC factory";
    return {};
  }
  Ref<IWICStream> stream;
  Ref<IWICBitmapDecoder> decoder;
  Ref<IWICBitmapFrameDecode> frame;
  Ref<IWICBitmapSource> bgr;
  HRESULT hr = f->CreateStream(stream.put());
  if (SUCCEEDED(hr))
    hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(file.data())),
                                      static_cast<DWORD>(file.size()));
  if (SUCCEEDED(hr)) hr = f->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.put());
  UINT w = 0, h = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
  if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(format);
  if (SUCCEEDED(hr)) hr = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.p, bgr.put());
  Decoded d;
  d.w = static_cast<int>(w);
  d.h = static_cast<int>(h);
  d.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  if (SUCCEEDED(hr))
    hr = bgr->CopyPixels(nullptr, 3 * w, static_cast<UINT>(d.rgb.size()), d.rgb.data());
  if (FAILED(hr)) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    ADD_FAILURE() << "WIC cannot decode it: HRESULT " << text;
    return {};
  }
  for (std::size_t i = 0; i + 2 < d.rgb.size(); i += 3) std::swap(d.rgb[i], d.rgb[i + 2]);
  return d;
}

}  // namespace

Decoded decode_png(const std::string& png) {
  WICPixelFormatGUID format{};
  Decoded d = decode(png, &format);
  d.native_rgb = IsEqualGUID(format, GUID_WICPixelFormat24bppBGR);
  return d;
}

// Whether a channel is subsampled, from the frame header (SOF0-SOF2): WIC
// does not say.
Decoded decode_jpeg(const std::string& jpeg) {
  WICPixelFormatGUID format{};
  Decoded d = decode(jpeg, &format);
  const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data());
  for (std::size_t at = 2; at + 4 <= jpeg.size() && b[at] == 0xFF;) {
    const unsigned marker = b[at + 1];
    const std::size_t len = static_cast<std::size_t>(b[at + 2]) << 8 | b[at + 3];
    if (marker >= 0xC0 && marker <= 0xC2 && at + 10 <= jpeg.size()) {
      const unsigned components = b[at + 9];
      d.native_rgb = true;
      for (unsigned c = 0; c < components && at + 12 + 3 * c <= jpeg.size(); ++c)
        d.native_rgb = d.native_rgb && b[at + 11 + 3 * c] == 0x11;
      break;
    }
    at += 2 + len;
  }
  return d;
}

std::string jpeg_options_ignored() {
  // Wine names itself through ntdll's wine_get_version.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
    return "Wine's WIC JPEG encoder ignores ImageQuality and JpegYCrCbSubsampling";
  return {};
}

}  // namespace mirevo::decoders
