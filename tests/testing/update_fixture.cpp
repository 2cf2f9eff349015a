#include "testing/update_fixture.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "updates/updates.h"

#include "core/install_paths.h"
#include "core/text.h"
#include "testing/wait.h"

namespace orevani::test {

namespace fs = std::filesystem;

std::vector<ArchiveEntry> package_entries(std::string_view version) {
  const std::string top = "orevani-" + std::string(version) + "-linux-x86_64/";
  return {
      {top, ArchiveEntry::Kind::Dir},
      {top + "bin/orevani", ArchiveEntry::Kind::File, "#!/bin/sh\n# " + std::string(version) + "\n", "", 0755},
      {top + "share/orevani/portable", ArchiveEntry::Kind::File, ""},
  };
}

UpdateFixture::UpdateFixture() : root(dir.path() / "opt" / "orevani") {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share" / "orevani");
  std::ofstream(root / "bin" / "orevani") << "#!/bin/sh\n# 1.0.0\n";
  fs::permissions(root / "bin" / "orevani", fs::perms::owner_exec, fs::perm_options::add);
  std::ofstream(install::share_dir(root) / "portable").flush();

  server.get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    Json m = {{"version", manifest_version},
              {"notes", "fixes"},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms",
               {{"linux-x86_64", {{"url", server.base_url() + "/orevani.tar.gz"}, {"signature", signature}}}}}};
    res.set_content(m.dump(), "application/json");
  });
  server.get("/orevani.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.status = package_status.load();
    res.set_content(package, "application/octet-stream");
  });
  server.start();
}

void UpdateFixture::publish(const std::string& version) {
  std::string bytes = archive_bytes(package_entries(version));
  std::string sig = signer.sign(bytes, trusted_comment_for(update::package_file_name(version)));
  publish(version, std::move(bytes), std::move(sig));
}

void UpdateFixture::publish(const std::string& version, std::string bytes, std::string sig) {
  std::lock_guard lock(mutex);
  manifest_version = version;
  package = std::move(bytes);
  signature = std::move(sig);
}

update::UpdaterConfig UpdateFixture::config() const {
  update::UpdaterConfig c;
  c.endpoint = server.base_url() + "/latest.json";
  c.pubkey = signer.public_key_setting();
  c.current_version = "1.0.0";
  c.install_root = root;
  return c;
}

void UpdateFixture::run_auto_update(const update::UpdaterConfig& c, std::shared_ptr<update::PendingUpdateSlot> slot,
                                    std::shared_ptr<EventSink> events, std::shared_ptr<platform::Notifier> notifier) {
  update::AutoUpdateDeps deps{c, std::move(slot), std::move(events), std::move(notifier), clock};
  const auto asked_before = server.requests().size();
  std::thread task([&deps] { update::auto_update_task(deps); });
  const bool waiting = eventually([&] { return clock->waiters() > 0; });
  const bool asked_early = server.requests().size() != asked_before;
  clock->advance(std::chrono::seconds(5));
  task.join();
  if (!waiting) throw std::runtime_error("the update task did not wait");
  if (asked_early) throw std::runtime_error("the update task asked before its 5-second wait");
}

std::string UpdateFixture::installed() const {
  std::string text = read_file(root / "bin" / "orevani");
  const auto at = text.find("# ");
  return at == std::string::npos ? text : text.substr(at + 2, text.find('\n', at) - at - 2);
}

UnwritableDir::UnwritableDir(fs::path dir) : dir_(std::move(dir)) {
  for (fs::path p = dir_.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
  {
    std::error_code ec;  // not ours to change: already passable
    fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, ec);
  }
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() == 0) {
    ::setfsuid(65534);
    dropped_ = true;
  }
}

UnwritableDir::~UnwritableDir() {
  if (dropped_) ::setfsuid(0);
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace orevani::test
