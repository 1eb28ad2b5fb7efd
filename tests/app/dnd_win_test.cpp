// The built-in Windows drop package: a WM_DROPFILES message on the toplevel's frame window runs the
// widget's <<Drop>> binding with the dropped names as one Tcl list in UTF-8.

#include "app/dnd_win.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/tcl.h"

namespace tessaline {
namespace {

// A drop as the shell hands it over: DROPFILES followed by the wide names, each ended by a NUL,
// and one more NUL. The receiver frees it through DragFinish.
HDROP make_drop(const std::vector<std::wstring>& names) {
  std::size_t chars = 1;
  for (const auto& n : names) chars += n.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
  for (const auto& n : names) {
    std::memcpy(out, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    out += n.size() + 1;
  }
  *out = L'\0';
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

class WindowsDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    register_windows_dnd();
    interp_.init_tcl();
    interp_.init_tk();
    interp_.eval_fixed("load {} Tkdnd");
    interp_.eval_fixed(
        "ttk::treeview .list; pack .list; set ::dropped {}; set ::widget {}\n"
        "bind .list <<Drop>> {lappend ::dropped %D; set ::widget %W; list %A}\n"
        "update");
  }
  HWND frame() { return reinterpret_cast<HWND>(std::strtoull(interp_.call_str({"wm", "frame", "."}).c_str(), nullptr, 0)); }

  tcl::Interp interp_;
};

TEST_F(WindowsDrop, DroppedNamesReachTheBindingAsOneListInUtf8) {
  interp_.call({"tkdnd::drop_target", "register", ".list", tcl::Obj::list({"DND_Files"})});
  ASSERT_NE(frame(), nullptr);
  SendMessageW(frame(), WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop({L"C:\\数据 文件夹\\销售 数据.csv", L"D:\\表{1}.xlsx"})), 0);
  const std::vector<std::string> drops = interp_.split_list(interp_.get_var("::dropped"));
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(interp_.split_list(drops[0]),
            (std::vector<std::string>{"C:\\数据 文件夹\\销售 数据.csv", "D:\\表{1}.xlsx"}));
  EXPECT_EQ(interp_.get_var("::widget"), ".list");
}

TEST_F(WindowsDrop, NothingHappensBeforeRegistrationOrAfterUnregistration) {
  SendMessageW(frame(), WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop({L"C:\\a.csv"})), 0);
  interp_.call({"tkdnd::drop_target", "register", ".list", tcl::Obj::list({"DND_Files"})});
  interp_.call({"tkdnd::drop_target", "unregister", ".list"});
  SendMessageW(frame(), WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop({L"C:\\b.csv"})), 0);
  EXPECT_EQ(interp_.get_var("::dropped"), "");
}

TEST_F(WindowsDrop, ThePackageAnswersToPackageRequire) {
  EXPECT_EQ(interp_.call_str({"package", "present", "tkdnd"}), WINDOWS_DND_VERSION);
}

}  // namespace
}  // namespace tessaline
