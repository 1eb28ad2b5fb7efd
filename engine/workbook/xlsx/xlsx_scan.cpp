// Reading a worksheet or shared-strings part with the dedicated scanner: on the calling thread, or
// on a thread of its own beside the thread that inflates the part. Where the scanner gives up, the
// caller starts over with expat, which reads or rejects the part as it always would.

#include "engine/workbook/xlsx/xlsx_scan.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/workbook/xlsx/sheet_scanner.h"

namespace tessaline {

namespace {

// After the scan, the rest of a part is still read (for its checksum) when the handler asks so.
bool rest_to_check(const XmlHandler& handler, const SheetScanner& scanner) {
  return handler.stop && handler.check_rest && !scanner.gave_up();
}

bool scan_part(ZipArchive& zip, std::string_view part, XmlHandler& handler, bool watched) {
  SheetScanner scanner(handler);
  bool scanned = false;  // the blocks still to come are read only for the checksum
  zip.read(
      part,
      [&](const char* data, std::size_t size) {
        if (scanned) return true;
        if (scanner.feed(data, size)) return true;
        scanned = rest_to_check(handler, scanner);
        return scanned;
      },
      watched);
  const bool read = !scanner.gave_up() && scanner.finish();
  if (!scanner.refusal().empty()) fail_damaged_part(zip, part, scanner.refusal());
  return read;
}

// Scans a part on a thread of its own while the calling thread inflates it (and answers to the
// split's hooks), so a large sheet is read on two cores. The scanner and the handler see the same
// calls as when one thread does both.
class ScanBeside {
 public:
  explicit ScanBeside(XmlHandler& handler) : handler_(handler), scanner_(handler), thread_([this] { run(); }) {}
  ScanBeside(const ScanBeside&) = delete;
  ScanBeside& operator=(const ScanBeside&) = delete;
  ~ScanBeside() { close(false); }

  // Takes the next inflated block; false once the scan needs no more and the part no more reading.
  bool feed(const char* data, std::size_t size) {
    if (checking_only_) return true;
    batch_.append(data, size);
    return batch_.size() < kBatch || send(/*whole=*/false);
  }
  // No more blocks come; complete when the part was read to its end. Waits for the scan to finish
  // (the blocks delivered before a failure are scanned too, as they would be on one thread).
  void close(bool complete) {
    if (!thread_.joinable()) return;
    send(/*whole=*/true);
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      complete_ = complete;
    }
    changed_.notify_all();
    thread_.join();
  }

  // After close: how the scan went, as scan_part tells it.
  std::exception_ptr error() const { return error_; }
  bool handler_stopped() const { return handler_.stop; }
  bool gave_up() const { return scanner_.gave_up(); }
  const std::string& refusal() const { return scanner_.refusal(); }
  bool read() const { return read_; }

 private:
  static constexpr std::size_t kBatch = 256 << 10;
  static constexpr std::size_t kMaxWaiting = 4;

  // Passes the batch to the scan. Unless whole, the batch ends after its last '>' and the rest
  // opens the next one: the scan then usually finishes a batch whole and takes over its storage
  // instead of copying it.
  bool send(bool whole) {
    if (batch_.empty()) return true;
    carry_.clear();
    if (!whole) {
      const std::size_t gt = batch_.rfind('>');
      if (gt != std::string::npos) {
        carry_.assign(batch_, gt + 1);
        batch_.resize(gt + 1);
      }
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < kMaxWaiting || quit_; });
    if (quit_) {
      checking_only_ = check_rest_;
      batch_.clear();
      return checking_only_;
    }
    waiting_.push_back(std::move(batch_));
    batch_.clear();
    if (!spare_.empty()) {
      batch_ = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
    batch_.append(carry_);
    return true;
  }

  void run() {
    try {
      for (;;) {
        std::string batch;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !waiting_.empty() || closed_; });
          if (waiting_.empty()) break;
          batch = std::move(waiting_.front());
          waiting_.pop_front();
        }
        changed_.notify_all();
        if (!scanner_.feed(batch)) {
          quit(rest_to_check(handler_, scanner_));
          return;
        }
        batch.clear();
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
      }
      if (complete_) read_ = !scanner_.gave_up() && scanner_.finish();
    } catch (...) {
      error_ = std::current_exception();
    }
    quit();
  }
  void quit(bool check_rest = false) {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
      check_rest_ = check_rest;
    }
    changed_.notify_all();
  }

  XmlHandler& handler_;
  SheetScanner scanner_;   // the scanning thread's
  std::string batch_;      // the inflating thread's
  std::string carry_;      // the inflating thread's: what follows the last '>' of a batch sent
  std::exception_ptr error_;
  bool read_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  std::vector<std::string> spare_;
  bool closed_ = false;    // no more batches come
  bool complete_ = false;  // and the part was read to its end
  bool quit_ = false;      // the scan needs no more
  bool check_rest_ = false;     // with quit_: the rest of the part is read for its checksum
  bool checking_only_ = false;  // the inflating thread's: blocks are no longer scanned
  std::thread thread_;     // last: starts once the rest is ready
};

// scan_part with the scan on its own thread. What the scan met comes first, since it met it in
// blocks read before anything the inflating thread ran into later: the handler's error, its
// stop or the scanner giving up, after which one thread alone would have read no further.
bool scan_part_beside(ZipArchive& zip, std::string_view part, XmlHandler& handler, bool watched) {
  ScanBeside scan(handler);
  std::exception_ptr read_error;
  try {
    zip.read(
        part, [&](const char* data, std::size_t size) { return scan.feed(data, size); }, watched);
    scan.close(/*complete=*/true);
  } catch (...) {
    read_error = std::current_exception();
    scan.close(/*complete=*/false);
  }
  if (scan.error()) std::rethrow_exception(scan.error());
  if (scan.handler_stopped() && !(handler.check_rest && read_error)) return true;
  if (!scan.gave_up() && read_error) std::rethrow_exception(read_error);
  if (!scan.refusal().empty()) fail_damaged_part(zip, part, scan.refusal());
  return scan.read();
}

}  // namespace

bool scan_xml_part(ZipArchive& zip, std::string_view part, XmlHandler& handler) {
  return scan_part_beside(zip, part, handler, /*watched=*/false);
}

bool scan_sheet(ZipArchive& zip, std::string_view part, SheetCellSink& sink, bool whole) {
  const auto handler = make_sheet_handler(sink);
  if (whole) return scan_part_beside(zip, part, *handler, /*watched=*/true);
  return scan_part(zip, part, *handler, /*watched=*/true);
}

}  // namespace tessaline
