/*
 * Shows dialogs by handing Tk commands to the interpreter as separate words, and reads the answer
 * back from the command's result. The three choosers share add_initial_folder for their starting
 * folder and treat an empty result as a cancelled dialog. Opening a path leaves Tk aside:
 * open_path passes it to open_with_desktop, which asks the Windows shell or spawns an opener
 * program, and comes back to show_message only when that reports failure.
 */
#include "app/desktop.h"

#include "app/tcl.h"
#include "app/texts.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

// POSIX has the program declare this itself; spawn_detached passes it on so that the opener
// inherits the environment.
extern char** environ;
#endif

namespace tessaline {

namespace {

const char* icon_of(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return "warning";
    case MessageKind::Error:
      return "error";
    case MessageKind::Information:
      break;
  }
  return "info";
}

// A chooser's -initialdir, where the folder is there to open.
void add_initial_folder(std::vector<tcl::Obj>& words, const std::string& folder) {
  // With no words added, Tk picks the starting folder itself.
  if (folder.empty() || !is_folder(folder)) return;
  words.emplace_back("-initialdir");
  words.emplace_back(folder);
}

#ifndef _WIN32
// Starts a program with one argument; a separate thread reaps it so it leaves no zombie.
bool spawn_detached(const char* program, const std::string& argument) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
  // posix_spawnp returns an error number instead of setting errno, so 0 is success. True means
  // that the program was started, not that it managed to open the argument.
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  // The pid is captured by value because the thread outlives this call.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}
#endif

}  // namespace

void TkDesktop::show_message(MessageKind kind, const std::string& text) {
  interp_.call({"tk_messageBox", "-parent", ".", "-title", texts::APP_TITLE, "-icon", icon_of(kind), "-type", "ok",
                "-message", text});
}

bool TkDesktop::ask_yes_no(const std::string& text) {
  return interp_.call_str({"tk_messageBox", "-parent", ".", "-title", texts::APP_TITLE, "-icon", "question", "-type",
                           "yesno", "-message", text}) == "yes";
}

std::vector<std::string> TkDesktop::choose_files(const std::string& initial) {
  tcl::Obj filetypes = tcl::Obj::list({});
  const std::pair<std::string_view, std::vector<std::string>> filters[] = {
      {texts::FILTER_ALL_TABLES, {"*.csv", "*.tsv", "*.txt", "*.xlsx", "*.xlsm", "*.xls"}},
      {texts::FILTER_CSV, {"*.csv", "*.tsv", "*.txt"}},
      {texts::FILTER_EXCEL, {"*.xlsx", "*.xlsm", "*.xls"}},
      {texts::FILTER_ANY, {"*.*"}},
  };
  // Tk wants a list of pairs, such as {name {*.csv *.tsv *.txt}}. The patterns go into the entry
  // before the entry goes into filetypes: Tcl refuses to append to a list object that is shared.
  for (const auto& [name, patterns] : filters) {
    tcl::Obj entry = tcl::Obj::list({std::string(name)});
    tcl::Obj pattern_list = tcl::Obj::list(patterns);
    Tcl_ListObjAppendElement(nullptr, entry.get(), pattern_list.get());
    Tcl_ListObjAppendElement(nullptr, filetypes.get(), entry.get());
  }
  std::vector<tcl::Obj> words = {"tk_getOpenFile", "-parent",     ".",      "-title", texts::CHOOSE_FILES_TITLE,
                                 "-multiple",      1, "-filetypes", filetypes};
  add_initial_folder(words, initial);
  const tcl::Obj chosen = interp_.call(words);
  int count = 0;
  Tcl_Obj** items = nullptr;
  // A cancelled chooser gives an empty string, which reads as a list of no elements. The items
  // array belongs to the list object, so chosen has to outlive the loop below.
  if (Tcl_ListObjGetElements(interp_.get(), chosen.get(), &count, &items) != TCL_OK) return {};
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(tcl::Obj(items[i]).str());
  return paths;
}

std::optional<std::string> TkDesktop::choose_folder(const std::string& initial) {
  std::vector<tcl::Obj> words = {"tk_chooseDirectory", "-parent", ".", "-title", texts::CHOOSE_FOLDER_TITLE,
                                 "-mustexist", 1};
  add_initial_folder(words, initial);
  std::string folder = interp_.call(words).str();
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::optional<std::string> TkDesktop::choose_output_folder(const std::string& parent, const std::string& initial) {
  // Unlike choose_folder, this accepts a name that does not exist yet (-mustexist 0) and sits over
  // the given window instead of the main one.
  std::vector<tcl::Obj> words = {"tk_chooseDirectory", "-parent", parent, "-title", texts::CHOOSE_OUTPUT_FOLDER_TITLE,
                                 "-mustexist", 0};
  add_initial_folder(words, initial);
  std::string folder = interp_.call(words).str();
  if (folder.empty()) return std::nullopt;
  return folder;
}

bool TkDesktop::open_path(const std::string& path) {
  if (open_with_desktop(path)) return true;
  show_message(MessageKind::Error, texts::no_opener(path));
  return false;
}

bool open_with_desktop(const std::string& path) {
#ifdef _WIN32
  const std::wstring target = wide(path);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW's result is a status dressed as a handle: values above 32 mean success, the rest
  // are error codes.
  return result > 32;
#else
  // "open" is an unrelated program on some Linux systems, so the desktop's own service comes first.
  return spawn_detached("xdg-open", path) || spawn_detached("open", path);
#endif
}

}  // namespace tessaline
