#include "commands/file_commands.h"

#include <unistd.h>

#include <fmt/format.h>

#include "commands/app_context.h"
#include "core/atomic_write.h"
#include "services/process_list.h"

namespace orevani::commands {

namespace {

constexpr const char* kLicenseText =
#include "licenses/LICENSE.txt.inc"
    ;
constexpr const char* kThirdPartyLicenses =
#include "licenses/THIRD_PARTY_LICENSES.md.inc"
    ;

std::string save_failed(std::string_view why) { return fmt::format("ファイル保存に失敗: {}", why); }

}  // namespace

ipc::CommandOutput save_text_file(AppContext& ctx, const ipc::CommandArgs& args) {
  if (!ctx.save_dialog) return std::unexpected(save_failed("no save dialog"));
  const auto chosen = ctx.save_dialog->choose({args.text(0), args.text(2), args.strings(3)});
  if (!chosen) return std::unexpected(save_failed(chosen.error()));
  if (!*chosen) return Json(false);
  if (auto written = write_file_atomically(**chosen, args.text(1)); !written)
    return std::unexpected(save_failed(written.error()));
  return Json(true);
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
