/*
 * Collects the secrets a test uses and, when the test ends, searches its captured standard error,
 * its recorded error texts and its leftover files for them. Planting a file or remembering a text
 * fills one shared list, which is read only in TearDown, so a secret registered late still covers
 * earlier output. Planted paths are kept apart, because those files hold their secret on purpose.
 * A fixture that overrides SetUp must call this one, since it starts the capture that TearDown
 * ends.
 */
#include "secret_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>

#include "base/hashing.h"
#include "support/file_text.h"

namespace vellumo::agents {

namespace {

std::string hex_of(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    // Changes only a to z, whatever the locale, and leaves digits and other bytes alone.
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

std::string counting_key(unsigned char offset) {
  std::string key;
  for (unsigned char i = 0; i < 32; ++i) {
    // The sum is an int and is cut back to one byte, so offset 250 gives 250 to 255 and then 0, 1
    // and so on.
    key.push_back(static_cast<char>(i + offset));
  }
  return key;
}

void SecretScanTest::SetUp() {
  TempAppDataTest::SetUp();
  ::testing::internal::CaptureStderr();
}

void SecretScanTest::TearDown() {
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Capturing took the text away from the console, so it is printed again for whoever reads the
  // test run.
  std::fputs(logged.c_str(), stderr);
  expect_no_secret_in("standard error", logged);
  expect_no_secret_in("error texts", seen_texts_);
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root(), ec)) {
    if (entry.is_regular_file() && !planted_.contains(entry.path())) {
      expect_no_secret_in(entry.path().string(),
                          vellumo::testing::read_text(entry.path()).value_or(""));
    }
  }
  // Comes last because the walk above still needs the fixture's folder.
  TempAppDataTest::TearDown();
}

void SecretScanTest::plant_secret_file(const std::filesystem::path& relative,
                                       std::string_view bytes) {
  // Normalised so that the path is spelled as the directory walk will report it. Otherwise the
  // lookup in planted_ could miss and the planted file would count as a leak.
  const auto path = (local_app_data() / "Vellumo" / relative).lexically_normal();
  vellumo::testing::write_text(path, bytes);
  planted_.insert(path);
  if (bytes.empty()) {
    return;  // an empty file holds nothing to leak
  }
  secrets_.emplace_back(bytes);
  secrets_.push_back(hex_of(bytes));
  secrets_.push_back(ascii_upper(hex_of(bytes)));
}

void SecretScanTest::remember_secret(std::string_view text) {
  // An empty secret is found at position 0 of any text and would make every scan fail.
  ASSERT_FALSE(text.empty());
  secrets_.emplace_back(text);
  secrets_.push_back(ascii_upper(std::string(text)));
}

void SecretScanTest::expect_no_secret_in(std::string_view where, std::string_view text) const {
  for (const std::string& secret : secrets_) {
    // Reports the secret's size and not its value, so a failure does not print the secret itself.
    EXPECT_EQ(text.find(secret), std::string_view::npos)
        << "a secret of " << secret.size() << " bytes appears in " << where;
  }
}

}  // namespace vellumo::agents
