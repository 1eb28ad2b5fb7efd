// How the window shows which program it is: its icon, and the 关于 box with the version.

#include "app/window_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/texts.h"
#include "tessaline_version.h"
#include "tests/app/fake_desktop.h"
#include "tests/support/display.h"

namespace tessaline {
namespace {

using testing::FakeDesktop;
using testing::Shown;

using testing::have_display;

// Loads each embedded image through Tk itself, so the declared size is compared with what the PNG
// decoder finds.
TEST(WindowIcon, EveryBuiltInSizeIsASquarePngOfThatSize) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  tcl::Interp tk;
  tk.init_tcl();
  tk.init_tk();
  ASSERT_FALSE(icon_images().empty());
  int previous = 0;
  for (const IconImage& image : icon_images()) {
    SCOPED_TRACE(image.size);
    // Sizes must rise strictly, which also rules out duplicates and lets the checks at the end
    // read the smallest from the front and the largest from the back.
    EXPECT_GT(image.size, previous);
    previous = image.size;
    // A byte array carries its length, so zero bytes inside the PNG do not cut the data short.
    const tcl::Obj data(Tcl_NewByteArrayObj(image.png, static_cast<int>(image.png_size)));
    const std::string photo = tk.call_str({"image", "create", "photo", "-format", "png", "-data", data});
    EXPECT_EQ(tk.call_str({"image", "width", photo}), std::to_string(image.size));
    EXPECT_EQ(tk.call_str({"image", "height", photo}), std::to_string(image.size));
  }
  EXPECT_LE(icon_images().front().size, 16);
  EXPECT_GE(icon_images().back().size, 128);
}

// Looks for the photos by name in the application's interpreter; an icon of size 16, for example,
// would have to be called ::app::icon16.
TEST(WindowIcon, TheMainWindowCarriesTheBuiltInSizes) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  App app(BaseTk::Plain, std::make_unique<FakeDesktop>());
  const std::vector<std::string> photos = app.interp().split_list(app.interp().call_str({"image", "names"}));
  for (const IconImage& image : icon_images()) {
    SCOPED_TRACE(image.size);
    EXPECT_NE(std::find(photos.begin(), photos.end(), "::app::icon" + std::to_string(image.size)), photos.end());
  }
}

TEST(About, F1ShowsTheNameTheVersionAndTheWebAddress) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  auto fake = std::make_unique<FakeDesktop>();
  // Take the pointer before the move, which leaves fake empty. The desktop belongs to the app from
  // then on, so it is read while the app is still in scope.
  FakeDesktop* desktop = fake.get();
  App app(BaseTk::Plain, std::move(fake));
  // Runs the script bound to F1 directly at global level, so the test needs neither keyboard focus
  // nor a synthetic key event.
  app.interp().eval_fixed("uplevel #0 [bind . <F1>]");
  EXPECT_EQ(desktop->messages,
            (std::vector<Shown>{{MessageKind::Information,
                                 std::string("Tessaline ") + TESSALINE_VERSION +
                                     "\n按列值或行数，把 CSV 与 Excel 表格批量拆分成小文件。\n" +
                                     TESSALINE_WEB_ADDRESS}}));
  // The title stays as it was.
  EXPECT_EQ(app.interp().call_str({"wm", "title", "."}), texts::APP_TITLE + std::string(texts::TITLE_NO_DND_SUFFIX));
}

}  // namespace
}  // namespace tessaline
