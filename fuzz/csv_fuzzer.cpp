// Fuzz target for the delimited-text reader: the encoding probe, the four read forms in the
// probed encoding and in both families of encodings, the row count and the partitioned body read.
// Forms that succeed on the same bytes must agree with each other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/delimited/csv_reader.h"
#include "engine/base/split_error.h"
#include "fuzz/fuzz_support.h"

using namespace tessaline;
using tessaline::fuzz::check;
using tessaline::fuzz::check_table;

namespace {

// Compares the cells for_each gives, in order; a different number of cells also makes the rows
// unequal.
bool same_row(const RowView& a, const RowView& b) {
  std::vector<Cell> x, y;
  a.for_each([&](Cell c) { x.push_back(c); });
  b.for_each([&](Cell c) { y.push_back(c); });
  return x == y;
}

// The reader's buffers fit the file, so every input goes through every form.
void read_all_forms(const std::string& path, std::string_view encoding, std::size_t n, std::size_t h, std::size_t c) {
  // Stays empty when the whole read throws; the forms below then still run, but are checked only
  // on their own. A failed check aborts rather than throws, so the catch blocks cannot hide it.
  std::optional<Table> whole;
  try {
    whole.emplace(csv_read(path, encoding));
    check_table(*whole, true);
    check(whole->column_count() >= 1, "a delimited-text table without columns");
  } catch (const SplitError&) {
  }
  const std::size_t total = whole ? whole->row_count() : 0;
  // A header block longer than the file leaves no body rows: total 1 and h 2 give 0 instead of
  // wrapping around.
  const std::size_t body_rows = total > h ? total - h : 0;

  try {
      const Table first = csv_read(path, encoding, FirstRowsForm{n});
      check_table(first, true);
      if (whole) {
        check(first.column_names() == whole->column_names(), "first-rows form: other names");
        // n may be 0 or exceed the file: the names must still match, and the rows are capped at
        // total.
        check(first.row_count() == std::min(n, total), "first-rows form: row count");
        for (std::size_t r = 0; r < first.row_count(); ++r)
          check(same_row(first.row(r), whole->row(r)), "first-rows form: row");
      }
    } catch (const SplitError&) {
      // This holds in one direction only: a form may succeed where the whole read failed, but not
      // the reverse.
      check(!whole, "first-rows form failed where the whole read did not");
    }

  try {
      const Table body = csv_read(path, encoding, BodyForm{h});
      check_table(body, true);
      if (whole) {
        check(body.column_names() == whole->column_names(), "body form: other names");
        check(body.row_count() == body_rows, "body form: row count");
        // Body row r is row h + r of the whole read, as the first h rows are left out.
        for (std::size_t r = 0; r < body.row_count(); ++r)
          check(same_row(body.row(r), whole->row(h + r)), "body form: row");
      }
    } catch (const SplitError&) {
      check(!whole, "body form failed where the whole read did not");
    }

  try {
      std::size_t seen = 0;
      // Only the last chunk may hold fewer than c rows: 7 body rows with c = 3 must come as 3, 3
      // and 1. An empty chunk is a failure too.
      bool short_chunk = false;
      csv_read(path, encoding, ChunkedForm{h, c}, [&](Table& chunk) {
        check_table(chunk, true);
        check(!short_chunk, "chunked form: a chunk after a short one");
        check(chunk.row_count() >= 1 && chunk.row_count() <= c, "chunked form: chunk size");
        if (chunk.row_count() < c) short_chunk = true;
        if (whole) {
          check(chunk.column_names() == whole->column_names(), "chunked form: other names");
          for (std::size_t r = 0; r < chunk.row_count(); ++r)
            check(h + seen + r < total && same_row(chunk.row(r), whole->row(h + seen + r)), "chunked form: row");
        }
        // Advanced only after the comparison, so that h + seen + r above counts from the start of
        // the current chunk.
        seen += chunk.row_count();
      });
      if (whole) check(seen == body_rows, "chunked form: total rows");
    } catch (const SplitError&) {
      check(!whole, "chunked form failed where the whole read did not");
    }

  try {
      // The count leaves out the h header rows, so it is held against body_rows, not total.
      const std::size_t counted = count_csv_rows(path, encoding, h);
      if (whole) check(counted == body_rows, "count differs from the whole read");
    } catch (const SplitError&) {
      check(!whole, "count failed where the whole read did not");
    }

  try {
      // Counts calls without looking at the row bytes; the contents are compared in the forms
      // above.
      struct Counter : RowSink {
        std::size_t names_seen = 0, rows = 0;
        void names(const std::vector<ColumnName>&) override { ++names_seen; }
        void row(std::string_view) override { ++rows; }
      } counter;
      csv_read(path, encoding, BodyForm{h}, counter);
      // The names must arrive exactly once even when no body row follows, and whether or not the
      // whole read succeeded.
      check(counter.names_seen == 1, "streamed body: names given once");
      if (whole) check(counter.rows == body_rows, "streamed body: total rows");
    } catch (const SplitError&) {
      check(!whole, "streamed body failed where the whole read did not");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tessaline::fuzz::write_input("input.csv", data, size);
  // The read parameters come from the size, so that the saved inputs stay plain delimited text.
  const std::size_t n = size % 4;
  // n runs over 0 to 3, h over 0 to 2 and c over 1 to 3, so a chunk size of 0 never occurs. An
  // input of 17 bytes gives n = 1, h = 1 and c = 2.
  const std::size_t h = (size / 4) % 3;
  const std::size_t c = 1 + (size / 12) % 3;

  const std::string picked = pick_csv_encoding(path);  // never fails
  bool known = false;
  // The probe's answer must be one of the listed names, spelled exactly the same.
  for (std::string_view e : CANDIDATE_ENCODINGS) known = known || e == picked;
  check(known, "probe gave an encoding outside the candidates");

  read_all_forms(path, picked, n, h, c);
  // The other family of encodings too, for the decoders' sake.
  const std::string_view other = picked == "gbk" || picked == "cp936" ? "utf-8-sig" : "gbk";
  // The bytes may not decode in this encoding; a SplitError from the whole read is then an
  // accepted outcome.
  read_all_forms(path, other, n, h, c);
  return 0;
}
