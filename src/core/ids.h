#pragma once

#include <cstdint>
#include <string>

namespace orevani {

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; seconds before 1970 count as 0.
std::string format_timestamp(std::int64_t unix_seconds);
// The current UTC time in that form; the text of every created_at and updated_at.
std::string current_timestamp();
// A random version-4 UUID, 36 lower-case characters.
std::string new_record_id();

}  // namespace orevani
