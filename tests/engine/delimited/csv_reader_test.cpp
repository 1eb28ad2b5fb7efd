/*
 * Checks how CSV bytes become a table: which encoding is picked, how lines and quotes split into
 * names and cells, and which message a malformed file gets. A file can be read whole, as its first
 * rows, as a body after skipped rows, in chunks, into a row sink or merely counted, and these
 * forms are held to the same rows or the same refusals. pick_csv_encoding does not report a file
 * it cannot read: it answers utf-8-sig, and the read that follows raises the error. The last test
 * compares the UTF-8 validator with a plain decoder on random text.
 */
#include "engine/delimited/csv_reader.h"

#include <functional>
#include <random>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/base/encoding.h"
#include "engine/base/split_error.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using Names = std::vector<std::string>;
using Value = std::optional<std::string>;
using Rows = std::vector<std::vector<Value>>;

// "城市,人数\n北京,3\n" in GBK.
const std::string kGbkSample = "\xB3\xC7\xCA\xD0,\xC8\xCB\xCA\xFD\n\xB1\xB1\xBE\xA9,3\n";

Names names_of(const Table& t) {
  Names out;
  for (const auto& n : t.column_names()) out.push_back(n.text);
  return out;
}

Rows rows_of(const Table& t) {
  Rows out;
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    std::vector<Value> row;
    // Each cell is copied into a string of its own, because callers pass temporary tables and
    // chunks and use the rows after those are gone.
    t.row(r).for_each([&](Cell c) { row.push_back(c ? Value(*c) : std::nullopt); });
    out.push_back(row);
  }
  return out;
}

// Goes through the picker first, so the dialect cases need not name an encoding and the GBK case
// covers both steps.
Table read_whole(const std::string& path) { return csv_read(path, pick_csv_encoding(path)); }

TEST(CsvReader, FollowsTheDialect) {
  struct Case {
    const char* name;
    std::string bytes;
    Names names;
    Rows rows;
  };
  // A quote is special only as the very first character of a field; after a blank or a letter it
  // is ordinary text. Empty fields, NA and null are missing, matched exactly, so "Null" and " NA"
  // stay text. A line of blanks or tabs is skipped, but a line holding just a comma is a row of
  // two missing cells. The first data row may widen the table: "1,2,3" under "a,b" adds "Unnamed:
  // 2", and the shorter "4,5" after it is padded.
  const Case cases[] = {
      {"markers and trailing comma",
       "id,name\n007,NA\n008,\n",
       {"id", "name"},
       {{Value{"007"}, Value{}}, {Value{"008"}, Value{}}}},
      {"three line ends",
       "a,b\r\n1,2\r3,4\n5,6",
       {"a", "b"},
       {{Value{"1"}, Value{"2"}}, {Value{"3"}, Value{"4"}}, {Value{"5"}, Value{"6"}}}},
      {"quoted comma and doubled quotes", "a,b\n\"x,\"\"y\"\"\",2\n", {"a", "b"}, {{Value{"x,\"y\""}, Value{"2"}}}},
      {"line ends inside quotes", "a\n\"l1\r\nl2\nl3\"\n", {"a"}, {{Value{"l1\r\nl2\nl3"}}}},
      {"text after the closing quote joins the field", "a,b\n\"ab\"cd,2\n", {"a", "b"}, {{Value{"abcd"}, Value{"2"}}}},
      {"quote inside a bare field is ordinary", "a,b\nx\"y,2\n", {"a", "b"}, {{Value{"x\"y"}, Value{"2"}}}},
      {"blank before quote keeps field bare", "a,b\n \"q\",2\n", {"a", "b"}, {{Value{" \"q\""}, Value{"2"}}}},
      {"blanks are kept", "a, b \n 1 ,2\n", {"a", " b "}, {{Value{" 1 "}, Value{"2"}}}},
      {"blank lines skipped everywhere",
       "\n  \n\t\na,b\n\n1,2\n \t \n3,4\n\n",
       {"a", "b"},
       {{Value{"1"}, Value{"2"}}, {Value{"3"}, Value{"4"}}}},
      {"commas alone are a row", "a,b\n,\n", {"a", "b"}, {{Value{}, Value{}}}},
      {"short rows padded",
       "a,b,c\n1\n1,2\n",
       {"a", "b", "c"},
       {{Value{"1"}, Value{}, Value{}}, {Value{"1"}, Value{"2"}, Value{}}}},
      {"empty and repeated names", "a,,a\n1,2,3\n", {"a", "Unnamed: 1", "a.1"}, {{Value{"1"}, Value{"2"}, Value{"3"}}}},
      {"markers are exact", "a,b,c\nnull,Null, NA\n", {"a", "b", "c"}, {{Value{}, Value{"Null"}, Value{" NA"}}}},
      {"names are never markers", "NA,null\n1,2\n", {"NA", "null"}, {{Value{"1"}, Value{"2"}}}},
      {"tabs are no separator", "a\tb\n1\t2\n", {"a\tb"}, {{Value{"1\t2"}}}},
      {"empty quoted field is missing", "a,b\n\"\",x\n", {"a", "b"}, {{Value{}, Value{"x"}}}},
      {"longer first data row adds unnamed columns",
       "a,b\n1,2,3\n4,5\n",
       {"a", "b", "Unnamed: 2"},
       {{Value{"1"}, Value{"2"}, Value{"3"}}, {Value{"4"}, Value{"5"}, Value{}}}},
      {"no line end at the end", "a\nlast", {"a"}, {{Value{"last"}}}},
      {"names only", "a,b\n", {"a", "b"}, {}},
      {"utf-8 bom", "\xEF\xBB\xBF城市\n北京\n", {"城市"}, {{Value{"北京"}}}},
      {"gbk", kGbkSample, {"城市", "人数"}, {{Value{"北京"}, Value{"3"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Table t = read_whole(dir.write("in.csv", c.bytes));
    EXPECT_EQ(names_of(t), c.names);
    EXPECT_EQ(rows_of(t), c.rows);
  }
}

TEST(CsvReader, RefusesMalformedInputWithItsPlace) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"later row too long", "a,b\n1,2\n\n3,4,5\n", "第 4 行的字段过多：应为 2 个，实有 3 个"},
      {"longer than a wide first row", "a\n1,2\n1,2,3\n", "第 3 行的字段过多：应为 2 个，实有 3 个"},
      {"counts every field of the line", "a,b\n1,2\n1,2,3,4,5\n", "第 3 行的字段过多：应为 2 个，实有 5 个"},
      {"last line without a line end", "a,b\n1,2\n1,\"x,y\",3,,", "第 3 行的字段过多：应为 2 个，实有 5 个"},
      {"line count includes quoted line ends", "a\n\"x\ny\"\n1,2\n", "第 4 行的字段过多：应为 1 个，实有 2 个"},
      {"open quote", "a\n\"never closed\n", "第 2 行开始的带引号字段直到文件末尾都没有结束"},
      {"empty file", "", "文件中没有列名行（文件为空或只有空行）"},
      {"blank lines only", "\n \n\t\n", "文件中没有列名行（文件为空或只有空行）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("in.csv", c.bytes);
    EXPECT_THAT([&] { csv_read(path, "utf-8-sig"); }, ThrowsMessage<SplitError>(StrEq(c.message)));
  }
}

// Every column costs a few hundred bytes however short its cells, so a table wider than 100,000
// columns is refused by every form of read, column detection (the first rows) included.
TEST(CsvReader, RefusesTablesWiderThanOneHundredThousandColumns) {
  // n - 1 commas make n empty fields, and text put in front fills the first field without changing
  // the count. n must be at least 1, since zero would wrap around.
  const auto fields = [](std::size_t n) { return std::string(n - 1, ',') + "\n"; };
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // empty: the file reads
  };
  const Case cases[] = {
      {"100,000 names and a row as wide", fields(100000) + "1" + fields(100000), ""},
      {"100,001 names", fields(100001) + "1\n", "第 1 行有超过 100000 个字段，列数过多，无法处理"},
      {"two names, a first data row of 100,001 fields", "a,b\n\n" + fields(100001),
       "第 3 行有超过 100000 个字段，列数过多，无法处理"},
      {"a line of two million commas", std::string(2000000, ',') + "\n1,2\n",
       "第 1 行有超过 100000 个字段，列数过多，无法处理"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("wide.csv", c.bytes);
    // A file that is too wide must not make the picker throw; the refusal is left to the read.
    EXPECT_EQ(pick_csv_encoding(path), "utf-8-sig");
    // The lambdas refer to path, which lives for one round of the outer loop, so they have to run
    // within that round.
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"whole", [&] { csv_read(path, "utf-8-sig"); }},
        {"first rows", [&] { csv_read(path, "utf-8-sig", FirstRowsForm{1}); }},
        {"body", [&] { csv_read(path, "utf-8-sig", BodyForm{0}); }},
        {"chunks",
         [&] {
           csv_read(path, "utf-8-sig", ChunkedForm{0, 10}, [](Table&) {});
         }},
        {"streamed",
         [&] {
           // The sink drops what it is given, so this entry shows only whether the streamed read
           // throws.
           struct Discard : RowSink {
             void names(const std::vector<ColumnName>&) override {}
             void row(std::string_view) override {}
           } sink;
           csv_read(path, "utf-8-sig", BodyForm{0}, sink);
         }},
        {"count", [&] { count_csv_rows(path, "utf-8-sig", 0); }},
    };
    for (const auto& [form, read] : reads) {
      SCOPED_TRACE(form);
      if (c.message.empty()) {
        EXPECT_NO_THROW(read());
      } else {
        EXPECT_THAT(read, ThrowsMessage<SplitError>(StrEq(c.message)));
      }
    }
    if (c.message.empty()) {
      // The limit itself is allowed: 99,999 commas give exactly 100,000 columns.
      const Table t = csv_read(path, "utf-8-sig", FirstRowsForm{1});
      EXPECT_EQ(t.column_count(), 100000u);
      EXPECT_EQ(t.cell(0, 0), Value{"1"});
    }
  }
}

TEST(CsvReader, DecodingIsStrictAndNamesTheBytePosition) {
  TempDir dir;
  // Positions count bytes from 0. The letter and the line end take 0 and 1, so the first bad byte
  // is at 2.
  const std::string path = dir.write("in.csv", "a\n\xB1\xB1\n");
  EXPECT_THAT([&] { csv_read(path, "utf-8-sig"); },
              ThrowsMessage<SplitError>(StrEq("按 utf-8-sig 编码解码失败：位置 2 的字节 0xB1 无效")));
  const std::string bad_gbk = dir.write("gbk.csv", "a\n\x80\n");
  EXPECT_THAT([&] { csv_read(bad_gbk, "gbk"); },
              ThrowsMessage<SplitError>(StrEq("按 gbk 编码解码失败：位置 2 的字节 0x80 无效")));
  EXPECT_THAT([&] { csv_read(dir.file("missing.csv"), "utf-8"); },
              ThrowsMessage<SplitError>(StrEq("无法打开文件 " + dir.file("missing.csv") + "：文件或文件夹不存在")));
}

TEST(CsvReader, PicksTheFirstEncodingThatReads) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;
  };
  // About 20 KB of ASCII, which reads alike in both encodings, stands before the first GBK byte. A
  // picker that judged by the start of the file alone would answer utf-8-sig here.
  std::string ascii_head = "id,v\n";
  for (int i = 0; i < 2000; ++i) ascii_head += std::to_string(i) + ",plain\n";
  // utf-8-sig is also the answer when no encoding gives a readable table, as with the quote that
  // never closes, so this result does not prove that the file reads.
  const Case cases[] = {
      {"utf-8", "城市\n北京\n", "utf-8-sig"},
      {"utf-8 with bom", "\xEF\xBB\xBF城市\n", "utf-8-sig"},
      // Read as plain UTF-8 it would hold one name, U+FEFF.
      {"a bom alone", "\xEF\xBB\xBF", "utf-8-sig"},
      {"a bom and blank lines", "\xEF\xBB\xBF\n\r\n", "utf-8-sig"},
      {"gbk", kGbkSample, "gbk"},
      {"gbk after hundreds of ascii rows", ascii_head + "\xB1\xB1\xBE\xA9,x\n", "gbk"},
      {"neither", "\x84\x31\x95\x33,\n,\n", "utf-8-sig"},
      {"unparseable everywhere", "a\n\"open\n", "utf-8-sig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EXPECT_EQ(pick_csv_encoding(dir.write("in.csv", c.bytes)), c.encoding);
  }
  TempDir dir;
  EXPECT_EQ(pick_csv_encoding(dir.file("missing.csv")), "utf-8-sig");
}

TEST(CsvReader, FormsAgreeWithTheWholeRead) {
  TempDir dir;
  // The blank line after the names and the commas inside quotes keep a form from getting the right
  // rows by counting line ends or commas alone.
  std::string text = "h1,h2\n\n";
  for (int i = 1; i <= 25; ++i) text += std::to_string(i) + ",\"v," + std::to_string(i) + "\"\r\n";
  const std::string path = dir.write("in.csv", text);
  const Rows all = rows_of(csv_read(path, "utf-8"));
  ASSERT_EQ(all.size(), 25u);

  // Asking for 0 rows still gives the names, and asking for 40 gives the 25 there are.
  for (std::size_t n : {0u, 1u, 5u, 25u, 40u}) {
    SCOPED_TRACE("first rows " + std::to_string(n));
    const Table t = csv_read(path, "utf-8", FirstRowsForm{n});
    EXPECT_EQ(names_of(t), (Names{"h1", "h2"}));
    EXPECT_EQ(rows_of(t), Rows(all.begin(), all.begin() + std::min<std::size_t>(n, 25)));
  }
  for (std::size_t h : {0u, 2u, 25u, 30u}) {
    SCOPED_TRACE("body " + std::to_string(h));
    // Skipping more rows than the file has leaves an empty body, not an error, so the expected
    // start is held at 25.
    const std::size_t skip = std::min<std::size_t>(h, 25);
    EXPECT_EQ(rows_of(csv_read(path, "utf-8", BodyForm{h})), Rows(all.begin() + skip, all.end()));
    EXPECT_EQ(count_csv_rows(path, "utf-8", h), 25 - skip);
    // With 2 rows skipped and chunks of 7, the 23 rows left arrive as 7, 7, 7 and 2. A chunk size
    // of 100 gives one short chunk.
    for (std::size_t c : {1u, 7u, 10u, 100u}) {
      SCOPED_TRACE("chunk " + std::to_string(c));
      Rows joined;
      std::vector<std::size_t> sizes;
      csv_read(path, "utf-8", ChunkedForm{h, c}, [&](Table& chunk) {
        EXPECT_EQ(names_of(chunk), (Names{"h1", "h2"}));
        sizes.push_back(chunk.row_count());
        for (auto& r : rows_of(chunk)) joined.push_back(r);
      });
      EXPECT_EQ(joined, Rows(all.begin() + skip, all.end()));
      // Only the last chunk may be short. Writing i + 1 on the left keeps the unsigned arithmetic
      // from wrapping when there were no chunks.
      for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], c);
      // With no rows left the callback is not called at all, rather than once with an empty chunk.
      EXPECT_EQ(sizes.empty(), skip == 25);
    }
  }
}

TEST(CsvReader, CountsRowsWithoutBlankLines) {
  TempDir dir;
  // The ten rows are broken up by blank lines after the names, between rows and at the end;
  // skipping 3 must leave 7.
  const std::string path = dir.write("in.csv", "n\n\n1\n2\n\n3\n4\n5\n6\n7\n8\n9\n10\n\n");
  EXPECT_EQ(count_csv_rows(path, "utf-8", 3), 7u);
  // Skipping 12 of 10 rows must stop at zero, as an unsigned difference would wrap to a huge
  // count.
  EXPECT_EQ(count_csv_rows(path, "utf-8", 12), 0u);
}

TEST(CsvReader, ReadsRecordsLongerThanAReadBlock) {
  TempDir dir;
  const std::string huge(9 << 20, 'x');
  // One 9 MB field is quoted and the next is bare, so both ways of scanning have to carry a field
  // across block ends. The last row has no line end and must still be kept.
  const std::string path = dir.write("in.csv", "a,b\n\"" + huge + "\"," + huge + "\n1,2");
  const Table t = csv_read(path, "utf-8");
  ASSERT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.cell(0, 0)->size(), huge.size());
  EXPECT_EQ(t.cell(0, 1)->size(), huge.size());
  EXPECT_EQ(t.cell(1, 1), Value{"2"});
}

TEST(CsvReader, ReadsEveryCorpusTextFileOrRefusesItClearly) {
  // Without the manifest the whole corpus counts as absent and the test is skipped. Once it is
  // found, each file listed below has to exist or the test fails.
  if (testing::corpus_file("MANIFEST.md").empty()) GTEST_SKIP() << "corpus folder absent";
  struct Case {
    const char* file;
    const char* encoding;
    std::size_t columns;
    long long rows;
  };  // rows -1: fails
  // A zero for columns or rows means that the count is not checked, not that the table is empty.
  const Case cases[] = {
      {"gbk_chinese_crlf.csv", "gbk", 0, 4},
      {"utf8_bom_chinese.csv", "utf-8-sig", 0, 10},
      {"utf8_bom_fullwidth_comma_header.csv", "utf-8-sig", 0, 1},
      {"cr_line_ends_multiline_ragged.csv", "utf-8-sig", 0, -1},
      {"duplicate_header_names.csv", "utf-8-sig", 5, 2},
      {"empty_header_name.csv", "utf-8-sig", 3, 2},
      {"rows_of_commas_only.csv", "utf-8-sig", 0, 13},
      {"ragged_short_and_long_rows.csv", "utf-8-sig", 0, -1},
      {"leading_zeros.csv", "utf-8-sig", 1, 3},
      {"wide_header_many_columns.csv", "utf-8-sig", 9074, 3},
      {"tab_separated.tsv", "utf-8-sig", 1, 3},
      {"quoted_multiline_doubled_quotes.csv", "utf-8-sig", 0, 0},
      {"blank_lines_in_middle.txt", "utf-8-sig", 0, 0},
      {"crlf_and_lf_inside_quotes_bom.csv", "utf-8-sig", 0, 0},
      {"latin1_semicolon_accents.csv", "gbk", 0, 0},
      {"utf16le_bom.csv", "utf-8-sig", 0, -1},
      {"gb18030_four_byte_header.txt", "utf-8-sig", 0, -1},
      {"comment_line_and_unterminated_quote.csv", "utf-8-sig", 0, -1},
      {"blank_before_quote.csv", "utf-8-sig", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = testing::corpus_file(c.file);
    ASSERT_FALSE(path.empty());
    const std::string encoding = pick_csv_encoding(path);
    // The encoding is checked even for files that cannot be read, since the picker has to return
    // one for them too.
    EXPECT_EQ(encoding, c.encoding);
    if (c.rows < 0) {
      EXPECT_THROW(csv_read(path, encoding), SplitError);
      continue;
    }
    const Table t = csv_read(path, encoding);
    if (c.columns) {
      EXPECT_EQ(t.column_count(), c.columns);
    }
    if (c.rows) {
      EXPECT_EQ(static_cast<long long>(t.row_count()), c.rows);
    }
    // The count comes from a separate pass over the file and has to match the rows of the table,
    // also where the table above gives no number.
    EXPECT_EQ(count_csv_rows(path, encoding, 0), t.row_count());
  }
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// The block validator must agree with a plain one on every input: random mixes of ASCII, valid
// sequences of every length and invalid bytes, cut at every block end.
TEST(Utf8Validation, AgreesWithASimpleDecoderOnRandomText) {
  // Returns the offset of the first sequence that is wrong or cut off, or the full length if there
  // is none. A cut-off sequence is invalid only when last is true: for "a\xE4\xB8" the result is
  // {1, false} while more bytes may follow, and {1, true} at the end of the input.
  auto reference = [](std::string_view s, bool last) -> DecodeStep {
    std::size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      // Length 0 marks a byte that cannot start a sequence: a continuation byte, 0xC0 and 0xC1,
      // which could only begin overlong forms, and anything above 0xF4.
      std::size_t len = b < 0x80                   ? 1
                        : (b >= 0xC2 && b <= 0xDF) ? 2
                        : (b >= 0xE0 && b <= 0xEF) ? 3
                        : (b >= 0xF0 && b <= 0xF4) ? 4
                                                   : 0;
      if (!len) return {i, true};
      if (i + len > s.size()) {
        for (std::size_t k = 1; i + k < s.size(); ++k)
          if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {i, true};
        // A cut-off prefix must still be a possible start of a valid sequence.
        if (s.size() - i >= 2) {
          // These second bytes rule a sequence out however it goes on: after E0 or F0 a low one is
          // overlong, after ED a high one is a surrogate, and after F4 a high one passes U+10FFFF.
          // They are therefore invalid at once, even when last is false.
          const auto b1 = static_cast<unsigned char>(s[i + 1]);
          const bool ok = b == 0xE0   ? b1 >= 0xA0
                          : b == 0xED ? b1 <= 0x9F
                          : b == 0xF0 ? b1 >= 0x90
                          : b == 0xF4 ? b1 <= 0x8F
                                      : true;
          if (!ok) return {i, true};
        }
        return {i, last};
      }
      for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {i, true};
      // The lead byte gives its low 5, 4 or 3 bits and each continuation byte adds 6: C3 A9 gives
      // 3, then 3 * 64 + 0x29 = 0xE9.
      char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      // Two-byte overlong forms need no test here, because their lead bytes were already refused
      // with length 0.
      const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {i, true};
      i += len;
    }
    return {i, false};
  };
  // The seed is fixed and mt19937 is fully specified by the standard, so the same texts come up in
  // each run and a reported round can be repeated.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {
      "a", "b,c\n", "é", "城", "市", "😀", "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xC2\x80"};
  // The last three are unfinished prefixes. At the end of a text their result depends on last;
  // followed by a byte that does not continue them, they are invalid either way.
  const std::vector<std::string> faults = {"\x80",         "\xC0\x80",         "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                           "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xFF",         "\xC3",
                                           "\xE4\xB8",     "\xF0\x9F\x98"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // This is a lower bound: whole pieces are added until it is reached, so a text can run up to 3
    // bytes over. Zero gives an empty text, which must pass as fully consumed.
    const int len = static_cast<int>(rng() % 200);
    while (static_cast<int>(text.size()) < len) text += pieces[rng() % pieces.size()];
    // The fault may land at any byte offset, including the very end because of the + 1. It can
    // also fall inside a character and split it, which moves the first bad offset to that
    // character's lead byte.
    if (round % 3 == 0) text.insert(rng() % (text.size() + 1), faults[rng() % faults.size()]);
    for (const bool last : {false, true}) {
      const DecodeStep expected = reference(text, last);
      const DecodeStep got = validate_utf8(text, last);
      // ASSERT ends the test at the first difference, and the round and the last flag tell which
      // text to look at.
      ASSERT_EQ(got.consumed, expected.consumed) << round << " last=" << last;
      ASSERT_EQ(got.invalid, expected.invalid) << round << " last=" << last;
    }
  }
}

}  // namespace
}  // namespace tessaline
