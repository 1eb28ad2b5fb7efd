/*
 * Turns short XML snippets into the parts of a workbook and writes named parts as a zip package
 * through minizip. make_workbook fills an XlsxBuilder from a WorkbookSpec, and a test can still
 * replace, add or remove parts before write puts them on disk. Ordinary parts are compressed by
 * minizip; repeated parts are deflated here piece by piece and copied in raw, with their size and
 * CRC-32 computed from the pieces. The cell and row helpers make text for a sheet's data.
 */
#include "tests/support/xlsx_builder.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <stdexcept>

namespace tessaline::testing {

namespace {

const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used both as the r namespace of the workbook and as the stem of relationship types.
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kDoc[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string relationship_type(const std::string& kind) {
  if (kind == "macrosheet") return "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet";
  return std::string(kRelNs) + "/" + kind;
}

// The kind "worksheet" gives "worksheets", so a first sheet of that kind lands in
// xl/worksheets/sheet1.xml.
std::string folder_of(const std::string& kind) { return kind + "s"; }

// Raw deflate of text ended by a full flush (or the final block), so that it refers to nothing
// before it and its bytes can be repeated.
std::string deflate_piece(z_stream& z, const std::string& text, int flush) {
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  char buffer[1 << 16];
  // A full buffer means more output may be pending, so deflate runs again with the same flush
  // value. An output of 200000 bytes takes four rounds: three of 65536 and one of 3392.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    deflate(&z, flush);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (z.avail_out == 0);
  return out;
}

}  // namespace

XlsxBuilder& XlsxBuilder::part(const std::string& name, std::string bytes) {
  // A name may be in just one of the two maps; otherwise write would put two entries with the same
  // name in the package.
  repeated_.erase(name);
  parts_[name] = std::move(bytes);
  return *this;
}

XlsxBuilder& XlsxBuilder::repeated_part(const std::string& name, std::string head, std::string block,
                                        std::uint64_t count, std::string tail) {
  parts_.erase(name);
  // Braces fill the members in declaration order, where tail comes before count, unlike the
  // parameters.
  repeated_[name] = Repeated{std::move(head), std::move(block), std::move(tail), count};
  return *this;
}

XlsxBuilder& XlsxBuilder::remove(const std::string& name) {
  // Erasing an absent name does nothing, so the caller need not know which kind of part it was.
  parts_.erase(name);
  repeated_.erase(name);
  return *this;
}

void XlsxBuilder::write(const std::string& path) const {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("cannot create " + path);
  // Map order decides the order in the package: "[Content_Types].xml" sorts before "_rels/.rels",
  // and both before "xl/". Repeated parts follow after all the plain ones.
  for (const auto& [name, bytes] : parts_) {
    zip_fileinfo info{};
    // The final 0 leaves ZIP64 off and the length is passed as unsigned, so parts near 4 GiB
    // belong in repeated_part.
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      zipClose(zip, nullptr);
      throw std::runtime_error("cannot write part " + name + " of " + path);
    }
  }
  for (const auto& [name, r] : repeated_) {
    z_stream z{};
    // Negative window bits give raw deflate without zlib header or trailer, the form a zip entry
    // holds.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("cannot deflate part " + name);
    }
    // The three pieces share one stream and must be made in this order. Only the tail carries the
    // final-block mark, so head, any number of blocks and tail join into one valid deflate stream,
    // even with a count of 0.
    const std::string head = deflate_piece(z, r.head, Z_FULL_FLUSH);
    const std::string block = deflate_piece(z, r.block, Z_FULL_FLUSH);
    const std::string tail = deflate_piece(z, r.tail, Z_FINISH);
    deflateEnd(&z);
    const auto crc_of = [](const std::string& s) {
      return crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
    };
    // The CRC of a joined text follows from the CRCs of its two halves and the length of the
    // second, so the full text is never built. With head "ab", block "cd", count 2 and tail "e" it
    // grows over "ab", "abcd", "abcdcd" and "abcdcde", and size is 2 + 2 * 2 + 1 = 7.
    uLong crc = crc_of(r.head);
    const uLong block_crc = crc_of(r.block);
    for (std::uint64_t i = 0; i < r.count; ++i)
      crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(r.block.size()));
    crc = crc32_combine(crc, crc_of(r.tail), static_cast<z_off_t>(r.tail.size()));
    const std::uint64_t size = r.head.size() + r.block.size() * r.count + r.tail.size();

    zip_fileinfo info{};
    // The 1 after the level marks the data as already deflated, so minizip copies it unchanged.
    // ZIP64 must be chosen here, before any data is written; a 1 MiB block repeated 4096 times
    // reaches 4 GiB and turns it on.
    bool ok = zipOpenNewFileInZip2_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_BEST_SPEED, 1, size >= 0xFFFFFFFFull) == ZIP_OK &&
              zipWriteInFileInZip(zip, head.data(), static_cast<unsigned>(head.size())) == ZIP_OK;
    for (std::uint64_t i = 0; ok && i < r.count; ++i) {
      ok = zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(block.size())) == ZIP_OK;
    }
    // In raw mode minizip has not seen the uncompressed text, so its size and CRC are handed over
    // on closing.
    ok = ok && zipWriteInFileInZip(zip, tail.data(), static_cast<unsigned>(tail.size())) == ZIP_OK &&
         zipCloseFileInZipRaw64(zip, size, crc) == ZIP_OK;
    if (!ok) {
      zipClose(zip, nullptr);
      throw std::runtime_error("cannot write part " + name + " of " + path);
    }
  }
  // Closing writes the central directory, without which the package cannot be read, so a failure
  // here counts as well.
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path);
}

XlsxBuilder make_workbook(const WorkbookSpec& spec) {
  // The prefix "x" gives "x:" before each element name, while attributes stay without it.
  const std::string p = spec.prefix.empty() ? "" : spec.prefix + ":";
  const std::string ns = spec.prefix.empty() ? std::string(" xmlns=\"") + kMainNs + "\""
                                             : " xmlns:" + spec.prefix + "=\"" + kMainNs + "\"";
  XlsxBuilder b;

  // Only the workbook has an Override; sheets, styles and shared strings fall under the xml
  // default and are told apart by their relationship types.
  std::string types =
      std::string(kDoc) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "</Types>";
  b.part("[Content_Types].xml", types);
  b.part("_rels/.rels", std::string(kDoc) +
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"" +
                            kRelNs +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                            "</Relationships>");

  std::string workbook = std::string(kDoc) + "<" + p + "workbook" + ns + " xmlns:r=\"" + kRelNs + "\">";
  if (!spec.date1904.empty()) workbook += "<" + p + "workbookPr date1904=\"" + spec.date1904 + "\"/>";
  workbook += "<" + p + "sheets>";
  std::string rels =
      std::string(kDoc) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < spec.sheets.size(); ++i) {
    const SheetSpec& s = spec.sheets[i];
    // Sheet ids start at rId10, which keeps rId1 and rId2 free for the shared strings and styles
    // below.
    const std::string id = "rId" + std::to_string(i + 10);
    workbook += "<" + p + "sheet name=\"" + xml_escape(s.name) + "\" sheetId=\"" + std::to_string(i + 1) + "\"";
    if (!s.state.empty()) workbook += " state=\"" + s.state + "\"";
    workbook += " r:id=\"" + id + "\"/>";
    // Targets are relative to xl/, the workbook's folder. Numbers run across kinds: a worksheet
    // followed by a chartsheet gives worksheets/sheet1.xml and chartsheets/sheet2.xml.
    const std::string target = folder_of(s.kind) + "/sheet" + std::to_string(i + 1) + ".xml";
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + relationship_type(s.kind) + "\" Target=\"" + target + "\"/>";
    const std::string root = s.kind == "chartsheet" ? "chartsheet" : s.kind == "worksheet" ? "worksheet" : s.kind;
    // The sheet data goes in as given, so escaping is up to the caller; each kind of sheet gets a
    // sheetData element.
    b.part("xl/" + target, std::string(kDoc) + "<" + p + root + ns + "><" + p + "sheetData>" + s.sheet_data + "</" + p +
                               "sheetData></" + p + root + ">");
  }
  workbook += "</" + p + "sheets></" + p + "workbook>";
  b.part("xl/workbook.xml", workbook);

  // With no strings, both the part and its relationship are left out.
  if (!spec.shared_strings.empty()) {
    std::string sst = std::string(kDoc) + "<" + p + "sst" + ns + " count=\"" +
                      std::to_string(spec.shared_strings.size()) + "\" uniqueCount=\"" +
                      std::to_string(spec.shared_strings.size()) + "\">";
    for (const auto& si : spec.shared_strings) sst += "<" + p + "si>" + si + "</" + p + "si>";
    sst += "</" + p + "sst>";
    b.part("xl/sharedStrings.xml", sst);
    rels +=
        "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  }
  if (!spec.cell_formats.empty() || !spec.number_formats.empty()) {
    std::string styles = std::string(kDoc) + "<" + p + "styleSheet" + ns + ">";
    if (!spec.number_formats.empty()) {
      styles += "<" + p + "numFmts count=\"" + std::to_string(spec.number_formats.size()) + "\">";
      for (const auto& [id, code] : spec.number_formats) {
        styles += "<" + p + "numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + xml_escape(code) + "\"/>";
      }
      styles += "</" + p + "numFmts>";
    }
    // A cell style entry that would make every cell a date, to show it is not used for cells.
    styles += "<" + p + "cellStyleXfs count=\"1\"><" + p + "xf numFmtId=\"14\"/></" + p + "cellStyleXfs>";
    styles += "<" + p + "cellXfs count=\"" + std::to_string(spec.cell_formats.size()) + "\">";
    // A cell's style number is a position in this list: with formats 0 and 14, style 1 picks
    // number format 14.
    for (int id : spec.cell_formats) styles += "<" + p + "xf numFmtId=\"" + std::to_string(id) + "\" xfId=\"0\"/>";
    styles += "</" + p + "cellXfs></" + p + "styleSheet>";
    b.part("xl/styles.xml", styles);
    rels += "<Relationship Id=\"rId2\" Type=\"" + std::string(kRelNs) + "/styles\" Target=\"styles.xml\"/>";
  }
  rels += "</Relationships>";
  // Added last because sheets, shared strings and styles each append to rels.
  b.part("xl/_rels/workbook.xml.rels", rels);
  return b;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  // Each character is replaced once, so a & that already starts an entity is escaped too. Double
  // quotes are covered because sheet names and format codes go into attributes.
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + xml_escape(text) + "</t></is></c>";
}

std::string number_cell(const std::string& ref, const std::string& value, int style) {
  std::string c = "<c r=\"" + ref + "\"";
  // Style 0 is written out; a negative one leaves the attribute off.
  if (style >= 0) c += " s=\"" + std::to_string(style) + "\"";
  return c + "><v>" + value + "</v></c>";
}

// The index counts from 0 in shared_strings and is not checked against its size.
std::string shared_cell(const std::string& ref, int index) {
  return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}

std::string row(int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; }

}  // namespace tessaline::testing
