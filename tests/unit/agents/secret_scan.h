#pragma once
// A fixture for tests that handle harness keys, recall seeds, credentials, proofs and recall
// keys: everything the test's code writes to standard error, every error text the test checks
// and every file left in the test's folders (other than the planted secret files themselves)
// is scanned at the end for each secret the test used, raw and as hex in either case.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "support/temp_app_data.h"

namespace vellumo::agents {

class SecretScanTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `bytes` as the file %LOCALAPPDATA%/Vellumo/<relative> and remembers them as a secret.
  void plant_secret_file(const std::filesystem::path& relative, std::string_view bytes);

  // Remembers a text that must never be logged (a credential, a proof, a scope, a recall key).
  void remember_secret(std::string_view text);

  // The error text of `result` (empty on success), kept for the scan.
  template <class T>
  std::string error_of(const Result<T>& result) {
    const std::string text = result ? std::string() : result.error();
    seen_texts_ += text + "\n";
    return text;
  }

 private:
  void expect_no_secret_in(std::string_view where, std::string_view text) const;

  std::vector<std::string> secrets_;
  std::set<std::filesystem::path> planted_;
  std::string seen_texts_;
};

// `text` with its ASCII small letters made capital (hex in upper case).
std::string ascii_upper(std::string text);

// The 32 bytes 0x00, 0x01, ... 0x1f plus `offset` each, as a key file holds them.
std::string counting_key(unsigned char offset);

}  // namespace vellumo::agents
