#include "shell/web_engine_env.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace orevani::shell {

namespace {
std::mutex set_mutex;
std::vector<std::string> set_names;

// The render node WebKit would name to its web process, found without opening a GL display.
std::string first_render_node(const std::filesystem::path& dri_dir) {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
    if (entry.path().filename().string().starts_with("renderD")) nodes.push_back(entry.path().string());
  }
  if (nodes.empty()) return {};
  // renderD128 before renderD129, as the kernel numbers them.
  std::ranges::sort(nodes, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return nodes.front();
}
}  // namespace

std::vector<EnvSetting> web_engine_environment(const std::filesystem::path& dri_dir) {
  std::string node = first_render_node(dri_dir);
  return {
      // The pages are simple: drawn in software, without accelerated compositing or GPU buffers.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // Otherwise the application opens an EGL display only to learn this path, and keeps the GL
      // driver (with its LLVM, about 20 MiB) loaded for good. Nothing opens it while the
      // renderer above is off, so with no render node any path does.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", node.empty() ? "/dev/null" : node},
      // The pages' scripts are small UI code: the optimising compilers' code and data cost the web
      // process memory for good, and the first compiler does the timers' work as cheaply. (No
      // compiler at all saves more, but doubles the web process's CPU use while idle.)
      {"JSC_useDFGJIT", "false"},
      {"JSC_useFTLJIT", "false"},
      // GDK probes GL visuals when it opens the display (unless another GTK program saved them on
      // it), which maps the GL driver and its LLVM (about 20 MiB) for good, while nothing here draws
      // with GL. The widget's visual with alpha needs no GL.
      {"GDK_GL", "disable"},
  };
}

void apply_web_engine_environment() {
  std::lock_guard lock(set_mutex);
  for (const auto& setting : web_engine_environment("/dev/dri")) {
    if (std::getenv(setting.name.c_str())) continue;  // the user's own value, passed on as it is
    if (setenv(setting.name.c_str(), setting.value.c_str(), 0) == 0) set_names.push_back(setting.name);
  }
}

std::vector<std::string> web_engine_variables_set() {
  std::lock_guard lock(set_mutex);
  return set_names;
}

}  // namespace orevani::shell
