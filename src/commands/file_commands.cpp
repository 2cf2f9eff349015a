#include "commands/file_commands.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "commands/app_context.h"
#include "core/atomic_write.h"
#include "support/process_list.h"

namespace orevani::commands {

namespace {

constexpr const char* kLicenseText =
#include "licenses/LICENSE.txt.inc"
    ;
constexpr const char* kThirdPartyLicenses =
#include "licenses/THIRD_PARTY_LICENSES.md.inc"
    ;

std::string save_failed(std::string_view why) { return fmt::format("ファイル保存に失敗: {}", why); }

std::string os_text(int err) { return std::system_category().message(err); }

constexpr std::string_view kCannotReserve =
    "the file system cannot reserve room for the new content; the file was left as it was";

// On btrfs an overwrite writes every changed block somewhere new, so it takes fresh room and a
// reservation covers only the blocks past the end. XFS does so for the blocks a file shares with
// another (a reflink copy), which statfs cannot tell; it is counted as copying, which at worst
// refuses a save on a nearly full XFS disk that could have taken it.
bool copies_on_write(const struct statfs& fs) {
  return fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC;
}

std::uint64_t free_bytes(const struct statfs& fs) {
  const auto unit = fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize;
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(unit);
}

// An existing file the user may write, in a folder they may not (a shared export folder): no
// replacement can be made beside it, so it is rewritten where it is. The room for the new
// content is reserved before the first byte changes, so a full disk or a quota refuses the save
// with the old file whole; only the length is cut, once every new byte is in. Where the file
// system copies on write the reservation does not cover the overwrite, so the free space must.
// A failed save gives back what it reserved past the end of the file. Anything but a regular
// file we may open for writing keeps the first failure.
TextResult<void> write_in_place(const std::filesystem::path& target, std::string_view content,
                                const std::string& failure) {
  // Non-blocking: opening a FIFO for writing would otherwise wait for a reader.
  const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(failure);
  }
  bool reserving = false;
  const auto fail = [fd, &reserving](std::string why) -> TextResult<void> {
    // Truncating to the length it has now drops the blocks reserved past it, nothing else.
    struct stat now {};
    if (reserving && ::fstat(fd, &now) == 0) (void)::ftruncate(fd, now.st_size);
    ::close(fd);
    return std::unexpected(std::move(why));
  };
  const auto length = static_cast<off_t>(content.size());
  if (length > 0) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return fail(os_text(errno));
    if (copies_on_write(fs) && free_bytes(fs) < static_cast<std::uint64_t>(length)) return fail(os_text(ENOSPC));
    // The old length stays until the new bytes are written.
    reserving = true;
    int reserved;
    do reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
    while (reserved != 0 && errno == EINTR);
    if (reserved != 0) {
      // Without a reservation the overwrite could run out of room halfway through the user's file.
      if (errno == EOPNOTSUPP || errno == ENOSYS) return fail(std::string(kCannotReserve));
      return fail(os_text(errno));
    }
  }
  while (!content.empty()) {  // from offset 0: the file was opened without O_APPEND
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_text(errno));
    if (n == 0) return fail(os_text(EIO));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::ftruncate(fd, length) != 0) return fail(os_text(errno));
  if (::fsync(fd) != 0) return fail(os_text(errno));
  if (::close(fd) != 0) return std::unexpected(os_text(errno));
  return {};
}

TextResult<void> write_text_file(const std::filesystem::path& target, std::string_view content) {
  auto written = write_file_atomically(target, content);
  if (written || written.error() != os_text(EACCES)) return written;
  return write_in_place(target, content, written.error());
}

}  // namespace

// The dialog answers (from the main thread) when the user closes it; the call holds no thread
// while it is open. The file is then written on the blocking pool, after any other save of the
// same file.
ipc::CommandOutput save_text_file(AppContext& ctx, const ipc::CommandArgs& args) {
  if (!ctx.save_dialog) return std::unexpected(save_failed("no save dialog"));
  auto respond = args.defer();
  ctx.save_dialog->show(
      {args.text(0), args.text(2), args.strings(3)},
      [runtime = ctx.runtime, writes = ctx.file_writes, respond,
       content = args.text(1)](platform::SaveDialog::Answer chosen) mutable {
        if (!chosen) return respond(std::unexpected(save_failed(chosen.error())));
        if (!*chosen) return respond(Json(false));
        auto write = [writes, respond, path = std::move(**chosen), content = std::move(content)]() mutable {
          writes->run(path, [respond, path, content = std::move(content)] {
            if (auto written = write_text_file(path, content); !written)
              return respond(std::unexpected(save_failed(written.error())));
            respond(Json(true));
          });
        };
        if (runtime) runtime->spawn_blocking(std::move(write));
        else write();
      });
  return Json();
}

ipc::CommandOutput get_running_processes(AppContext&, const ipc::CommandArgs&) {
  return Json(running_process_names("/proc", ::getuid()));
}

ipc::CommandOutput get_browser_window_titles(AppContext& ctx, const ipc::CommandArgs&) {
  if (!ctx.foreground) return Json::array();
  return Json(browser_window_titles(ctx.foreground->windows()));
}

ipc::CommandOutput get_license_text(AppContext&, const ipc::CommandArgs&) { return Json(kLicenseText); }

ipc::CommandOutput get_third_party_licenses(AppContext&, const ipc::CommandArgs&) {
  return Json(kThirdPartyLicenses);
}

}  // namespace orevani::commands
