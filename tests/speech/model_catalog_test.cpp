#include <gtest/gtest.h>

#include <fstream>

#include "speech/speech.h"
#include "testing/temp_dir.h"

namespace orevani {
namespace {

TEST(ModelCatalog, RowsInOrderWithTheirEngines) {
  ASSERT_EQ(MODEL_CATALOG.size(), 8u);
  EXPECT_EQ(MODEL_CATALOG.front().id, "whisper-tiny");
  EXPECT_EQ(MODEL_CATALOG[6].name, "Kotoba Whisper v2 (日本語特化)");
  const auto* sv = find_model_definition("sensevoice-small");
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->engine_type, EngineType::SenseVoice);
  EXPECT_TRUE(sv->is_directory);
  for (const auto& def : MODEL_CATALOG) {
    EXPECT_TRUE(def.url.starts_with("https://")) << def.id;
    // No row installs unverified: a SHA-1 or SHA-256 as its publisher lists it.
    EXPECT_TRUE(def.digest.size() == 40 || def.digest.size() == 64) << def.id << ": " << def.digest;
    EXPECT_EQ(def.digest.find_first_not_of("0123456789abcdef"), std::string_view::npos) << def.id;
  }
  EXPECT_EQ(engine_type_name(EngineType::SenseVoice), "sense_voice");
  EXPECT_EQ(engine_type_log_name(EngineType::Parakeet), "Parakeet");
}

TEST(ModelCatalog, ReleaseAddressesNameOneAssetOfTheirRelease) {
  // .../releases/download/<tag>/<asset>: an asset's name never holds a "/".
  constexpr std::string_view kReleases = "/releases/download/";
  for (const auto& def : MODEL_CATALOG) {
    const auto at = def.url.find(kReleases);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = def.url.substr(at + kReleases.size());
    const auto slash = rest.find('/');
    ASSERT_NE(slash, std::string_view::npos) << def.url;
    EXPECT_EQ(rest.find('/', slash + 1), std::string_view::npos) << def.id << ": " << def.url;
  }
  const auto* sv = find_model_definition("sensevoice-small");
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->url,
            "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
            "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2");
  EXPECT_EQ(sv->size_mb, 163u);  // 163,002,883 bytes
  EXPECT_EQ(model_local_path("/m", *sv), std::filesystem::path("/m/sense-voice-int8"));
}

TEST(ModelCatalog, LocalPathDropsTheArchiveSuffixOfDirectoryRows) {
  const ModelDefinition archive{"x", "X", "model-dir.tar.gz", "https://h/x.tar.gz", 1, EngineType::SenseVoice, true};
  const ModelDefinition file{"y", "Y", "model.tar.gz", "https://h/y", 1, EngineType::Whisper, false};
  EXPECT_EQ(model_local_path("/m", archive), std::filesystem::path("/m/model-dir"));
  EXPECT_EQ(model_local_path("/m", file), std::filesystem::path("/m/model.tar.gz"));
  EXPECT_EQ(model_local_path("/m", *find_model_definition("sensevoice-small")),
            std::filesystem::path("/m/sense-voice-int8"));
  EXPECT_EQ(models_dir_for("/data"), std::filesystem::path("/data/models"));
}

TEST(ModelCatalog, PresenceRule) {
  test::TempDir dir;
  const auto& d = dir.path();
  std::filesystem::create_directory(d / "ggml-tiny.bin");  // a directory in a file row's place
  std::ofstream(d / "sense-voice-int8") << "x";            // a file in a directory row's place
  std::ofstream(d / "ggml-small.bin.partial") << "x";      // a download in progress
  std::ofstream(d / "ggml-base.bin") << "";                // empty files count
  std::filesystem::create_symlink(d / "ggml-base.bin", d / "ggml-medium.bin");
  std::filesystem::create_symlink(d / "nowhere", d / "ggml-large-v3.bin");

  struct Case {
    const char* id;
    bool present;
  };
  for (const auto& c : {Case{"whisper-tiny", false}, Case{"sensevoice-small", false}, Case{"whisper-small", false},
                        Case{"whisper-base", true}, Case{"whisper-medium", true}, Case{"whisper-large-v3", false},
                        Case{"WHISPER-BASE", false}, Case{"", false}, Case{"parakeet-tdt", false}})
    EXPECT_EQ(is_model_downloaded(d, c.id), c.present) << c.id;

  // A directory row counts only with the files its engine loads.
  const auto folder = d / "sense-voice-int8";
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(is_model_downloaded(d, "sensevoice-small")) << "an empty folder";
  std::ofstream(folder / "tokens.txt") << "tokens";
  std::filesystem::create_directory(folder / "model.int8.onnx");
  EXPECT_FALSE(is_model_downloaded(d, "sensevoice-small")) << "the model's name taken by a directory";
  std::ofstream(folder / "model.onnx") << "onnx";
  EXPECT_TRUE(is_model_downloaded(d, "sensevoice-small"));
  std::filesystem::remove(folder / "tokens.txt");
  EXPECT_FALSE(is_model_downloaded(d, "sensevoice-small")) << "no tokens";
}

}  // namespace
}  // namespace orevani
