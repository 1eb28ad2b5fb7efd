#pragma once

// A desktop that records what the window asks of it and answers as the test says.

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop.h"

namespace tessaline::testing {

struct Shown {
  MessageKind kind;
  std::string text;
  bool operator==(const Shown&) const = default;
};

inline void PrintTo(const Shown& s, std::ostream* os) {
  const char* kinds[] = {"information", "warning", "error"};
  *os << kinds[static_cast<int>(s.kind)] << " \"" << s.text << "\"";
}

class FakeDesktop : public Desktop {
 public:
  void show_message(MessageKind kind, const std::string& text) override { messages.push_back({kind, text}); }
  bool ask_yes_no(const std::string& text) override {
    questions.push_back(text);
    return answer_yes;
  }
  std::vector<std::string> choose_files(const std::string& initial) override {
    chooser_folders.push_back(initial);
    return files_to_choose;
  }
  std::optional<std::string> choose_folder(const std::string& initial) override {
    chooser_folders.push_back(initial);
    return folder_to_choose;
  }
  std::optional<std::string> choose_output_folder(const std::string& parent, const std::string& initial) override {
    output_folder_asked.push_back({parent, initial});
    return output_folder_to_choose;
  }
  bool open_path(const std::string& path) override {
    opened.push_back(path);
    return true;
  }

  std::vector<Shown> messages;
  std::vector<std::string> questions;
  bool answer_yes = true;
  std::vector<std::string> files_to_choose;
  std::optional<std::string> folder_to_choose;
  std::optional<std::string> output_folder_to_choose;
  // The initial folder of each file or folder chooser.
  std::vector<std::string> chooser_folders;
  // The parent window and the initial folder of each output-folder chooser.
  std::vector<std::pair<std::string, std::string>> output_folder_asked;
  std::vector<std::string> opened;
};

}  // namespace tessaline::testing
