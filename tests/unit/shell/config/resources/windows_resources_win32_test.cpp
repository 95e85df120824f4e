// A program built with the application's resource script reads back its own resources: the
// version resource, the manifest and the icon, which loads as RGBA at the system icon size.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wide_text_win32.h"
#include "shell/config/default_window_icon.h"

namespace vellumo::shell {
namespace {

// The version resource of this program.
std::vector<std::uint8_t> own_version_info() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The size is 0 when the program has no version resource, which makes the vector empty; a failed
  // read also returns an empty vector, so callers test only for that.
  std::vector<std::uint8_t> info(GetFileVersionInfoSizeW(path, nullptr));
  if (info.empty() || !GetFileVersionInfoW(path, 0, static_cast<DWORD>(info.size()), info.data())) {
    return {};
  }
  return info;
}

// Reads one string from the table 040904b0, which is US English (0409) in Unicode (04b0). The
// found value points into `info`, so it is converted to a string of its own while that block is
// alive. A missing or empty value gives an empty string.
std::string string_value(std::vector<std::uint8_t>& info, const wchar_t* name) {
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return {};
  return platform::win32::to_utf8(static_cast<const wchar_t*>(value));
}

TEST(WindowsResourcesTest, TheVersionResourceNamesTheCompanyProductAndVersion) {
  auto info = own_version_info();
  ASSERT_FALSE(info.empty()) << "no version resource";

  EXPECT_EQ(string_value(info, L"CompanyName"), "ostrafy");
  EXPECT_EQ(string_value(info, L"FileDescription"), "Vellumo");
  EXPECT_EQ(string_value(info, L"ProductName"), "Vellumo");
  EXPECT_EQ(string_value(info, L"FileVersion"), "0.7.34");
  EXPECT_EQ(string_value(info, L"ProductVersion"), "0.7.34");

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  // Points into `info`, which must outlive it.
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::vector<DWORD> file_version = {
      HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
  const std::vector<DWORD> product_version = {
      HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
      HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
  EXPECT_EQ(file_version, (std::vector<DWORD>{0, 7, 34, 0}));
  EXPECT_EQ(product_version, (std::vector<DWORD>{0, 7, 34, 0}));
}

TEST(WindowsResourcesTest, TheManifestAsksForCommonControlsSix) {
  // Type 24 is RT_MANIFEST, and id 1 is the one Windows reads for a program's own manifest.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // Resource data carries no terminating null, so the length has to come from SizeofResource.
  const std::string manifest(bytes, SizeofResource(nullptr, found));

  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos)
      << manifest;
}

// GetSystemMetrics answers 0 on failure; 32 is then the expected size.
int expected_icon_size(int metric) {
  const int size = GetSystemMetrics(metric);
  return size < 1 ? 32 : size;
}

TEST(WindowsResourcesTest, TheIconLoadsAsRgbaAtTheSystemIconSize) {
  const auto icon = load_default_window_icon();

  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, expected_icon_size(SM_CXICON));
  EXPECT_EQ(icon->height, expected_icon_size(SM_CYICON));
  ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(icon->width) * icon->height * 4);
  const auto alpha_at = [&](int x, int y) {
    // Rows follow each other at 4 bytes a pixel with alpha last: in an icon 32 wide, (1, 2) is at
    // (2 * 32 + 1) * 4 + 3 = 263.
    return icon->pixels[(static_cast<std::size_t>(y) * icon->width + x) * 4 + 3];
  };
  EXPECT_EQ(alpha_at(0, 0), 0) << "the corners are transparent";
  EXPECT_EQ(alpha_at(icon->width / 2, icon->height / 2), 255);
}

}  // namespace
}  // namespace vellumo::shell
