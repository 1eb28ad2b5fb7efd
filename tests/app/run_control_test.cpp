/*
 * Checks how a run reports from its worker to the window, together with the reading of number
 * fields and the estimate made in the background. do_work puts its messages into the queue of a
 * shared channel, with the unlock item last, and the reader polls that queue without blocking.
 * When a run would write many files, control also goes the other way: the worker puts a question
 * and waits until the channel gets an answer. Some tests run the worker to its end before reading,
 * others read while it works on a second thread.
 */
#include "app/run_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/run_queue.h"
#include "tests/support/temp_dir.h"

namespace tessaline {

// Readable failure messages for GoogleTest. The overloads stand outside the unnamed namespace,
// next to the message types, because the test library finds them by argument-dependent lookup.
void PrintTo(const LogLine& m, std::ostream* os) { *os << "LogLine \"" << m.text << "\""; }
void PrintTo(const Progress& m, std::ostream* os) { *os << "Progress " << m.done; }
void PrintTo(const Unlock&, std::ostream* os) { *os << "Unlock"; }
void PrintTo(const Question& m, std::ostream* os) { *os << "Question " << m.total; }

namespace {

using testing::TempDir;

// Fractions are cut towards zero, so -2.7 gives -2, and an exponent is applied before the cut:
// 2.5e1 is 25. A leading zero does not mean octal, and blanks around the number are ignored. Text
// that is not wholly a number gives no value, which differs from a 0. A number too large for the
// type is held at its maximum.
TEST(ReadCount, ReadsWholeNumbersAndWholePartsOnly) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  const Case cases[] = {
      {"1000", 1000},
      {" 12 ", 12},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"2.7", 2},
      {"-2.7", -2},
      {"-0.5", 0},
      {"1e3", 1000},
      {"1E3", 1000},
      {"2.5e1", 25},
      {".5", 0},
      {"3.", 3},
      {"010", 10},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"１２", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1e", std::nullopt},
      {"e3", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"99999999999999999999", 9223372036854775807LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(read_count(c.text), c.value);
  }
}

// An empty queue answers at once with no value instead of waiting, which is what allows polling.
TEST(RunQueue, GivesItemsInOrderAndNothingWhenEmpty) {
  RunQueue q;
  EXPECT_FALSE(q.try_take());
  q.put(LogLine{"a"});
  q.put(Progress{1});
  q.put(Unlock{});
  EXPECT_EQ(q.try_take(), WorkerMessage(LogLine{"a"}));
  EXPECT_EQ(q.try_take(), WorkerMessage(Progress{1}));
  EXPECT_EQ(q.try_take(), WorkerMessage(Unlock{}));
  EXPECT_FALSE(q.try_take());
}

// The items of a run, without the shares within a file (checked on their own below).
std::vector<WorkerMessage> drain(RunQueue& q) {
  // Stops at the first moment the queue is empty, so the result is complete when the worker has
  // already finished. A reader running beside the worker has to wait for the unlock item instead.
  std::vector<WorkerMessage> items;
  while (auto m = q.try_take())
    if (!std::holds_alternative<FileShare>(*m)) items.push_back(*m);
  return items;
}

// The first file lacks the column and the second has it. The failure is logged and counted in the
// progress, but it does not end the run, and the summary gives both the failed files and the
// outputs written.
TEST(DoWork, ReportsEachFileThenTheSummaryAndUnlock) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "name,n\r\nx,1\r\n");
  const std::string b = dir.write("b.csv", "city,n\r\nx,1\r\ny,2\r\nx,3\r\n");
  auto channel = std::make_shared<RunChannel>();
  // Set here by the caller, as the window would before it starts a worker; do_work clears it at
  // the end.
  channel->running = true;
  SplitSettings settings;
  settings.mode = "col";
  settings.col_input = "city";
  do_work(channel, {a, b}, settings);
  const std::vector<WorkerMessage> expected = {
      LogLine{"处理：a.csv"},
      LogLine{"[ERROR] a.csv: 文件 a.csv 未找到列：city"},
      Progress{1},
      LogLine{"处理：b.csv"},
      LogLine{"[CSV/按列] b.csv -> b__x.csv"},
      LogLine{"[CSV/按列] b.csv -> b__y.csv"},
      Progress{2},
      LogLine{"完成，但有 1 个文件失败（共输出 2 个文件）"},
      Unlock{},
  };
  EXPECT_EQ(drain(channel->queue), expected);
  EXPECT_FALSE(channel->running);
}

TEST(DoWork, EveryFileFailingStillEndsWithSummaryAndUnlock) {
  TempDir dir;
  auto channel = std::make_shared<RunChannel>();
  SplitSettings settings;
  settings.mode = "rows";
  settings.rows_per_file = 10;
  do_work(channel, {dir.file("gone.csv")}, settings);
  const auto items = drain(channel->queue);
  // A fatal check, because the lines below index five items.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], WorkerMessage(LogLine{"处理：gone.csv"}));
  ASSERT_TRUE(std::holds_alternative<LogLine>(items[1]));
  // Compares the start of the text alone, since the reason after the file name is not fixed here.
  EXPECT_EQ(std::get<LogLine>(items[1]).text.rfind("[ERROR] gone.csv: ", 0), 0u);
  EXPECT_EQ(items[2], WorkerMessage(Progress{1}));
  EXPECT_EQ(items[3], WorkerMessage(LogLine{"完成，但有 1 个文件失败（共输出 0 个文件）"}));
  EXPECT_EQ(items[4], WorkerMessage(Unlock{}));
}

// The worker on its own thread while this thread drains, as the window does: the same items in the
// same order as a run drained after it ended, nothing after the unlock item, the channel free.
TEST(DoWork, ReportsTheSameWhenDrainedWhileItRuns) {
  SplitSettings settings;
  settings.mode = "col";
  settings.col_input = "city";
  const auto write_inputs = [](TempDir& dir) {
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
      // Files 0, 3 and 6 lack the column and fail; the other five give two outputs each. The run
      // thus mixes both kinds of report.
      const std::string rows = i % 3 == 0 ? "name,n\r\nx,1\r\n" : "city,n\r\nx,1\r\ny,2\r\nx,3\r\n";
      files.push_back(dir.write("in" + std::to_string(i) + ".csv", rows));
    }
    return files;
  };
  // The reference run gets a folder of its own, so the second run starts without the outputs of
  // the first. The two reports can still be compared because the messages carry file names without
  // folders.
  TempDir alone_dir;
  auto alone = std::make_shared<RunChannel>();
  do_work(alone, write_inputs(alone_dir), settings);
  const std::vector<WorkerMessage> expected = drain(alone->queue);
  ASSERT_FALSE(expected.empty());

  TempDir dir;
  auto channel = std::make_shared<RunChannel>();
  channel->running = true;
  // The thread holds its own copy of the shared pointer, so the channel lives as long as the
  // worker uses it.
  std::thread worker(do_work, channel, write_inputs(dir), settings);
  std::vector<WorkerMessage> got;
  while (got.empty() || !std::holds_alternative<Unlock>(got.back())) {
    if (auto m = channel->queue.try_take()) {
      if (!std::holds_alternative<FileShare>(*m)) got.push_back(*m);  // as drain() leaves them out
    } else {
      std::this_thread::yield();
    }
  }
  worker.join();
  EXPECT_EQ(got, expected);
  // Looked at after the join, when the worker can add nothing more: an item found here would have
  // come after the unlock item.
  EXPECT_FALSE(channel->queue.try_take());
  EXPECT_FALSE(channel->running);
}

// Above 300 outputs the worker asks once the first file's count is known and waits for the answer
// before it places anything; a stop asked meanwhile answers no.
TEST(DoWork, AsksAboveThreeHundredOutputsAndWaitsForTheAnswer) {
  enum class Answer { Yes, No, Stop };
  for (const Answer answer : {Answer::Yes, Answer::No, Answer::Stop}) {
    SCOPED_TRACE(static_cast<int>(answer));
    TempDir dir;
    std::string rows = "k\r\n";
    // 151 different values give 151 outputs per file. That is below the limit for one file, but
    // the two files together reach 302.
    for (int i = 0; i < 151; ++i) rows.append("v").append(std::to_string(i)).append("\r\n");
    const std::vector<std::string> files = {dir.write("a.csv", rows), dir.write("b.csv", rows)};
    SplitSettings settings;
    settings.mode = "col";
    settings.col_input = "k";
    auto channel = std::make_shared<RunChannel>();
    channel->running = true;
    std::thread worker(do_work, channel, files, settings);
    std::vector<WorkerMessage> got;
    while (got.empty() || !std::holds_alternative<Unlock>(got.back())) {
      auto m = channel->queue.try_take();
      if (!m) {
        std::this_thread::yield();
        continue;
      }
      if (const auto* question = std::get_if<Question>(&*m)) {
        EXPECT_EQ(question->total, 302);
        // The folder still holds just the two inputs while the question is open, which shows that
        // nothing was placed before the answer.
        EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"a.csv", "b.csv"}));
        // The stop flag is set before the answer is given, so the worker can already see it when
        // it wakes.
        if (answer == Answer::Stop) channel->stop = true;
        channel->answer(answer == Answer::Yes);
      }
      if (!std::holds_alternative<FileShare>(*m)) got.push_back(*m);
    }
    worker.join();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], WorkerMessage(LogLine{"处理：a.csv"}));
    EXPECT_EQ(got[1], WorkerMessage(Question{302}));
    if (answer == Answer::Yes) {
      // The last item is the unlock, so the summary is the one before it.
      EXPECT_EQ(got[got.size() - 2], WorkerMessage(LogLine{"完成 ✅（共输出 302 个文件）"}));
    } else {
      // A refusal and a stop end alike: the file's line, the question, the cancelled line and the
      // unlock item, with the second file never begun.
      EXPECT_EQ(got.size(), 4u);
      EXPECT_EQ(got[2], WorkerMessage(LogLine{"已取消：预计总输出约 302 份，未写出任何文件"}));
      EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"a.csv", "b.csv"}));
    }
  }
}

// Waits for the answer of an estimate on its own thread.
EstimateOutcome answer_of(BackgroundEstimate& estimate) {
  // Polls for at least 30 seconds (30000 times 1 ms). After that it returns an outcome that
  // matches no case, so a lost answer fails the test instead of hanging it.
  for (int i = 0; i < 30000; ++i) {
    if (auto outcome = estimate.try_take()) return *outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {std::nullopt, "no answer"};
}

// The column city holds bj twice and sh once, hence 2 outputs; three data rows at one row per file
// give 3. An error leaves the count without a value and puts the reason into the text, so the two
// can be told apart.
TEST(BackgroundEstimate, AnswersOnceWithTheEstimateOrTheError) {
  TempDir dir;
  const std::string csv = dir.write("t.csv", "city,n\r\nbj,1\r\nsh,2\r\nbj,3\r\n");
  struct Case {
    const char* name;
    std::string path;
    std::string mode;
    std::string column;
    std::optional<long long> outputs;
    std::string error;
  };
  const Case cases[] = {
      {"by column", csv, "col", "city", 2, ""},
      {"by rows", csv, "rows", "", 3, ""},
      {"a column the file lacks", csv, "col", "省份", std::nullopt, "未找到列：省份"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitSettings settings;
    settings.mode = c.mode;
    settings.col_input = c.column;
    settings.rows_per_file = 1;
    settings.header_rows = 0;
    BackgroundEstimate estimate(c.path, settings);
    const EstimateOutcome outcome = answer_of(estimate);
    EXPECT_EQ(outcome.outputs, c.outputs);
    EXPECT_EQ(outcome.error, c.error);
    // The answer is taken once.
    EXPECT_FALSE(estimate.try_take().has_value());
  }
}

}  // namespace
}  // namespace tessaline
