#include <fstream>

#include <gtest/gtest.h>

#include "core/install_paths.h"
#include "testing/temp_dir.h"

namespace orevani {
namespace {

TEST(InstallPaths, EverythingIsFoundFromTheExecutable) {
  EXPECT_EQ(install::root_of("/usr/bin/orevani"), "/usr");
  EXPECT_EQ(install::root_of("/home/u/.local/opt/orevani-1.0.1-linux-x86_64/bin/orevani"),
            "/home/u/.local/opt/orevani-1.0.1-linux-x86_64");
  EXPECT_EQ(install::root_of("/orevani"), std::nullopt);
  EXPECT_EQ(install::root_of("orevani"), std::nullopt);
  EXPECT_EQ(install::lib_dir("/usr"), "/usr/lib/orevani");
  EXPECT_EQ(install::resource("/usr", "resources/models/silero_vad_v4.onnx"),
            "/usr/share/orevani/models/silero_vad_v4.onnx");
  EXPECT_EQ(install::resource("/opt/o", "hallucination_phrases.json"), "/opt/o/share/orevani/hallucination_phrases.json");
}

TEST(InstallPaths, TheRunningTestsRootIsTheBuildTreeWithItsBundledFiles) {
  auto root = install::root();
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_TRUE(std::filesystem::exists(install::lib_dir(*root) / "libonnxruntime.so"));
  EXPECT_TRUE(std::filesystem::exists(install::resource(*root, "resources/models/silero_vad_v4.onnx")));
}

TEST(InstallPaths, OnlyTheMarkerFileMakesAnInstallPortable) {
  test::TempDir root;
  EXPECT_FALSE(install::is_portable(root.path()));
  std::filesystem::create_directories(root / "share/orevani/portable");  // a directory is not the marker
  EXPECT_FALSE(install::is_portable(root.path()));
  std::filesystem::remove(root / "share/orevani/portable");
  std::ofstream(root / "share/orevani/portable").flush();
  EXPECT_TRUE(install::is_portable(root.path()));
}

}  // namespace
}  // namespace orevani
