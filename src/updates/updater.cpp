#include "updates/updates.h"
#include "updates/internal/minisign.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/install_paths.h"
#include "core/text.h"
#include "support/http.h"
#include "support/archive_extract.h"
#include "support/disk_sync.h"

namespace orevani::update {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // digits only: longer is larger
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The value of the "file:" field of a trusted comment (fields are separated by tabs).
std::optional<std::string_view> signed_file(std::string_view trusted_comment) {
  for (std::string_view field : split(trusted_comment, '\t'))
    if (field.starts_with("file:")) return field.substr(5);
  return std::nullopt;
}

// The signed package name must be this platform's package of the announced version, and newer
// than the running one: an old package keeps its valid signature forever.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, const Version& announced,
                                                      const Version& current) {
  auto file = signed_file(trusted_comment);
  if (!file) return std::unexpected(std::string("the signed trusted comment names no package file"));
  std::string_view name = *file;
  if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  constexpr std::string_view prefix = "orevani-";
  const std::string suffix = fmt::format("-{}.tar.gz", kPlatform);
  std::optional<Version> signed_version;
  if (name.starts_with(prefix) && name.ends_with(suffix) && name.size() > prefix.size() + suffix.size())
    signed_version = Version::parse(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  if (!signed_version)
    return std::unexpected(fmt::format("the signed package `{}` is not an update package for {}", name, kPlatform));
  if (*signed_version <= current)
    return std::unexpected(fmt::format("refused: the signed package is version {}, not newer than the running {}",
                                       signed_version->text, current.text));
  if (*signed_version != announced)
    return std::unexpected(fmt::format("the signed package is version {}, but the update manifest announces {}",
                                       signed_version->text, announced.text));
  return {};
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A directory made beside the install; removed with whatever it holds when the object goes.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The one directory the package holds at its top, with an executable bin/orevani.
std::expected<fs::path, std::string> unpacked_tree(const fs::path& staging) {
  std::error_code ec;
  std::vector<fs::path> top;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) top.push_back(it->path());
  if (ec) return std::unexpected(fmt::format("cannot read the unpacked package: {}", ec.message()));
  if (top.size() != 1 || fs::symlink_status(top.front(), ec).type() != fs::file_type::directory)
    return std::unexpected(std::string("the package does not hold exactly one top directory"));
  const fs::path exe = top.front() / "bin" / "orevani";
  const auto st = fs::symlink_status(exe, ec);
  if (st.type() != fs::file_type::regular || (st.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return std::unexpected(std::string("the package holds no executable bin/orevani"));
  return top.front();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  v.text = std::string(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(text.substr(plus + 1), '.'))
      if (id.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
          return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (prerelease.empty() != other.prerelease.empty())
    return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i)
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
  return prerelease.size() <=> other.prerelease.size();
}

std::string package_file_name(std::string_view version) { return fmt::format("orevani-{}-{}.tar.gz", version, kPlatform); }

std::expected<Updater, std::string> Updater::create(UpdaterConfig config) {
  if (!config.endpoint.starts_with("https://") && !config.endpoint.starts_with("http://"))
    return std::unexpected(fmt::format("the update address `{}` is not an http(s) address", config.endpoint));
  auto key = minisign::parse_public_key(config.pubkey);
  if (!key) return std::unexpected(fmt::format("the update public key is unusable: {}", key.error()));
  if (!Version::parse(config.current_version))
    return std::unexpected(fmt::format("the running version `{}` is not a version", config.current_version));
  return Updater(std::move(config), *key);
}

std::expected<std::optional<UpdateDescriptor>, std::string> Updater::check() const {
  http::Request request;
  request.url = config_.endpoint;
  request.headers.push_back({"Accept", "application/json"});
  request.connect_timeout = config_.connect_timeout;
  request.total_timeout = config_.manifest_timeout;
  request.max_body_bytes = config_.max_manifest_bytes;
  request.follow_redirects = true;
  auto response = http::send(request);
  if (!response) {
    if (response.error().kind == http::ErrorKind::TooLarge)
      return std::unexpected(fmt::format("the update manifest is larger than {} bytes", config_.max_manifest_bytes));
    return std::unexpected(response.error().message);
  }
  if (!response->ok())
    return std::unexpected(
        fmt::format("update manifest request failed with status: {}", http::status_text(response->status)));

  Json manifest;
  try {
    manifest = Json::parse(response->body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("the update manifest is not valid JSON: {}", e.what()));
  }
  if (!manifest.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  auto version_text = string_member(manifest, "version");
  if (!version_text) return std::unexpected(std::string("the update manifest has no version"));
  auto version = Version::parse(*version_text);
  if (!version) return std::unexpected(fmt::format("the update manifest's version `{}` is not a version", *version_text));
  if (*version <= *Version::parse(config_.current_version)) return std::nullopt;

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(kPlatform))
    return std::unexpected(fmt::format("the update manifest has no package for {}", kPlatform));
  const Json& entry = platforms->at(std::string(kPlatform));
  auto url = entry.is_object() ? string_member(entry, "url") : std::nullopt;
  auto signature = entry.is_object() ? string_member(entry, "signature") : std::nullopt;
  if (!url || !signature)
    return std::unexpected(fmt::format("the update manifest's {} entry lacks its url or signature", kPlatform));
  UpdateDescriptor d;
  d.version = *version_text;
  d.notes = string_member(manifest, "notes").value_or("");
  d.pub_date = string_member(manifest, "pub_date").value_or("");
  d.url = std::move(*url);
  d.signature = std::move(*signature);
  return d;
}

std::expected<std::string, std::string> Updater::download(const UpdateDescriptor& update, const ProgressFn& on_progress,
                                                          const std::function<void()>& on_finished) const {
  const auto announced = Version::parse(update.version);
  if (!announced) return std::unexpected(fmt::format("`{}` is not a version", update.version));
  // Parsed before the transfer: an unusable signature is not worth the download.
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return std::unexpected(fmt::format("the package signature is unusable: {}", signature.error()));

  http::Request request;
  request.url = update.url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.connect_timeout = config_.connect_timeout;
  request.low_speed_time = config_.stall_timeout;
  request.low_speed_bytes = 1;
  request.max_body_bytes = config_.max_package_bytes;
  request.follow_redirects = true;
  if (on_progress) request.on_progress = on_progress;
  auto response = http::send(request);
  if (!response) {
    if (response.error().kind == http::ErrorKind::TooLarge)
      return std::unexpected(fmt::format("the package is larger than {} bytes", config_.max_package_bytes));
    return std::unexpected(response.error().message);
  }
  if (!response->ok())
    return std::unexpected(fmt::format("Download request failed with status: {}", http::status_text(response->status)));
  if (on_finished) on_finished();

  auto trusted = minisign::verify(key_, *signature, response->body);
  if (!trusted) return std::unexpected(trusted.error());
  if (auto ok = check_signed_version(*trusted, *announced, *Version::parse(config_.current_version)); !ok)
    return std::unexpected(ok.error());
  return std::move(response->body);
}

std::expected<fs::path, std::string> Updater::install(const UpdateDescriptor&, std::string_view package) const {
  const fs::path root = config_.install_root;
  // A system install (the Debian package) belongs to the package manager.
  if (root.empty() || !install::is_portable(root))
    return std::unexpected(
        fmt::format("{} is not a portable install; updates come from the package manager", root.string()));

  // Unpacked beside the install, on the same file system, so the swap is one rename.
  const fs::path parent = root.parent_path();
  std::string name = (parent / fmt::format(".{}.update-XXXXXX", root.filename().string())).string();
  if (!::mkdtemp(name.data()))
    return std::unexpected(fmt::format("cannot write beside the install in {}: {}", parent.string(), errno_text(errno)));
  Staging staging{fs::path(name)};

  archive::Limits limits;
  limits.max_unpacked_bytes = std::uint64_t{4} << 30;
  if (auto unpacked = archive::extract_memory(package, staging.path(), limits); !unpacked)
    return std::unexpected(fmt::format("cannot unpack the package: {}", unpacked.error().detail));
  auto tree = unpacked_tree(staging.path());
  if (!tree) return std::unexpected(tree.error());
  // Every file and folder on the disk before the tree takes the install's name, so a power loss
  // never leaves empty or cut files in the application.
  if (auto synced = disk::sync_tree(*tree); !synced)
    return std::unexpected(fmt::format("cannot flush the new version: {}", synced.error()));

  // The install holds either the whole old tree or the whole new one at every instant; the
  // directory holding it is flushed after.
  if (auto replaced = archive::replace_path(*tree, root); !replaced)
    return std::unexpected(fmt::format("cannot swap the new version in at {}: {}", root.string(), replaced.error()));
  // What is left of the old tree goes with the staging directory.
  return root / "bin" / "orevani";
}

}  // namespace orevani::update
