#pragma once

// The row source of delimited text.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/settings.h"
#include "engine/base/table.h"
#include "engine/split/row_source.h"

namespace tessaline {

// Delimited text, streamed by the CSV parser in the encoding pick_csv_encoding chooses.
class CsvSource : public RowSource {
 public:
  // memory_mb bounds the grouped rows held in memory; the rest waits in temporary files.
  explicit CsvSource(std::string path, long long memory_mb = DEFAULT_MEMORY_MB)
      : path_(std::move(path)), memory_mb_(memory_mb) {}
  std::string where() const override;
  const std::vector<ColumnName>& header_block(std::size_t h, RowSequence& rows) override;
  std::size_t count_body(std::size_t h) override;
  bool counts_apart() const override { return true; }
  void read_body(std::size_t h, RowSink& sink) override;
  // The memory of grouped rows is used again as reading goes on.
  bool rows_stay() const override { return false; }
  void read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) override;
  std::unique_ptr<GroupStore> group_store(std::size_t h, const std::vector<ColumnName>& names,
                                          const PartLayout& layout) override;

 private:
  // The encoding, picked by the first call on any thread; counting reads the input on a thread of
  // its own while the parts are read.
  const std::string& encoding();
  std::string path_;
  long long memory_mb_;
  std::once_flag encoding_picked_;
  std::string encoding_;  // set once, under encoding_picked_
  std::optional<Table> header_;
};

}  // namespace tessaline
