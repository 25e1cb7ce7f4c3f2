// Frames of the primary monitor through DXGI Desktop Duplication, each told
// with the rows its dirty and move rectangles cover. Where duplication is
// not to be had (Wine, whose DuplicateOutput is a stub; a session that
// refuses it; the secure desktop; a rotated output) or fails on the way
// (access lost at a mode change or a desktop switch), the frame is a GDI
// capture compared row by row with the last one, and duplication is tried
// anew 5 seconds later, and less often while it keeps being refused.
#include <d3d11.h>
#include <dxgi1_2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/windows/windows.h"

namespace mirevo::platform::windows {
namespace {

// Duplication failed on the way; it is made anew a while later.
struct Lost {};

// Wine has no duplication (its DuplicateOutput is a stub answering
// E_NOTIMPL), and a process that loaded its DXGI (Direct3D on OpenGL) no
// longer ends cleanly, after a second spent loading it: under Wine, which
// names itself through ntdll's wine_get_version, duplication is not tried.
bool _under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A system without duplication at all: not tried again in this process.
std::atomic<bool> _never{_under_wine()};

template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Rows [begin, end) covered by rectangles, merged and in order.
std::vector<RowRange> rows_of(const std::vector<RECT>& rects, int height) {
  std::vector<char> hit(static_cast<std::size_t>(height), 0);
  for (const RECT& r : rects) {
    const long top = std::max(0L, static_cast<long>(r.top));
    const long bottom = std::min(static_cast<long>(height), static_cast<long>(r.bottom));
    for (long y = top; y < bottom; ++y) hit[static_cast<std::size_t>(y)] = 1;
  }
  std::vector<RowRange> rows;
  for (int y = 0; y < height; ++y) {
    if (!hit[static_cast<std::size_t>(y)]) continue;
    if (!rows.empty() && rows.back().end == y)
      rows.back().end = y + 1;
    else
      rows.push_back({y, y + 1});
  }
  return rows;
}

class Duplication final : public FrameSource {
 public:
  Frame next() override {
    const bool forget = forget_;
    forget_ = false;
    if (!dup_ && !_never && std::chrono::steady_clock::now() >= retry_at_) start();
    if (dup_) {
      try {
        if (auto f = acquire(forget)) return *f;
      } catch (const Lost&) {
        stop();
      }
    }
    return gdi(forget);
  }

  void forget() override { forget_ = true; }

  bool running() const { return static_cast<bool>(dup_); }

  // Duplication of the primary output; leaves dup_ empty when there is none.
  void start() {
    stop();
    // A refusal that lasts (this output duplicated by the process's other
    // frame source, for as long as that one lives) is asked less and less
    // often: making a device costs.
    retry_at_ = std::chrono::steady_clock::now() + retry_after_;
    retry_after_ = std::min(retry_after_ * 2, std::chrono::seconds(60));
    Com<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.put())))) {
      _never = true;
      return;
    }
    // The primary monitor's output, and its adapter: the device must be
    // made on the adapter the output is attached to.
    Com<IDXGIAdapter1> adapter;
    Com<IDXGIOutput1> output;
    for (UINT a = 0; !output && factory->EnumAdapters1(a, adapter.put()) == S_OK; ++a) {
      for (UINT o = 0;; ++o) {
        Com<IDXGIOutput> candidate;
        if (adapter->EnumOutputs(o, candidate.put()) != S_OK) break;
        DXGI_OUTPUT_DESC desc{};
        if (FAILED(candidate->GetDesc(&desc)) || !desc.AttachedToDesktop || desc.DesktopCoordinates.left != 0 ||
            desc.DesktopCoordinates.top != 0)
          continue;
        if (FAILED(candidate->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(output.put()))))
          output.reset();
        break;
      }
    }
    if (!output) return;
    D3D_FEATURE_LEVEL level{};
    if (FAILED(D3D11CreateDevice(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 nullptr, 0, D3D11_SDK_VERSION, device_.put(), &level, context_.put()))) {
      stop();
      return;
    }
    const HRESULT made = output->DuplicateOutput(device_.get(), dup_.put());
    if (made == E_NOTIMPL) _never = true;
    if (FAILED(made)) {
      // Refusals that pass (another desktop in front, a mode change, this
      // output duplicated already by another frame source of the process)
      // are tried again later.
      stop();
      return;
    }
    DXGI_OUTDUPL_DESC d{};
    dup_->GetDesc(&d);
    if (d.Rotation != DXGI_MODE_ROTATION_IDENTITY && d.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED) {
      stop();  // a turned screen: GDI captures it as shown
      return;
    }
    fresh_ = true;
    waited_ = false;
    retry_after_ = std::chrono::seconds(5);
  }

 private:
  void stop() {
    staging_.reset();
    dup_.reset();
    context_.reset();
    device_.reset();
  }

  // The next frame from duplication; nullopt when it has none to give now
  // that can be trusted (GDI then), Lost when it failed.
  std::optional<Frame> acquire(bool forget) {
    DXGI_OUTDUPL_FRAME_INFO info{};
    Com<IDXGIResource> resource;
    // A new duplication's first frame is the whole desktop, and comes at
    // once; it is waited for once.
    const HRESULT hr = dup_->AcquireNextFrame(fresh_ && !waited_ ? 500 : 0, &info, resource.put());
    waited_ = true;
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
      // Nothing changed since the last frame taken.
      if (fresh_ || forget || !have_) return std::nullopt;
      return Frame{&capture_, std::vector<RowRange>{}};
    }
    if (FAILED(hr)) throw Lost{};  // access lost, among others: made anew later
    struct Release {
      IDXGIOutputDuplication* dup;
      ~Release() { dup->ReleaseFrame(); }
    } release{dup_.get()};
    const bool fresh = fresh_;
    fresh_ = false;
    // Only the pointer moved: the image is as it was.
    if (info.LastPresentTime.QuadPart == 0 && have_ && !forget && !fresh)
      return Frame{&capture_, std::vector<RowRange>{}};

    Com<ID3D11Texture2D> texture;
    if (FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(texture.put()))))
      throw Lost{};
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM) throw Lost{};
    const int w = static_cast<int>(desc.Width), h = static_cast<int>(desc.Height);
    std::optional<std::vector<RowRange>> changed;
    if (have_ && !forget && !fresh && w == capture_.width && h == capture_.height) changed = changed_by(info, h);

    if (!staging_ || staging_w_ != w || staging_h_ != h) {
      D3D11_TEXTURE2D_DESC s = desc;
      s.Usage = D3D11_USAGE_STAGING;
      s.BindFlags = 0;
      s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      s.MiscFlags = 0;
      s.MipLevels = 1;
      s.ArraySize = 1;
      s.SampleDesc = {1, 0};
      if (FAILED(device_->CreateTexture2D(&s, nullptr, staging_.put()))) throw Lost{};
      staging_w_ = w, staging_h_ = h;
    }
    context_->CopyResource(staging_.get(), texture.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped))) throw Lost{};
    capture_.width = w;
    capture_.height = h;
    capture_.stride = 4 * w;
    capture_.borrowed = nullptr;
    capture_.pixels.resize(static_cast<std::size_t>(capture_.stride) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
      std::memcpy(capture_.pixels.data() + static_cast<std::size_t>(y) * capture_.stride,
                  static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch,
                  static_cast<std::size_t>(capture_.stride));
    context_->Unmap(staging_.get(), 0);
    have_ = true;
    return Frame{&capture_, std::move(changed)};
  }

  // The rows the frame's move and dirty rectangles cover (a move changes
  // where it lands, not where it came from).
  std::vector<RowRange> changed_by(const DXGI_OUTDUPL_FRAME_INFO& info, int height) {
    std::vector<RECT> rects;
    if (info.TotalMetadataBufferSize > 0) {
      metadata_.resize(info.TotalMetadataBufferSize);
      UINT used = 0;
      if (FAILED(dup_->GetFrameMoveRects(static_cast<UINT>(metadata_.size()),
                                         reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(metadata_.data()), &used)))
        throw Lost{};
      const auto* moves = reinterpret_cast<const DXGI_OUTDUPL_MOVE_RECT*>(metadata_.data());
      for (UINT i = 0; i < used / sizeof(DXGI_OUTDUPL_MOVE_RECT); ++i) rects.push_back(moves[i].DestinationRect);
      if (FAILED(dup_->GetFrameDirtyRects(static_cast<UINT>(metadata_.size()),
                                          reinterpret_cast<RECT*>(metadata_.data()), &used)))
        throw Lost{};
      const auto* dirty = reinterpret_cast<const RECT*>(metadata_.data());
      rects.insert(rects.end(), dirty, dirty + used / sizeof(RECT));
    }
    return rows_of(rects, height);
  }

  Frame gdi(bool forget) {
    Capture c = capture_gdi();
    std::optional<std::vector<RowRange>> rows;
    if (have_ && !forget) rows = changed_rows(capture_, c);
    capture_ = std::move(c);
    have_ = true;
    return {&capture_, std::move(rows)};
  }

  Com<ID3D11Device> device_;
  Com<ID3D11DeviceContext> context_;
  Com<IDXGIOutputDuplication> dup_;
  Com<ID3D11Texture2D> staging_;
  int staging_w_ = 0, staging_h_ = 0;
  std::vector<std::uint8_t> metadata_;
  std::chrono::steady_clock::time_point retry_at_{};
  std::chrono::seconds retry_after_{5};
  bool fresh_ = false;   // no frame taken from this duplication yet
  bool waited_ = false;  // for its first frame
  bool forget_ = false;  // the next frame is full, rows unknown
  bool have_ = false;    // capture_ holds the last frame given
  Capture capture_;
};

}  // namespace

std::unique_ptr<FrameSource> duplication_frames() { return std::make_unique<Duplication>(); }

bool duplication_available() {
  if (_never) return false;
  Duplication d;
  d.start();
  return d.running();
}

}  // namespace mirevo::platform::windows
