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
        "bind .list <<Drop>> {lappend ::dropped %D; set ::widget %W; list %A}");
  }
  void register_list() { interp_.call({"tkdnd::drop_target", "register", ".list", tcl::Obj::list({"DND_Files"})}); }
  // Drops over the widget the way the shell delivers them: to the nearest window, from the one
  // under the pointer upwards, that accepts files.
  void drop_on_list(const std::vector<std::wstring>& names) {
    HWND hwnd = reinterpret_cast<HWND>(std::strtoull(interp_.call_str({"winfo", "id", ".list"}).c_str(), nullptr, 0));
    while (hwnd && !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) hwnd = GetParent(hwnd);
    if (hwnd) SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(names)), 0);
  }

  tcl::Interp interp_;
};

TEST_F(WindowsDrop, DroppedNamesReachTheBindingAsOneListInUtf8) {
  // The window registers while it is being built, before it is first shown, and after.
  for (const bool before_shown : {true, false}) {
    SCOPED_TRACE(before_shown ? "registered before shown" : "registered after shown");
    interp_.eval_fixed("set ::dropped {}; set ::widget {}");
    if (before_shown) {
      register_list();
      interp_.eval_fixed("update");
    } else {
      interp_.eval_fixed("update");
      register_list();
    }
    drop_on_list({L"C:\\数据 文件夹\\销售 数据.csv", L"D:\\表{1}.xlsx"});
    const std::vector<std::string> drops = interp_.split_list(interp_.get_var("::dropped"));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(interp_.split_list(drops[0]),
              (std::vector<std::string>{"C:\\数据 文件夹\\销售 数据.csv", "D:\\表{1}.xlsx"}));
    EXPECT_EQ(interp_.get_var("::widget"), ".list");
    interp_.call({"tkdnd::drop_target", "unregister", ".list"});
  }
}

TEST_F(WindowsDrop, NothingArrivesBeforeRegistrationOrAfterUnregistration) {
  interp_.eval_fixed("update");
  drop_on_list({L"C:\\a.csv"});
  register_list();
  interp_.call({"tkdnd::drop_target", "unregister", ".list"});
  drop_on_list({L"C:\\b.csv"});
  EXPECT_EQ(interp_.get_var("::dropped"), "");
}

TEST_F(WindowsDrop, ThePackageAnswersToPackageRequire) {
  EXPECT_EQ(interp_.call_str({"package", "present", "tkdnd"}), WINDOWS_DND_VERSION);
}

}  // namespace
}  // namespace tessaline
