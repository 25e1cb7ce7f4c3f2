// Seeing: capture of the primary monitor (MIT-SHM into a segment kept per
// thread, XGetImage where shared memory cannot work, as with a display on
// another machine), its size and the pointer's position, each thread on a
// connection of its own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "control/platform.h"
#include "control/x11/x11.h"

namespace mirevo::platform::x11 {

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// One per thread: the dashboard thread and the main thread never share a
// connection or a segment. The segment is kept between captures because
// creating and attaching 20 MB of shared memory costs more than the copy.
struct CaptureContext {
  Connection conn;
  bool probed = false;
  bool has_shm = false;
  bool has_monitors = false;  // RandR 1.5
  XShmSegmentInfo shm{};
  XImage* shm_image = nullptr;

  ~CaptureContext() { reset(); }

  void drop_segment() noexcept {
    if (!shm_image) return;
    if (conn.dpy && !conn.lost) {
      XShmDetach(conn.dpy, &shm);
      XSync(conn.dpy, False);
    }
    XDestroyImage(shm_image);  // frees the XImage only; the data is the segment
    shmdt(shm.shmaddr);
    shm_image = nullptr;
    shm = {};
  }

  void reset() noexcept {
    drop_segment();
    close(conn);
    probed = has_shm = has_monitors = false;
  }
};

thread_local CaptureContext _ctx;

Display* capture_display() {
  drain_events(_ctx.conn);
  if (_ctx.conn.lost) _ctx.reset();
  if (!_ctx.conn.dpy) open(_ctx.conn);
  Display* dpy = _ctx.conn.dpy;
  if (!_ctx.probed) {
    _ctx.has_shm = XShmQueryExtension(dpy);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    _ctx.has_monitors = XRRQueryExtension(dpy, &event_base, &error_base) &&
                        XRRQueryVersion(dpy, &major, &minor) &&
                        (major > 1 || (major == 1 && minor >= 5));
    _ctx.probed = true;
  }
  return dpy;
}

// The monitor whose top-left corner is the root origin, which is where the
// pointer's coordinate space starts; the whole root window when RandR has no
// monitor there (or no monitors at all).
Rect primary_rect(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  if (_ctx.has_monitors) {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &n);
    Rect found;
    bool have = false;
    for (int i = 0; i < n; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      if (m.x != 0 || m.y != 0 || m.width <= 0 || m.height <= 0) continue;
      // Mirrored monitors share the origin; the primary one wins.
      if (!have || m.primary) found = {0, 0, m.width, m.height};
      have = true;
      if (m.primary) break;
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (have) return found;
  }
  Window root_ret = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(dpy, root, &root_ret, &x, &y, &w, &h, &border, &depth);
  return {0, 0, static_cast<int>(w), static_cast<int>(h)};
}

// Creates or re-creates the shared image at w x h; false when this display
// cannot share memory with us, so the caller falls back to XGetImage.
bool ensure_segment(Display* dpy, int w, int h) {
  if (_ctx.shm_image && _ctx.shm_image->width == w && _ctx.shm_image->height == h) return true;
  _ctx.drop_segment();
  const int screen = DefaultScreen(dpy);
  XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                  ZPixmap, nullptr, &_ctx.shm, w, h);
  if (!image) return false;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h);
  _ctx.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (_ctx.shm.shmid < 0) {
    XDestroyImage(image);
    _ctx.shm = {};
    return false;
  }
  void* addr = shmat(_ctx.shm.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(_ctx.shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    _ctx.shm = {};
    return false;
  }
  _ctx.shm.shmaddr = image->data = static_cast<char*>(addr);
  _ctx.shm.readOnly = False;
  trap_begin();
  XShmAttach(dpy, &_ctx.shm);
  bool attached = true;
  try {
    trap_end(_ctx.conn, "공유 메모리를 붙일 수 없습니다");
  } catch (const Error&) {
    if (_ctx.conn.lost) throw;
    attached = false;  // e.g. BadAccess from a server on another machine
  }
  // Marked for removal at once: it goes away when both sides detach, even if
  // this process dies without cleaning up.
  shmctl(_ctx.shm.shmid, IPC_RMID, nullptr);
  if (!attached) {
    XDestroyImage(image);
    shmdt(addr);
    _ctx.shm = {};
    return false;
  }
  _ctx.shm_image = image;
  return true;
}

int mask_shift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

// B, G, R, X bytes from an image in any 24- or 32-bit TrueColor layout.
void copy_pixels(const XImage& img, Capture& out) {
  const int w = img.width, h = img.height;
  const bool little_host = std::endian::native == std::endian::little;
  const bool bgrx_layout = img.bits_per_pixel == 32 && img.red_mask == 0xff0000 &&
                           img.green_mask == 0xff00 && img.blue_mask == 0xff &&
                           (img.byte_order == LSBFirst) == little_host;
  if (bgrx_layout && little_host) {
    // The common case: the server's rows already are B, G, R, X.
    const auto* data = reinterpret_cast<const std::uint8_t*>(img.data);
    out.stride = img.bytes_per_line;
    out.pixels.assign(data, data + static_cast<size_t>(img.bytes_per_line) * h);
    return;
  }
  const bool supported = (img.bits_per_pixel == 32 || img.bits_per_pixel == 24) &&
                         std::popcount(img.red_mask) == 8 && std::popcount(img.green_mask) == 8 &&
                         std::popcount(img.blue_mask) == 8;
  if (!supported) {
    throw Error("화면을 캡처할 수 없습니다: 지원하지 않는 픽셀 형식입니다(깊이 " + std::to_string(img.depth) + ", 픽셀당 " +
                std::to_string(img.bits_per_pixel) + "비트). 24비트 TrueColor 디스플레이가 필요합니다.");
  }
  const int rs = mask_shift(img.red_mask), gs = mask_shift(img.green_mask),
            bs = mask_shift(img.blue_mask);
  const int bpp = img.bits_per_pixel / 8;
  out.stride = 4 * w;
  out.pixels.resize(static_cast<size_t>(out.stride) * h);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(img.data) +
                      static_cast<size_t>(y) * img.bytes_per_line;
    std::uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride;
    for (int x = 0; x < w; ++x, src += bpp, dst += 4) {
      std::uint32_t p = 0;
      if (img.byte_order == LSBFirst) {
        for (int i = bpp - 1; i >= 0; --i) p = (p << 8) | src[i];
      } else {
        for (int i = 0; i < bpp; ++i) p = (p << 8) | src[i];
      }
      dst[0] = static_cast<std::uint8_t>(p >> bs);
      dst[1] = static_cast<std::uint8_t>(p >> gs);
      dst[2] = static_cast<std::uint8_t>(p >> rs);
      dst[3] = 0xff;
    }
  }
}

Capture capture_on(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  const Visual* visual = DefaultVisual(dpy, screen);
  if (visual->c_class != TrueColor) {
    throw Error("화면을 캡처할 수 없습니다: 디스플레이가 TrueColor가 아닙니다.");
  }
  trap_begin();
  const Rect r = primary_rect(dpy);
  trap_end(_ctx.conn, "주 모니터를 찾을 수 없습니다");
  if (r.w <= 0 || r.h <= 0) throw Error("화면을 캡처할 수 없습니다: 주 모니터의 크기가 0입니다.");

  Capture out;
  out.width = r.w;
  out.height = r.h;
  if (_ctx.has_shm && !ensure_segment(dpy, r.w, r.h)) _ctx.has_shm = false;
  if (_ctx.has_shm) {
    trap_begin();
    const Bool ok = XShmGetImage(dpy, DefaultRootWindow(dpy), _ctx.shm_image, r.x, r.y, AllPlanes);
    try {
      trap_end(_ctx.conn, "화면을 캡처할 수 없습니다");
    } catch (const Error&) {
      // A size change between the query and the copy; the next call measures again.
      _ctx.drop_segment();
      throw;
    }
    if (!ok) throw Error("화면을 캡처할 수 없습니다: X 서버가 공유 메모리 복사를 거부했습니다.");
    copy_pixels(*_ctx.shm_image, out);
    return out;
  }
  trap_begin();
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, static_cast<unsigned>(r.w),
                            static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  try {
    trap_end(_ctx.conn, "화면을 캡처할 수 없습니다");
  } catch (const Error&) {
    if (image) XDestroyImage(image);
    throw;
  }
  if (!image) throw Error("화면을 캡처할 수 없습니다: X 서버가 이미지를 주지 않았습니다.");
  try {
    copy_pixels(*image, out);
  } catch (...) {
    XDestroyImage(image);
    throw;
  }
  XDestroyImage(image);
  return out;
}

}  // namespace

Capture capture_primary() {
  Display* dpy = capture_display();
  try {
    return capture_on(dpy);
  } catch (const Error&) {
    if (_ctx.conn.lost) _ctx.reset();
    throw;
  }
}

LogicalSize logical_screen_size() {
  Display* dpy = capture_display();
  trap_begin();
  const Rect r = primary_rect(dpy);
  try {
    trap_end(_ctx.conn, "주 모니터의 크기를 잴 수 없습니다");
  } catch (const Error&) {
    if (_ctx.conn.lost) _ctx.reset();
    throw;
  }
  return {r.w, r.h};
}

LogicalPoint pointer_position() {
  Display* dpy = capture_display();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  trap_begin();
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  try {
    trap_end(_ctx.conn, "포인터 위치를 읽을 수 없습니다");
  } catch (const Error&) {
    if (_ctx.conn.lost) _ctx.reset();
    throw;
  }
  return {root_x, root_y};
}

}  // namespace mirevo::platform::x11
