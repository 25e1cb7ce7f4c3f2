// GNOME's frame stream (platform/gnome/gnome_stream) against a PipeWire
// producer of its own, whose frames carry damage metadata the way newer
// mutter fills it: sequence numbers in the header, damaged rectangles ended
// by an empty one. The producer may say less than it changed, which shows
// which rows the stream compared. Run on a PipeWire with a session manager
// (the end-to-end test starts one); prints one line per check and exits
// non-zero when one fails.
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnome/gnome_stream.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"

using namespace mirevo;

namespace {

constexpr int kW = 64, kH = 48;
constexpr int kRects = 8;

struct Rect {
  int y, h;
};

struct Producer {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  bool streaming = false;
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kW * kH * 4, 0x10);
  std::uint64_t seq = 0;

  Producer() = default;
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  // Its loop's thread stopped before what it serves goes, or the process's
  // exit would run under a thread still calling into the stream.
  ~Producer() {
    if (loop) pw_thread_loop_stop(loop);
    if (stream) pw_stream_destroy(stream);
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }

  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* p = static_cast<Producer*>(data);
    p->streaming = state == PW_STREAM_STATE_STREAMING;
    pw_thread_loop_signal(p->loop, false);
  }

  static void on_param(void* data, uint32_t id, const spa_pod* param) {
    auto* p = static_cast<Producer*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(kW * kH * 4), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kW * 4))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_region) * kRects)))),
    };
    pw_stream_update_params(p->stream, params, 3);
  }

  std::uint32_t start() {
    loop = pw_thread_loop_new("producer", nullptr);
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    pw_thread_loop_start(loop);
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
      pw_thread_loop_unlock(loop);
      return SPA_ID_INVALID;
    }
    stream = pw_stream_new(core, "damage-producer",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &on_state;
      e.param_changed = &on_param;
      return e;
    }();
    pw_stream_add_listener(stream, &listener, &events, this);
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(kW, kH);
    spa_fraction rate = SPA_FRACTION(0, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    std::uint32_t node = SPA_ID_INVALID;
    for (int i = 0; i < 100 && node == SPA_ID_INVALID; ++i) {
      pw_thread_loop_timed_wait(loop, 1);
      node = pw_stream_get_node_id(stream);
    }
    pw_thread_loop_unlock(loop);
    return node;
  }

  void paint(int y, std::uint8_t v) {
    for (int x = 0; x < kW; ++x) image[(y * kW + x) * 4 + 1] = v;
  }

  // Sends the image; `damage` nullopt sends an empty damage list.
  bool send(const std::optional<std::vector<Rect>>& damage, int seq_step = 1) {
    pw_thread_loop_lock(loop);
    pw_buffer* b = nullptr;
    for (int i = 0; i < 200 && !(streaming && (b = pw_stream_dequeue_buffer(stream))); ++i) {
      pw_thread_loop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pw_thread_loop_lock(loop);
    }
    if (!b) {
      pw_thread_loop_unlock(loop);
      return false;
    }
    spa_data& d = b->buffer->datas[0];
    std::memcpy(d.data, image.data(), image.size());
    d.chunk->offset = 0;
    d.chunk->size = static_cast<std::uint32_t>(image.size());
    d.chunk->stride = kW * 4;
    d.chunk->flags = 0;
    if (auto* h = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      seq += seq_step;
      h->flags = 0;
      h->seq = seq;
    }
    if (spa_meta* m = spa_buffer_find_meta(b->buffer, SPA_META_VideoDamage)) {
      auto* r = static_cast<spa_meta_region*>(spa_meta_first(m));
      for (const Rect& rect : damage.value_or(std::vector<Rect>{})) {
        if (!spa_meta_check(r, m)) break;
        r->region = SPA_REGION(0, rect.y, static_cast<std::uint32_t>(kW), static_cast<std::uint32_t>(rect.h));
        ++r;
      }
      if (spa_meta_check(r, m)) r->region = SPA_REGION(0, 0, 0, 0);
    }
    pw_stream_queue_buffer(stream, b);
    pw_stream_trigger_process(stream);
    pw_thread_loop_unlock(loop);
    return true;
  }
};

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

std::string text(const std::optional<std::vector<RowRange>>& rows) {
  if (!rows) return "unknown";
  std::string s;
  for (const RowRange& r : *rows) s += "[" + std::to_string(r.begin) + "," + std::to_string(r.end) + ")";
  return s;
}

// Rows where the kept copy differs from the producer's image.
std::string differing(const platform::Capture& kept, const Producer& p) {
  std::vector<RowRange> rows;
  for (int y = 0; y < kH; ++y)
    if (std::memcmp(kept.pixels.data() + static_cast<std::size_t>(y) * kept.stride, p.image.data() + y * kW * 4,
                    kW * 4) != 0)
      rows.push_back({y, y + 1});
  return text(rows);
}

bool await_frames(platform::gnome::Stream& s, unsigned long n) {
  for (int i = 0; i < 300; ++i) {
    if (s.frames() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main() {
  pw_init(nullptr, nullptr);
  Producer producer;
  const std::uint32_t node = producer.start();
  if (node == SPA_ID_INVALID) {
    std::printf("FAIL no producer node\n");
    return 1;
  }
  platform::gnome::Stream stream(node);
  platform::Capture kept, other;
  unsigned long seen = 0, other_seen = 0;
  unsigned long sent = 0;
  const auto send = [&](const std::optional<std::vector<Rect>>& damage, int seq_step = 1) {
    const bool ok = producer.send(damage, seq_step) && await_frames(stream, ++sent);
    if (!ok) std::printf("FAIL frame %lu never arrived\n", sent);
    return ok;
  };

  if (!send(std::vector<Rect>{{0, kH}})) return 1;
  check(text(stream.refresh(kept, seen, 5)) == "unknown", "the first frame: rows unknown");
  check(differing(kept, producer).empty(), "the first frame: a full copy");
  stream.refresh(other, other_seen, 5);

  producer.paint(10, 0x20);
  producer.paint(12, 0x20);
  if (!send(std::vector<Rect>{{10, 3}})) return 1;
  check(text(stream.refresh(kept, seen, 5)) == "[10,11)[12,13)", "damaged rows that changed are reported");
  check(differing(kept, producer).empty(), "and copied");

  // The producer says rows 20-21 but also changed row 40: only the damage
  // (and a margin of two rows) is looked at.
  producer.paint(20, 0x30);
  producer.paint(21, 0x30);
  producer.paint(40, 0x30);
  if (!send(std::vector<Rect>{{20, 2}})) return 1;
  check(text(stream.refresh(kept, seen, 5)) == "[20,22)", "rows outside the damage are not compared");
  check(differing(kept, producer) == "[40,41)", "nor copied");

  // An empty damage list is not believed: every row is compared.
  if (!send(std::nullopt)) return 1;
  check(text(stream.refresh(kept, seen, 5)) == "[40,41)", "an empty damage list: every row compared");
  check(differing(kept, producer).empty(), "the kept copy is the frame again");

  // Two frames between refreshes: the damage of both.
  producer.paint(5, 0x40);
  if (!send(std::vector<Rect>{{5, 1}})) return 1;
  producer.paint(30, 0x40);
  if (!send(std::vector<Rect>{{30, 1}})) return 1;
  check(text(stream.refresh(kept, seen, 5)) == "[5,6)[30,31)", "two frames: both frames' damage");
  check(differing(kept, producer).empty(), "two frames: the kept copy is the newest");

  // A frame went missing (its sequence number skipped): its damage is
  // unknown, so every row is compared.
  producer.paint(3, 0x50);
  producer.paint(44, 0x50);
  if (!send(std::vector<Rect>{{3, 1}}, 2)) return 1;
  check(text(stream.refresh(kept, seen, 5)) == "[3,4)[44,45)", "a gap in the sequence: every row compared");
  check(differing(kept, producer).empty(), "a gap in the sequence: the kept copy is the frame");

  // A second consumer, last served at the first frame, gets everything since.
  check(text(stream.refresh(other, other_seen, 5)) == "[3,4)[5,6)[10,11)[12,13)[20,22)[30,31)[40,41)[44,45)",
        "a consumer far behind: every change since its frame");
  check(differing(other, producer).empty(), "a consumer far behind: the kept copy is the frame");

  // Nothing new: nothing changed, nothing compared.
  check(text(stream.refresh(kept, seen, 5)) == "", "no new frame: no rows");
  return failures ? 1 : 0;
}
