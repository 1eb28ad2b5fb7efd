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
    groups.push_back({g,
                      labels.claim(g == missing_ ? clean_filename(std::nullopt) : clean_filename(keys_[g]),
                                   fixed < MAX_NAME_UNITS ? MAX_NAME_UNITS - fixed : 0),
                      counts_[g]});
  }
  return groups;
}

namespace {

// Files each body row under the text of its cell in the chosen column.
class GroupingSink : public RowSink {
 public:
  GroupingSink(RowSource& source, std::size_t h, const std::string& col_input, const PartLayout* layout,
               GroupedBody& body)
      : source_(source), h_(h), col_input_(col_input), layout_(layout), body_(body) {}
  void names(const std::vector<ColumnName>& names) override {
    body_.names = names;
    if (named_) {
      // Later rows added columns: the chosen one keeps its place, or is one of the new ones, and
      // the body must be read again to group it.
      if (column_ && body_.store) body_.store->settle_names(names);
      if (!column_ && _resolve_column(names, col_input_)) read_again_ = true;
      return;
    }
    named_ = true;
    column_ = _resolve_column(names, col_input_);
    if (column_ && layout_) body_.store = source_.group_store(h_, names, *layout_);
  }
  void restart() override {
    body_.store.reset();
    body_.groups = Partitioner();
    named_ = false;
    column_.reset();
  }
  void row(std::string_view cells) override {
    if (!column_) return;
    const std::size_t g = body_.groups.add(stored_cell(cells, *column_));
    if (body_.store) body_.store->add(g, cells);
  }
  bool resolved() const { return column_.has_value(); }
  bool read_again() const { return read_again_; }

 private:
  RowSource& source_;
  std::size_t h_;
  const std::string& col_input_;
  const PartLayout* layout_;
  GroupedBody& body_;
  std::optional<std::size_t> column_;
  bool named_ = false;
  bool read_again_ = false;
};

}  // namespace

GroupedBody group_body(RowSource& source, std::size_t h, const std::string& col_input, std::string_view where,
                       const PartLayout* layout) {
  for (;;) {
    GroupedBody body;
    GroupingSink sink(source, h, col_input, layout, body);
    source.read_body(h, sink);
    if (sink.read_again()) continue;  // the second read knows every name from the start
    if (!sink.resolved()) throw SplitError(messages::column_not_found(where, col_input));
    return body;
  }
}

}  // namespace tessaline
