#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"

namespace orevani {

// One finished dictation as the history screen shows it.
struct HistoryEntry {
  std::string id;
  std::string original_text;
  std::optional<std::string> translated_text;
  std::string output_text;
  std::string transcription_language;
  std::optional<std::string> output_language;
  std::string transcription_mode;
  std::string transcription_model;
  std::uint64_t duration_ms = 0;
  std::string created_at;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// One page of a list or search, with the size of the whole result.
struct HistoryPage {
  std::vector<HistoryEntry> entries;
  std::uint64_t total_count = 0;
};

Json to_json(const HistoryEntry& e);
Json to_json(const HistoryPage& p);

}  // namespace orevani
