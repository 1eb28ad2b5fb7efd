#include "engine/split/grouping.h"

#include <algorithm>

#include "engine/base/messages.h"
#include "engine/base/naming.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"

namespace tessaline {

namespace {

// The cell of one column in a row's stored cells.
Cell stored_cell(std::string_view cells, std::size_t column) {
  std::size_t begin = 0;
  for (std::size_t c = 0; c < column && begin < cells.size(); ++c) begin = cells.find(RowView::kCellEnd, begin) + 1;
  if (begin >= cells.size()) return {};
  return RowView::text_of(cells.data() + begin, cells.data() + cells.find(RowView::kCellEnd, begin));
}

}  // namespace

std::optional<std::size_t> _resolve_column(const std::vector<ColumnName>& names, std::string_view col_input) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].is_text() && names[i].text == col_input) return i;
  const std::optional<long long> p = parse_whole_number(col_input);
  if (p && *p >= 0 && static_cast<unsigned long long>(*p) < names.size()) return static_cast<std::size_t>(*p);
  return std::nullopt;
}

std::size_t Partitioner::add(Cell key) {
  std::size_t g;
  if (!key) {
    if (missing_ == kNone) {
      missing_ = keys_.size();
      keys_.emplace_back();
      counts_.push_back(0);
    }
    g = missing_;
  } else if (auto it = index_.find(*key); it != index_.end()) {
    g = it->second;
  } else {
    g = keys_.size();
    keys_.emplace_back(*key);
    counts_.push_back(0);
    index_.emplace(keys_.back(), g);
  }
  ++counts_[g];
  return g;
}

std::vector<Partitioner::Group> Partitioner::ordered(const std::function<std::string(std::size_t)>& fixed_part) const {
  std::vector<std::size_t> order;
  order.reserve(keys_.size());
  for (std::size_t g = 0; g < keys_.size(); ++g)
    if (g != missing_) order.push_back(g);
  // Code-point order of the values is the byte order of their UTF-8.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
  if (missing_ != kNone) order.push_back(missing_);
  LabelRegistry labels;
  std::vector<Group> groups;
  groups.reserve(order.size());
  for (const std::size_t g : order) {
    const std::size_t fixed = name_units(fixed_part(counts_[g]));
    groups.push_back({g, labels.claim(label_of(g), fixed < MAX_NAME_UNITS ? MAX_NAME_UNITS - fixed : 0), counts_[g]});
  }
  return groups;
}

// A combination key holds each cell in turn: kPresent, its bytes with every 0 byte followed by
// kEscaped, then kEnd; or kMissing alone. kEnd sorts before every byte a text may go on with, so a
// text that begins another comes first; kMissing sorts after every present cell.
namespace {
constexpr char kPresent = 1;
constexpr char kMissing = 2;
constexpr char kEscaped = 1;
constexpr std::string_view kEnd{"\0\0", 2};
}  // namespace

void Partitioner::combination_key(const std::vector<Cell>& cells, std::string& key) {
  key.clear();
  for (const Cell& cell : cells) {
    if (!cell) {
      key.push_back(kMissing);
      continue;
    }
    key.push_back(kPresent);
    for (const char c : *cell) {
      key.push_back(c);
      if (c == '\0') key.push_back(kEscaped);
    }
    key.append(kEnd);
  }
}

std::string Partitioner::label_of(std::size_t group) const {
  if (group == missing_) return clean_filename(std::nullopt);
  const std::string& key = keys_[group];
  if (columns_ == 1) return clean_filename(key);
  std::string label;
  for (std::size_t pos = 0; pos < key.size();) {
    if (!label.empty()) label += '_';
    if (key[pos++] == kMissing) {
      label += clean_filename(std::nullopt);
      continue;
    }
    std::string text;
    for (; key.compare(pos, kEnd.size(), kEnd) != 0; ++pos) {
      text.push_back(key[pos]);
      if (key[pos] == '\0') ++pos;  // its kEscaped
    }
    pos += kEnd.size();
    label += clean_filename(text);
  }
  return label;
}

namespace {

// Files each body row under the text of its cell in the chosen column, or under the combination
// of its cells in the chosen columns.
class GroupingSink : public RowSink {
 public:
  GroupingSink(RowSource& source, std::size_t h, const std::vector<std::string>& selectors, const PartLayout* layout,
               GroupedBody& body)
      : source_(source), h_(h), selectors_(selectors), layout_(layout), body_(body) {
    body_.groups = Partitioner(selectors_.size());
  }
  void names(const std::vector<ColumnName>& names) override {
    body_.names = names;
    if (named_) {
      // Later rows added columns: the chosen ones keep their places, or one is among the new
      // ones, and the body must be read again to group by it.
      if (resolved() && body_.store) body_.store->settle_names(names);
      if (!resolved() && !unresolved(names)) read_again_ = true;
      return;
    }
    named_ = true;
    columns_.clear();
    for (const std::string& selector : selectors_) columns_.push_back(_resolve_column(names, selector));
    resolved_ = unresolved() == nullptr;
    if (resolved_ && layout_) body_.store = source_.group_store(h_, names, *layout_);
  }
  void restart() override {
    body_.store.reset();
    body_.groups = Partitioner(selectors_.size());
    named_ = false;
    resolved_ = false;
    columns_.clear();
  }
  void row(std::string_view cells) override {
    if (!resolved()) return;
    std::size_t g;
    if (columns_.size() == 1) {
      g = body_.groups.add(stored_cell(cells, *columns_[0]));
    } else {
      cells_.clear();
      for (const auto& column : columns_) cells_.push_back(stored_cell(cells, *column));
      Partitioner::combination_key(cells_, key_);
      g = body_.groups.add(Cell(key_));
    }
    if (body_.store) body_.store->add(g, cells);
  }
  bool resolved() const { return resolved_; }
  // The first selector that chooses no column of names (of those first given, without names).
  const std::string* unresolved(const std::vector<ColumnName>& names) const {
    for (const std::string& selector : selectors_)
      if (!_resolve_column(names, selector)) return &selector;
    return nullptr;
  }
  const std::string* unresolved() const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (!columns_[i]) return &selectors_[i];
    return nullptr;
  }
  bool read_again() const { return read_again_; }

 private:
  RowSource& source_;
  std::size_t h_;
  const std::vector<std::string>& selectors_;
  const PartLayout* layout_;
  GroupedBody& body_;
  std::vector<std::optional<std::size_t>> columns_;
  std::vector<Cell> cells_;  // of the row being filed
  std::string key_;
  bool named_ = false;
  bool resolved_ = false;  // every selector chose a column of the first names
  bool read_again_ = false;
};

}  // namespace

GroupedBody group_body(RowSource& source, std::size_t h, const std::string& col_input, std::string_view where,
                       const PartLayout* layout) {
  return group_body(source, h, std::vector<std::string>{col_input}, where, layout);
}

GroupedBody group_body(RowSource& source, std::size_t h, const std::vector<std::string>& columns,
                       std::string_view where, const PartLayout* layout) {
  for (;;) {
    GroupedBody body;
    GroupingSink sink(source, h, columns, layout, body);
    source.read_body(h, sink);
    if (sink.read_again()) continue;  // the second read knows every name from the start
    if (const std::string* missing = sink.unresolved(body.names))
      throw SplitError(messages::column_not_found(where, *missing));
    if (!sink.resolved()) throw SplitError(messages::column_not_found(where, columns.front()));
    return body;
  }
}

}  // namespace tessaline
