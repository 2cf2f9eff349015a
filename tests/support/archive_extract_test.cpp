#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <fstream>

#include "support/archive_extract.h"
#include "testing/archive_builder.h"
#include "testing/disk_full.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using Kind = test::ArchiveEntry::Kind;

// Every file below `root`, as relative names.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// What a name holds: its files, or "nothing".
std::string held(const fs::path& path) {
  if (!fs::exists(path)) return "nothing";
  std::string out;
  for (const auto& name : tree(path)) out += name + " ";
  return out;
}

void make_tree(const fs::path& root, const std::string& file) {
  fs::create_directories(root);
  std::ofstream(root / file) << file;
}

TEST(ArchiveExtract, HostileEntriesAreRefusedAndNothingLandsOutside) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"absolute name", {{"/ABS/evil", Kind::File, "x"}}, "absolute path refused"},
      {"dot-dot", {{"../evil", Kind::File, "x"}}, "\"..\""},
      {"dot-dot inside", {{"a/../../evil", Kind::File, "x"}}, "\"..\""},
      {"link climbing out", {{"up", Kind::Symlink, "", "../outside"}}, "link pointing outside"},
      {"absolute link", {{"etc", Kind::Symlink, "", "/etc"}}, "link pointing outside"},
      {"link out from a subdirectory", {{"d/", Kind::Dir}, {"d/l", Kind::Symlink, "", "../../x"}}, "link pointing outside"},
      {"write through an earlier link", {{"dir/", Kind::Dir}, {"l", Kind::Symlink, "", "dir"}, {"l/x", Kind::File, "x"}},
       "symlink"},
      {"hard link", {{"a", Kind::File, "x"}, {"b", Kind::Hardlink, "", "/etc/passwd"}}, "hard link refused"},
      {"fifo", {{"p", Kind::Fifo}}, "FIFO refused"},
      {"device", {{"null", Kind::CharDevice}}, "character device refused"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto out = dir / "out";
    fs::create_directories(out);
    test::write_archive(dir / "a.tar.gz", c.entries);
    auto r = archive::extract(dir / "a.tar.gz", out);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().stage, archive::Stage::Unpack) << c.what;
    EXPECT_NE(r.error().detail.find(c.detail), std::string::npos) << c.what << ": " << r.error().detail;
    EXPECT_FALSE(fs::exists(dir / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "x")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "out" / "dir" / "x")) << c.what;
    EXPECT_FALSE(fs::exists("/ABS")) << c.what;
  }
}

TEST(ArchiveExtract, ModesLoseSpecialBitsAndInsideLinksStay) {
  test::TempDir dir;
  const auto out = dir / "out";
  fs::create_directories(out);
  test::write_archive(dir / "a.tar.gz", {{"./", Kind::Dir, "", "", 0755},
                                         {"bin/", Kind::Dir, "", "", 01777},
                                         {"bin/tool", Kind::File, "#!", "", 06755},
                                         {"bin/ro", Kind::File, "r", "", 0000},
                                         {"lib/libx.so.1", Kind::File, "elf"},
                                         {"lib/libx.so", Kind::Symlink, "", "libx.so.1"},
                                         {"lib/up", Kind::Symlink, "", "../bin/tool"}});
  auto r = archive::extract(dir / "a.tar.gz", out);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->entries, 6u);
  struct stat st {};
  ASSERT_EQ(::stat((out / "bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_EQ(st.st_mode & 0100, 0100u);  // still executable
  ASSERT_EQ(::stat((out / "bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  ASSERT_EQ(::stat((out / "bin/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);  // the owner can always read and remove
  EXPECT_EQ(fs::read_symlink(out / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(test::read_file(out / "lib/up"), "#!");
}

TEST(ArchiveExtract, UnpackedSizeIsBounded) {
  test::TempDir dir;
  const auto out = dir / "out";
  fs::create_directories(out);
  // Ten megabytes of zeros squeeze into a few kilobytes.
  test::write_archive(dir / "bomb.tar.gz", {{"a", Kind::File, std::string(5 << 20, '\0')},
                                            {"b", Kind::File, std::string(5 << 20, '\0')}});
  ASSERT_LT(fs::file_size(dir / "bomb.tar.gz"), 100'000u);
  auto r = archive::extract(dir / "bomb.tar.gz", out, {.max_unpacked_bytes = 6 << 20, .max_entries = 10});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("unpacked size exceeds"), std::string::npos) << r.error().detail;
  auto many = archive::extract(dir / "bomb.tar.gz", out, {.max_unpacked_bytes = 1ull << 30, .max_entries = 1});
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().detail.find("more than 1 entries"), std::string::npos);
}

// Bytes that no compressor squeezes to nothing and no sparse writer skips.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

TEST(ArchiveExtract, ADamagedZipMemberFails) {
  test::TempDir dir;
  fs::create_directories(dir / "out");
  const std::string body = pattern(50'000);
  std::string zip = test::archive_bytes({{"f.bin", Kind::File, body}}, test::ArchiveKind::ZipStored);
  const auto at = zip.find(body.substr(1000, 64));
  ASSERT_NE(at, std::string::npos);
  zip[at] ^= 0x20;  // the member's CRC no longer matches
  std::ofstream(dir / "a.zip", std::ios::binary) << zip;
  auto r = archive::extract(dir / "a.zip", dir / "out");
  ASSERT_FALSE(r) << "a member failing its CRC was unpacked";
  EXPECT_EQ(r.error().stage, archive::Stage::Unpack);
  EXPECT_NE(r.error().detail.find("CRC"), std::string::npos) << r.error().detail;
}

TEST(ArchiveExtract, TarBz2UnpacksToo) {
  test::TempDir dir;
  fs::create_directories(dir / "out");
  test::write_archive(dir / "a.tar.bz2", {{"top/", Kind::Dir}, {"top/f.txt", Kind::File, "bzip2 body"}},
                      test::ArchiveKind::TarBz2);
  auto r = archive::extract(dir / "a.tar.bz2", dir / "out");
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(test::read_file(dir / "out" / "top/f.txt"), "bzip2 body");
}

TEST(ArchiveExtract, ZipArchivesUnpackToo) {
  test::TempDir dir;
  const auto out = dir / "out";
  fs::create_directories(out);
  test::write_archive(dir / "a.zip", {{"top/", Kind::Dir}, {"top/f.txt", Kind::File, "zip body"}}, true);
  auto r = archive::extract(dir / "a.zip", out);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(test::read_file(out / "top/f.txt"), "zip body");
}

TEST(ArchiveInstall, ResultShapes) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    bool flatten;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one top directory is flattened, whatever its name",
       {{"whatever-1.0/", Kind::Dir}, {"whatever-1.0/model.onnx", Kind::File, "m"}, {"whatever-1.0/tokens.txt", Kind::File, "t"}},
       true,
       {"model.onnx", "tokens.txt"}},
      {"files at the top level", {{"model.onnx", Kind::File, "m"}, {"tokens.txt", Kind::File, "t"}}, true,
       {"model.onnx", "tokens.txt"}},
      {"one top-level file", {{"model.onnx", Kind::File, "m"}}, true, {"model.onnx"}},
      {"a top link is not a directory", {{"l", Kind::Symlink, "", "."}}, true, {"l"}},
      {"flattening off keeps the top directory", {{"top/", Kind::Dir}, {"top/f", Kind::File, "f"}}, false,
       {"top", "top/f"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_archive(dir / "a.tar.gz", c.entries);
    auto r = archive::install(dir / "a.tar.gz", dir / "work", dir / "final", {.flatten_single_top_dir = c.flatten});
    ASSERT_TRUE(r) << c.what << ": " << r.error().detail;
    EXPECT_EQ(tree(dir / "final"), c.expected) << c.what;
    EXPECT_FALSE(fs::exists(dir / "work")) << c.what;
    EXPECT_TRUE(fs::exists(dir / "a.tar.gz")) << c.what;  // the caller deletes the archive
  }
}

TEST(ArchiveInstall, ReplacesAnOldTreeAndClearsALeftoverWorkDirectory) {
  test::TempDir dir;
  fs::create_directories(dir / "final");
  std::ofstream(dir / "final" / "old.bin") << "old";
  fs::create_directories(dir / "work" / "stale");
  std::ofstream(dir / "work" / "stale" / "junk") << "junk";
  test::write_archive(dir / "a.tar.gz", {{"pkg/", Kind::Dir}, {"pkg/new.bin", Kind::File, "new"}});
  auto r = archive::install(dir / "a.tar.gz", dir / "work", dir / "final");
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(tree(dir / "final"), std::vector<std::string>{"new.bin"});
  EXPECT_FALSE(fs::exists(dir / "work"));
  EXPECT_FALSE(fs::exists(dir / "final.previous"));
}

TEST(ArchiveInstall, AFullDiskFailsTheUnpackAndKeepsTheOldTree) {
  for (const auto kind : {test::ArchiveKind::TarGz, test::ArchiveKind::TarBz2, test::ArchiveKind::Zip}) {
    test::TempDir dir;
    fs::create_directories(dir / "final");
    std::ofstream(dir / "final" / "old.bin") << "old";
    test::write_archive(dir / "a", {{"pkg/", Kind::Dir},
                                    {"pkg/big.bin", Kind::File, pattern(3 << 20)},
                                    {"pkg/small.txt", Kind::File, "small"}},
                        kind);
    test::DiskFull full(dir / "work", 1 << 20);
    auto r = archive::install(dir / "a", dir / "work", dir / "final");
    ASSERT_FALSE(r) << "reported installed with " << full.refused() << " writes refused";
    EXPECT_EQ(r.error().stage, archive::Stage::Unpack);
    EXPECT_NE(r.error().detail.find(std::generic_category().message(ENOSPC)), std::string::npos) << r.error().detail;
    EXPECT_EQ(tree(dir / "final"), std::vector<std::string>{"old.bin"});
    EXPECT_EQ(test::read_file(dir / "final" / "old.bin"), "old");
    EXPECT_FALSE(fs::exists(dir / "final.previous"));
  }
}

TEST(ArchiveInstall, FailuresKeepTheOldTree) {
  test::TempDir dir;
  fs::create_directories(dir / "final");
  std::ofstream(dir / "final" / "old.bin") << "old";

  // Truncated: the work directory keeps what was written, the old tree stays.
  const std::string full = test::archive_bytes({{"a.bin", Kind::File, std::string(200'000, 'a')},
                                                {"b.bin", Kind::File, std::string(200'000, 'b')}});
  std::ofstream(dir / "cut.tar.gz", std::ios::binary) << full.substr(0, full.size() / 2);
  auto cut = archive::install(dir / "cut.tar.gz", dir / "work", dir / "final");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().stage, archive::Stage::Unpack);
  EXPECT_TRUE(fs::exists(dir / "work"));
  EXPECT_EQ(test::read_file(dir / "final" / "old.bin"), "old");

  auto missing = archive::install(dir / "nowhere.tar.gz", dir / "work2", dir / "final");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, archive::Stage::Open);
  EXPECT_FALSE(fs::exists(dir / "work2"));

  // A rename that fails puts the old tree back.
  auto moved = archive::replace_path(dir / "no-such-tree", dir / "final");
  ASSERT_FALSE(moved);
  EXPECT_EQ(test::read_file(dir / "final" / "old.bin"), "old");
  EXPECT_FALSE(fs::exists(dir / "final.previous"));

  // A file where the work directory goes.
  std::ofstream(dir / "blocked") << "x";
  fs::create_directories(dir / "blocked.d");
  fs::create_symlink(dir / "blocked", dir / "work3");
  auto blocked = archive::install(dir / "cut.tar.gz", dir / "work3", dir / "final");
  ASSERT_FALSE(blocked);
}

TEST(ArchiveInstall, AFailedFlushInstallsNothing) {
  test::TempDir dir;
  make_tree(dir / "final", "old.bin");
  test::write_archive(dir / "a.tar.gz", {{"pkg/", Kind::Dir}, {"pkg/new.bin", Kind::File, "new"}});
  test::SyncFails failing(dir / "work");
  auto r = archive::install(dir / "a.tar.gz", dir / "work", dir / "final");
  ASSERT_FALSE(r) << "installed although nothing could be flushed";
  EXPECT_EQ(r.error().stage, archive::Stage::Unpack);
  EXPECT_GT(failing.refused(), 0u);
  EXPECT_EQ(held(dir / "final"), "old.bin ");
  EXPECT_FALSE(fs::exists(dir / "final.previous"));
}

// A crash at any step leaves a whole tree, the old or the new, at the final name.
TEST(ReplacePath, TheFinalNameHoldsATreeAfterEveryStep) {
  test::TempDir dir;
  make_tree(dir / "final", "old.bin");
  make_tree(dir / "new", "new.bin");
  std::vector<std::string> after_each;
  {
    test::WatchedRenames renames(dir.path(), {}, [&] { after_each.push_back(held(dir / "final")); });
    auto r = archive::replace_path(dir / "new", dir / "final");
    ASSERT_TRUE(r) << r.error();
  }
  ASSERT_FALSE(after_each.empty());
  for (const auto& step : after_each) EXPECT_NE(step, "nothing");
  EXPECT_EQ(held(dir / "final"), "new.bin ");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(fs::exists(dir / "final.previous"));
}

// Where two names cannot be exchanged the old tree waits aside while the new one moves in; what
// a replace stopped there leaves is the installed tree, never clutter to delete.
TEST(ReplacePath, WithoutAnExchangeTheTreeAsideIsNeverLost) {
  const auto no_exchange = [](const fs::path&, const fs::path&, unsigned flags) {
    return flags & RENAME_EXCHANGE ? EINVAL : 0;
  };
  {
    SCOPED_TRACE("moved aside and in");
    test::TempDir dir;
    make_tree(dir / "final", "old.bin");
    make_tree(dir / "new", "new.bin");
    test::WatchedRenames renames(dir.path(), no_exchange);
    auto r = archive::replace_path(dir / "new", dir / "final");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(renames.seen(), 3u);  // the exchange refused, then aside and in
    EXPECT_EQ(held(dir / "final"), "new.bin ");
    EXPECT_FALSE(fs::exists(dir / "final.previous"));
  }
  {
    SCOPED_TRACE("the move in and the move back fail");
    test::TempDir dir;
    make_tree(dir / "final", "old.bin");
    make_tree(dir / "new", "new.bin");
    {
      test::WatchedRenames renames(dir.path(), [](const fs::path&, const fs::path& to, unsigned flags) {
        if (flags & RENAME_EXCHANGE) return EINVAL;
        return to.filename() == "final" ? EIO : 0;
      });
      auto r = archive::replace_path(dir / "new", dir / "final");
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find((dir / "final.previous").string()), std::string::npos)
          << "the error does not say where the installed tree is: " << r.error();
    }
    EXPECT_EQ(held(dir / "final.previous"), "old.bin ");
    // The next replace puts it back before anything else, even one that fails.
    auto again = archive::replace_path(dir / "no-such-tree", dir / "final");
    ASSERT_FALSE(again);
    EXPECT_EQ(held(dir / "final"), "old.bin ");
    EXPECT_FALSE(fs::exists(dir / "final.previous"));
  }
  {
    SCOPED_TRACE("a leftover beside an installed tree");
    test::TempDir dir;
    make_tree(dir / "final", "old.bin");
    make_tree(dir / "final.previous", "older.bin");
    make_tree(dir / "new", "new.bin");
    auto r = archive::replace_path(dir / "new", dir / "final");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(held(dir / "final"), "new.bin ");
    EXPECT_FALSE(fs::exists(dir / "final.previous"));
  }
}

}  // namespace
}  // namespace orevani
