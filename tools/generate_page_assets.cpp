// generate_page_assets FOLDER OUTPUT.cpp FUNCTION [POLICY_FILE]: embeds a page at build time.
//
// Writes OUTPUT.cpp, which defines vellumo::shell::FUNCTION() answering the EmbeddedUiAssetSet
// of every regular file under FOLDER: one row per file, keyed "/" + its path inside FOLDER
// (with "/" between folders), holding the file compressed as one raw brotli stream; the script
// hashes, one per ".js" file, in ascending order; and for each ".html" page an empty list of
// inline-script hashes, so no inline script of a page ever runs. A script's hash is taken over
// its bytes with every CR LF pair and every lone CR turned into one LF (the served file keeps its
// own line ends). With POLICY_FILE, also writes there the content security policy that the
// shell serves the pages with (configured_content_security_policy() and the script hashes).
// Failures are printed to standard error; the exit code is then 1 (2 for a usage error).
#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/hashing.h"
#include "shell/assets/page_policy.h"

namespace {

namespace fs = std::filesystem;

struct PageFile {
  std::string key;
  std::string compressed;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string brotli_compressed(const std::string& bytes, const fs::path& path) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("cannot compress " + path.string());
  }
  out.resize(size);
  return out;
}

std::string with_lf_line_ends(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      out.push_back(bytes[i]);
    } else {
      out.push_back('\n');
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
  }
  return out;
}

std::string script_hash_source(const std::string& bytes) {
  const vellumo::Sha256Digest digest = vellumo::sha256(with_lf_line_ends(bytes));
  return "'sha256-" +
         vellumo::base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) +
         "'";
}

// The key of `path`, a file under `folder`; a name the generated source could not spell as a
// plain literal is refused.
std::string key_of(const fs::path& path, const fs::path& folder) {
  const std::string key = "/" + path.lexically_relative(folder).generic_string();
  const bool plain = std::ranges::all_of(key, [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7F;
  });
  if (!plain) throw std::runtime_error("unsupported file name " + path.string());
  return key;
}

std::string byte_array(const std::string& name, const std::string& bytes) {
  std::string out = "constexpr std::uint8_t " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += fmt::format("{}{}", i % 20 == 0 ? "\n    " : " ",
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out += ',';
  }
  return out + "\n};\n";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string generated_source(const std::vector<PageFile>& files,
                             const std::vector<std::string>& script_hashes,
                             const std::vector<std::string>& pages, const std::string& function) {
  std::string out =
      "// Generated at build time by generate_page_assets; do not edit.\n"
      "#include \"shell/assets/embedded_ui_asset_set.h\"\n\n#include <utility>\n\n"
      "namespace vellumo::shell {\n\nnamespace {\n\n";
  std::string rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = fmt::format("file_{}", i);
    out += byte_array(name, files[i].compressed);
    rows += fmt::format("    {{{}, {}}},\n", quoted(files[i].key), name);
  }
  out += "\nconstexpr EmbeddedUiAsset kAssets[] = {\n" + rows + "};\n\n}  // namespace\n\n";
  out += "EmbeddedUiAssetSet " + function + "() {\n  HashSources script_hashes = {\n";
  for (const std::string& hash : script_hashes) out += "      " + quoted(hash) + ",\n";
  out += "  };\n  std::map<std::string, HashSources, std::less<>> page_hashes = {\n";
  for (const std::string& page : pages) out += "      {" + quoted(page) + ", {}},\n";
  out +=
      "  };\n  return EmbeddedUiAssetSet(kAssets, std::move(script_hashes), "
      "std::move(page_hashes));\n}\n\n}  // namespace vellumo::shell\n";
  return out;
}

void generate(const fs::path& folder, const fs::path& output, const std::string& function,
              const fs::path* policy_file) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::vector<PageFile> files;
  std::vector<std::string> script_hashes;
  std::vector<std::string> pages;
  for (const fs::path& path : paths) {
    const std::string bytes = read_file(path);
    PageFile file{key_of(path, folder), brotli_compressed(bytes, path)};
    if (file.key.ends_with(".js")) script_hashes.push_back(script_hash_source(bytes));
    if (file.key.ends_with(".html")) pages.push_back(file.key);
    files.push_back(std::move(file));
  }
  if (files.empty()) throw std::runtime_error("no files in " + folder.string());
  std::ranges::sort(files, {}, &PageFile::key);
  std::ranges::sort(script_hashes);
  std::ranges::sort(pages);
  write_file(output, generated_source(files, script_hashes, pages, function));
  if (policy_file != nullptr) {
    fs::create_directories(policy_file->parent_path());
    write_file(*policy_file,
               vellumo::shell::with_script_hash_sources(
                   vellumo::shell::configured_content_security_policy(), script_hashes));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: generate_page_assets FOLDER OUTPUT.cpp FUNCTION [POLICY_FILE]\n", stderr);
    return 2;
  }
  const fs::path policy_file = argc == 5 ? fs::path(argv[4]) : fs::path();
  try {
    generate(argv[1], argv[2], argv[3], argc == 5 ? &policy_file : nullptr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "generate_page_assets: %s\n", error.what());
    return 1;
  }
  return 0;
}
