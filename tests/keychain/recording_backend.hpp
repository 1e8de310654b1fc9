/*
 * Stands in for the system's credential store, or wraps a backend to log its calls and inject
 * faults. A write or removal chosen to fail is logged but never forwarded, so the inner backend
 * stays as it was. A test can run a command once without faults to learn its operations, then
 * repeat it with a new wrapper for each index.
 */
#pragma once
// Test backends: a plain map of credentials, and a wrapper that records every operation and can
// fail the n-th one.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "keychain/secret_backend.hpp"

namespace dorvane_lib::keychain::test_support {

inline constexpr const char* INJECTED_FAULT = "injected fault";

class MapBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const std::string& account) override {
    auto it = credentials.find(account);
    // A missing account is a successful read of nothing, not an error.
    if (it == credentials.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(const std::string& account, std::string_view bytes) override {
    credentials[account] = std::string(bytes);
    return {};
  }
  Status remove(const std::string& account) override {
    credentials.erase(account);
    return {};
  }
  // Only when `lists`: every credential, or `listing_error`.
  std::optional<Result<Credentials>> read_all() override {
    // The outer nullopt means this backend cannot list at all, unlike a listing that was tried and
    // failed.
    if (!lists) return std::nullopt;
    if (listing_error) return Result<Credentials>(make_error(*listing_error));
    return Result<Credentials>(Credentials(credentials.begin(), credentials.end()));
  }

  std::map<std::string, std::string> credentials;
  bool lists = false;
  std::optional<std::string> listing_error;
};

class RecordingBackend final : public SecretBackend {
 public:
  // Keeps only a reference, so the inner backend must outlive the wrapper.
  explicit RecordingBackend(SecretBackend& inner) : inner_(inner) {}

  Result<std::optional<std::string>> read(const std::string& account) override {
    if (record("read " + account)) return make_error(INJECTED_FAULT);
    return inner_.read(account);
  }
  Status write(const std::string& account, std::string_view bytes) override {
    if (record("write " + account)) return make_error(INJECTED_FAULT);
    return inner_.write(account, bytes);
  }
  Status remove(const std::string& account) override {
    if (record("remove " + account)) return make_error(INJECTED_FAULT);
    return inner_.remove(account);
  }
  // Recorded only for a backend that lists.
  std::optional<Result<Credentials>> read_all() override {
    // Asked before recording, since only the answer shows whether the backend lists; an injected
    // fault then discards what was taken.
    auto taken = inner_.read_all();
    if (!taken) return std::nullopt;
    if (record("read all")) return Result<Credentials>(make_error(INJECTED_FAULT));
    return taken;
  }

  // Operations other than reads, in order.
  std::vector<std::string> changes() const {
    std::vector<std::string> result;
    for (const auto& operation : operations) {
      // The match at position 0 covers both single reads and "read all".
      if (operation.rfind("read ", 0) != 0) result.push_back(operation);
    }
    return result;
  }

  std::vector<std::string> operations;
  std::optional<std::size_t> fail_at;  // index into `operations`
  std::optional<std::string> fail_on;  // the first operation with this text

 private:
  // Logs the operation and answers whether it must fail. A fail_on match is cleared at once, so a
  // retry of the same operation goes through.
  bool record(std::string operation) {
    if (fail_on && *fail_on == operation) {
      fail_on.reset();
      operations.push_back(std::move(operation));
      return true;
    }
    operations.push_back(std::move(operation));
    // The operation is already in the list, so its index is size() - 1: with fail_at 2, the third
    // one fails.
    return fail_at && *fail_at == operations.size() - 1;
  }
  SecretBackend& inner_;
};

}  // namespace dorvane_lib::keychain::test_support
