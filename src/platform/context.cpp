/*
 * Answers permission, link and content-policy questions from the read-only context; nothing here
 * keeps state, so the functions can be called in any order. The grant lookups share one path: each
 * walks the grant sets, asks set_applies whether a pattern fits the window's label through
 * label_matches, and merges what the fitting sets hold. Link checks and the policy text work on
 * plain strings and refuse or pass over what they do not recognise.
 */
#include "platform/context.hpp"

#include <algorithm>

namespace dorvane_lib::platform {

namespace {

// Lets "index.html" and "/index.html" name the same page when compared with the stored asset
// paths; an empty path becomes "/".
std::string absolute_path(std::string_view path) {
  std::string absolute;
  if (!path.starts_with('/')) absolute.push_back('/');
  absolute.append(path);
  return absolute;
}

bool is_label_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// One or more labels, each followed by a dot: "a.", "a.b-c.".
bool is_label_run(std::string_view text) {
  if (text.empty() || text.back() != '.') return false;
  std::size_t label_length = 0;
  for (char c : text) {
    if (c == '.') {
      // An empty label fails here, so ".a." and "a..b." are both refused.
      if (label_length == 0) return false;
      label_length = 0;
    } else if (is_label_character(c)) {
      ++label_length;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// The whole label must match. With "ov-*-x" against "ov-a-b-x", the star first takes nothing, then
// grows to "a" and finally to "a-b", where "-x" fits the rest.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Greedy wildcard match with backtracking to the last "*".
  std::size_t p = 0, l = 0;
  std::optional<std::size_t> star;
  std::size_t star_label = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so that a "*" in the pattern acts as a wildcard even
    // when the label holds a "*" at that place.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star) {
      // Mismatch after a star: the star swallows one more character and the pattern restarts just
      // behind it.
      p = *star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// A set with no patterns applies to no window.
bool set_applies(const GrantSet& set, std::string_view label) {
  return std::any_of(set.label_patterns.begin(), set.label_patterns.end(),
                     [&](const std::string& pattern) { return label_matches(pattern, label); });
}

}  // namespace

std::set<std::string> operations_for_label(const AppContext& context, std::string_view label) {
  std::set<std::string> operations;
  for (const auto& set : context.grants) {
    if (set_applies(set, label)) operations.insert(set.operations.begin(), set.operations.end());
  }
  return operations;
}

// Grants are appended in the order of the sets and duplicates stay, unlike the operations, which
// merge into a set.
std::vector<EmitGrant> emit_grants_for_label(const AppContext& context, std::string_view label) {
  std::vector<EmitGrant> grants;
  for (const auto& set : context.grants) {
    if (set_applies(set, label)) grants.insert(grants.end(), set.emits.begin(), set.emits.end());
  }
  return grants;
}

bool is_overlay_window_of(std::string_view label, std::string_view overlay_id) {
  constexpr std::string_view prefix = "ov-";
  if (overlay_id.empty() || !label.starts_with(prefix)) return false;
  // For "ov-7-main" and "main" the rest is "7-main": 6 characters, at least 4 + 2, with the dash
  // at index 1.
  const std::string_view rest = label.substr(prefix.size());
  // At least one character of session id, then "-", then the overlay id.
  return rest.size() >= overlay_id.size() + 2 && rest.ends_with(overlay_id) &&
         rest[rest.size() - overlay_id.size() - 1] == '-';
}

bool is_allowed(const AppContext& context, std::string_view label, std::string_view operation) {
  return operations_for_label(context, label).contains(std::string(operation));
}

bool link_in_scope(const LinkScope& scope, std::string_view url) {
  constexpr std::string_view prefix = "https://";
  if (!url.starts_with(prefix)) return false;
  std::string_view rest = url.substr(prefix.size());
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  for (const auto& domain : scope.domains) {
    // The bare domain is refused, since something must precede it. An empty domain is skipped
    // because every host ends with it.
    if (domain.empty() || host.size() <= domain.size() || !host.ends_with(domain)) continue;
    // With domain "example.com", "docs.example.com" leaves "docs." and passes, while
    // "notexample.com" leaves "not" and fails for want of the dot.
    if (is_label_run(host.substr(0, host.size() - domain.size()))) return true;
  }
  return false;
}

std::string page_policy(const AppContext& context, std::string_view page_path, std::string_view nonce) {
  const std::string& active = context.development_build ? context.policies.development : context.policies.production;
  const std::string nonce_source = "'nonce-" + std::string(nonce) + "'";
  const std::string page = absolute_path(page_path);

  std::string script_extra;
  for (const auto hash : context.assets.script_hashes) script_extra += " " + std::string(hash);
  for (const auto& entry : context.assets.page_hashes) {
    if (entry.path != page) continue;
    for (const auto hash : entry.hashes) script_extra += " " + std::string(hash);
  }
  script_extra += " " + nonce_source;

  std::string policy;
  std::string_view remaining = active;
  while (!remaining.empty()) {
    // Only a semicolon followed by a space separates directives; the last one runs to the end of
    // the text.
    const auto end = remaining.find("; ");
    const std::string_view directive = remaining.substr(0, end);
    remaining = end == std::string_view::npos ? std::string_view() : remaining.substr(end + 2);
    if (!policy.empty()) policy += "; ";
    policy.append(directive);
    const std::string_view name = directive.substr(0, directive.find(' '));
    // Sources are only appended to directives the policy already has; a policy without script-src
    // does not gain one.
    if (name == "script-src") {
      policy += script_extra;
    } else if (name == "style-src") {
      policy += " " + nonce_source;
    }
  }
  return policy;
}

}  // namespace dorvane_lib::platform
