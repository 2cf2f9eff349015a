#pragma once

// Self-update: the release manifest, the signed download and its check, and the one automatic
// check of a start. The signature scheme's parsing and verification are internal.

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/events.h"
#include "platform/notifier.h"

// The release signatures' key and signature, as the updater holds them.
namespace orevani::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                     // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

}  // namespace orevani::minisign

namespace orevani::update {

// The platform key of this build in the update manifest.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// A version "MAJOR.MINOR.PATCH" with an optional "-prerelease" and "+build" (ignored when
// comparing), and an optional leading "v".
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;
  std::string text;  // as given

  static std::optional<Version> parse(std::string_view text);
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// The update's package name, which the signed trusted comment must carry as its "file:" field:
// "orevani-<version>-linux-x86_64.tar.gz".
std::string package_file_name(std::string_view version);

struct UpdaterConfig {
  std::string endpoint;  // the update manifest's address
  std::string pubkey;    // the minisign public key (see minisign::parse_public_key)
  std::string current_version;
  // The portable install to replace: it holds bin/orevani and share/orevani/portable.
  std::filesystem::path install_root;
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds manifest_timeout{30000};
  // A download that moves fewer than one byte per second for this long ends.
  std::chrono::seconds stall_timeout{60};
};

// What a check found: the manifest's entry for this platform.
struct UpdateDescriptor {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

// A downloaded and verified update waiting to be installed.
struct PendingUpdate {
  UpdateDescriptor descriptor;
  std::string package;  // the whole signed .tar.gz
};

// The shared slot of at most one pending update. Whoever holds the lock may look at `update`.
class PendingUpdateSlot {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  std::optional<PendingUpdate> update;

 private:
  std::mutex mutex_;
};

// Called while the body arrives: bytes so far and the announced length (0 when none).
using ProgressFn = std::function<void(std::uint64_t received, std::uint64_t total)>;

class Updater {
 public:
  // Fails when the configured endpoint or key cannot be used.
  static std::expected<Updater, std::string> create(UpdaterConfig config);

  // Fetches the manifest; none when its version is not newer than the running one.
  std::expected<std::optional<UpdateDescriptor>, std::string> check() const;

  // Downloads the package whole (bounded), calls `on_finished` once the body is in, then checks
  // its signature against the trusted key and the signed package name against the version.
  std::expected<std::string, std::string> download(const UpdateDescriptor& update, const ProgressFn& on_progress,
                                                   const std::function<void()>& on_finished) const;

  // Unpacks the package beside the install and swaps the new tree in with one rename; any
  // failure before that leaves the install as it was. Answers the installed executable.
  std::expected<std::filesystem::path, std::string> install(const UpdateDescriptor& update,
                                                           std::string_view package) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, minisign::PublicKey key) : config_(std::move(config)), key_(key) {}

  UpdaterConfig config_;
  minisign::PublicKey key_;
};


struct AutoUpdateDeps {
  UpdaterConfig config;
  std::shared_ptr<PendingUpdateSlot> slot;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<platform::Notifier> notifier;  // none: the failure is only logged
  std::shared_ptr<Clock> clock;
};

// The one update check of a start: waits 5 seconds, checks, downloads and verifies a newer
// version, keeps it in the slot and announces `update-ready`. Reports only through logs, the
// slot, the event and a notification when the download or its signature fails.
void auto_update_task(const AutoUpdateDeps& deps);

}  // namespace orevani::update
