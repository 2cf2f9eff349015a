#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/disk_full.h"
#include "testing/fake_foreground_window.h"
#include "testing/fake_save_dialog.h"
#include "testing/test_app.h"
#include "testing/wait.h"

namespace orevani {
namespace {

struct FileCommands : ::testing::Test {
  FileCommands() { app.ctx.save_dialog = dialog; }
  ipc::CommandOutput save(const std::string& content) {
    return app.call("save_text_file", {{"defaultName", "dictionary.csv"},
                                       {"content", content},
                                       {"filterName", "CSV"},
                                       {"filterExtensions", {"csv"}}});
  }
  test::TestApp app;
  test::TempDir out;
  std::shared_ptr<platform::FakeSaveDialog> dialog = std::make_shared<platform::FakeSaveDialog>();
};

TEST_F(FileCommands, CancelAnswersFalseAndWritesNothing) {
  auto r = save("a,b\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, false);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  ASSERT_EQ(dialog->requests.size(), 1u);
  EXPECT_EQ(dialog->requests[0].suggested_name, "dictionary.csv");
  EXPECT_EQ(dialog->requests[0].filter_name, "CSV");
  EXPECT_EQ(dialog->requests[0].extensions, std::vector<std::string>{"csv"});
}

TEST_F(FileCommands, ThePickedFileIsFullyReplaced) {
  std::ofstream(out / "words.csv") << std::string(1000, 'o');
  dialog->answer = std::optional<std::filesystem::path>(out / "words.csv");
  EXPECT_EQ(*save("読み,単語\nおれ,俺\n"), true);
  EXPECT_EQ(test::read_file(out / "words.csv"), "読み,単語\nおれ,俺\n");
  EXPECT_EQ(*save(""), true);
  EXPECT_EQ(test::read_file(out / "words.csv"), "");
}

TEST_F(FileCommands, FailuresAreRejectedWithTheSaveText) {
  dialog->answer = std::optional<std::filesystem::path>(out.path());
  EXPECT_EQ(save("x"), ipc::CommandOutput(std::unexpected("ファイル保存に失敗: Is a directory")));
  dialog->answer = std::unexpected(std::string("portal gone"));
  EXPECT_EQ(save("x"), ipc::CommandOutput(std::unexpected("ファイル保存に失敗: portal gone")));
  EXPECT_FALSE(app.call("save_text_file", {{"defaultName", "a.csv"}, {"content", 5}}).has_value());
  EXPECT_EQ(dialog->requests.size(), 2u);  // the malformed call never reached the dialog
}

// Makes the calling thread's file access that of an ordinary user: root passes every
// permission check, so a folder it may not write needs the thread to be someone else. Only
// this thread changes (the file-system uid is per thread); the destructor gives it back.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() : was_(::geteuid() == 0 ? static_cast<int>(::setfsuid(kNobody)) : -1) {}
  ~AsOrdinaryUser() {
    if (was_ >= 0) ::setfsuid(static_cast<uid_t>(was_));
  }
  static constexpr uid_t kNobody = 65534;

 private:
  int was_;
};

TEST_F(FileCommands, AWritableFileInAFolderThatIsNotIsRewrittenInPlace) {
  ::chmod(out.path().c_str(), 0755);  // the other user passes through to the folder
  const auto shared = out / "shared";
  std::filesystem::create_directory(shared);
  const auto target = shared / "words.csv";
  std::ofstream(target) << std::string(1000, 'o');
  ::chmod(target.c_str(), 0666);
  ::chmod(shared.c_str(), 0555);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  dialog->answer = std::optional<std::filesystem::path>(target);
  ipc::CommandOutput saved, refused;
  {
    AsOrdinaryUser user;
    saved = save("読み,単語\n");
    // A file that is not there cannot be made in that folder: the system's text, nothing else.
    dialog->answer = std::optional<std::filesystem::path>(shared / "new.csv");
    refused = save("x");
  }
  ::chmod(shared.c_str(), 0755);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, true);
  EXPECT_EQ(test::read_file(target), "読み,単語\n");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(refused, ipc::CommandOutput(std::unexpected("ファイル保存に失敗: Permission denied")));
  EXPECT_FALSE(std::filesystem::exists(shared / "new.csv"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1);  // no temporary file left
}

// A file an ordinary user may write in a folder they may not, so a save rewrites it in place.
std::filesystem::path in_place_target(const test::TempDir& out, const std::string& content) {
  ::chmod(out.path().c_str(), 0755);
  const auto shared = out / "shared";
  std::filesystem::create_directory(shared);
  const auto target = shared / "words.csv";
  std::ofstream(target, std::ios::binary) << content;
  ::chmod(target.c_str(), 0666);
  ::chmod(shared.c_str(), 0555);
  return target;
}

TEST_F(FileCommands, AnInPlaceSaveWithoutRoomKeepsTheOldFileWhole) {
  std::string old;
  for (int i = 0; i < 40; ++i) old += "よみ" + std::to_string(i) + ",表記" + std::to_string(i) + "\n";
  const std::string longer(3 * old.size(), 'n');
  const auto growth = longer.size() - old.size();
  using Reserve = test::DiskFull::Reserve;
  constexpr long kExt4 = 0;  // the disk's own answer
  const ipc::CommandOutput no_room = std::unexpected("ファイル保存に失敗: No space left on device");
  struct Case {
    std::string name;
    std::uint64_t room;
    Reserve reserve;
    std::string content;
    ipc::CommandOutput answer;
    long file_system = kExt4;  // otherwise one that copies on write
  } cases[] = {
      {"a full disk", 0, Reserve::Supported, longer, std::unexpected("ファイル保存に失敗: No space left on device")},
      {"room for part of it", growth / 2, Reserve::Supported, longer,
       std::unexpected("ファイル保存に失敗: No space left on device")},
      {"a file system that cannot reserve", std::uint64_t{1} << 30, Reserve::Unsupported, longer,
       std::unexpected("ファイル保存に失敗: the file system cannot reserve room for the new content; the file was left as "
                       "it was")},
      {"room for just the growth", growth, Reserve::Supported, longer, true},
      {"a shorter text on a full disk", 0, Reserve::Supported, "a,b\n", true},
      // An overwrite there takes fresh blocks, and a reservation covers only those past the end.
      {"btrfs with room for just the growth", growth + old.size() / 2, Reserve::Supported, longer, no_room,
       BTRFS_SUPER_MAGIC},
      {"XFS with room for just the growth", growth + old.size() / 2, Reserve::Supported, longer, no_room,
       XFS_SUPER_MAGIC},
      {"a shorter text on a full btrfs", 0, Reserve::Supported, "a,b\n", no_room, BTRFS_SUPER_MAGIC},
      {"btrfs with room for all of it", std::uint64_t{1} << 20, Reserve::Supported, longer, true,
       BTRFS_SUPER_MAGIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto target = in_place_target(dir, old);
    dialog->answer = std::optional<std::filesystem::path>(target);
    ipc::CommandOutput saved;
    std::uint64_t left = 0;
    {
      test::DiskFull full(target.parent_path(), c.room, c.reserve);
      if (c.file_system != kExt4) full.copy_on_write(c.file_system);
      AsOrdinaryUser user;
      saved = save(c.content);
      left = full.left();
    }
    ::chmod(target.parent_path().c_str(), 0755);
    EXPECT_EQ(saved, c.answer) << (saved ? saved->dump() : saved.error());
    const std::string now = test::read_file(target), want = c.answer ? c.content : old;
    EXPECT_TRUE(now == want) << now.size() << " bytes, not " << want.size() << ": " << now.substr(0, 40);
    if (!c.answer) {
      EXPECT_EQ(left, c.room) << "a refused save keeps room";
    }
  }
}

// The free space a file system reports is a moment's: an overwrite on btrfs can still run out
// of room half-way. The room reserved past the end goes back to the disk.
TEST_F(FileCommands, AFailedInPlaceWriteGivesBackTheRoomReservedPastTheEnd) {
  const std::string old(8192, 'o'), longer(3 * old.size(), 'n');
  const auto growth = longer.size() - old.size();
  const auto target = in_place_target(out, old);
  dialog->answer = std::optional<std::filesystem::path>(target);
  ipc::CommandOutput saved;
  std::uint64_t left = 0;
  {
    test::DiskFull full(target.parent_path(), growth + old.size() / 2);
    full.copy_on_write(BTRFS_SUPER_MAGIC, std::uint64_t{1} << 30);
    AsOrdinaryUser user;
    saved = save(longer);
    left = full.left();
  }
  ::chmod(target.parent_path().c_str(), 0755);
  EXPECT_EQ(saved, ipc::CommandOutput(std::unexpected("ファイル保存に失敗: No space left on device")));
  EXPECT_EQ(std::filesystem::file_size(target), old.size());
  // What the overwrite took stays taken; the reservation for the growth is given back.
  EXPECT_EQ(left, growth);
}

TEST_F(FileCommands, TwoSavesOfOneFileDoNotInterleave) {
  const std::vector<std::string> contents = {std::string(4000, 'a'), "b,c\n", "d,e,f\n"};
  const auto invoke = [&](const std::string& content, std::optional<ipc::CommandOutput>& answer) {
    AsOrdinaryUser user;
    app.dispatcher->invoke("save_text_file",
                           {{"defaultName", "words.csv"}, {"content", content}, {"filterName", "CSV"},
                            {"filterExtensions", {"csv"}}},
                           [&answer](ipc::CommandOutput o) { answer = std::move(o); });
  };
  // The later saves name the file as the first did, or the second names it by another of its names.
  for (const bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "a hard link" : "the same name");
    test::TempDir dir;
    const auto target = in_place_target(dir, std::string(1000, 'o'));
    auto other_name = target;
    if (hard_link) {
      other_name = target.parent_path() / "link.csv";
      ::chmod(target.parent_path().c_str(), 0755);
      std::filesystem::create_hard_link(target, other_name);
      ::chmod(target.parent_path().c_str(), 0555);
    }
    const std::vector<std::filesystem::path> names = {target, other_name, target};
    std::vector<std::optional<ipc::CommandOutput>> answers(contents.size());
    std::vector<std::atomic<bool>> returned(contents.size());
    std::vector<std::jthread> saves;
    {
      test::HeldWrites held(target.parent_path());
      for (std::size_t i = 0; i < contents.size(); ++i) {
        // Each dialog opens and closes while the first save is still writing.
        dialog->answer = std::optional<std::filesystem::path>(names[i]);
        saves.emplace_back([&, i] {
          invoke(contents[i], answers[i]);
          returned[i] = true;
        });
        if (i == 0) {
          ASSERT_TRUE(test::eventually([&] { return held.waiting() == 1; })) << "the first save writes";
          continue;
        }
        ASSERT_TRUE(test::eventually([&] { return returned[i] || held.waiting() == 2; }));
        // Queued behind the first: its call returned, and none of its bytes went in.
        EXPECT_TRUE(returned[i]) << "save " << i + 1 << " writes while the first one does";
        EXPECT_EQ(held.waiting(), 1u);
      }
      ASSERT_TRUE(held.release_one());
    }
    for (auto& save : saves) save.join();
    ::chmod(target.parent_path().c_str(), 0755);
    for (const auto& answer : answers) EXPECT_EQ(answer, std::optional<ipc::CommandOutput>(true));
    // The saves land in the order they were made: the last one's text is the file's.
    const std::string saved = test::read_file(target);
    EXPECT_EQ(saved, contents.back()) << saved.size() << " bytes: " << saved.substr(0, 20);
  }
}

TEST_F(FileCommands, OneDialogAtATimeAndNoThreadWaitsOnIt) {
  dialog->hold = true;
  std::optional<ipc::CommandOutput> first;
  ASSERT_TRUE(app.dispatcher->invoke("save_text_file",
                                     {{"defaultName", "a.csv"}, {"content", "a"}, {"filterName", "CSV"},
                                      {"filterExtensions", {"csv"}}},
                                     [&](ipc::CommandOutput o) { first = std::move(o); }));
  // The call has returned with its dialog still open: it will answer when the dialog closes.
  EXPECT_FALSE(first.has_value());
  EXPECT_EQ(save("b"), ipc::CommandOutput(std::unexpected("ファイル保存に失敗: a save dialog is already open")));
  EXPECT_EQ(dialog->requests.size(), 1u);  // the second one was never shown

  dialog->close(std::optional<std::filesystem::path>(out / "a.csv"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, ipc::CommandOutput(true));
  EXPECT_EQ(test::read_file(out / "a.csv"), "a");

  // Closed, the next dialog opens.
  std::optional<ipc::CommandOutput> next;
  app.dispatcher->invoke("save_text_file",
                         {{"defaultName", "b.csv"}, {"content", "b"}, {"filterName", "CSV"}, {"filterExtensions", {"csv"}}},
                         [&](ipc::CommandOutput o) { next = std::move(o); });
  EXPECT_EQ(dialog->requests.size(), 2u);
  dialog->close(std::optional<std::filesystem::path>());
  EXPECT_EQ(next, std::optional<ipc::CommandOutput>(false));
}

TEST_F(FileCommands, BrowserTitlesComeFromTheDesktopsWindows) {
  EXPECT_EQ(*app.call("get_browser_window_titles"), Json::array());  // no desktop: empty list
  auto fg = std::make_shared<platform::FakeForegroundWindow>();
  fg->desktop_windows = {{"firefox-esr", "Docs — Mozilla Firefox"}, {"gedit", "notes.txt"}};
  app.ctx.foreground = fg;
  EXPECT_EQ(*app.call("get_browser_window_titles"), Json::array({"Docs — Mozilla Firefox"}));
}

TEST_F(FileCommands, LicenceTextsAreBuiltInAndStable) {
  auto eula = app.call("get_license_text");
  auto third = app.call("get_third_party_licenses");
  ASSERT_TRUE(eula && third);
  EXPECT_TRUE(eula->get<std::string>().starts_with("Orevani 使用許諾契約書\nOrevani End-User License Agreement\n"));
  EXPECT_TRUE(third->get<std::string>().starts_with("# "));
  EXPECT_EQ(*app.call("get_license_text"), *eula);
  EXPECT_EQ(*app.call("get_third_party_licenses"), *third);
  EXPECT_TRUE(app.call("get_running_processes")->is_array());
}

}  // namespace
}  // namespace orevani
