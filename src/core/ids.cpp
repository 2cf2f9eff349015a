#include "core/ids.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <random>

#include <sys/random.h>

namespace orevani {
namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string format_timestamp(std::int64_t s) {
  if (s < 0) s = 0;
  const int second = static_cast<int>(s % 60);
  const int minute = static_cast<int>((s / 60) % 60);
  const int hour = static_cast<int>((s / 3600) % 24);
  std::int64_t days = s / 86400;
  std::int64_t year = 1970;
  while (days >= (is_leap(year) ? 366 : 365)) {
    days -= is_leap(year) ? 366 : 365;
    ++year;
  }
  const int month_days[] = {31, is_leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (days >= month_days[month]) days -= month_days[month++];
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02lldT%02d:%02d:%02dZ", static_cast<long long>(year), month + 1,
                static_cast<long long>(days + 1), hour, minute, second);
  return buf;
}

std::string current_timestamp() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return format_timestamp(s.count());
}

std::string new_record_id() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    const auto n = getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else {
      // The entropy source is always there on Linux; fall back rather than fail.
      std::random_device rd;
      for (auto& c : b) c = static_cast<unsigned char>(rd());
      got = b.size();
    }
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace orevani
