// Seeing: capture of the primary monitor (MIT-SHM into a segment kept per
// thread, XGetImage where shared memory cannot work, as with a display on
// another machine), its size and the pointer's position, each thread on a
// connection of its own; and frame sources that ask the DAMAGE extension
// which rows changed and copy only those.
// Before Xlib, which defines Status as a macro.
#include "sys/sys.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// One per thread (and one per frame source): the dashboard thread and the
// main thread never share a connection or a segment. The segment is kept between captures because
// creating and attaching 20 MB of shared memory costs more than the copy.
struct CaptureContext {
  Connection conn;
  bool probed = false;
  bool has_shm = false;
  bool has_monitors = false;  // RandR 1.5
  unsigned long opens = 0;    // connections opened so far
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

Display* capture_display(CaptureContext& ctx) {
  drain_events(ctx.conn);
  if (ctx.conn.lost) ctx.reset();
  if (!ctx.conn.dpy) {
    open(ctx.conn);
    ++ctx.opens;
  }
  Display* dpy = ctx.conn.dpy;
  if (!ctx.probed) {
    ctx.has_shm = XShmQueryExtension(dpy);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ctx.has_monitors = XRRQueryExtension(dpy, &event_base, &error_base) &&
                       XRRQueryVersion(dpy, &major, &minor) &&
                       (major > 1 || (major == 1 && minor >= 5));
    ctx.probed = true;
  }
  return dpy;
}

// The monitor whose top-left corner is the root origin, which is where the
// pointer's coordinate space starts; the whole root window when RandR has no
// monitor there (or no monitors at all).
Rect primary_rect(const CaptureContext& ctx, Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  if (ctx.has_monitors) {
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
bool ensure_segment(CaptureContext& ctx, Display* dpy, int w, int h) {
  if (ctx.shm_image && ctx.shm_image->width == w && ctx.shm_image->height == h) return true;
  ctx.drop_segment();
  const int screen = DefaultScreen(dpy);
  XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                  ZPixmap, nullptr, &ctx.shm, w, h);
  if (!image) return false;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h);
  ctx.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (ctx.shm.shmid < 0) {
    XDestroyImage(image);
    ctx.shm = {};
    return false;
  }
  void* addr = shmat(ctx.shm.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(ctx.shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    ctx.shm = {};
    return false;
  }
  ctx.shm.shmaddr = image->data = static_cast<char*>(addr);
  ctx.shm.readOnly = False;
  trap_begin();
  XShmAttach(dpy, &ctx.shm);
  bool attached = true;
  try {
    trap_end(ctx.conn, "공유 메모리를 붙일 수 없습니다");
  } catch (const Error&) {
    if (ctx.conn.lost) throw;
    attached = false;  // e.g. BadAccess from a server on another machine
  }
  // Marked for removal at once: it goes away when both sides detach, even if
  // this process dies without cleaning up.
  shmctl(ctx.shm.shmid, IPC_RMID, nullptr);
  if (!attached) {
    XDestroyImage(image);
    shmdt(addr);
    ctx.shm = {};
    return false;
  }
  ctx.shm_image = image;
  return true;
}

int mask_shift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

// The common case: the server's rows already are B, G, R, X.
bool is_bgrx(const XImage& img) {
  return std::endian::native == std::endian::little && img.bits_per_pixel == 32 && img.red_mask == 0xff0000 &&
         img.green_mask == 0xff00 && img.blue_mask == 0xff && img.byte_order == LSBFirst;
}

void check_supported(const XImage& img) {
  const bool supported = (img.bits_per_pixel == 32 || img.bits_per_pixel == 24) &&
                         std::popcount(img.red_mask) == 8 && std::popcount(img.green_mask) == 8 &&
                         std::popcount(img.blue_mask) == 8;
  if (!supported) {
    throw Error("화면을 캡처할 수 없습니다: 지원하지 않는 픽셀 형식입니다(깊이 " + std::to_string(img.depth) + ", 픽셀당 " +
                std::to_string(img.bits_per_pixel) + "비트). 24비트 TrueColor 디스플레이가 필요합니다.");
  }
}

// Rows [0, rows) of `img` into rows [dst_row, dst_row + rows) of `out`,
// which copy_pixels sized for an image of this format and width.
void convert_rows(const XImage& img, Capture& out, int dst_row, int rows) {
  std::uint8_t* dst0 = out.pixels.data() + static_cast<size_t>(dst_row) * out.stride;
  if (is_bgrx(img) && out.stride == img.bytes_per_line) {
    std::memcpy(dst0, img.data, static_cast<size_t>(rows) * out.stride);
    return;
  }
  check_supported(img);
  const int rs = mask_shift(img.red_mask), gs = mask_shift(img.green_mask),
            bs = mask_shift(img.blue_mask);
  const int bpp = img.bits_per_pixel / 8;
  for (int y = 0; y < rows; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(img.data) +
                      static_cast<size_t>(y) * img.bytes_per_line;
    std::uint8_t* dst = dst0 + static_cast<size_t>(y) * out.stride;
    for (int x = 0; x < img.width; ++x, src += bpp, dst += 4) {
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

// B, G, R, X bytes from an image in any 24- or 32-bit TrueColor layout.
void copy_pixels(const XImage& img, Capture& out) {
  const int h = img.height;
  if (is_bgrx(img)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(img.data);
    out.stride = img.bytes_per_line;
    out.pixels.assign(data, data + static_cast<size_t>(img.bytes_per_line) * h);
    return;
  }
  check_supported(img);
  out.stride = 4 * img.width;
  out.pixels.resize(static_cast<size_t>(out.stride) * h);
  convert_rows(img, out, 0, h);
}

Rect measure(CaptureContext& ctx, Display* dpy) {
  const int screen = DefaultScreen(dpy);
  const Visual* visual = DefaultVisual(dpy, screen);
  if (visual->c_class != TrueColor) {
    throw Error("화면을 캡처할 수 없습니다: 디스플레이가 TrueColor가 아닙니다.");
  }
  trap_begin();
  const Rect r = primary_rect(ctx, dpy);
  trap_end(ctx.conn, "주 모니터를 찾을 수 없습니다");
  if (r.w <= 0 || r.h <= 0) throw Error("화면을 캡처할 수 없습니다: 주 모니터의 크기가 0입니다.");
  return r;
}

// Copies rows [begin, end) of the monitor at `r` from the server and hands
// them to `use` as an image of those rows: through the shared segment when
// the display can share memory with us, by XGetImage otherwise.
template <class Use>
void fetch_rows(CaptureContext& ctx, Display* dpy, const Rect& r, RowRange rows, Use&& use) {
  const int n = rows.end - rows.begin;
  if (ctx.has_shm && !ensure_segment(ctx, dpy, r.w, r.h)) ctx.has_shm = false;
  if (ctx.has_shm) {
    // A view of the segment's rows: the server writes at its offset there.
    XImage band = *ctx.shm_image;
    band.height = n;
    band.data = ctx.shm_image->data + static_cast<size_t>(rows.begin) * ctx.shm_image->bytes_per_line;
    trap_begin();
    const Bool ok = XShmGetImage(dpy, DefaultRootWindow(dpy), &band, r.x, r.y + rows.begin, AllPlanes);
    try {
      trap_end(ctx.conn, "화면을 캡처할 수 없습니다");
    } catch (const Error&) {
      // A size change between the query and the copy; the next call measures again.
      ctx.drop_segment();
      throw;
    }
    if (!ok) throw Error("화면을 캡처할 수 없습니다: X 서버가 공유 메모리 복사를 거부했습니다.");
    use(static_cast<const XImage&>(band));
    return;
  }
  trap_begin();
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y + rows.begin, static_cast<unsigned>(r.w),
                            static_cast<unsigned>(n), AllPlanes, ZPixmap);
  try {
    trap_end(ctx.conn, "화면을 캡처할 수 없습니다");
  } catch (const Error&) {
    if (image) XDestroyImage(image);
    throw;
  }
  if (!image) throw Error("화면을 캡처할 수 없습니다: X 서버가 이미지를 주지 않았습니다.");
  try {
    use(static_cast<const XImage&>(*image));
  } catch (...) {
    XDestroyImage(image);
    throw;
  }
  XDestroyImage(image);
}

// Rows `whole` of the monitor at `r` into the shared segment, in stripes of
// `stripe` rows all asked for at once through XCB: the server copies one
// after the other, never waiting for us to take in an answer and ask for the
// next, and `landed(end)` runs as each stripe's answer comes.
template <class Landed>
void fetch_stripes(CaptureContext& ctx, Display* dpy, const Rect& r, RowRange whole, int stripe, Landed&& landed) {
  xcb_connection_t* xcb = XGetXCBConnection(dpy);
  XFlush(dpy);  // Xlib's requests first, in their order
  const std::size_t line = static_cast<std::size_t>(ctx.shm_image->bytes_per_line);
  std::vector<std::pair<xcb_shm_get_image_cookie_t, RowRange>> asked;
  for (int y = whole.begin; y < whole.end; y += stripe) {
    const RowRange x{y, std::min(whole.end, y + stripe)};
    asked.push_back({xcb_shm_get_image(xcb, static_cast<xcb_drawable_t>(DefaultRootWindow(dpy)),
                                       static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y + x.begin),
                                       static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(x.end - x.begin),
                                       0xFFFFFFFFu, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_shm_seg_t>(ctx.shm.shmseg),
                                       static_cast<std::uint32_t>(static_cast<std::size_t>(x.begin) * line)),
                     x});
  }
  xcb_flush(xcb);
  std::size_t i = 0;
  try {
    for (; i < asked.size(); ++i) {
      xcb_generic_error_t* error = nullptr;
      xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(xcb, asked[i].first, &error);
      std::free(error);
      const RowRange x = asked[i].second;
      // The bytes the server wrote.
      const bool answered = reply != nullptr;
      const std::uint32_t size = answered ? reply->size : 0;
      std::free(reply);
      if (!answered) {
        if (xcb_connection_has_error(xcb)) ctx.conn.lost = true;
        // A size change between the query and the copy; the next call measures again.
        if (!ctx.conn.lost) ctx.drop_segment();
        throw Error("화면을 캡처할 수 없습니다: X 서버가 공유 메모리 복사를 거부했습니다.");
      }
      if (size != static_cast<std::size_t>(x.end - x.begin) * line)
        throw Error("화면을 캡처할 수 없습니다: X 서버가 보낸 크기가 다릅니다.");
      landed(x.end);
    }
  } catch (...) {
    for (++i; i < asked.size(); ++i) xcb_discard_reply(xcb, asked[i].first.sequence);
    throw;
  }
}

Capture capture_on(CaptureContext& ctx, Display* dpy) {
  const Rect r = measure(ctx, dpy);
  Capture out;
  out.width = r.w;
  out.height = r.h;
  fetch_rows(ctx, dpy, r, {0, r.h}, [&](const XImage& img) { copy_pixels(img, out); });
  return out;
}

// Changed rows of the monitor at `r` (relative to its top) from damaged
// rectangles of the root window, sorted and merged; rows a few apart are
// joined, since one request for both costs less than two round trips.
std::vector<RowRange> changed_rows(const XRectangle* rects, int n, const Rect& r) {
  std::vector<RowRange> rows;
  for (int i = 0; i < n; ++i) {
    const XRectangle& d = rects[i];
    if (d.x >= r.x + r.w || d.x + d.width <= r.x) continue;
    const int b = std::max(0, d.y - r.y), e = std::min(r.h, d.y + d.height - r.y);
    if (b < e) rows.push_back({b, e});
  }
  std::sort(rows.begin(), rows.end(), [](RowRange a, RowRange b) { return a.begin < b.begin; });
  constexpr int kJoinGap = 16;
  std::vector<RowRange> merged;
  for (const RowRange& x : rows) {
    if (!merged.empty() && x.begin <= merged.back().end + kJoinGap) {
      merged.back().end = std::max(merged.back().end, x.end);
    } else {
      merged.push_back(x);
    }
  }
  return merged;
}

// Frames for one consumer, on a connection of its own with a DAMAGE object on
// the root window that accumulates what was drawn between two frames. Each
// frame first takes the accumulated region and empties it, then copies those
// rows: what is drawn after the taking is in the next frame's region, so no
// change is missed, and at worst a row is copied twice. Rows outside the
// region keep the previous frame's pixels, which are the screen's. Where the
// server shares memory with us, the frame is the shared segment itself: the
// server copies the changed rows into it and nothing copies them again.
// Whenever the region cannot be trusted (a new connection, a size change, a
// failure, forget()) the frame is a full capture compared with the previous
// one instead.
class DamageFrames final : public FrameSource {
 public:
  Frame next() override { return next_told(nullptr); }
  Frame next_watched(FrameWatcher& watcher) override { return next_told(&watcher); }
  void forget() override { valid_ = false; }

 private:
  Frame next_told(FrameWatcher* watcher) {
    drain_events(ctx_.conn);  // DamageNotify events are not needed: the region is read on demand
    Display* dpy = capture_display(ctx_);
    if (opens_ != ctx_.opens) setup(dpy);
    watching_ = false;
    try {
      return next_on(dpy, watcher);
    } catch (const Error&) {
      if (watching_ && watcher) watcher->abandoned();
      // The region was taken and the rows may be half copied: only a full
      // capture is safe now, and it has nothing to be compared with.
      valid_ = false;
      last_ = {};
      if (ctx_.conn.lost) ctx_.reset();
      throw;
    }
  }

  // A fresh connection: its server-side objects are new too.
  void setup(Display* dpy) {
    opens_ = ctx_.opens;
    valid_ = false;
    if (last_.borrowed) last_ = {};  // it lived in the old connection's segment
    damage_ = 0;
    region_ = 0;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(dpy, &event_base, &error_base) || !XDamageQueryVersion(dpy, &major, &minor) ||
        !XFixesQueryExtension(dpy, &event_base, &error_base) || !XFixesQueryVersion(dpy, &major, &minor) ||
        major < 2) {
      return;  // full captures only
    }
    trap_begin();
    const Damage damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
    const XserverRegion region = XFixesCreateRegion(dpy, nullptr, 0);
    try {
      trap_end(ctx_.conn, "화면의 바뀐 곳을 지켜볼 수 없습니다");
    } catch (const Error&) {
      if (ctx_.conn.lost) throw;
      return;
    }
    damage_ = damage;
    region_ = region;
  }

  Frame next_on(Display* dpy, FrameWatcher* watcher) {
    const Rect r = measure(ctx_, dpy);
    if (last_.width != r.w || last_.height != r.h) valid_ = false;
    std::vector<RowRange> rows;
    if (damage_) {
      trap_begin();
      XDamageSubtract(dpy, damage_, None, region_);
      int n = 0;
      XRectangle* rects = XFixesFetchRegion(dpy, region_, &n);
      try {
        trap_end(ctx_.conn, "화면의 바뀐 곳을 알 수 없습니다");
      } catch (const Error&) {
        if (rects) XFree(rects);
        throw;
      }
      rows = changed_rows(rects, rects ? n : 0, r);
      if (rects) XFree(rects);
    }
    if (damage_ && (last_.width != r.w || last_.height != r.h)) return first_on(dpy, r, watcher);
    if (!damage_ || !valid_) {
      // The capture below goes through the segment the last frame may live
      // in; the comparison needs that frame's pixels.
      if (last_.borrowed) {
        last_.pixels.assign(last_.borrowed, last_.borrowed + last_.bytes());
        last_.borrowed = nullptr;
      }
      Capture fresh = capture_on(ctx_, dpy);
      auto changed = changed_rows(last_, fresh);
      last_ = std::move(fresh);
      valid_ = damage_ != 0 && last_.width == r.w && last_.height == r.h;
      lend_segment();
      return {&last_, std::move(changed)};
    }
    int total = 0;
    for (const RowRange& x : rows) total += x.end - x.begin;
    if (total > r.h / 2) rows = {{0, r.h}};  // one request instead of many
    if (watcher && !rows.empty()) {
      watcher->starting(last_, rows);
      watching_ = true;
    }
    // Watched, the rows come in stripes, each told as it lands, so the
    // watcher works on one while the server copies the next.
    const int stripe = watcher ? stripe_rows(r.h) : r.h;
    // The frame in the segment: the stripes are asked for all at once.
    const bool in_segment = watcher && last_.borrowed && ctx_.shm_image &&
                            reinterpret_cast<const std::uint8_t*>(ctx_.shm_image->data) == last_.borrowed;
    for (const RowRange& whole : rows) {
      if (in_segment) {
        fetch_stripes(ctx_, dpy, r, whole, stripe, [&](int end) { watcher->arrived(end); });
        continue;
      }
      for (int y = whole.begin; y < whole.end; y += stripe) {
        const RowRange x{y, std::min(whole.end, y + stripe)};
        fetch_rows(ctx_, dpy, r, x, [&](const XImage& img) {
          if (!last_.borrowed) return convert_rows(img, last_, x.begin, x.end - x.begin);
          // The server wrote the rows where the frame lives.
          if (img.data != ctx_.shm_image->data + static_cast<std::size_t>(x.begin) * last_.stride)
            throw Error("화면을 캡처할 수 없습니다: 공유 메모리를 잃었습니다");
        });
        if (watching_ && watcher) watcher->arrived(x.end);
      }
    }
    if (watching_ && watcher) watcher->arrived(r.h);
    watching_ = false;
    return {&last_, std::move(rows)};
  }

  // A full capture with nothing to compare it with (the first frame, a new
  // size): where the server copies it into the shared segment as the seam
  // lays pixels out, the frame is the segment at once, without a copy of
  // 20 MB into fresh memory that lend_segment would throw away.
  Frame first_on(Display* dpy, const Rect& r, FrameWatcher* watcher) {
    if (watcher && ctx_.has_shm && !ensure_segment(ctx_, dpy, r.w, r.h)) ctx_.has_shm = false;
    if (watcher && ctx_.has_shm && is_bgrx(*ctx_.shm_image)) {
      // Watched, in stripes as a changed frame is: on a process's first
      // frame the server faults in the fresh segment while it copies, and
      // the watcher's work on the stripes that have landed goes on meanwhile.
      last_ = {};
      last_.width = r.w;
      last_.height = r.h;
      last_.stride = ctx_.shm_image->bytes_per_line;
      last_.borrowed = reinterpret_cast<const std::uint8_t*>(ctx_.shm_image->data);
      watcher->starting(last_, {{0, r.h}});
      watching_ = true;
      int mapped = 0;
      fetch_stripes(ctx_, dpy, r, {0, r.h}, stripe_rows(r.h), [&](int end) {
        // The segment is new to this process too: its rows are mapped in
        // here, while the server copies the next stripe, rather than a page
        // at a time under the watcher's reads.
        sys::map_in(last_.borrowed + static_cast<std::size_t>(mapped) * static_cast<std::size_t>(last_.stride),
                    static_cast<std::size_t>(end - mapped) * static_cast<std::size_t>(last_.stride), false);
        mapped = end;
        watcher->arrived(end);
      });
      watcher->arrived(r.h);
      watching_ = false;
      valid_ = true;
      return {&last_, std::nullopt};
    }
    Capture fresh;
    fresh.width = r.w;
    fresh.height = r.h;
    fetch_rows(ctx_, dpy, r, {0, r.h}, [&](const XImage& img) {
      if (ctx_.shm_image && img.data == ctx_.shm_image->data && is_bgrx(img)) {
        fresh.stride = img.bytes_per_line;
        fresh.borrowed = reinterpret_cast<const std::uint8_t*>(img.data);
      } else {
        copy_pixels(img, fresh);
      }
    });
    // As in stripes above: a new segment's pages mapped in with one call.
    if (fresh.borrowed) sys::map_in(fresh.borrowed, fresh.bytes(), false);
    last_ = std::move(fresh);
    valid_ = true;
    return {&last_, std::nullopt};
  }

  // When the segment holds this frame as the seam lays pixels out, the
  // frame stays there: the rows the server copies in need no second copy.
  void lend_segment() {
    const XImage* seg = ctx_.shm_image;
    if (!valid_ || !ctx_.has_shm || !seg || seg->width != last_.width || seg->height != last_.height ||
        !is_bgrx(*seg) || seg->bytes_per_line != last_.stride)
      return;
    last_.borrowed = reinterpret_cast<const std::uint8_t*>(seg->data);
    last_.pixels = {};
  }

  // A watched frame in at most this many stripes, none under the minimum:
  // each costs a round trip.
  static constexpr int kStripes = 8, kMinStripeRows = 64;
  static int stripe_rows(int h) { return std::max(kMinStripeRows, (h + kStripes - 1) / kStripes); }

  CaptureContext ctx_;
  bool watching_ = false;  // starting() told, the frame not yet returned
  unsigned long opens_ = 0;
  Damage damage_ = 0;
  XserverRegion region_ = 0;
  Capture last_;
  bool valid_ = false;
};

}  // namespace

std::unique_ptr<FrameSource> damage_frames() { return std::make_unique<DamageFrames>(); }

Capture capture_primary() {
  Display* dpy = capture_display(_ctx);
  try {
    return capture_on(_ctx, dpy);
  } catch (const Error&) {
    if (_ctx.conn.lost) _ctx.reset();
    throw;
  }
}

LogicalSize logical_screen_size() {
  Display* dpy = capture_display(_ctx);
  trap_begin();
  const Rect r = primary_rect(_ctx, dpy);
  try {
    trap_end(_ctx.conn, "주 모니터의 크기를 잴 수 없습니다");
  } catch (const Error&) {
    if (_ctx.conn.lost) _ctx.reset();
    throw;
  }
  return {r.w, r.h};
}

LogicalPoint pointer_position() {
  Display* dpy = capture_display(_ctx);
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  trap_begin();
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  try {
    // Asked between the steps of every action, right before the next move:
    // one round trip, not two.
    trap_replied(_ctx.conn, "포인터 위치를 읽을 수 없습니다");
  } catch (const Error&) {
    if (_ctx.conn.lost) _ctx.reset();
    throw;
  }
  return {root_x, root_y};
}

}  // namespace mirevo::platform::x11
