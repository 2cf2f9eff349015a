#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ipc/registry.h"
#include "ipc/ts_bindings.h"

namespace orevani::ipc {
namespace {

TEST(Registry, HoldsTheCatalogueInOrderWithItsTypes) {
  RecordTypeTable types;
  const auto commands = build_command_registry(types);
  ASSERT_EQ(commands.size(), 64u);
  EXPECT_EQ(commands.front().name, "get_app_version");
  EXPECT_EQ(commands.back().name, "apply_update");

  std::set<std::string> names;
  int sync = 0, fallible = 0, plain = 0, none = 0;
  for (const auto& c : commands) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    sync += !c.is_async;
    fallible += c.result == ResultKind::Fallible;
    plain += c.result == ResultKind::Plain;
    none += c.result == ResultKind::None;
  }
  EXPECT_EQ(sync, 24);
  EXPECT_EQ(fallible, 57);
  EXPECT_EQ(plain, 3);
  EXPECT_EQ(none, 4);

  const auto& update = commands[4];
  ASSERT_EQ(update.name, "update_setting");
  ASSERT_EQ(update.args.size(), 2u);
  EXPECT_EQ(update.args[0].first, "key");
  EXPECT_EQ(update.args[1].first, "value");
  EXPECT_EQ(update.docs, " 個別の設定値を更新する");

  const auto& ufc = commands[47];
  ASSERT_EQ(ufc.name, "update_format_category");
  ASSERT_EQ(ufc.args.size(), 1u);
  EXPECT_EQ(ufc.args[0].second.kind, TypeDesc::Kind::Reference);
  EXPECT_EQ(ufc.args[0].second.decl->name, "FormatCategory");
  EXPECT_EQ(commands[5].docs, " OpenAI APIキーを検証する\n\n 軽量なAPIリクエスト（models/list）を送信して有効性を確認する。");

  ASSERT_EQ(types.size(), 18u);
  std::set<std::string> type_names;
  for (const auto& [key, entry] : types) {
    ASSERT_TRUE(entry.has_value()) << key.name;
    type_names.insert(key.name);
  }
  EXPECT_TRUE(type_names.contains("HistoryPage"));
  EXPECT_TRUE(type_names.contains("CategoryOverrides"));
  EXPECT_TRUE(type_names.contains("FallbackReason"));

  // A second build over the filled table is equal and adds nothing.
  const auto again = build_command_registry(types);
  EXPECT_EQ(types.size(), 18u);
  ASSERT_EQ(again.size(), commands.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].name, commands[i].name);
    EXPECT_EQ(again[i].ok, commands[i].ok);
  }
}

TEST(Registry, CommittedFrontEndBindingsAreUpToDate) {
  std::ifstream in(std::string(OREVANI_SOURCE_DIR) + "/" + kBindingsPath, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << kBindingsPath << ": run build/tools/gen_bindings " << kBindingsPath;
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == generate_bindings())
      << kBindingsPath << " differs from the registry: regenerate it with build/tools/gen_bindings " << kBindingsPath;
}

TEST(Registry, CamelCaseKeys) {
  EXPECT_EQ(camel_case("model_id"), "modelId");
  EXPECT_EQ(camel_case("filter_extensions"), "filterExtensions");
  EXPECT_EQ(camel_case("key"), "key");
}

}  // namespace
}  // namespace orevani::ipc
