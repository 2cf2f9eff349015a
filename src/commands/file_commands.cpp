#include "commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// An existing file the user may write, in a folder they may not (a shared export folder): no
// replacement can be made beside it, so it is rewritten where it is. Anything but a regular file
// we may open for writing keeps the first failure.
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
  const auto fail = [fd](int err) -> TextResult<void> {
    ::close(fd);
    return std::unexpected(os_text(err));
  };
  if (::ftruncate(fd, 0) != 0) return fail(errno);
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return fail(EIO);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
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
// while it is open. The file is then written on the blocking pool.
ipc::CommandOutput save_text_file(AppContext& ctx, const ipc::CommandArgs& args) {
  if (!ctx.save_dialog) return std::unexpected(save_failed("no save dialog"));
  auto respond = args.defer();
  ctx.save_dialog->show(
      {args.text(0), args.text(2), args.strings(3)},
      [runtime = ctx.runtime, respond, content = args.text(1)](platform::SaveDialog::Answer chosen) mutable {
        if (!chosen) return respond(std::unexpected(save_failed(chosen.error())));
        if (!*chosen) return respond(Json(false));
        auto write = [respond, path = std::move(**chosen), content = std::move(content)] {
          if (auto written = write_text_file(path, content); !written)
            return respond(std::unexpected(save_failed(written.error())));
          respond(Json(true));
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
