/*
 * Opens a zip package over a std::ifstream and hands out its parts as decompressed blocks. The
 * constructor gives minizip the stream callbacks and walks the directory once, keeping entry
 * positions under normalised names; find() normalises a request the same way, and read() jumps to
 * the stored position. One handle with one current entry serves every read, so on_block must not
 * read another part of the same archive.
 */
#include "engine/xlsx_zip.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/split_error.h"

namespace tessaline {

namespace {

// minizip reads the package through these, so that the UTF-8 path becomes the platform's own form
// in one place (fs_path) on every system.
voidpf ZCALLBACK stream_open(voidpf, const void* filename, int mode) {
  // Only reading is offered: a mode that includes writing gets null, as does a file that cannot be
  // opened.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  // The opaque name pointer is the std::string the constructor passes to unzOpen2_64, not a C
  // string.
  auto in = std::make_unique<std::ifstream>(fs_path(*static_cast<const std::string*>(filename)), std::ios::binary);
  if (!*in) return nullptr;
  return in.release();
}

uLong ZCALLBACK stream_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* in = static_cast<std::ifstream*>(stream);
  in->read(static_cast<char*>(buf), static_cast<std::streamsize>(size));
  return static_cast<uLong>(in->gcount());
}

uLong ZCALLBACK stream_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK stream_tell(voidpf, voidpf stream) {
  auto* in = static_cast<std::ifstream*>(stream);
  const auto pos = in->tellg();
  return pos < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(pos);
}

long ZCALLBACK stream_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* in = static_cast<std::ifstream*>(stream);
  // A short read leaves failbit set, and seekg fails on such a stream, so the flags are cleared
  // first.
  in->clear();
  std::ios::seekdir dir = std::ios::beg;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) dir = std::ios::cur;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) dir = std::ios::end;
  in->seekg(static_cast<std::streamoff>(offset), dir);
  return in->fail() ? -1 : 0;
}

int ZCALLBACK stream_close(voidpf, voidpf stream) {
  delete static_cast<std::ifstream*>(stream);
  return 0;
}

// Only badbit counts, since a short read at the end of the file sets failbit without an I/O error.
int ZCALLBACK stream_error(voidpf, voidpf stream) { return static_cast<std::ifstream*>(stream)->bad() ? 1 : 0; }

// Makes the keys of entries_: "\XL\Workbook.xml" and "/xl/workbook.xml" both become
// "xl/workbook.xml". Non-ASCII bytes stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  if (!out.empty() && out.front() == '/') out.erase(0, 1);
  return out;
}

}  // namespace

ZipArchive::ZipArchive(const std::string& path, std::string file_name) : file_name_(std::move(file_name)) {
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = stream_open;
  funcs.zread_file = stream_read;
  funcs.zwrite_file = stream_write;
  funcs.ztell64_file = stream_tell;
  funcs.zseek64_file = stream_seek;
  funcs.zclose_file = stream_close;
  funcs.zerror_file = stream_error;
  unzFile zip = unzOpen2_64(&path, &funcs);
  if (!zip) throw unreadable_workbook(file_name_, "文件已损坏，或不是有效的 .xlsx/.xlsm 文件");
  zip_ = zip;

  std::vector<char> name(512);
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    // The first call asks only for the name's length, the second fetches the name: one of 600
    // bytes grows the buffer to 601, leaving room for the terminating zero.
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (info.size_filename + 1 > name.size()) name.resize(info.size_filename + 1);
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      break;
    unz64_file_pos pos{};
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) break;
    // The first of two entries with one name wins, as in most readers.
    entries_.emplace(lower_ascii(std::string_view(name.data(), info.size_filename)),
                     Entry{pos.pos_in_zip_directory, pos.num_of_file});
  }
}

ZipArchive::~ZipArchive() {
  if (zip_) unzClose(static_cast<unzFile>(zip_));
}

const ZipArchive::Entry* ZipArchive::find(std::string_view part) const {
  const auto it = entries_.find(lower_ascii(part));
  return it == entries_.end() ? nullptr : &it->second;
}

bool ZipArchive::contains(std::string_view part) const { return find(part) != nullptr; }

void ZipArchive::read(std::string_view part, const std::function<bool(const char*, std::size_t)>& on_block) {
  const Entry* entry = find(part);
  const std::string part_text(part);
  if (!entry) throw unreadable_workbook(file_name_, "缺少部件 " + part_text + "，文件可能已损坏");
  auto* zip = static_cast<unzFile>(zip_);
  const unz64_file_pos pos{entry->directory_offset, entry->file_number};
  unz_file_info64 info{};
  if (unzGoToFilePos64(zip, &pos) != UNZ_OK ||
      unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    throw unreadable_workbook(file_name_, "部件 " + part_text + " 已损坏");
  }
  // Bit 0 of the entry's flags marks encryption; testing it before opening lets the message say
  // so.
  if (info.flag & 1u) throw unreadable_workbook(file_name_, "部件 " + part_text + " 已加密");
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    throw unreadable_workbook(file_name_, "部件 " + part_text + " 已损坏或使用了不支持的压缩方式");
  }
  // Closes the entry when on_block throws or stops early, or when decompression fails.
  struct Closer {
    unzFile zip;
    bool open = true;
    ~Closer() {
      if (open) unzCloseCurrentFile(zip);
    }
  } closer{zip};

  constexpr std::size_t kBlock = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  for (;;) {
    // n is the byte count, 0 at the end and negative on failure: a part of 600000 bytes comes as
    // 262144, 262144 and 75712. An empty part never reaches on_block.
    const int n = unzReadCurrentFile(zip, buffer.get(), static_cast<unsigned>(kBlock));
    if (n < 0) throw unreadable_workbook(file_name_, "部件 " + part_text + " 已损坏（解压失败）");
    if (n == 0) break;
    if (!on_block(buffer.get(), static_cast<std::size_t>(n))) return;
  }
  // Cleared before the explicit close, so that the entry is not closed twice.
  closer.open = false;
  // The checksum can be judged only after the last byte, so on_block has already seen the data
  // when this throws, and a read stopped early skips the test.
  if (unzCloseCurrentFile(zip) == UNZ_CRCERROR) {
    throw unreadable_workbook(file_name_, "部件 " + part_text + " 已损坏（校验和不符）");
  }
}

std::string ZipArchive::read_all(std::string_view part) {
  std::string out;
  read(part, [&](const char* data, std::size_t size) {
    out.append(data, size);
    return true;
  });
  return out;
}

}  // namespace tessaline
