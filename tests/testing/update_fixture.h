#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/events.h"
#include "platform/notifier.h"
#include "testing/virtual_clock.h"
#include "updates/updates.h"
#include "testing/archive_builder.h"
#include "testing/minisign_signer.h"
#include "testing/mock_http_server.h"
#include "testing/temp_dir.h"

namespace orevani::test {

// The entries of a portable package of `version`: one top directory with bin/orevani (a script
// naming its version) and the portable marker.
std::vector<ArchiveEntry> package_entries(std::string_view version);

// A portable install of 1.0.0 at dir/opt/orevani, a key pair, and a loopback server publishing
// /latest.json and the package it names at /orevani.tar.gz.
struct UpdateFixture {
  UpdateFixture();

  // Publishes `version` with a package of that version, signed for that version's file name.
  void publish(const std::string& version);
  // Publishes exactly these parts.
  void publish(const std::string& version, std::string package, std::string signature);

  update::UpdaterConfig config() const;
  // Runs the start's update check on `clock` (through its 5-second wait) until it ends.
  void run_auto_update(const update::UpdaterConfig& config, std::shared_ptr<update::PendingUpdateSlot> slot,
                       std::shared_ptr<EventSink> events, std::shared_ptr<platform::Notifier> notifier);
  // What the installed bin/orevani says (its version line).
  std::string installed() const;

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  MinisignSigner signer;
  TempDir dir;
  std::filesystem::path root;
  MockHttpServer server;
  mutable std::mutex mutex;
  std::string manifest_version = "1.0.0";
  std::string package;
  std::string signature;
  std::atomic<int> package_status{200};
};

// Takes write permission on `dir` away from the calling thread for the object's life, also when
// the tests run as root (whose file-system capabilities go while the thread's file-system user
// is not root). Its ancestors stay passable.
class UnwritableDir {
 public:
  explicit UnwritableDir(std::filesystem::path dir);
  ~UnwritableDir();
  UnwritableDir(const UnwritableDir&) = delete;
  UnwritableDir& operator=(const UnwritableDir&) = delete;

 private:
  std::filesystem::path dir_;
  bool dropped_ = false;
};

}  // namespace orevani::test
