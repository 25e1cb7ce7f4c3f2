// A changed frame of the desktop's own stream taken into its consumer's kept
// copy (FrameSource::next, what each screenshot and live-view frame starts
// with), on a live desktop: a character is typed into the focused window
// through the backend, and once it is drawn the frame that shows it is
// timed. Written for GNOME's PipeWire stream under headless mutter:
// `node bench/wayland.mjs` runs it there with the GTK probe focused. Without
// MIREVO_BENCH_LIVE_FRAMES set it is skipped (it types into whatever has the
// focus).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"

using namespace mirevo;

namespace {

// One backend and one consumer for every repetition: a new session per
// repetition would time mutter's start of a stream, not a frame.
struct Live {
  std::unique_ptr<platform::Backend> backend;
  std::unique_ptr<platform::FrameSource> frames;
  std::string why;
};

Live& live() {
  static Live l = [] {
    Live made;
    made.backend = platform::make_backend(&made.why);
    if (made.backend) {
      made.frames = made.backend->frame_source();
      made.frames->next();
    }
    return made;
  }();
  return l;
}

void BM_LiveFrame(benchmark::State& state) {
  if (!std::getenv("MIREVO_BENCH_LIVE_FRAMES")) {
    state.SkipWithError("set MIREVO_BENCH_LIVE_FRAMES on a desktop whose focused window takes typing");
    return;
  }
  Live& l = live();
  if (!l.backend) {
    state.SkipWithError(l.why.c_str());
    return;
  }
  // A key of a session that just started may be lost, and a frame may
  // come before the character is drawn: only a frame that changed is timed,
  // typing again (up to 20 times) until one does.
  static int typed = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    double seconds = -1;
    for (int tries = 0; tries < 20 && seconds < 0; ++tries) {
      l.backend->type_character(++typed % 40 ? U'x' : U'\n');
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto t0 = std::chrono::steady_clock::now();
      const platform::FrameSource::Frame f = l.frames->next();
      const auto t1 = std::chrono::steady_clock::now();
      if (f.changed && f.changed->empty()) continue;
      seconds = std::chrono::duration<double>(t1 - t0).count();
      rows = f.changed ? f.changed->size() : 0;
    }
    if (seconds < 0) {
      state.SkipWithError("nothing typed reached the screen");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["ranges"] = static_cast<double>(rows);
}
// One frame per repetition, so the aggregates are over single frames.
BENCHMARK(BM_LiveFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(40)->UseManualTime();

}  // namespace
