/*
 * Turns one worksheet of a zip-packaged workbook into a Table. The file's first bytes are checked,
 * then relationships lead from the package to the workbook part and on to the sheet, styles and
 * shared strings. Styles are read before any cell, and cells flow from a parser through
 * SheetCellSink into GridBuilder. A full read loads the shared strings first and resolves cells as
 * they come; a read limited to some rows holds the cells first and then loads just the strings up
 * to the highest index they use. Where the fast scanner gives up, the attempt starts again with
 * expat on fresh objects.
 */
#include "engine/workbook/xlsx/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "engine/workbook/xls/compound_file.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/messages.h"
#include "engine/workbook/sheet_grid.h"
#include "engine/base/split_error.h"
#include "engine/workbook/xlsx/xlsx_scan.h"
#include "engine/workbook/xlsx/xlsx_sheet.h"
#include "engine/workbook/xlsx/xlsx_xml.h"

namespace tessaline {

namespace {

// ---------------------------------------------------------------- file kind

// True when a compound file holds an "EncryptedPackage" stream, the form Office gives a workbook
// with an opening password; in holds the rest of the file after head.
bool is_encrypted_package(InputFile& in, std::string bytes) {
  // The caller has already taken the start of the file from in, so bytes arrives holding that
  // start and the rest is appended to it: CompoundFile is given the whole file, since the
  // directory that lists its streams can lie anywhere in it.
  char block[1 << 16];
  while (const std::size_t n = in.read(block, sizeof block)) bytes.append(block, n);
  try {
    return CompoundFile(bytes).has_root_stream("EncryptedPackage");
  } catch (const SplitError&) {
    return false;  // a damaged container is told apart by the .xls reader
  }
}

// Refuses, with a clear message, what cannot be a zip package before minizip looks at it.
void check_file_kind(const std::string& path, const std::string& name) {
  InputFile in(path);
  std::string head(512, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until 512 bytes are there or
  // the file ends; head is then cut to what was read, so that a short file is not judged by its
  // zero padding.
  while (got < head.size()) {
    const std::size_t n = in.read(head.data() + got, head.size() - got);
    if (n == 0) break;
    got += n;
  }
  head.resize(got);
  if (head.empty()) throw unreadable_workbook(name, messages::empty_file());
  // Both outcomes throw, as a compound file is never a zip package; looking for the encrypted
  // stream just decides which message the user gets.
  if (CompoundFile::has_signature(head)) {
    if (is_encrypted_package(in, head)) {
      throw unreadable_workbook(name, messages::encrypted_workbook());
    }
    throw unreadable_workbook(name, messages::legacy_xls_named_xlsx());
  }
  // Zip records begin with the letters PK. The other two bytes of the signature are not compared
  // here.
  if (head.size() < 4 || head[0] != 'P' || head[1] != 'K') {
    throw unreadable_workbook(name, messages::not_an_xlsx_file());
  }
}

// ---------------------------------------------------------------- parts and relationships

std::string part_folder(std::string_view part) {
  // Keeps the trailing slash, so a file name can be appended directly: xl/workbook.xml gives xl/,
  // and a name without a slash gives an empty folder.
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// xl/workbook.xml gives xl/_rels/workbook.xml.rels. An empty part stands for the package itself
// and gives _rels/.rels, which find_workbook_part relies on.
std::string rels_part_of(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// A relationship target taken from the folder of its source part, "." and ".." resolved.
std::string resolve_target(std::string_view source_folder, std::string_view target) {
  // A leading slash means the target counts from the package root, so the source folder is left
  // out: from xl/, both worksheets/sheet1.xml and /xl/worksheets/sheet1.xml end as the same part
  // name.
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                : std::string(source_folder) + std::string(target);
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The test is <= so that the last segment, which no slash follows, is also taken; start then
  // moves to size + 1 and the loop ends. From xl/, the target ../data/./a.xml leaves data/a.xml.
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored, so the result stays within the package.
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

// Relationship and content types are compared by their endings because the transitional and strict
// forms of the format use different namespace prefixes before the same last word.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

// Fills the caller's map, which must outlive the handler. Targets are resolved against folder, the
// folder of the source part and not that of the .rels part being parsed.
class RelationshipsHandler : public XmlHandler {
 public:
  RelationshipsHandler(std::string folder, std::map<std::string, Relationship>& out)
      : folder_(std::move(folder)), out_(out) {}
  void start(std::string_view name, const XmlAttributes& attrs) override {
    if (name != "Relationship") return;
    const char* id = attrs.get("Id");
    const char* type = attrs.get("Type");
    const char* target = attrs.get("Target");
    const char* mode = attrs.get("TargetMode");
    // An external target lies outside the package and so is no part name; incomplete entries are
    // skipped too. Below, emplace keeps the first of two relationships with the same id.
    if (!id || !type || !target || (mode && std::string_view(mode) == "External")) return;
    out_.emplace(id, Relationship{type, resolve_target(folder_, target)});
  }
  void end(std::string_view) override {}

 private:
  std::string folder_;
  std::map<std::string, Relationship>& out_;
};

std::map<std::string, Relationship> read_relationships(ZipArchive& zip, std::string_view source_part) {
  std::map<std::string, Relationship> rels;
  const std::string rels_part = rels_part_of(source_part);
  // A package without this part gives an empty map and no error, which lets callers go on to their
  // fallbacks.
  if (!zip.contains(rels_part)) return rels;
  RelationshipsHandler handler(part_folder(source_part), rels);
  parse_xml_part(zip, rels_part, handler);
  return rels;
}

// The main workbook part named by [Content_Types].xml, for packages without package relationships.
class ContentTypesHandler : public XmlHandler {
 public:
  void start(std::string_view name, const XmlAttributes& attrs) override {
    // The first matching override wins; later ones are ignored.
    if (name != "Override" || !workbook_part.empty()) return;
    const char* part = attrs.get("PartName");
    const char* type = attrs.get("ContentType");
    if (!part || !type) return;
    const std::string_view t(type);
    // The four endings are those of plain and macro-enabled workbooks and of their templates.
    if (ends_with(t, ".sheet.main+xml") || ends_with(t, ".sheet.macroEnabled.main+xml") ||
        ends_with(t, ".template.main+xml") || ends_with(t, ".template.macroEnabled.main+xml")) {
      workbook_part = resolve_target("", part);
    }
  }
  void end(std::string_view) override {}
  std::string workbook_part;
};

std::string find_workbook_part(ZipArchive& zip) {
  // Tries the package relationships, then the content types, then the usual path. A candidate
  // counts only if the package contains it, so a dangling reference leads to the next try instead
  // of a failure.
  for (const auto& [id, rel] : read_relationships(zip, "")) {
    if (ends_with(rel.type, "/officeDocument") && zip.contains(rel.target)) return rel.target;
  }
  if (zip.contains("[Content_Types].xml")) {
    ContentTypesHandler handler;
    parse_xml_part(zip, "[Content_Types].xml", handler);
    if (!handler.workbook_part.empty() && zip.contains(handler.workbook_part)) return handler.workbook_part;
  }
  if (zip.contains("xl/workbook.xml")) return "xl/workbook.xml";
  throw unreadable_workbook(zip.file_name(), messages::no_workbook_part());
}

// ---------------------------------------------------------------- workbook.xml

struct SheetEntry {
  std::string name;
  std::string relationship_id;
};

class WorkbookHandler : public XmlHandler {
 public:
  void start(std::string_view name, const XmlAttributes& attrs) override {
    if (name == "workbookPr") {
      const char* v = attrs.get("date1904");
      if (v) {
        const std::string_view s(v);
        // XML booleans may be written as 1 or true; other values, like a missing attribute, mean
        // the 1900 date system.
        date1904 = s == "1" || s == "true";
      }
    } else if (name == "sheets") {
      in_sheets_ = true;
    } else if (name == "sheet" && in_sheets_) {
      const char* n = attrs.get("name");
      const char* id = attrs.get("id");  // r:id
      // A missing name or id becomes an empty string; open_workbook then decides by relationship
      // whether the entry counts.
      sheets.push_back({n ? n : "", id ? id : ""});
    }
  }
  void end(std::string_view name) override {
    if (name == "sheets") in_sheets_ = false;
  }
  bool date1904 = false;
  std::vector<SheetEntry> sheets;

 private:
  bool in_sheets_ = false;
};

// ---------------------------------------------------------------- styles.xml

class StylesHandler : public XmlHandler {
 public:
  void start(std::string_view name, const XmlAttributes& attrs) override {
    if (name == "numFmt") {
      const char* id = attrs.get("numFmtId");
      const char* code = attrs.get("formatCode");
      int value = 0;
      // Formats are keyed by their id, which cells do not use directly: a cell names an xf, and
      // the xf names the format.
      if (id && code && std::from_chars(id, id + std::strlen(id), value).ec == std::errc()) codes_[value] = code;
    } else if (name == "cellXfs") {
      // xf elements also occur under cellStyleXfs. Counting those would shift the positions that
      // cells refer to.
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      const char* id = attrs.get("numFmtId");
      int value = 0;
      // When the id is missing or not a number, value stays 0, the general format. The entry is
      // still pushed, as leaving it out would give later xfs the wrong index.
      if (id) std::from_chars(id, id + std::strlen(id), value);
      format_ids_.push_back(value);
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
  }

  // Gives one kind per xf, in cellXfs order, so that a cell's style index can be used directly.
  // Each distinct format id is classified once: ids 0, 164, 0 need two calls. Built-in ids usually
  // have no numFmt element, and an empty code is passed for them.
  std::vector<NumberKind> kinds() const {
    std::vector<NumberKind> out;
    out.reserve(format_ids_.size());
    std::map<int, NumberKind> cache;
    for (int id : format_ids_) {
      auto it = cache.find(id);
      if (it == cache.end()) {
        const auto code = codes_.find(id);
        it = cache.emplace(id, classify_number_format(id, code == codes_.end() ? std::string_view() : code->second))
                 .first;
      }
      out.push_back(it->second);
    }
    return out;
  }

 private:
  bool in_cell_xfs_ = false;
  std::map<int, std::string> codes_;
  std::vector<int> format_ids_;
};

// ---------------------------------------------------------------- sharedStrings.xml

class SharedStringsHandler : public XmlHandler {
 public:
  // limit: stop once this many entries are loaded (none: all of them); more than max_bytes held
  // throws SplitError(over_limit).
  SharedStringsHandler(SharedStrings& out, std::optional<std::size_t> limit, std::size_t max_bytes,
                       const std::string& over_limit)
      : out_(out), limit_(limit), max_bytes_(max_bytes), over_limit_(over_limit) {}

  void start(std::string_view name, const XmlAttributes& attrs) override {
    if (name == "si") {
      in_item_ = true;
      // Resets the state left by the item before, so its text and phonetic depth cannot leak into
      // this one.
      phonetic_depth_ = 0;
      text_.clear();
    } else if (!in_item_) {
      if (name == "sst") {
        const char* count = attrs.get("uniqueCount");
        std::size_t n = 0;
        if (count && std::from_chars(count, count + std::strlen(count), n).ec == std::errc()) {
          // uniqueCount is the file's own claim, so it serves as a hint for reserving and is
          // capped at the limit and at 4,194,304 entries. With a limit of 8 and a count of 50,000,
          // room for 8 is reserved.
          out_.reserve_entries(std::min<std::size_t>({n, limit_ ? *limit_ : n, std::size_t{1} << 22}));
        }
      }
    } else if (name == "rPh") {
      ++phonetic_depth_;
    } else if (name == "t" && phonetic_depth_ == 0) {
      // Rich text splits an item into runs with a t element each; their texts are joined in text_.
      // Text inside rPh is a pronunciation guide and not part of the cell's value, so it is passed
      // over.
      in_text_ = true;
    }
  }
  void end(std::string_view name) override {
    if (!in_item_) return;
    if (name == "t") {
      in_text_ = false;
    } else if (name == "rPh") {
      --phonetic_depth_;
    } else if (name == "si") {
      in_item_ = false;
      // Runs once per item, after its pieces are gathered. An item without text also finishes an
      // entry, since cells refer to strings by position and a gap would shift those that follow.
      append_cell_text(out_.arena(), text_);
      out_.finish_entry();
      // Checked after each entry, so the memory held passes the limit by one entry at most before
      // the read fails.
      if (out_.bytes() > max_bytes_) throw SplitError(over_limit_);
      if (limit_ && out_.size() >= *limit_) stop = true;
    }
  }
  void text(std::string_view s) override {
    if (in_text_) append_raw_cell_text(text_, s);
  }

 private:
  SharedStrings& out_;
  std::optional<std::size_t> limit_;
  std::size_t max_bytes_;
  const std::string& over_limit_;
  bool in_item_ = false;
  bool in_text_ = false;
  int phonetic_depth_ = 0;
  std::string text_;
};

// ---------------------------------------------------------------- the workbook

struct Workbook {
  std::string workbook_part;
  bool date1904 = false;
  // The two vectors run in parallel: the same index gives a worksheet's name and its part.
  std::vector<std::string> worksheet_names;
  std::vector<std::string> worksheet_parts;
  std::string shared_strings_part;  // empty when absent
  std::string styles_part;
};

Workbook open_workbook(ZipArchive& zip) {
  Workbook wb;
  wb.workbook_part = find_workbook_part(zip);
  WorkbookHandler handler;
  parse_xml_part(zip, wb.workbook_part, handler);
  wb.date1904 = handler.date1904;
  const auto rels = read_relationships(zip, wb.workbook_part);
  // Keeps the workbook's sheet order. With a worksheet, a chart sheet and a worksheet, the third
  // sheet gets index 1, because the chart sheet is not counted.
  for (const auto& entry : handler.sheets) {
    const auto it = rels.find(entry.relationship_id);
    // Only worksheets count: chart sheets, dialog sheets and Excel 4 macro sheets have other types.
    if (it == rels.end() || !ends_with(it->second.type, "/worksheet")) continue;
    wb.worksheet_names.push_back(entry.name);
    wb.worksheet_parts.push_back(it->second.target);
  }
  for (const auto& [id, rel] : rels) {
    if (ends_with(rel.type, "/sharedStrings")) wb.shared_strings_part = rel.target;
    else if (ends_with(rel.type, "/styles")) wb.styles_part = rel.target;
  }
  // Some writers leave these relationships out; the parts still sit at their usual place.
  const std::string folder = part_folder(wb.workbook_part);
  if (wb.shared_strings_part.empty() && zip.contains(folder + "sharedStrings.xml")) {
    wb.shared_strings_part = folder + "sharedStrings.xml";
  }
  if (wb.styles_part.empty() && zip.contains(folder + "styles.xml")) wb.styles_part = folder + "styles.xml";
  // A part that is named but not in the package is treated as absent: the sheet is then read
  // without shared strings or styles instead of failing here.
  if (!wb.shared_strings_part.empty() && !zip.contains(wb.shared_strings_part)) wb.shared_strings_part.clear();
  if (!wb.styles_part.empty() && !zip.contains(wb.styles_part)) wb.styles_part.clear();
  return wb;
}

void load_shared_strings(ZipArchive& zip, const Workbook& wb, SharedStrings& out, std::optional<std::size_t> limit,
                         SheetParser parser, const MemoryLimit& memory) {
  if (wb.shared_strings_part.empty()) return;
  if (parser == SheetParser::Fast) {
    SharedStringsHandler handler(out, limit, memory.bytes, memory.message);
    if (scan_xml_part(zip, wb.shared_strings_part, handler)) return;
    // The scanner may have added entries before giving up. Parsing on top of them would put the
    // strings at wrong indexes, so loading starts from an empty store and a new handler.
    out = SharedStrings{};
  }
  SharedStringsHandler handler(out, limit, memory.bytes, memory.message);
  parse_xml_part(zip, wb.shared_strings_part, handler);
}

// False means that the scanner gave up and the caller should try again with fresh objects; expat
// returns true or throws. whole lets the fast scan run on a second thread, which a read of a few
// rows does without.
bool parse_sheet(ZipArchive& zip, const std::string& part, SheetCellSink& sink, SheetParser parser, bool whole) {
  if (parser == SheetParser::Fast) return scan_sheet(zip, part, sink, whole);
  parse_sheet_expat(zip, part, sink);
  return true;
}

}  // namespace

Table read_xlsx_with(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows,
                     SheetParser parser, std::size_t memory_limit_mb, RowSink* stream, bool one_thread,
                     CellTypes types) {
  const std::string name = file_name_of(path);
  // The shift turns MiB into bytes: 100 becomes 104,857,600.
  const MemoryLimit memory{memory_limit_mb << 20,
                           messages::unreadable_workbook(name, messages::table_over_memory_limit(memory_limit_mb))};
  check_file_kind(path, name);
  ZipArchive zip(path, name);
  const Workbook wb = open_workbook(zip);
  // The index counts worksheets alone and is used for both vectors of wb.
  const std::size_t index = choose_sheet(wb.worksheet_names, sheet);
  const std::string& part = wb.worksheet_parts[index];
  if (!zip.contains(part)) {
    throw unreadable_workbook(name, messages::missing_sheet_part(wb.worksheet_names[index], part));
  }

  SheetContext context;
  context.file_name = name;
  context.date1904 = wb.date1904;
  // Must come before the cells are parsed, as the sink needs the style kinds to tell dates and
  // times from plain numbers. Without a styles part the list stays empty.
  if (!wb.styles_part.empty()) {
    StylesHandler styles;
    parse_xml_part(zip, wb.styles_part, styles);
    context.style_kinds = styles.kinds();
  }

  SharedStrings strings;
  if (nrows) {
    // Column detection reads a row or two: hold their cells, then load only the shared strings
    // they need, however large the table is.
    for (SheetParser p : {parser, SheetParser::Expat}) {
      // Grid and sink are built anew for each attempt, so rows from a scan that gave up do not
      // remain in the result.
      GridBuilder grid(wb.date1904, nrows, nullptr, types);
      grid.limit_memory(memory);
      SheetCellSink sink(context, grid);
      if (!parse_sheet(zip, part, sink, p, /*whole=*/false)) continue;
      // Indexes start at 0, so a highest index of 7 needs 8 entries. If no held cell uses a shared
      // string, nothing is loaded.
      if (const auto max = sink.max_shared_index()) {
        load_shared_strings(zip, wb, strings, *max + 1, parser, memory);
      }
      // The held cells reach the grid here, once the strings they point to are loaded; finish must
      // come after it.
      sink.replay(strings);
      return grid.finish();
    }
  }

  load_shared_strings(zip, wb, strings, std::nullopt, parser, memory);
  // Set before the sink is made, so that it resolves shared strings while parsing; in the limited
  // read above it is left unset and the cells are held for replay.
  context.strings = &strings;
  for (SheetParser p : {parser, SheetParser::Expat}) {
    GridBuilder grid(wb.date1904, nrows, stream, types);
    // Strings and table share one limit: of 100 MiB with 30 taken by strings, 70 remain for the
    // grid. Loading has thrown if the strings alone went over the limit, so the difference does
    // not wrap below zero.
    grid.limit_memory({memory.bytes - strings.bytes(), memory.message});
    SheetCellSink sink(context, grid);
    if (parse_sheet(zip, part, sink, p, /*whole=*/!one_thread)) return grid.finish();
  }
  throw unreadable_workbook(name, messages::sheet_part_unparsable(part));
}

Table read_xlsx(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows) {
  // Leaves the other parameters at their defaults: no row stream, a second thread allowed, and
  // data cells given as text.
  return read_xlsx_with(path, sheet, nrows, SheetParser::Fast, WORKBOOK_MEMORY_LIMIT_MB);
}

}  // namespace tessaline
