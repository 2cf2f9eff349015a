#pragma once

#include "core/app_error.h"
#include "db/sqlite.h"

namespace orevani {

// What the settings need of the local language-model server's manager.
class LocalServer {
 public:
  virtual ~LocalServer() = default;
  virtual bool is_binary_installed() const = 0;
  // An install of an earlier release that a new download replaces.
  virtual bool has_old_install() const { return false; }
  // Reuses or starts the installed server and waits until it answers.
  virtual AppResult<void> ensure_running() = 0;
  // Never fails.
  virtual void stop_server() = 0;
};

// True when translation or formatting is on in offline mode; unreadable keys count as off.
bool needs_ollama(db::Connection& conn);

}  // namespace orevani
