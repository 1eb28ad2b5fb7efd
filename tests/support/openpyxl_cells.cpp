// Workbook outputs read back by openpyxl, through a short Python script run per workbook.
#include "tests/support/openpyxl_cells.h"

#include <cstdio>

namespace tessaline::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Prints one line per row, its cells "type:value" joined by tabs.
constexpr const char* kScript =
    "import sys, datetime, openpyxl\n"
    "def show(v):\n"
    "    if v is None: return \"\"\n"
    "    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)): text = v.isoformat()\n"
    "    elif isinstance(v, float): text = repr(v)\n"
    "    else: text = str(v)\n"
    "    return type(v).__name__ + \":\" + text\n"
    "book = openpyxl.load_workbook(sys.argv[1], data_only=sys.argv[2] == 'cached')\n"
    "for row in book.active.iter_rows(values_only=True):\n"
    "    print(\"\\t\".join(show(v) for v in row))\n";

// Runs command, returning what it printed, or none when it failed.
std::optional<std::string> output_of(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

// text in single quotes for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool have_openpyxl() { return output_of(std::string(kPython) + " -c 'import openpyxl' 2>/dev/null").has_value(); }

std::optional<std::vector<std::vector<std::string>>> openpyxl_cells(const std::string& path, bool cached_values) {
  const auto out = output_of(std::string(kPython) + " -c " + quoted(kScript) + " " + quoted(path) +
                             (cached_values ? " cached" : " formulas"));
  if (!out) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = out->find('\n', start)) != std::string::npos; start = end + 1) {
    auto& row = rows.emplace_back();
    const std::string line = out->substr(start, end - start);
    std::size_t cell = 0;
    for (std::size_t tab; (tab = line.find('\t', cell)) != std::string::npos; cell = tab + 1)
      row.push_back(line.substr(cell, tab - cell));
    row.push_back(line.substr(cell));
  }
  return rows;
}

}  // namespace tessaline::testing
