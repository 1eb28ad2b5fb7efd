// Temporary outputs never outlive their writer, and the lowest file layer refuses what the system
// would misread: names holding a NUL, and inputs that are not regular files.

#include "engine/base/file_io.h"
#include "engine/base/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// Lets a test make the next allocation of exactly fail_size bytes fail, as when memory runs out.
namespace {
// Zero means no failure is armed. The allocator resets it when it fires, so a value still set
// afterwards shows that no new[] asked for exactly that size.
std::size_t fail_size = 0;
}

// Replaces array new for the whole test program. Memory taken through plain operator new, as
// std::vector and std::string do, does not pass through here and cannot be made to fail this way.
void* operator new[](std::size_t size) {
  if (fail_size != 0 && size == fail_size) {
    // Disarmed before the throw so that a single allocation fails and the code handling the
    // exception can allocate arrays again.
    fail_size = 0;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory, so a zero-size request
  // takes one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The memory came from malloc, so both the plain and the sized delete[] must hand it to free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tessaline {
namespace {

using testing::list_folder;
using testing::read_bytes;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using Names = std::vector<std::string>;

TEST(OutputFile, LeavesNoTemporaryFileWhateverWayItEnds) {
  struct Case {
    const char* name;
    void (*run)(const std::string& path);
    Names left;
  };
  const Case cases[] = {
      {"closed",
       [](const std::string& p) {
         OutputFile out(p);
         out.write("done");
         out.close();
       },
       {"out.csv"}},
      {"given up half way",
       [](const std::string& p) {
         OutputFile out(p);
         out.write("half");
       },
       {}},
      {"finished but never placed",
       [](const std::string& p) {
         OutputFile out(p);
         out.write("done");
         // No place() follows, so staged is destroyed at the end of the lambda with its file
         // complete but unplaced, and out.csv must not appear.
         const StagedFile staged = out.finish();
       },
       {}},
      {"no memory for its buffer",
       [](const std::string& p) {
         // The match is exact: the 1048576 bytes here must equal the size OutputFile asks new[]
         // for. With any other size nothing would throw and fail_size would stay set, which the
         // second check reports.
         fail_size = 1 << 20;
         EXPECT_THROW(OutputFile out(p), std::bad_alloc);
         EXPECT_EQ(fail_size, 0u) << "the buffer was never asked for";
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("out.csv");
    // The writers are locals of run, so their destructors have finished before the folder is
    // listed.
    c.run(path);
    EXPECT_EQ(list_folder(dir.path()), c.left);
  }
}

// A finished file replaces its target only when placed.
TEST(StagedFile, ReplacesItsTargetOnlyWhenPlaced) {
  struct Case {
    const char* name;
    bool place;
    const char* left;  // the target's bytes afterwards
  };
  const Case cases[] = {
      {"placed", true, "new"},
      {"never placed", false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("out.csv", "old");
    {
      // The inner block destroys staged and the moved-from temp before the folder is listed, so
      // the checks below see what they leave behind.
      TempFile temp(dir.path());
      dir.write(file_name_of(temp.path()), "new");
      StagedFile staged(std::move(temp), path);
      // Staging alone must not touch the target, so it still reads "old" in both cases.
      EXPECT_EQ(read_bytes(path), "old");
      if (c.place) staged.place();
    }
    EXPECT_EQ(list_folder(dir.path()), Names{"out.csv"});
    EXPECT_EQ(read_bytes(path), c.left);
  }
}

TEST(TempFile, IsRemovedUnlessMovedIntoPlace) {
  TempDir dir;
  {
    TempFile dropped(dir.path());
    EXPECT_THAT(file_name_of(dropped.path()), ::testing::MatchesRegex("\\.tessaline-.+-.+\\.tmp"));
    dir.write(file_name_of(dropped.path()), "x");
    TempFile kept(dir.path());
    // Both temporaries are alive in one folder here, so sharing a name would make them overwrite
    // each other.
    EXPECT_NE(kept.path(), dropped.path());
    dir.write(file_name_of(kept.path()), "kept");
    // At the closing brace the destructor of dropped removes its file, while that of kept must
    // leave final.csv alone.
    kept.move_to(dir.file("final.csv"));
  }
  EXPECT_EQ(list_folder(dir.path()), Names{"final.csv"});
  EXPECT_EQ(read_bytes(dir.file("final.csv")), "kept");
}

TEST(TempFile, AFailedMoveRemovesItAndNamesTheTarget) {
  TempDir dir;
  TempFile temp(dir.path());
  dir.write(file_name_of(temp.path()), "x");
  // The folder "missing" is never created, so the move has nowhere to go. The message must name
  // this target and not the temporary file.
  const std::string target = dir.file("missing/final.csv");
  EXPECT_THAT([&] { temp.move_to(target); },
              ThrowsMessage<SplitError>(StrEq("无法写入文件 " + target + "：文件或文件夹不存在")));
  // temp is still in scope, so the file must have been removed by the failed move itself and not
  // by the destructor.
  EXPECT_EQ(list_folder(dir.path()), Names{});
}

// What a closing program leaves in a folder, and how it refuses what comes after. Closing lasts
// for the rest of the process, so it runs in a child of its own.
TEST(CloseTempFiles, RemovesEveryTemporaryFileAndRefusesNewOnes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot delete a file that is still open; the next run's stale cleanup removes it";
#endif
  TempDir dir;
  dir.write("keep.csv", "x");
  // This folder exists beforehand, so the TempFolder opened on it must report created() as false,
  // and closing must leave both it and mine.txt in place.
  dir.write("kept_split/mine.txt", "x");
  EXPECT_EXIT(
      {
        int failures = 0;
        const auto check = [&](bool ok, const char* what) {
          // A failed expectation inside the child would not reach the parent's results, so
          // failures are printed and counted, and the count decides the exit code.
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
          }
        };
        OutputFile csv(dir.file("a.csv"));
        csv.write("rows");
        TempFile other(dir.path());
        {
          TempFile finished(dir.path());
          finished.move_to(dir.file("b.csv"));
        }
        // Files of a spill: one entry for their folder, which it made, and one where it did not.
        const TempFolder made(dir.file("made_split"), /*create=*/true);
        const TempFolder kept(dir.file("kept_split"), /*create=*/true);
        for (int i = 0; i < 3; ++i) {
          // These files go inside the two folders, so the count of six below covers the top level
          // only: b.csv, keep.csv, kept_split, made_split and the temporaries of csv and other.
          made.new_file(messages::temp_write_failed);
          kept.new_file(messages::temp_write_failed);
        }
        check(made.created() && !kept.created(), "created");
        check(list_folder(dir.path()).size() == 6u, "files before");
        close_temp_files();
        check(list_folder(dir.path()) == Names{"b.csv", "keep.csv", "kept_split"}, "files after");
        check(list_folder(dir.file("kept_split")) == Names{"mine.txt"}, "kept_split after");
        // Nothing new may come.
        const auto refused = [&](const std::function<void()>& make, const std::string& message) {
          try {
            make();
          } catch (const SplitError& e) {
            return e.what() == message;
          }
          // Reached when make() threw nothing, which after closing counts as a failure.
          return false;
        };
        check(refused([&] { OutputFile late(dir.file("c.csv")); },
                      "无法写入文件 " + dir.file("c.csv") + "：程序正在退出"),
              "output file");
        check(refused([&] { TempFolder late(dir.file("late_split"), true); },
                      "无法创建文件夹 " + dir.file("late_split") + "：程序正在退出"),
              "folder");
        check(refused([&] { TempFileCreation late(messages::cannot_write_file, "x.xlsx"); },
                      "无法写入文件 x.xlsx：程序正在退出"),
              "creation");
        check(list_folder(dir.path()) == Names{"b.csv", "keep.csv", "kept_split"}, "files at the end");
        std::fflush(stderr);
        std::_Exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The child left through _Exit, which runs no destructors, so the temporaries are gone because
  // close_temp_files removed them.
  EXPECT_EQ(list_folder(dir.path()), (Names{"b.csv", "keep.csv", "kept_split"}));
}

TEST(Names, WithANulAreRefusedBeforeTheSystemSeesThem) {
  TempDir dir;
  // The length 10 is 5 for "x.csv", 1 for the NUL and 4 for "tail". Without it the string would
  // end at the NUL.
  const std::string with_nul = dir.file(std::string("x.csv\0tail", 10));
  const std::string shown = dir.file("x.csv\\0tail");
  EXPECT_THAT([&] { OutputFile out(with_nul); },
              ThrowsMessage<SplitError>(StrEq("无法写入文件 " + shown + "：文件名含有空字符")));
  // With x.csv present, a name cut at its NUL would open this file, so the refusal below shows
  // that the whole name was examined.
  dir.write("x.csv", "a\n1\n");
  EXPECT_THAT([&] { InputFile in(with_nul); },
              ThrowsMessage<SplitError>(StrEq("无法打开文件 " + shown + "：文件名含有空字符")));
  EXPECT_THAT([&] { create_folders(with_nul); },
              ThrowsMessage<SplitError>(StrEq("无法创建文件夹 " + shown + "：文件名含有空字符")));
  // Neither the refused output nor the refused folder may leave an entry under the shortened name.
  EXPECT_EQ(list_folder(dir.path()), Names{"x.csv"});
  EXPECT_EQ(read_bytes(dir.file("x.csv")), "a\n1\n");
}

TEST(NameUnits, CountsWhatThePlatformLimitCounts) {
#ifdef _WIN32
  // UTF-16 units: 1 for a, 1 for 北 and 2 for the emoji's surrogate pair.
  EXPECT_EQ(name_units("a北😀"), 4u);
#else
  // UTF-8 bytes: 1 for a, 3 for 北 and 4 for the emoji.
  EXPECT_EQ(name_units("a北😀"), 8u);
#endif
}

#ifndef _WIN32
TEST(InputFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  alarm(60);  // a reader waiting on the pipe ends the test instead of hanging it
  TempDir dir;
  const std::string fifo = dir.file("pipe.csv");
  // A plain blocking open of a pipe for reading waits until a writer appears, and none ever does
  // here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.csv");
  create_folders(folder);
  for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_THAT([&] { InputFile in(path); }, ThrowsMessage<SplitError>(StrEq("不是普通文件：" + path)));
    EXPECT_THAT([&] { require_regular_file(path); }, ThrowsMessage<SplitError>(StrEq("不是普通文件：" + path)));
  }
  EXPECT_NO_THROW(require_regular_file(dir.write("a.csv", "x")));
  // A missing path passes this check, which rejects only things that exist and are not regular
  // files.
  EXPECT_NO_THROW(require_regular_file(dir.file("missing.csv")));
  // Cancels the pending alarm, which would otherwise end the process during a later test.
  alarm(0);
}
#endif

}  // namespace
}  // namespace tessaline
