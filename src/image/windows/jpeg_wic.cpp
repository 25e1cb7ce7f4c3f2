// JPEG encoding by Windows Imaging Component, behind the TurboJPEG calls of
// turbojpeg.h. One WIC factory for the process; the encoder is made per image
// (WIC's JPEG encoder takes one frame).
#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "turbojpeg.h"

namespace {

struct Compressor {
  std::string error;
};

// One factory for the process, made on first use and never released: WIC's
// factory serves every thread of the multithreaded apartment, and releasing
// it as a thread or the process ends would call into a DLL that may be
// unloaded by then (Wine crashes so at exit).
IWICImagingFactory* factory() {
  static IWICImagingFactory* const made = [] {
    IWICImagingFactory* f = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&f))))
      return static_cast<IWICImagingFactory*>(nullptr);
    return f;
  }();
  return made;
}

template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

std::string hr_text(const char* what, HRESULT hr) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " (HRESULT 0x%08lx)", static_cast<unsigned long>(hr));
  return what + std::string(buf);
}

}  // namespace

// The calling thread joins the multithreaded apartment for good (it is left
// as the thread ends, never by hand: see factory()).
tjhandle tjInitCompress() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return nullptr;
  if (!factory()) return nullptr;
  return new Compressor;
}

void tjDestroy(tjhandle handle) { delete static_cast<Compressor*>(handle); }

void tjFree(unsigned char* buffer) { std::free(buffer); }

const char* tjGetErrorStr2(tjhandle handle) {
  auto* c = static_cast<Compressor*>(handle);
  return c ? c->error.c_str() : "no compressor";
}

int tjCompress2(tjhandle handle, const unsigned char* pixels, int width, int pitch, int height, int /*format*/,
                unsigned char** out, unsigned long* size, int /*sampling*/, int quality, int /*flags*/) {
  auto* c = static_cast<Compressor*>(handle);
  *out = nullptr;
  *size = 0;
  auto fail = [&](const char* what, HRESULT hr) {
    c->error = hr_text(what, hr);
    return -1;
  };
  Ref<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return fail("stream", hr);
  Ref<IWICBitmapEncoder> encoder;
  hr = factory()->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put());
  if (FAILED(hr)) return fail("encoder", hr);
  hr = encoder->Initialize(stream.p, WICBitmapEncoderNoCache);
  if (FAILED(hr)) return fail("encoder init", hr);
  Ref<IWICBitmapFrameEncode> frame;
  Ref<IPropertyBag2> options;
  hr = encoder->CreateNewFrame(frame.put(), options.put());
  if (FAILED(hr)) return fail("frame", hr);
  if (options.p) {
    PROPBAG2 names[2] = {};
    names[0].pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    names[1].pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
    VARIANT values[2];
    VariantInit(&values[0]);
    VariantInit(&values[1]);
    values[0].vt = VT_R4;
    values[0].fltVal = static_cast<float>(quality < 1 ? 1 : quality > 100 ? 100 : quality) / 100.0f;
    values[1].vt = VT_UI1;
    values[1].bVal = WICJpegYCrCbSubsampling444;
    // Sampling is a wish: an encoder without the option keeps its own.
    options->Write(1, &names[0], &values[0]);
    options->Write(1, &names[1], &values[1]);
  }
  hr = frame->Initialize(options.p);
  if (FAILED(hr)) return fail("frame init", hr);
  hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
  if (FAILED(hr)) return fail("size", hr);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  hr = frame->SetPixelFormat(&format);
  if (FAILED(hr) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return fail("pixel format", hr);
  // B, G, R, X to B, G, R, a band of rows at a time.
  const UINT row = static_cast<UINT>(width) * 3;
  const int band = 64;
  std::vector<unsigned char> bgr(static_cast<std::size_t>(row) * band);
  for (int y = 0; y < height; y += band) {
    const int rows = height - y < band ? height - y : band;
    for (int r = 0; r < rows; ++r) {
      const unsigned char* s = pixels + static_cast<std::size_t>(y + r) * static_cast<std::size_t>(pitch);
      unsigned char* d = bgr.data() + static_cast<std::size_t>(r) * row;
      for (int x = 0; x < width; ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
    hr = frame->WritePixels(static_cast<UINT>(rows), row, row * static_cast<UINT>(rows), bgr.data());
    if (FAILED(hr)) return fail("pixels", hr);
  }
  if (FAILED(hr = frame->Commit())) return fail("frame commit", hr);
  if (FAILED(hr = encoder->Commit())) return fail("commit", hr);
  HGLOBAL memory = nullptr;
  if (FAILED(hr = GetHGlobalFromStream(stream.p, &memory))) return fail("memory", hr);
  STATSTG stat{};
  if (FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME))) return fail("stat", hr);
  const std::size_t n = static_cast<std::size_t>(stat.cbSize.QuadPart);
  const void* data = GlobalLock(memory);
  if (!data) return fail("lock", E_FAIL);
  *out = static_cast<unsigned char*>(std::malloc(n ? n : 1));
  if (*out) std::memcpy(*out, data, n);
  GlobalUnlock(memory);
  if (!*out) return fail("memory", E_OUTOFMEMORY);
  *size = static_cast<unsigned long>(n);
  return 0;
}
