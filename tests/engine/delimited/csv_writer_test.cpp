/*
 * Checks the exact bytes csv_write produces and whether csv_read gets the same table back from
 * them. The first test runs each small input through reader and writer, then parses input and
 * output again to compare names and cells. The second writes over an existing file and looks at
 * what is left in its folder.
 */
#include "engine/delimited/csv_writer.h"

#include <gtest/gtest.h>

#include "engine/delimited/csv_reader.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

TEST(CsvWriter, WritesBomCrLfAndMinimalQuoting) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // In the first case NA and an empty field both come out as nothing after the comma, while 007
  // keeps its zeros. In a one-column table a missing cell is written as "", since a bare line end
  // would read as a blank line.
  const Case cases[] = {
      {"markers come out empty", "id,name\n007,NA\n008,\n", "\xEF\xBB\xBFid,name\r\n007,\r\n008,\r\n"},
      {"quotes only where needed", "a,b\n\"x,\"\"y\"\"\",\" sp \"\n",
       "\xEF\xBB\xBF"
       "a,b\r\n\"x,\"\"y\"\"\", sp \r\n"},
      {"line ends inside a field", "a\n\"1\r\n2\"\n",
       "\xEF\xBB\xBF"
       "a\r\n\"1\r\n2\"\r\n"},
      {"one column with a missing cell", "a\n1\n\"\"\n2\n",
       "\xEF\xBB\xBF"
       "a\r\n1\r\n\"\"\r\n2\r\n"},
      {"renamed names", "a,,a\n1,2,3\n",
       "\xEF\xBB\xBF"
       "a,Unnamed: 1,a.1\r\n1,2,3\r\n"},
      {"gbk input becomes utf-8", "\xB3\xC7\xCA\xD0\n\xB1\xB1\xBE\xA9\n", "\xEF\xBB\xBF城市\r\n北京\r\n"},
      {"one column of blanks, each quoted so that it is no blank line", "\" \"\n\"\t\"\n\" \t \"\nx\n",
       "\xEF\xBB\xBF\" \"\r\n\"\t\"\r\n\" \t \"\r\nx\r\n"},
      {"padded short row", "a,b,c\n1\n",
       "\xEF\xBB\xBF"
       "a,b,c\r\n1,,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.write("in.csv", c.input);
    const std::string out = dir.file("out.csv");
    // The encoding is picked per file: a GBK input still gives UTF-8 output with a byte-order
    // mark.
    csv_write(csv_read(in, pick_csv_encoding(in)), out);
    EXPECT_EQ(testing::read_bytes(out), c.output);
    // What was written reads back as the same table.
    const Table again = csv_read(out, pick_csv_encoding(out));
    const Table first = csv_read(in, pick_csv_encoding(in));
    EXPECT_EQ(again.column_names(), first.column_names());
    // Stops here on a mismatch, because the loop indexes both tables by the row count of first.
    ASSERT_EQ(again.row_count(), first.row_count());
    for (std::size_t r = 0; r < first.row_count(); ++r)
      for (std::size_t col = 0; col < first.column_count(); ++col) EXPECT_EQ(again.cell(r, col), first.cell(r, col));
  }
}

TEST(CsvWriter, ReplacesAnOlderFileAndLeavesNoTemporaryFiles) {
  TempDir dir;
  // Longer than the new content, so bytes left over from the old file would show in the
  // comparison.
  const std::string out = dir.write("out.csv", "old content that is longer than the new one");
  Table t(make_unique_names(std::vector<std::string>{"a"}));
  t.add_row({Cell{"1"}});
  csv_write(t, out);
  EXPECT_EQ(testing::read_bytes(out),
            "\xEF\xBB\xBF"
            "a\r\n1\r\n");
  EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"out.csv"}));
}

}  // namespace
}  // namespace tessaline
