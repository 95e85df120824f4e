/*
 * Seals and opens secrets with the Windows data protection API, which manages the key itself; the
 * folder parameter is therefore unused. Both directions take the same path: the input is wrapped
 * as a blob, the system allocates the result, and take_blob turns it into a string.
 */
#include "platform/files/secret_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <climits>

#include "platform/system_error_win32.h"

namespace vellumo::platform {

namespace {

// DPAPI protects for the current user on this machine; no prompt is ever shown.
constexpr DWORD dpapi_flags = CRYPTPROTECT_UI_FORBIDDEN;

std::expected<DATA_BLOB, std::string> as_blob(std::string_view bytes) {
  // The blob's length field is a DWORD, so a longer input would be cut off by the cast.
  if (bytes.size() > MAXDWORD) {
    return std::unexpected(std::string("Secret too large"));
  }
  // The blob points into the caller's bytes without copying, so they must outlive it. The
  // const_cast is needed because pbData is not const; the API only reads its input.
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies a DPAPI result into a string and frees the system's buffer.
std::string take_blob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  // After unprotecting, this buffer holds the plain secret, so it is wiped before LocalFree
  // returns it to the heap.
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> protect_secret(std::string_view plain,
                                                       const std::filesystem::path&) {
  auto input = as_blob(plain);
  if (!input) {
    return std::unexpected(input.error());
  }
  DATA_BLOB output{};
  if (!CryptProtectData(&*input, nullptr, nullptr, nullptr, nullptr, dpapi_flags, &output)) {
    return std::unexpected(win32::last_error_text("Cannot protect the secret"));
  }
  return take_blob(output);
}

std::expected<std::string, std::string> unprotect_secret(std::string_view protected_bytes,
                                                         const std::filesystem::path&) {
  auto input = as_blob(protected_bytes);
  if (!input) {
    return std::unexpected(input.error());
  }
  DATA_BLOB output{};
  if (!CryptUnprotectData(&*input, nullptr, nullptr, nullptr, nullptr, dpapi_flags, &output)) {
    return std::unexpected(win32::last_error_text("Cannot unprotect the secret"));
  }
  return take_blob(output);
}

}  // namespace vellumo::platform
