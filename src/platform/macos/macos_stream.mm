#import <CoreMedia/CoreMedia.h>
#import <CoreVideo/CoreVideo.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_stream.h"
#include "platform/macos/macos_threads.h"

// A screen stream's receiver: its frames, on the queue given when it was
// added, and its end, when the system stops it with an error. Hands both to
// C++ handlers, which throw nothing.
@interface MirevoStreamOutput : NSObject <SCStreamOutput, SCStreamDelegate>
- (instancetype)initWithFrames:(std::function<void(SCStream*, CMSampleBufferRef)>)frames
                         ended:(std::function<void(SCStream*, NSError*)>)ended;
@end

@implementation MirevoStreamOutput {
  std::function<void(SCStream*, CMSampleBufferRef)> frame_;
  std::function<void(SCStream*, NSError*)> ended_;
}

- (instancetype)initWithFrames:(std::function<void(SCStream*, CMSampleBufferRef)>)frames
                         ended:(std::function<void(SCStream*, NSError*)>)ended {
  if ((self = [super init])) {
    frame_ = std::move(frames);
    ended_ = std::move(ended);
  }
  return self;
}

- (void)stream:(SCStream*)stream didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer ofType:(SCStreamOutputType)type {
  if (type != SCStreamOutputTypeScreen) return;
  @autoreleasepool {
    frame_(stream, sampleBuffer);
  }
}

- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error {
  @autoreleasepool {
    ended_(stream, error);
  }
}
@end

namespace mirevo::platform::macos {
namespace {

// A stream that takes longer than this to start is a hung one.
constexpr double kStartTimeout = 5.0;

// A dirty rectangle as the frame's attachments hold it: a CGRect in an
// NSValue, or a CGRect's dictionary form.
bool rect_of(id value, CGRect& out) {
  if ([value isKindOfClass:[NSDictionary class]])
    return CGRectMakeWithDictionaryRepresentation((__bridge CFDictionaryRef)value, &out);
  if ([value isKindOfClass:[NSValue class]] && std::strcmp([(NSValue*)value objCType], @encode(CGRect)) == 0) {
    [(NSValue*)value getValue:&out size:sizeof out];
    return true;
  }
  return false;
}

// What a stream frame's attachments tell: its status, and the rows of an
// image `height` pixels tall that its dirty rectangles cover (unknown when
// it has none, or any in a form not known here).
struct FrameInfo {
  std::optional<long> status;
  std::optional<std::vector<RowRange>> rows;
};

FrameInfo frame_info(CMSampleBufferRef sample, double pixels_per_point, int height) {
  FrameInfo info;
  CFArrayRef all = CMSampleBufferGetSampleAttachmentsArray(sample, false);
  if (!all || CFArrayGetCount(all) < 1) return info;
  NSDictionary* attachments = (__bridge NSDictionary*)static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, 0));
  if (![attachments isKindOfClass:[NSDictionary class]]) return info;
  id status = attachments[SCStreamFrameInfoStatus];
  if ([status isKindOfClass:[NSNumber class]]) info.status = static_cast<long>([(NSNumber*)status integerValue]);
  id dirty = attachments[SCStreamFrameInfoDirtyRects];
  if (![dirty isKindOfClass:[NSArray class]]) return info;
  std::vector<DirtyRect> rects;
  for (id each in (NSArray*)dirty) {
    CGRect r;
    if (!rect_of(each, r)) return info;
    rects.push_back({r.origin.x, r.origin.y, r.size.width, r.size.height});
  }
  info.rows = dirty_rows(rects, pixels_per_point, height);
  return info;
}

}  // namespace

// The main display as a ScreenCaptureKit stream sends it, for every frame
// source of the backend: the latest image, held as the stream gave it (a
// buffer the stream does not reuse while it is held), and for each
// consumer the rows changed since its last frame (StreamLedger). The
// stream starts when a frame is first asked for, and runs as StreamRun
// says. Frames come on a queue of ours; consumers ask from their threads.
class ScreenStream : public std::enable_shared_from_this<ScreenStream> {
 public:
  using Source = Screen::StreamSource;
  ScreenStream(std::function<Source()> source, std::function<unsigned long()> displays,
               std::function<void(bool, long)> ended)
      : source_(std::move(source)), displays_(std::move(displays)), ended_(std::move(ended)),
        queue_(dispatch_queue_create("mirevo.screen-stream", DISPATCH_QUEUE_SERIAL)) {}

  ~ScreenStream() {
    SCStream* stream = nil;
    {
      std::lock_guard lock(lock_);
      stream = end_locked();
    }
    stop(stream);
  }

  int join() {
    std::lock_guard lock(lock_);
    return ledger_.join();
  }
  void leave(int consumer) {
    std::lock_guard lock(lock_);
    ledger_.leave(consumer);
  }

  // The latest image, retained for the caller, and the rows changed since
  // the consumer's last call; no image while none stands for the screen
  // (the stream not running, starting, failed, or the display blank): the
  // caller captures in full then.
  struct Taken {
    CVPixelBufferRef image = nullptr;
    std::optional<std::vector<RowRange>> rows;
  };
  Taken take(int consumer) {
    run_if_due();
    std::lock_guard lock(lock_);
    run_.asked(now_seconds());
    if (!ledger_.current() || !latest_) return {};
    Taken t;
    t.rows = ledger_.take(consumer);
    t.image = CVPixelBufferRetain(latest_);
    return t;
  }

 private:
  // How often the stream may send a frame: the live view's pace.
  static constexpr int kFramesPerSecond = 30;
  // Buffers the stream has to fill: the latest image and one copy in
  // progress for each of the two consumers (screenshots, the live view)
  // hold three, and the stream needs some free to fill. Apple's default is
  // 8; each buffer is a whole frame of the display's pixels.
  static constexpr NSInteger kQueueDepth = 5;
  // A started stream sends the screen as it is at once; a frame asked for
  // meanwhile waits this long for it, and is a full capture after that.
  static constexpr auto kFirstImage = std::chrono::milliseconds(500);

  // Starts the stream when it is due, or anew when the displays changed.
  void run_if_due() {
    std::lock_guard one_start(start_lock_);
    SCStream* old = nil;
    bool due = false;
    {
      std::lock_guard lock(lock_);
      if (run_.running() && displays_() != displays_at_) {
        old = end_locked();
        run_.stopped();
      }
      due = !run_.running() && run_.should_start(now_seconds());
    }
    stop(old);
    if (due) start();
  }

  void start() {
    try {
      const Source source = source_();
      SCStreamConfiguration* config = configuration_for(source.filter);
      config.minimumFrameInterval = CMTimeMake(1, kFramesPerSecond);
      config.queueDepth = kQueueDepth;
      if (!output_) {
        std::weak_ptr<ScreenStream> weak = weak_from_this();
        auto frames = [weak](SCStream* stream, CMSampleBufferRef sample) {
          if (auto s = weak.lock()) s->on_frame(stream, sample);
        };
        auto ended = [weak](SCStream* stream, NSError* error) {
          if (auto s = weak.lock()) s->on_ended(stream, error);
        };
        output_ = [[MirevoStreamOutput alloc] initWithFrames:frames ended:ended];
      }
      SCStream* stream = [[SCStream alloc] initWithFilter:source.filter configuration:config delegate:output_];
      NSError* error = nil;
      if (![stream addStreamOutput:output_ type:SCStreamOutputTypeScreen sampleHandlerQueue:queue_ error:&error]) {
        std::lock_guard lock(lock_);
        run_.failed(now_seconds());
        return;
      }
      {
        std::lock_guard lock(lock_);
        stream_ = stream;
        displays_at_ = source.displays;
        pixels_per_point_ = source.filter.pointPixelScale;
        ledger_.restart();
      }
      // The handler's state outlives a wait that gave up.
      struct Starting {
        std::atomic<bool> failed{false};
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
      };
      auto starting = std::make_shared<Starting>();
      [stream startCaptureWithCompletionHandler:^(NSError* e) {
        if (e) starting->failed = true;
        dispatch_semaphore_signal(starting->done);
      }];
      const bool started = wait(starting->done, kStartTimeout) && !starting->failed;
      std::unique_lock lock(lock_);
      if (!started || stream_ != stream) {
        if (stream_ == stream) (void)end_locked();
        run_.failed(now_seconds());
        lock.unlock();
        stop(stream);
        return;
      }
      run_.started(now_seconds());
      check_idle_later(stream);
      first_image_.wait_for(lock, kFirstImage, [&] { return ledger_.current() || stream_ != stream; });
    } catch (const Error&) {
      // No display filter (no permission, no display): full captures say why.
      std::lock_guard lock(lock_);
      run_.failed(now_seconds());
    }
  }

  // On the stream's queue. A failure here (out of memory) leaves no image
  // standing: full captures until the next one.
  void on_frame(SCStream* stream, CMSampleBufferRef sample) {
    SCStream* ended = nil;
    {
      std::lock_guard lock(lock_);
      if (stream != stream_ || !sample) return;
      try {
        ended = take_frame(sample);
      } catch (...) {
        if (latest_) CVPixelBufferRelease(latest_);
        latest_ = nullptr;
        ledger_.restart();
      }
    }
    stop(ended);
  }

  // Under lock_: the frame's news; the stream to stop, if it ended or idles.
  SCStream* take_frame(CMSampleBufferRef sample) {
    CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
    int width = 0, height = 0;
    bool readable = false;
    if (image) {
      width = static_cast<int>(CVPixelBufferGetWidth(image));
      height = static_cast<int>(CVPixelBufferGetHeight(image));
      readable = StreamCopy::readable(CVPixelBufferGetPixelFormatType(image), CVPixelBufferIsPlanar(image),
                                      CVPixelBufferGetBytesPerRow(image), width, height);
    }
    const FrameInfo info = frame_info(sample, pixels_per_point_, height);
    const double now = now_seconds();
    switch (ledger_.on_frame(info.status, readable, width, height, info.rows)) {
      case StreamLedger::News::NewImage:
        if (latest_) CVPixelBufferRelease(latest_);
        latest_ = CVPixelBufferRetain(image);
        first_image_.notify_all();
        break;
      case StreamLedger::News::Same:
        break;
      case StreamLedger::News::NoImage:
        if (latest_) CVPixelBufferRelease(latest_);
        latest_ = nullptr;
        break;
      case StreamLedger::News::Ended:
        run_.failed(now);
        return end_locked();
    }
    if (!run_.idle(now)) return nil;
    run_.stopped();
    return end_locked();
  }

  // The system stopped the stream (an error, the display gone, the
  // permission taken back): full captures until it is tried again. The
  // person stopped it (from the menu bar): told, and not tried again while
  // they withhold the screen (Screen::sharing_ended).
  void on_ended(SCStream* stream, NSError* error) {
    {
      std::lock_guard lock(lock_);
      if (stream != stream_) return;
      (void)end_locked();
      run_.failed(now_seconds());
      first_image_.notify_all();
    }
    if (error) ended_([error.domain isEqualToString:SCStreamErrorDomain], static_cast<long>(error.code));
  }

  // Stops the stream once nobody asked for a frame a while: a still screen
  // sends no frame whose arrival would see to it. Looks every few seconds
  // for as long as this stream runs.
  void check_idle_later(SCStream* stream) {
    std::weak_ptr<ScreenStream> weak = weak_from_this();
    __weak SCStream* weak_stream = stream;  // a stream that ended is not kept for this
    const auto delay = static_cast<int64_t>(StreamRun::kIdleCheck * NSEC_PER_SEC);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), queue_, ^{
      auto self = weak.lock();
      SCStream* stream = weak_stream;
      if (!self || !stream) return;
      SCStream* idle = nil;
      {
        std::lock_guard lock(self->lock_);
        if (self->stream_ != stream) return;
        if (self->run_.idle(now_seconds())) {
          self->run_.stopped();
          idle = self->end_locked();
        }
      }
      if (idle) {
        stop(idle);
      } else {
        self->check_idle_later(stream);
      }
    });
  }

  // Under lock_: forgets the stream and its image; the caller stops it.
  SCStream* end_locked() {
    SCStream* stream = stream_;
    stream_ = nil;
    if (latest_) CVPixelBufferRelease(latest_);
    latest_ = nullptr;
    ledger_.restart();
    return stream;
  }

  static void stop(SCStream* stream) {
    if (stream) [stream stopCaptureWithCompletionHandler:nil];
  }

  std::function<Source()> source_;
  std::function<unsigned long()> displays_;
  std::function<void(bool, long)> ended_;
  dispatch_queue_t queue_;
  MirevoStreamOutput* output_ = nil;  // under start_lock_
  std::mutex start_lock_;             // one start at a time
  std::mutex lock_;                   // all below
  std::condition_variable first_image_;
  SCStream* stream_ = nil;
  unsigned long displays_at_ = 0;
  double pixels_per_point_ = 1;
  CVPixelBufferRef latest_ = nullptr;
  StreamLedger ledger_;
  StreamRun run_;
};

namespace {

// One consumer's frames: the stream's latest image, taken over in the rows
// it reported changed (StreamCopy); a full capture compared row by row while
// the stream has none. After forget() the frame is a capture of its own, so
// that even a change the stream never sent a frame for shows.
class StreamFrames final : public FrameSource {
 public:
  StreamFrames(std::shared_ptr<ScreenStream> stream, std::function<Capture()> full)
      : full_(std::move(full)), stream_(std::move(stream)), id_(stream_->join()) {}
  ~StreamFrames() override { stream_->leave(id_); }

  Frame next() override {
    Frame out;
    pooled([&] {
      ScreenStream::Taken t = stream_->take(id_);
      if (t.image && forgotten_) {
        CVPixelBufferRelease(t.image);
        t.image = nullptr;
      }
      forgotten_ = false;
      if (t.image && CVPixelBufferLockBaseAddress(t.image, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        CVPixelBufferRelease(t.image);
        t.image = nullptr;
      }
      if (!t.image) {
        out = copy_.from_capture(full_(), now_seconds());
        return;
      }
      struct Held {
        CVPixelBufferRef image;
        ~Held() {
          CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
          CVPixelBufferRelease(image);
        }
      } held{t.image};
      const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(t.image));
      if (!base) {
        out = copy_.from_capture(full_(), now_seconds());
        return;
      }
      out = copy_.from_stream({base, CVPixelBufferGetBytesPerRow(t.image), static_cast<int>(CVPixelBufferGetWidth(t.image)),
                               static_cast<int>(CVPixelBufferGetHeight(t.image))},
                              std::move(t.rows), now_seconds());
    });
    return out;
  }

  void forget() override {
    forgotten_ = true;
    copy_.forget();
  }

 private:
  std::function<Capture()> full_;
  std::shared_ptr<ScreenStream> stream_;
  int id_;
  StreamCopy copy_;
  bool forgotten_ = false;
};

}  // namespace

std::shared_ptr<ScreenStream> make_screen_stream(std::function<Screen::StreamSource()> source,
                                                 std::function<unsigned long()> displays,
                                                 std::function<void(bool, long)> ended) {
  return std::make_shared<ScreenStream>(std::move(source), std::move(displays), std::move(ended));
}

std::unique_ptr<FrameSource> stream_frames(std::shared_ptr<ScreenStream> stream, std::function<Capture()> full) {
  return std::make_unique<StreamFrames>(std::move(stream), std::move(full));
}

}  // namespace mirevo::platform::macos
