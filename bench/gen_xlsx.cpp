// Writes a realistic orders workbook (.xlsx) of ROWS data rows x 10 columns, laid out as a
// spreadsheet program saves it: shared strings for every text, numbers and date-times as numbers
// with their styles, `r` attributes on rows and cells, the usual parts and relationships.
//
//   bench_gen_xlsx OUT.xlsx ROWS [SEED]
//
// Columns: 订单号 (number), 下单时间 (date-time), 城市, 区域, 客户, 商品, 类别 (texts),
// 数量 (number), 单价 (number, 0.00), 备注 (text, often absent or a missing-value marker).

#include <minizip/zip.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gen_rows.h"

namespace {

using namespace tessaline_bench;

// Ends the program with status 1 after one line on standard error. Being noreturn, it lets the Zip
// methods go on without an error path of their own.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_gen_xlsx: %s\n", what);
  std::exit(1);
}

// Escapes the three characters that matter in element content. Quotes pass through unchanged,
// which is enough between tags but not inside an attribute value: 27" 显示器 is written as it stands.
// Working byte by byte does not disturb Chinese text, since no byte of a multi-byte UTF-8 sequence
// equals an ASCII character.
void append_xml_text(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
}

// A thin layer over minizip that turns each failure into die(). One part is open at a time:
// begin(), any number of write() calls, end(), then the next part. There is no destructor, so
// close() has to be called explicitly.
class Zip {
 public:
  explicit Zip(const char* path) : zf_(zipOpen64(path, APPEND_STATUS_CREATE)) {
    if (!zf_) die("cannot create the output file");
  }
  void begin(const char* name) {
    // A fixed entry date keeps the archive independent of the clock. Months count from 0 here, so
    // this is 1 January 2024.
    zip_fileinfo zi{};
    zi.tmz_date.tm_year = 2024;
    zi.tmz_date.tm_mon = 0;
    zi.tmz_date.tm_mday = 1;
    // The last argument turns on zip64 for the entry, so that a sheet part may grow past 4 GiB.
    if (zipOpenNewFileInZip64(zf_, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1) !=
        ZIP_OK)
      die("zipOpenNewFileInZip64 failed");
  }
  void write(std::string_view data) {
    // The size is narrowed to unsigned, so one call must stay below 4 GiB; main keeps to this by
    // flushing the sheet in pieces of about 8 MiB.
    if (!data.empty() && zipWriteInFileInZip(zf_, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK)
      die("zipWriteInFileInZip failed");
  }
  void end() {
    if (zipCloseFileInZip(zf_) != ZIP_OK) die("zipCloseFileInZip failed");
  }
  void part(const char* name, std::string_view data) {
    begin(name);
    write(data);
    end();
  }
  // Writes the central directory, without which the file is not a readable archive. It comes after
  // the last end().
  void close() {
    if (zipClose(zf_, nullptr) != ZIP_OK) die("zipClose failed");
  }

 private:
  zipFile zf_;
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long days_from_civil(int y, int m, int d) {
  // Counts years from March, so January and February belong to the year before and the leap day
  // falls at the end of a year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years, which keeps yoe within 0 to 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 0, and 30 December gives (153 * 9 + 2) / 5
  // + 30 - 1 = 304.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1899-12-30 the era is 4 and
  // doe is 109511, so the result is 584388 + 109511 - 719468 = -25569.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, with
// a point whatever the locale. That takes at most 24 characters, so the buffer cannot run out.
void append_double(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Column letters by zero-based index. The "A1:J" dimension, the "1:10" spans and the header array
// assume the same ten columns.
const char* const COLS[10] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.xlsx ROWS [SEED]\n", argv[0]);
    return 2;
  }
  const unsigned long long rows = std::strtoull(argv[2], nullptr, 10);
  const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240101ULL;

  // Shared strings: header, cities, regions, customers (surname x given, one or two given parts),
  // products, categories, non-empty notes.
  std::vector<std::string> sst;
  const std::string_view header[10] = {"订单号", "下单时间", "城市", "区域", "客户",
                                       "商品",   "类别",     "数量", "单价", "备注"};
  // The headers go in first, so that string i is the header of column i; the header row below
  // writes the column number as its string index.
  for (auto h : header) sst.emplace_back(h);
  // Each such offset is the position of a pool's first string, taken just before the pool is
  // appended: cities start at 10, regions at 60, customers at 67. Cells add a pool index to it, so
  // the pools must be appended whole and in their own order.
  const std::size_t city0 = sst.size();
  for (auto c : CITIES) sst.emplace_back(c);
  const std::size_t region0 = sst.size();
  for (auto r : REGIONS) sst.emplace_back(r);
  const std::size_t customer0 = sst.size();
  // Every surname and given name yields two neighbouring entries, the single form and then the
  // double one. The customer cell computes its index from this nesting.
  for (auto s : SURNAMES)
    for (std::size_t g = 0; g < GIVEN.size(); ++g) {
      sst.push_back(std::string(s) + std::string(GIVEN[g]));
      // The second given part is the one seven places on, wrapping round, as in the CSV rows.
      sst.push_back(std::string(s) + std::string(GIVEN[g]) + std::string(GIVEN[(g + 7) % GIVEN.size()]));
    }
  const std::size_t product0 = sst.size();
  for (auto p : PRODUCTS) sst.emplace_back(p);
  const std::size_t category0 = sst.size();
  for (auto c : CATEGORIES) sst.emplace_back(c);
  const std::size_t note0 = sst.size();  // NOTES[i] for i >= 1 is sst[note0 + i - 1]
  for (std::size_t i = 1; i < NOTES.size(); ++i) sst.emplace_back(NOTES[i]);

  Zip zip(argv[1]);
  zip.part("[Content_Types].xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "<Override PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
           "</Types>");
  zip.part("_rels/.rels",
           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/></Relationships>");
  // The sheet's r:id is resolved through xl/_rels/workbook.xml.rels, so the rId1 there has to stay
  // the worksheet.
  zip.part("xl/workbook.xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<workbookPr defaultThemeVersion=\"124226\"/>"
           "<sheets><sheet name=\"订单\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  zip.part("xl/_rels/workbook.xml.rels",
           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
           "<Relationship Id=\"rId3\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
           "Target=\"sharedStrings.xml\"/></Relationships>");
  // Cells refer to the cellXfs entries by position: 0 is the plain style, 1 the date-time format
  // declared as 164, 2 the built-in two-decimal format. Reordering them would change what s="1"
  // and s="2" mean in the sheet.
  zip.part("xl/styles.xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm:ss\"/></numFmts>"
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"等线\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
           "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"常规\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>");

  // The worksheet, streamed; shared-string use is counted on the way.
  unsigned long long sst_refs = 10;
  zip.begin("xl/worksheets/sheet1.xml");
  std::string buf;
  // Room for the 8 MiB flush threshold plus the row that crosses it, so the buffer does not have
  // to grow while rows are streamed.
  buf.reserve(9u << 20);
  buf.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1:J");
  // The last row includes the header: 100 data rows give A1:J101.
  append_uint(buf, rows + 1);
  buf.append(
      "\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
      "<sheetFormatPr defaultRowHeight=\"14.25\"/><sheetData>");
  buf.append("<row r=\"1\" spans=\"1:10\">");
  for (int c = 0; c < 10; ++c) {
    buf.append("<c r=\"").append(COLS[c]).append("1\" t=\"s\"><v>");
    append_uint(buf, static_cast<unsigned>(c));
    buf.append("</v></c>");
  }
  buf.append("</row>");

  // Only next() draws from the generator here, while the CSV writer draws once more per row. With
  // one seed the first order is therefore the same in both outputs, but later ones differ.
  OrderSource src(seed);
  // Day 0 of the spreadsheet's 1900 date system, as it holds for dates from March 1900 on.
  const long epoch1900 = days_from_civil(1899, 12, 30);
  for (unsigned long long i = 0; i < rows; ++i) {
    const Order o = src.next();
    // Sheet rows count from 1 and the header takes row 1, so the first order lands in row 2.
    const unsigned long long r = i + 2;
    // Opens a cell up to its value; the caller appends the value and the closing tags. A non-empty
    // attrs must begin with a space.
    auto cell = [&](int c, const char* attrs) {
      buf.append("<c r=\"").append(COLS[c]);
      append_uint(buf, r);
      buf.append("\"").append(attrs).append("><v>");
    };
    // Writes a whole text cell and counts the reference for the count attribute of the shared
    // strings.
    auto sst_cell = [&](int c, std::size_t index) {
      cell(c, " t=\"s\"");
      append_uint(buf, index);
      buf.append("</v></c>");
      ++sst_refs;
    };
    buf.append("<row r=\"");
    append_uint(buf, r);
    buf.append("\" spans=\"1:10\">");
    cell(0, "");
    // The order number goes in without the "SO" prefix of the CSV, as a number; at twelve digits a
    // double still holds it exactly.
    append_uint(buf, o.id);
    buf.append("</v></c>");
    cell(1, " s=\"1\"");
    // Whole days plus the time as a fraction of a day: 2024-01-01 12:00:00 is 19723 + 25569 + 0.5
    // = 45292.5.
    const double serial = static_cast<double>(days_from_civil(o.year, o.month, o.day) - epoch1900) +
                          (o.hour * 3600 + o.minute * 60 + o.second) / 86400.0;
    append_double(buf, serial);
    buf.append("</v></c>");
    sst_cell(2, city0 + o.city);
    // The region follows from the city's index, not from geography, so a city has the same region
    // in every row.
    sst_cell(3, region0 + o.city % REGIONS.size());
    // Surname 1, given name 2 and two given parts make (1 * 40 + 2) * 2 + 1 = 85 past customer0,
    // which is 李娜洋.
    sst_cell(4, customer0 + (o.surname * GIVEN.size() + o.given) * 2 + (o.two_given ? 1 : 0));
    sst_cell(5, product0 + o.product);
    sst_cell(6, category0 + o.product % CATEGORIES.size());
    cell(7, "");
    append_uint(buf, static_cast<unsigned>(o.quantity));
    buf.append("</v></c>");
    cell(8, " s=\"2\"");
    append_double(buf, o.price_cents / 100.0);
    buf.append("</v></c>");
    if (o.note != 0) sst_cell(9, note0 + o.note - 1);
    buf.append("</row>");
    if (buf.size() >= (8u << 20)) {
      zip.write(buf);
      buf.clear();
    }
  }
  buf.append(
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
      "footer=\"0.3\"/></worksheet>");
  zip.write(buf);
  zip.end();

  buf.clear();
  buf.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"");
  // The shared strings come after the sheet because the total number of references is known only
  // once all rows are out. uniqueCount is the length of the list, used or not.
  append_uint(buf, sst_refs);
  buf.append("\" uniqueCount=\"");
  append_uint(buf, sst.size());
  buf.append("\">");
  for (const auto& s : sst) {
    buf.append("<si><t>");
    append_xml_text(buf, s);
    buf.append("</t></si>");
  }
  buf.append("</sst>");
  zip.part("xl/sharedStrings.xml", buf);
  // The row count is printed only after the archive has been completed, so a printed count means
  // that every zip call succeeded.
  zip.close();
  std::printf("%llu\n", rows);
  return 0;
}
