#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace orevani::shell {

// Which "plugin:<group>|<command>" calls the pages of which windows may make, and the URLs the
// opener may open. Fixed at build time; read-only once built.
class Capability {
 public:
  static TextResult<Capability> parse(std::string_view json_text);

  // Ok, or the refusal text the caller's promise is rejected with.
  TextResult<void> check(std::string_view command, std::string_view window_label, bool local_page) const;
  bool url_allowed(std::string_view url) const;
  std::size_t granted_count() const { return allowed_.size(); }

 private:
  std::vector<std::string> windows_;
  bool local_only_ = true;
  std::map<std::string, int, std::less<>> allowed_;
  std::vector<std::string> url_allow_;
  std::vector<std::string> url_deny_;
};

// The refusals of a page's shell call. What the page sent is quoted cut to a few hundred
// characters: a page may send megabytes, and the answer goes back through the main thread.
std::string acl_refusal_text(std::string_view command);
std::string url_refusal_text(std::string_view url);
std::string window_not_found_text(std::string_view label);
// Glob match where `*` matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orevani::shell
