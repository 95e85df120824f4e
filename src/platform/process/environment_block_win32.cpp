#include "platform/process/environment_block_win32.h"

#include <windows.h>

#include <memory>

#include "platform/wide_text_win32.h"

namespace vellumo::platform::win32 {

namespace {

// Windows orders and matches environment names by ordinal comparison without case.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  }
};

// Name -> "NAME=VALUE" entry, keeping the name's own spelling.
using Entries = std::map<std::wstring, std::wstring, NameLess>;

Entries parent_entries() {
  Entries entries;
  std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(GetEnvironmentStringsW(),
                                                                     &FreeEnvironmentStringsW);
  for (const wchar_t* entry = block.get(); entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    // Hidden entries such as "=C:=C:\work" start with '=': the name's '=' is a later one.
    const std::size_t equals = text.find(L'=', 1);
    if (equals != std::wstring::npos) {
      entries.insert_or_assign(text.substr(0, equals), text);
    }
  }
  return entries;
}

}  // namespace

std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
  Entries entries = parent_entries();
  for (const auto& [name, value] : changes) {
    const std::wstring wide_name = to_wide(name);
    entries.erase(wide_name);
    if (value) {
      entries.emplace(wide_name, wide_name + L"=" + to_wide(*value));
    }
  }
  std::wstring block;
  for (const auto& [name, entry] : entries) {
    block.append(entry).push_back(L'\0');
  }
  if (block.empty()) {
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace vellumo::platform::win32
