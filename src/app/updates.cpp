#include "app/updates.h"

#include "core/install_paths.h"

namespace orevani {

std::shared_ptr<const update::UpdaterConfig> updater_config_for(const Json& plugin, const std::filesystem::path& root,
                                                               std::string current_version,
                                                               const UpdateOverrides& overrides) {
  if (root.empty() || !install::is_portable(root)) return nullptr;
  auto config = std::make_shared<update::UpdaterConfig>();
  config->install_root = root;
  config->current_version = std::move(current_version);
  if (plugin.is_object()) {
    const auto endpoints = plugin.find("endpoints");
    if (endpoints != plugin.end() && endpoints->is_array() && !endpoints->empty() && endpoints->front().is_string())
      config->endpoint = endpoints->front().get<std::string>();
    const auto pubkey = plugin.find("pubkey");
    if (pubkey != plugin.end() && pubkey->is_string()) config->pubkey = pubkey->get<std::string>();
  }
  // Tests point the updater at a loopback server and their own key.
  if (overrides.url) config->endpoint = *overrides.url;
  if (overrides.pubkey) config->pubkey = *overrides.pubkey;
  return config;
}

Restart::Restart(std::shared_ptr<platform::Exec> exec, std::vector<std::string> args,
                 std::function<void()> end_event_loop)
    : exec_(std::move(exec)), args_(std::move(args)), end_event_loop_(std::move(end_event_loop)) {}

void Restart::request(const std::filesystem::path& executable) {
  {
    std::lock_guard lock(mutex_);
    requested_ = executable;
  }
  if (end_event_loop_) end_event_loop_();
}

std::optional<std::filesystem::path> Restart::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::string Restart::exec(const std::filesystem::path& executable) { return exec_->exec(executable, args_); }

}  // namespace orevani
