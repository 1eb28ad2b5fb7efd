// Writes the hostile inputs of the reliability run, small on disk however large they unpack, to
// measure what the readers cost on them (bench/hostile.sh times tessaline-cli on each):
//
//   bench_gen_hostile blanks OUT.xlsx MIB [between|cell|shared]   MIB mebibytes of blanks between two
//                                                                  rows, inside one cell's text, or
//                                                                  inside one shared string
//   bench_gen_hostile repeated OUT.xlsx N                          N cells, each repeating one of four
//                                                                  shared strings of 1 MiB (CJK text)
//   bench_gen_hostile deep OUT.xlsx N                              N unclosed elements in the sheet
//   bench_gen_hostile big OUT.xlsx MIB                             a sheet part of MIB mebibytes: rows
//                                                                  of three cells, each followed by
//                                                                  8 KiB of blanks
//   bench_gen_hostile wide OUT.csv N                               a header line of N empty names
//                                                                  and one data row as wide

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/xlsx_builder.h"

namespace {

using namespace tessaline::testing;

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: bench_gen_hostile blanks|repeated|deep|big|wide OUT SIZE [between|cell|shared]\n");
  std::exit(2);
}

const std::string kDoc = R"(<?xml version="1.0" encoding="UTF-8"?>)";
const std::string kNs = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
const std::string kSheetHead =
    kDoc + "<worksheet" + kNs + "><sheetData>" + row(1, inline_cell("A1", "id") + inline_cell("B1", "城市"));
const std::string kSheetTail = "</sheetData></worksheet>";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) usage();
  const std::string kind = argv[1];
  const std::string out = argv[2];
  const unsigned long long size = std::strtoull(argv[3], nullptr, 10);
  const std::string where = argc > 4 ? argv[4] : "between";

  if (kind == "wide") {
    std::ofstream f(out, std::ios::binary);
    const std::string line = std::string(size - 1, ',') + "\n";
    f << line << "1" << line;
    return f ? 0 : 1;
  }

  WorkbookSpec spec;
  spec.sheets.push_back({"Sheet1", "", "", "worksheet"});
  spec.shared_strings = {"<t>id</t>", "<t>城市</t>"};
  XlsxBuilder book = make_workbook(spec);
  const std::string mib(1 << 20, ' ');
  const std::string data_row = row(2, inline_cell("A2", "R1") + inline_cell("B2", "上海"));
  const std::string sheet = "xl/worksheets/sheet1.xml";
  if (kind == "blanks" && where == "between") {
    book.repeated_part(sheet, kSheetHead, mib, size, data_row + kSheetTail);
  } else if (kind == "blanks" && where == "cell") {
    book.repeated_part(sheet, kSheetHead + R"(<row r="2"><c r="A2" t="inlineStr"><is><t>x)", mib, size,
                       "</t></is></c></row>" + kSheetTail);
  } else if (kind == "blanks" && where == "shared") {
    book.part(sheet, kSheetHead + row(2, shared_cell("A2", 2)) + kSheetTail);
    book.repeated_part("xl/sharedStrings.xml", kDoc + "<sst" + kNs + "><si><t>id</t></si><si><t>城市</t></si><si><t>x",
                       mib, size, "</t></si></sst>");
  } else if (kind == "repeated") {
    // Four texts of 1 MiB, each of one CJK character, which a cell keeps to 32,767 characters.
    for (const char* character : {"汉", "字", "表", "格"}) {
      std::string text;
      while (text.size() < (1u << 20)) text += character;
      spec.shared_strings.push_back("<t>" + text + "</t>");
    }
    std::string cells = row(1, inline_cell("A1", "id") + inline_cell("B1", "城市"));
    for (unsigned long long r = 2; r < size + 2; ++r) {
      const std::string n = std::to_string(r);
      cells += row(static_cast<int>(r), number_cell("A" + n, n) + shared_cell("B" + n, static_cast<int>(2 + r % 4)));
    }
    book = make_workbook(spec);
    book.part(sheet, kDoc + "<worksheet" + kNs + "><sheetData>" + cells + kSheetTail);
  } else if (kind == "deep") {
    std::string opens;
    for (int i = 0; i < 1000; ++i) opens += "<x>";
    book.repeated_part(sheet, kSheetHead, opens, size / 1000, "");
  } else if (kind == "big") {
    const std::string block = R"(<row><c t="inlineStr"><is><t>R</t></is></c><c t="inlineStr"><is><t>上海</t></is></c>)"
                              R"(<c><v>7</v></c></row>)" +
                              std::string(8192, ' ');
    book.repeated_part(sheet, kSheetHead, block, (size << 20) / block.size(), kSheetTail);
  } else {
    usage();
  }
  book.write(out);
  return 0;
}
