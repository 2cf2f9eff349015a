#include "local_llm/local_llm.h"

#include "services/settings_service.h"

namespace orevani {

bool needs_ollama(db::Connection& conn) {
  using settings::read_setting;
  return (read_setting(conn, &Settings::translation_enabled) &&
          read_setting(conn, &Settings::translation_mode) == ProcessingMode::Offline) ||
         (read_setting(conn, &Settings::output_rules_enabled) &&
          read_setting(conn, &Settings::output_rules_mode) == ProcessingMode::Offline);
}

}  // namespace orevani
