// The extra tools' arithmetic and texts where no display here can show them:
// the setting's names, a zoom's region and mapping on a high-density screen,
// and elements reported in points placed in screenshot pixels.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "control/elements.h"
#include "control/settings.h"
#include "control/zoom.h"

using namespace mirevo;
using control::ExtraTool;

namespace {

constexpr unsigned kZoom = static_cast<unsigned>(ExtraTool::Zoom);
constexpr unsigned kElements = static_cast<unsigned>(ExtraTool::Elements);

TEST(ExtraToolsSetting, NamesAndLists) {
  const struct {
    const char* text;
    unsigned mask;
  } cases[] = {{"", 0}, {" ", 0}, {"zoom", kZoom}, {"elements", kElements}, {"all", kZoom | kElements},
               {" zoom , elements ", kZoom | kElements}, {"zoom,zoom,", kZoom}, {",", 0}};
  for (const auto& c : cases) EXPECT_EQ(control::parse_extra_tools(c.text), c.mask) << '"' << c.text << '"';
  for (const char* bad : {"Zoom", "zoom;elements", "zoom,bogus", "zoom elements", "ALL"})
    EXPECT_THROW(control::parse_extra_tools(bad), control::SettingError) << bad;
  try {
    control::parse_extra_tools("zoom,bogus");
  } catch (const control::SettingError& e) {
    EXPECT_NE(std::string(e.what()).find("\"bogus\""), std::string::npos) << e.what();
  }
}

// The worked screen: 2880 x 1800 physical, screenshots 1366 x 853.
constexpr double kF = 1366.0 / 2880.0;

TEST(Zoom, RegionCoversEveryPhysicalPixelItTouches) {
  const control::ZoomMapping m = control::plan_zoom({683, 426}, {783, 476}, 2880, 1800, kF, 1366);
  EXPECT_EQ(m.phys_x, 1440);  // 683 / f = 1440.0
  EXPECT_EQ(m.phys_y, 898);   // 426 / f = 898.15...
  EXPECT_EQ(m.phys_w, 1651 - 1440);
  EXPECT_EQ(m.phys_h, 1004 - 898);
  EXPECT_EQ(m.out_w, m.phys_w);  // narrower than a screenshot: not scaled
  EXPECT_DOUBLE_EQ(m.step_x, kF);
  EXPECT_NEAR(m.origin_y, 425.93, 0.01);
  // The whole screenshot: the whole screen, scaled to the screenshot's width.
  const control::ZoomMapping all = control::plan_zoom({0, 0}, {1366, 853}, 2880, 1800, kF, 1366);
  EXPECT_EQ(all.phys_w, 2880);
  EXPECT_EQ(all.phys_h, 1800);
  EXPECT_EQ(all.out_w, 1366);
  EXPECT_EQ(all.out_h, 853);
  const std::string text = control::zoom_text({0, 0}, {1366, 853}, all);
  EXPECT_NE(text.find("(0 + u×1, 0 + v×1.0009)"), std::string::npos) << text;
}

TEST(Zoom, RefusesEmptyInvertedAndOffScreenRegions) {
  const struct {
    ImagePoint from, to;
  } bad[] = {{{10, 10}, {10, 20}}, {{10, 10}, {20, 10}}, {{20, 10}, {10, 20}}, {{-1, 0}, {10, 10}},
             {{0, 0}, {1367, 10}}, {{0, 0}, {10, 854}}, {{1366, 0}, {1400, 10}}};
  for (const auto& r : bad)
    EXPECT_THROW(control::plan_zoom(r.from, r.to, 2880, 1800, kF, 1366), std::invalid_argument)
        << format_point(r.from) << format_point(r.to);
  EXPECT_NO_THROW(control::plan_zoom({1365, 852}, {1366, 853}, 2880, 1800, kF, 1366));
}

TEST(Elements, BoxesInPointsArePlacedInScreenshotPixels) {
  // A Retina screen: 1440 x 900 points, 2880 x 1800 pixels.
  const control::Geometry g{{2880, 1800}, {1440, 900}};
  platform::Element e;
  e.x = 100, e.y = 50, e.w = 80, e.h = 24;
  const control::PlacedBox b = control::place(e, g, kF);
  EXPECT_EQ(b.x, 94);   // 100 pt = 200 px -> 94.86
  EXPECT_EQ(b.y, 47);   // 50 pt = 100 px -> 47.43
  EXPECT_EQ(b.w, 170 - 94);
  EXPECT_EQ(b.cx, 132);  // 140 pt
  EXPECT_EQ(b.cy, 58);   // 62 pt
  // Hanging off the screen's left edge: the visible part.
  e.x = -40;
  EXPECT_EQ(control::place(e, g, kF).x, 0);
  EXPECT_EQ(control::place(e, g, kF).cx, 18);  // centre of 0..40 pt
}

TEST(Elements, TextSaysWhatToDoWhenThereIsNothing) {
  const control::Geometry g{{1920, 1080}, {1920, 1080}};
  platform::Elements none;
  EXPECT_NE(control::elements_text(none, g, 1.0).find("스크린샷으로 판단하세요"), std::string::npos);
  none.window = "\"x\"";
  EXPECT_NE(control::elements_text(none, g, 1.0).find("스크린샷으로 판단하세요"), std::string::npos);
  platform::Elements list;
  list.window = "\"Form\" (app)";
  platform::Element ok{"push button", "O\"K", "", {"focused", "disabled"}, 10, 20, 30, 40};
  list.items = {ok};
  list.truncated = true;
  const std::string text = control::elements_text(list, g, 1.0);
  EXPECT_NE(text.find("push button \"O\\\"K\" [focused,disabled] (10,20) 30x40 중심 (25,40)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("(truncated)"), std::string::npos) << text;
  // A caveat of the platform's comes before the note of the cut.
  list.note = "caveat";
  const std::string noted = control::elements_text(list, g, 1.0);
  EXPECT_LT(noted.find("\ncaveat\n"), noted.find("(truncated)")) << noted;
}

}  // namespace
