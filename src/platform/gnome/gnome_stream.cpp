#include "platform/gnome/gnome_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/damage_rows.h"

// PipeWire's parameter macros build C compound literals.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"

namespace mirevo::platform::gnome {
namespace {

// mutter offers its cursor metadata at one fixed size (a 384x384 bitmap);
// the range asked for must include it or no metadata comes at all.
constexpr std::size_t cursor_meta_size(std::size_t w, std::size_t h) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + w * h * 4;
}

// How many damage rectangles a buffer has room for (mutter fills up to 32
// and reports the whole frame when it has more).
constexpr int kDamageRects = 32;
// Frames whose damage is kept for consumers that fall behind; one further
// back compares every row.
constexpr std::size_t kDamageKept = 256;
// Rows added above and below each damaged rectangle: damage scaled from the
// compositor's coordinates to the frame's (a fractional scale) may round an
// edge inward.
constexpr int kDamageMargin = 2;

// The rows a buffer's damage metadata says were drawn since the previous
// frame; nullopt when it has none or none to trust. The list ends at its
// first entry without area or at the end of the metadata.
std::optional<std::vector<RowRange>> read_damage(spa_buffer* buffer, int width, int height) {
  spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
  if (!meta) return std::nullopt;
  std::vector<DamageRect> rects;
  spa_meta_region* r;
  spa_meta_for_each(r, meta) {
    if (!spa_meta_region_is_valid(r)) break;
    rects.push_back({r->region.position.x, r->region.position.y, r->region.size.width, r->region.size.height});
  }
  return damaged_rows(rects, width, height, kDamageMargin);
}

void init_pipewire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

struct Stream::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_info_raw format{};
  bool have_format = false;
  // The newest buffer with pixels, kept from the compositor until a newer
  // one comes: copying happens only when a capture asks.
  pw_buffer* held = nullptr;
  unsigned long frames = 0;
  // What each of the latest frames drew since the frame before it (nullopt:
  // not said, or not to be trusted), so that each consumer can add up what
  // changed since the frame it holds. mutter's damage is what it drew since
  // the frame it sent last, whatever buffer that went out in.
  struct Damage {
    unsigned long frame = 0;
    std::optional<std::vector<RowRange>> rows;
  };
  std::deque<Damage> damage;
  // Since the last frame with pixels a buffer went missing, came spoilt or
  // the format changed: the next frame's damage may not cover everything.
  bool damage_broken = true;
  std::optional<std::uint64_t> last_seq;
  std::optional<Cursor> cursor;
  unsigned long cursor_reports = 0;
  std::string error;

  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* message) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      self->error = message ? message : "stream closed";
      pw_thread_loop_signal(self->loop, false);
    }
  }

  static void on_param(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
        media_subtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->format = info;
    self->have_format = true;
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[4];
    // Buffers in memory the program can map: no GPU needed, and mutter
    // falls back to them on a machine that has one.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursor_meta_size(64, 64)), static_cast<int>(cursor_meta_size(1, 1)),
                                 static_cast<int>(cursor_meta_size(1024, 1024)))));
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region) * kDamageRects),
                                 static_cast<int>(sizeof(spa_meta_region)),
                                 static_cast<int>(sizeof(spa_meta_region) * kDamageRects * 2))));
    self->damage.clear();
    self->damage_broken = true;
    pw_stream_update_params(self->stream, params, 4);
  }

  static void on_remove_buffer(void* data, pw_buffer* b) {
    auto* self = static_cast<Impl*>(data);
    if (self->held == b) self->held = nullptr;
  }

  static void on_process(void* data) {
    auto* self = static_cast<Impl*>(data);
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
      if (auto* c = static_cast<spa_meta_cursor*>(
              spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        if (spa_meta_cursor_is_valid(c)) {
          self->cursor = Cursor{c->position.x, c->position.y, ++self->cursor_reports};
        }
      }
      // A buffer that moves only the cursor carries no pixels.
      const spa_data& d = b->buffer->datas[0];
      const auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)));
      const bool corrupted = (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
                             (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
      // mutter numbers every buffer it sends, pixels or cursor alone: a gap
      // is a frame whose damage never reached us.
      if (!header || (header->flags & (SPA_META_HEADER_FLAG_DISCONT | SPA_META_HEADER_FLAG_CORRUPTED)) ||
          (self->last_seq && header->seq != *self->last_seq + 1))
        self->damage_broken = true;
      self->last_seq = header ? std::optional<std::uint64_t>(header->seq) : std::nullopt;
      if (d.data && d.chunk->size > 0 && !corrupted) {
        if (self->held) pw_stream_queue_buffer(self->stream, self->held);
        self->held = b;
        ++self->frames;
        std::optional<std::vector<RowRange>> rows;
        if (!self->damage_broken)
          rows = read_damage(b->buffer, static_cast<int>(self->format.size.width),
                             static_cast<int>(self->format.size.height));
        self->damage_broken = false;
        self->damage.push_back({self->frames, std::move(rows)});
        if (self->damage.size() > kDamageKept) self->damage.pop_front();
      } else {
        pw_stream_queue_buffer(self->stream, b);
      }
    }
    pw_thread_loop_signal(self->loop, false);
  }

  // What changed from frame `seen` to the newest, as the frames between
  // said; nullopt when one of them did not or is no longer kept.
  std::optional<std::vector<RowRange>> damage_since(unsigned long seen) const {
    std::vector<RowRange> rows;
    unsigned long next = seen + 1;
    for (const Damage& d : damage) {
      if (d.frame < next) continue;
      if (d.frame != next || !d.rows) return std::nullopt;
      add_rows(rows, *d.rows);
      ++next;
    }
    if (next != frames + 1) return std::nullopt;
    return rows;
  }

  // With the loop locked: waits for a frame up to `timeout` seconds and
  // checks its geometry. Unlocks and throws when there is none to use.
  void await_frame(double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!held && error.empty()) {
      const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pw_thread_loop_timed_wait(loop, std::max(1, static_cast<int>(left + 0.999)));
    }
    if (!held || !have_format) {
      const std::string why = error;
      pw_thread_loop_unlock(loop);
      if (!why.empty())
        throw Error("화면 스트림이 끊겼습니다 (" + why + "). mutter가 아직 실행 중인가요?",
                    ErrorKind::DisplayUnavailable);
      throw Error("화면을 캡처할 수 없습니다: mutter가 5초 안에 화면을 보내지 않았습니다",
                  ErrorKind::DisplayUnavailable);
    }
    const spa_data& d = held->buffer->datas[0];
    const int width = static_cast<int>(format.size.width);
    const std::size_t bytes = static_cast<std::size_t>(stride()) * format.size.height;
    if (d.chunk->offset + bytes > d.maxsize || stride() < 4 * width) {
      pw_thread_loop_unlock(loop);
      throw Error("화면을 캡처할 수 없습니다: 프레임의 크기가 맞지 않습니다");
    }
  }
  int stride() const {
    const spa_data& d = held->buffer->datas[0];
    return d.chunk->stride > 0 ? d.chunk->stride : 4 * static_cast<int>(format.size.width);
  }
  const std::uint8_t* pixels() const {
    const spa_data& d = held->buffer->datas[0];
    return static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
  }
  bool red_first() const { return format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA; }
};

Stream::Stream(std::uint32_t node) : impl_(std::make_unique<Impl>()) {
  init_pipewire();
  Impl& s = *impl_;
  s.loop = pw_thread_loop_new("mirevo-frames", nullptr);
  if (!s.loop) throw Error("PipeWire 스레드를 만들 수 없습니다");
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (!s.context || pw_thread_loop_start(s.loop) < 0) throw Error("PipeWire를 시작할 수 없습니다");
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect(s.context, nullptr, 0);
  if (!s.core) {
    pw_thread_loop_unlock(s.loop);
    throw Error("PipeWire에 연결할 수 없습니다. pipewire가 실행 중인가요?", ErrorKind::DisplayUnavailable);
  }
  s.stream = pw_stream_new(s.core, "mirevo",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &Impl::on_state;
    e.param_changed = &Impl::on_param;
    e.remove_buffer = &Impl::on_remove_buffer;
    e.process = &Impl::on_process;
    return e;
  }();
  pw_stream_add_listener(s.stream, &s.listener, &events, &s);
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size_def = SPA_RECTANGLE(1920, 1080), size_min = SPA_RECTANGLE(1, 1),
                size_max = SPA_RECTANGLE(16384, 16384);
  spa_fraction rate_def = SPA_FRACTION(30, 1), rate_min = SPA_FRACTION(0, 1), rate_max = SPA_FRACTION(240, 1);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_def, &size_min, &size_max),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate_min, &rate_max)))};
  const int rc = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params, 1);
  pw_thread_loop_unlock(s.loop);
  if (rc < 0) throw Error("화면 스트림(PipeWire 노드 " + std::to_string(node) + ")에 연결할 수 없습니다");
}

Stream::~Stream() {
  Impl& s = *impl_;
  if (s.loop) pw_thread_loop_stop(s.loop);
  if (s.stream) pw_stream_destroy(s.stream);
  if (s.core) pw_core_disconnect(s.core);
  if (s.context) pw_context_destroy(s.context);
  if (s.loop) pw_thread_loop_destroy(s.loop);
}

Capture Stream::latest(double timeout, unsigned long* number) {
  Impl& s = *impl_;
  pw_thread_loop_lock(s.loop);
  s.await_frame(timeout);
  Capture c;
  c.width = static_cast<int>(s.format.size.width);
  c.height = static_cast<int>(s.format.size.height);
  c.stride = s.stride();
  const std::size_t bytes = static_cast<std::size_t>(c.stride) * c.height;
  c.pixels.resize(bytes);
  std::memcpy(c.pixels.data(), s.pixels(), bytes);
  const bool rgb = s.red_first();
  if (number) *number = s.frames;
  pw_thread_loop_unlock(s.loop);
  // The seam's pixels are B, G, R, X; the R-first orders swap red and blue.
  if (rgb)
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        std::uint8_t* p = &c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * static_cast<std::size_t>(x)];
        std::swap(p[0], p[2]);
      }
  return c;
}

std::optional<std::vector<RowRange>> Stream::refresh(Capture& kept, unsigned long& seen, double timeout) {
  Impl& s = *impl_;
  pw_thread_loop_lock(s.loop);
  s.await_frame(timeout);
  // The R-first orders would need their rows swapped before comparing;
  // mutter offers neither, so they take the long way.
  const bool in_place = !s.red_first() && !kept.borrowed && kept.width == static_cast<int>(s.format.size.width) &&
                        kept.height == static_cast<int>(s.format.size.height) &&
                        kept.pixels.size() >= static_cast<std::size_t>(kept.stride) * kept.height &&
                        kept.stride >= 4 * kept.width;
  if (!in_place) {
    pw_thread_loop_unlock(s.loop);
    Capture fresh = latest(timeout, &seen);
    auto rows = changed_rows(kept, fresh);
    kept = std::move(fresh);
    return rows;
  }
  const std::optional<std::vector<RowRange>> damaged = s.damage_since(seen);
  std::vector<RowRange> rows = refresh_rows(kept, s.pixels(), s.stride(), damaged);
  seen = s.frames;
  pw_thread_loop_unlock(s.loop);
  return rows;
}

unsigned long Stream::frames() {
  Impl& s = *impl_;
  pw_thread_loop_lock(s.loop);
  const unsigned long n = s.frames;
  pw_thread_loop_unlock(s.loop);
  return n;
}

std::optional<PhysicalSize> Stream::size() {
  Impl& s = *impl_;
  pw_thread_loop_lock(s.loop);
  std::optional<PhysicalSize> out;
  if (s.have_format) out = PhysicalSize{static_cast<int>(s.format.size.width), static_cast<int>(s.format.size.height)};
  pw_thread_loop_unlock(s.loop);
  return out;
}

std::optional<Stream::Cursor> Stream::cursor() {
  Impl& s = *impl_;
  pw_thread_loop_lock(s.loop);
  std::optional<Cursor> out = s.cursor;
  pw_thread_loop_unlock(s.loop);
  return out;
}

}  // namespace mirevo::platform::gnome
