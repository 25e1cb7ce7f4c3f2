// Screen geometry, reports and screenshots on the scripted fake backend:
// high-density sizes and failures that a virtual X screen cannot show.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bus/bus.h"
#include "platform/fake/fake.h"
#include "control/backend.h"
#include "control/geometry.h"
#include "control/screenshot.h"
#include "control/settings.h"
#include "decoded_png.h"
#include "server/reports.h"
#include "../tools/desktop_pattern.h"

using namespace mirevo;
using server::report_text;

namespace {

// The fake desktop of the running test, fresh for every SetUp.
std::unique_ptr<fake::Backend> desk;

class Geometry : public ::testing::Test {
 protected:
  void SetUp() override {
    desk = std::make_unique<fake::Backend>();
    control::attach(*desk);
    bus::reset();
    control::set_target_width(1366);
  }
  void TearDown() override { control::set_target_width(1366); }

  static void screen(int pw, int ph, int lw, int lh) {
    desk->set_physical_size(pw, ph);
    desk->set_logical_size(lw, lh);
  }

  static std::vector<std::string> screenshot_log() {
    std::vector<std::string> out;
    for (const auto& a : bus::get_state().actions)
      if (a.kind == "screenshot") out.push_back(a.detail);
    return out;
  }
};

// Width and height in the PNG's header.
std::pair<int, int> png_size(const std::string& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << img.message;
  const std::pair<int, int> wh{static_cast<int>(img.width), static_cast<int>(img.height)};
  png_image_free(&img);
  return wh;
}


std::string cursor_at(int x, int y) {
  desk->set_pointer(x, y);
  return report_text(control::cursor_position());
}

std::pair<double, double> logical(long long x, long long y) {
  const LogicalPos p = control::_to_logical({x, y});
  return {p.x, p.y};
}

}  // namespace

TEST_F(Geometry, WorkedExampleToTheLastDigit) {
  screen(2880, 1800, 1440, 900);
  EXPECT_EQ(control::_img_factor(), 0.47430555555555554);
  EXPECT_EQ(logical(683, 426), std::make_pair(720.0, 449.0775988286969));
  EXPECT_EQ(logical(1365, 852), std::make_pair(1438.9458272327965, 898.1551976573938));
  // Outside the image: same formulas, no clamping.
  EXPECT_EQ(logical(-683, 2000).first, -720.0);
  EXPECT_EQ(report_text(control::screen_size()),
            "{'image_px': {'w': 1366, 'h': 853}, 'physical_px': {'w': 2880, 'h': 1800}, 'logical': {'w': 1440, "
            "'h': 900}}");
  EXPECT_EQ(cursor_at(720, 450), "{'image_px': {'x': 683, 'y': 426}, 'logical': {'x': 720, 'y': 450}}");
  // Cut toward zero; zero has no sign, other negatives keep theirs.
  EXPECT_EQ(cursor_at(-3, -1), "{'image_px': {'x': -2, 'y': 0}, 'logical': {'x': -3, 'y': -1}}");

  const control::Picture shot = control::screenshot();
  EXPECT_EQ(std::make_pair(shot.w, shot.h), std::make_pair(1366, 853));
  EXPECT_EQ(png_size(shot.bytes), std::make_pair(1366, 853));
  EXPECT_EQ(screenshot_log(), std::vector<std::string>{"1366x853px"});
}

TEST_F(Geometry, FactorIsComputedBeforeMultiplying) {
  // 2200 x 0.6209090909090909 = 1365.9999999999998: 1365, not 1366.
  screen(2200, 1400, 1100, 700);
  EXPECT_EQ(control::_img_factor(), 1366.0 / 2200.0);
  const control::SizeReport r = control::screen_size();
  EXPECT_EQ(r.image.w, 1365);
  EXPECT_EQ(r.image.h, 869);
  const control::Picture shot = control::screenshot();
  EXPECT_EQ(png_size(shot.bytes), std::make_pair(1365, 869));
  EXPECT_EQ(screenshot_log(), std::vector<std::string>{"1365x869px"});
}

TEST_F(Geometry, PlainFullHdScreen) {
  screen(1920, 1080, 1920, 1080);
  EXPECT_EQ(control::_img_factor(), 0.7114583333333333);
  EXPECT_EQ(report_text(control::screen_size()),
            "{'image_px': {'w': 1366, 'h': 768}, 'physical_px': {'w': 1920, 'h': 1080}, 'logical': {'w': 1920, "
            "'h': 1080}}");
  EXPECT_EQ(png_size(control::screenshot().bytes), std::make_pair(1366, 768));
  EXPECT_EQ(cursor_at(1919, 1079), "{'image_px': {'x': 1365, 'y': 767}, 'logical': {'x': 1919, 'y': 1079}}");
}

TEST_F(Geometry, TargetAtLeastTheWidthPassesTheCaptureOnUnchanged) {
  for (int target : {1366, 1367, 100000}) {
    SetUp();
    control::set_target_width(target);
    screen(1366, 768, 683, 384);
    desk->set_pixels([](int x, int y) { return static_cast<std::uint32_t>(x * 977 + y * 131); });
    EXPECT_EQ(control::_img_factor(), 1.0);
    EXPECT_EQ(report_text(control::screen_size()),
              "{'image_px': {'w': 1366, 'h': 768}, 'physical_px': {'w': 1366, 'h': 768}, 'logical': {'w': 683, "
              "'h': 384}}");
    const control::Picture shot = control::screenshot();
    EXPECT_EQ(pngtest::decode_png(shot.bytes).rgb, pngtest::decode_png(control::_grab_full().bytes).rgb)
        << "target " << target;
    EXPECT_EQ(screenshot_log(), std::vector<std::string>{"1366x768px"});
  }
}

TEST_F(Geometry, ZeroSizesDoNotDivide) {
  // A backend that reports nothing useful must not bring the server down.
  screen(0, 0, 0, 0);
  EXPECT_EQ(control::_img_factor(), 1.0);
  EXPECT_EQ(logical(10, -7), std::make_pair(10.0, -7.0));
  EXPECT_EQ(cursor_at(-5, 9), "{'image_px': {'x': -5, 'y': 9}, 'logical': {'x': -5, 'y': 9}}");
  EXPECT_EQ(report_text(control::screen_size()),
            "{'image_px': {'w': 0, 'h': 0}, 'physical_px': {'w': 0, 'h': 0}, 'logical': {'w': 0, 'h': 0}}");
}

TEST(ReportText, WritesSignedWholeNumbersPlainly) {
  EXPECT_EQ(report_text(control::SizeReport{{-1, 0}, {2147483647, -2147483647 - 1}, {7, -70}}),
            "{'image_px': {'w': -1, 'h': 0}, 'physical_px': {'w': 2147483647, 'h': -2147483648}, 'logical': {'w': "
            "7, 'h': -70}}");
  EXPECT_EQ(report_text(control::CursorReport{{-9000000000LL, 0}, {-1, 0}}),
            "{'image_px': {'x': -9000000000, 'y': 0}, 'logical': {'x': -1, 'y': 0}}");
}

TEST_F(Geometry, MeasuredOnceAndAgainWhenTheDisplayChanges) {
  screen(2880, 1800, 1440, 900);
  // The first screenshot measures from its own capture: one capture a call.
  control::screenshot();
  EXPECT_EQ(desk->capture_count(), 1);
  EXPECT_EQ(desk->logical_size_count(), 1);
  control::screenshot();
  EXPECT_EQ(desk->capture_count(), 2);
  EXPECT_EQ(desk->logical_size_count(), 1);

  // The display changes. Until a capture shows it, the old geometry holds;
  // the first capture of the new size measures again, so the screenshot,
  // the size report and the mapping agree from then on.
  screen(1920, 1080, 1920, 1080);
  EXPECT_EQ(control::screen_size().physical.w, 2880);
  const control::Picture shot = control::screenshot();
  EXPECT_EQ(std::make_pair(shot.w, shot.h), std::make_pair(1366, 768));
  EXPECT_EQ(png_size(shot.bytes), std::make_pair(1366, 768));
  EXPECT_EQ(screenshot_log().back(), "1366x768px");
  EXPECT_EQ(control::screen_size().physical.w, 1920);
  EXPECT_NEAR(logical(683, 384).first, 960.0, 1e-9);
  EXPECT_EQ(logical(683, 384).second, 384 / (1366.0 / 1920.0));
  EXPECT_EQ(desk->logical_size_count(), 2);

  // A reconnection to the display measures again on the next use.
  screen(2880, 1800, 1440, 900);
  desk->reconnect();
  EXPECT_EQ(logical(683, 426), std::make_pair(720.0, 449.0775988286969));
  EXPECT_EQ(desk->logical_size_count(), 3);
}

TEST_F(Geometry, FailuresCacheNothing) {
  screen(2880, 1800, 1440, 900);
  desk->fail_capture("no display: DISPLAY is not set");
  EXPECT_THROW(control::screen_size(), platform::Error);
  EXPECT_THROW(control::screenshot(), platform::Error);
  desk->fail_capture("");
  desk->fail_logical_size("size query refused");
  EXPECT_THROW(control::cursor_position(), platform::Error);
  EXPECT_TRUE(screenshot_log().empty()) << "a failed screenshot logs nothing";

  // The display is back, now with another size: measured afresh.
  desk->fail_logical_size("");
  screen(1920, 1080, 1920, 1080);
  EXPECT_EQ(control::screen_size().image.h, 768);
  EXPECT_EQ(desk->logical_size_count(), 2);
}

TEST_F(Geometry, GrabFullIsFullSizeAndLogsNothing) {
  screen(2880, 1800, 1440, 900);
  const control::Picture full = control::_grab_full();
  EXPECT_EQ(std::make_pair(full.w, full.h), std::make_pair(2880, 1800));
  EXPECT_EQ(png_size(full.bytes), std::make_pair(2880, 1800));
  EXPECT_TRUE(bus::get_state().actions.empty());
}

TEST_F(Geometry, ScreenshotLogsWhilePausedOrStopped) {
  screen(1920, 1080, 1920, 1080);
  bus::set_paused(true);
  bus::set_stopped(true);
  control::screenshot();
  control::cursor_position();
  control::screen_size();
  EXPECT_EQ(screenshot_log(), std::vector<std::string>{"1366x768px"});
}

TEST_F(Geometry, TinyScreensStillGiveAnImageAndTheSizeReportSaysItsSize) {
  // max(1, ...) keeps a sliver of a screen from scaling to nothing; the
  // size report tells the image's size as it is.
  control::set_target_width(1);
  for (auto [w, h] : {std::pair{3, 1}, std::pair{2880, 1800}}) {
    SCOPED_TRACE(w);
    screen(w, h, w, h);
    const control::Picture shot = control::screenshot();
    EXPECT_EQ(std::make_pair(shot.w, shot.h), std::make_pair(1, 1));
    EXPECT_EQ(png_size(shot.bytes), std::make_pair(1, 1));
    const auto report = control::screen_size();
    EXPECT_EQ(std::make_pair(report.image.w, report.image.h), std::make_pair(1LL, 1LL));
  }
}

namespace {

// Sets or removes one environment variable for the life of the object.
struct EnvVar {
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(TargetWidth, ReadOnceFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    int want;  // 0: start-up must stop
  };
  const Case cases[] = {
      {std::nullopt, 1366}, {"1366", 1366}, {" +2000\t", 2000}, {"1", 1}, {"99999999999", 2147483647},
      {"", 0},              {"0", 0},       {"-5", 0},          {"1.5", 0},
  };
  for (const Case& c : cases) {
    EnvVar env("MIREVO_TARGET_W", c.value);
    control::set_target_width(4242);
    if (c.want == 0) {
      EXPECT_THROW(control::init_settings(), control::SettingError) << c.value.value_or("(absent)");
      continue;
    }
    control::init_settings();
    EXPECT_EQ(control::target_width(), c.want) << c.value.value_or("(absent)");
  }
  control::set_target_width(1366);
}

TEST(TargetWidth, NonPositiveWidthSaysWhy) {
  EnvVar env("MIREVO_TARGET_W", "0");
  try {
    control::init_settings();
    FAIL() << "accepted a zero width";
  } catch (const control::SettingError& e) {
    EXPECT_NE(std::string(e.what()).find("MIREVO_TARGET_W"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("1 이상"), std::string::npos) << e.what();
  }
  control::set_target_width(1366);
}

TEST_F(Geometry, AScreenshotOverTheLimitKeepsItsPixelSizeAndLogAsJpeg) {
  screen(2880, 1800, 1440, 900);
  desk->set_pixels([](int x, int y) { return mirevo_pattern::detail::hash(static_cast<std::uint32_t>(y * 7919 + x)); });
  const control::Picture png = control::screenshot();
  ASSERT_EQ(png.mime_type, "image/png");
  const control::Picture jpeg = control::screenshot(png.bytes.size() / 2);
  EXPECT_EQ(jpeg.mime_type, "image/jpeg");
  EXPECT_LE(jpeg.bytes.size(), png.bytes.size() / 2);
  EXPECT_EQ(std::make_pair(jpeg.w, jpeg.h), std::make_pair(1366, 853));
  EXPECT_EQ(jpeg.bytes.substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(screenshot_log(), (std::vector<std::string>{"1366x853px", "1366x853px"}));

  // A limit nothing meets is an error the assistant reads; nothing is logged.
  try {
    control::screenshot(100);
    ADD_FAILURE() << "a 100-byte screenshot";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("MIREVO_MAX_RESULT_BYTES"), std::string::npos) << e.what();
  }
  EXPECT_EQ(screenshot_log().size(), 2u);
}
