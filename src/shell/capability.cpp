#include "shell/capability.h"

#include <fmt/format.h>

#include "core/text.h"

namespace orevani::shell {

std::string acl_refusal_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", echo_value(command));
}

std::string url_refusal_text(std::string_view url) { return fmt::format("Not allowed to open url {}", echo_value(url)); }

std::string window_not_found_text(std::string_view label) {
  return fmt::format("window not found: {}", echo_value(label));
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

TextResult<Capability> Capability::parse(std::string_view json_text) {
  try {
    Json j = Json::parse(json_text);
    Capability c;
    c.windows_ = j.at("windows").get<std::vector<std::string>>();
    c.local_only_ = j.value("local", true);
    for (const auto& [group, commands] : j.at("granted").items())
      for (const auto& cmd : commands) ++c.allowed_[fmt::format("plugin:{}|{}", group, cmd.get<std::string>())];
    if (j.contains("scopes") && j["scopes"].contains("opener")) {
      const auto& opener = j["scopes"]["opener"];
      for (const auto& e : opener.value("allow", Json::array())) c.url_allow_.push_back(e.at("url").get<std::string>());
      for (const auto& e : opener.value("deny", Json::array())) c.url_deny_.push_back(e.at("url").get<std::string>());
    }
    return c;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("window capability is malformed: {}", e.what()));
  }
}

TextResult<void> Capability::check(std::string_view command, std::string_view window_label, bool local_page) const {
  if (!command.starts_with("plugin:")) return {};
  bool admitted = allowed_.contains(command) && (local_page || !local_only_);
  if (admitted) {
    admitted = false;
    for (const auto& w : windows_)
      if (glob_match(w, window_label)) admitted = true;
  }
  if (!admitted) return std::unexpected(acl_refusal_text(command));
  return {};
}

bool Capability::url_allowed(std::string_view url) const {
  for (const auto& d : url_deny_)
    if (glob_match(d, url)) return false;
  for (const auto& a : url_allow_)
    if (glob_match(a, url)) return true;
  return false;
}

}  // namespace orevani::shell
