#pragma once

// What the main window asks of the desktop: modal message boxes, the file and folder choosers,
// and opening a file or folder in another program. Tests put their own Desktop in its place.

#include <optional>
#include <string>
#include <vector>

namespace tessaline {

namespace tcl {
class Interp;
}

enum class MessageKind { Information, Warning, Error };

class Desktop {
 public:
  virtual ~Desktop() = default;
  // A modal box titled APP_TITLE.
  virtual void show_message(MessageKind kind, const std::string& text) = 0;
  // A modal yes/no box titled APP_TITLE; true for yes.
  virtual bool ask_yes_no(const std::string& text) = 0;
  // The chooser for several existing files, opened at `initial` when that is a folder (otherwise
  // where the toolkit likes); empty when cancelled.
  virtual std::vector<std::string> choose_files(const std::string& initial) = 0;
  // The folder chooser, opened at `initial` as above; none when cancelled.
  virtual std::optional<std::string> choose_folder(const std::string& initial) = 0;
  // The chooser of the folder the outputs go into, over the window `parent`, opened at `initial`
  // when that is a folder; the folder need not exist yet. None when cancelled.
  virtual std::optional<std::string> choose_output_folder(const std::string& parent, const std::string& initial) = 0;
  // Opens a file or folder with the desktop's default program without waiting for it; false when
  // nothing could be started, which the real desktop also says in a message box.
  virtual bool open_path(const std::string& path) = 0;
};

// The real desktop: Tk's dialogs on the main window of `interp`, and the system's opener.
class TkDesktop : public Desktop {
 public:
  explicit TkDesktop(tcl::Interp& interp) : interp_(interp) {}
  void show_message(MessageKind kind, const std::string& text) override;
  bool ask_yes_no(const std::string& text) override;
  std::vector<std::string> choose_files(const std::string& initial) override;
  std::optional<std::string> choose_folder(const std::string& initial) override;
  std::optional<std::string> choose_output_folder(const std::string& parent, const std::string& initial) override;
  bool open_path(const std::string& path) override;

 private:
  tcl::Interp& interp_;
};

// Opens a path with the desktop's default program: on Windows the shell's default action; elsewhere
// the program "xdg-open", then "open", each started with the path as its only argument (never
// through a shell) and not waited for.
bool open_with_desktop(const std::string& path);

}  // namespace tessaline
