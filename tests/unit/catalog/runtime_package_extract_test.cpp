// Unpacking real archive files into a real folder: the tree a package holds (ZIP and gzip tar)
// and each refusal with nothing written outside the target.
#include "catalog/runtime_package_extract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/package_archive.h"
#include "support/temp_app_data.h"

namespace vellumo::catalog {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::ArchiveFormat;
using testing::build_archive;
using Kind = ArchiveEntry::Kind;

// Binary mode keeps line ends as they are on Windows. A file that cannot be opened reads as an
// empty string, so a comparison with non-empty content also proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct EntryCase {
  std::string name;
  // An empty list differs from none: the name is accepted but adds no folder or file of its own.
  std::optional<std::vector<std::string>> parts;  // none: refused
};

// Both slashes split a name, and empty or single-dot parts drop out, so "./" gives an empty list
// while "" itself is refused. Any ".." refuses the name, even in "a/..", which would resolve to a
// place inside the target. A colon refuses it too, which covers drive letters as well as Windows
// stream names such as "llama-server.exe:stream".
const std::vector<EntryCase> kEntryCases = {
    {"llama-server.exe", std::vector<std::string>{"llama-server.exe"}},
    {"build\\bin\\llama-server.exe", std::vector<std::string>{"build", "bin", "llama-server.exe"}},
    {"llama-b1/./lib//libggml.so", std::vector<std::string>{"llama-b1", "lib", "libggml.so"}},
    {"dir/", std::vector<std::string>{"dir"}},
    {"./", std::vector<std::string>{}},
    {"../x", std::nullopt},
    {"a/../../x", std::nullopt},
    {"a/..", std::nullopt},
    {"a\\..\\b", std::nullopt},
    {"/etc/passwd", std::nullopt},
    {"\\Windows\\x.dll", std::nullopt},
    {"C:\\x.dll", std::nullopt},
    {"c:x.dll", std::nullopt},
    {"llama-server.exe:stream", std::nullopt},
    {"", std::nullopt},
};

TEST(RuntimePackageEntryTest, SplitsOnBothSlashesAndRefusesEscapes) {
  for (const EntryCase& c : kEntryCases) {
    const auto parts = safe_entry_parts(c.name);
    // Presence is asserted first because the comparison below dereferences both optionals.
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.name;
    if (c.parts) {
      EXPECT_EQ(*parts, *c.parts) << c.name;
    }
  }
}

class RuntimePackageExtractTest : public testing::TempAppDataTest {
 protected:
  // The target lies two levels below root(), so an entry named ../x would land in root()/target/x,
  // still inside the test's own folder, where the refusal test looks for it.
  fs::path target() const { return root() / "target" / "runtime"; }

  // Writes the built archive beside the target tree, replacing the one before, and unpacks it. The
  // target is created if needed but not emptied, so a test that unpacks repeatedly clears it
  // itself when leftovers would matter. The result carries the number of unpacked bytes or the
  // error text.
  Result<std::uint64_t> extract(ArchiveFormat format, const std::vector<ArchiveEntry>& entries,
                                std::uint64_t max_bytes = kMaxUnpackedRuntimeBytes) {
    fs::create_directories(target());
    const fs::path archive = root() / "package";
    std::ofstream(archive, std::ios::binary) << build_archive(format, entries);
    return extract_runtime_package(archive, target(), max_bytes);
  }
};

TEST_F(RuntimePackageExtractTest, UnpacksFoldersAndFiles) {
  for (const ArchiveFormat format : {ArchiveFormat::zip, ArchiveFormat::tar_gz}) {
    // Without this the ZIP round's files would satisfy the checks of the tar round.
    fs::remove_all(target());
    const auto unpacked =
        extract(format, {{.name = "llama-b1/", .kind = Kind::folder, .mode = 0755},
                         {.name = "llama-b1/llama-server", .content = "engine", .mode = 0755},
                         {.name = "llama-b1\\lib\\libggml.so", .content = "library"},
                         {.name = "llama-b1/empty/", .kind = Kind::folder, .mode = 0755},
                         {.name = "llama-b1/llama-server", .content = "engine 2", .mode = 0755}});
    ASSERT_TRUE(unpacked) << unpacked.error();
    // Both entries named llama-server count although the second replaces the first: 6 for
    // "engine", 7 for "library" and 8 for "engine 2" make 21.
    EXPECT_EQ(*unpacked, 21u);
    EXPECT_EQ(read_file(target() / "llama-b1" / "llama-server"), "engine 2");
    EXPECT_EQ(read_file(target() / "llama-b1" / "lib" / "libggml.so"), "library");
    EXPECT_TRUE(fs::is_directory(target() / "llama-b1" / "empty"));
  }
}

TEST_F(RuntimePackageExtractTest, LibraryLinkChainsBecomeCopiesOfTheirFile) {
  // The links come before the file they lead to, so they cannot be resolved in the order of the
  // entries. libllama.so leads to libllama.so.0 and from there to the real file.
  const auto unpacked = extract(
      ArchiveFormat::tar_gz,
      {{.name = "build/bin/libllama.so", .kind = Kind::symlink, .mode = 0777,
        .link_target = "libllama.so.0"},
       {.name = "build/bin/libllama.so.0", .kind = Kind::symlink, .mode = 0777,
        .link_target = "libllama.so.0.0.1"},
       {.name = "build/bin/libllama.so.0.0.1", .content = "library", .mode = 0755}});
  ASSERT_TRUE(unpacked) << unpacked.error();
  // Each copy counts towards the unpacked size: three files of 7 bytes make 21.
  EXPECT_EQ(*unpacked, 21u);
  for (const char* name : {"libllama.so", "libllama.so.0", "libllama.so.0.0.1"}) {
    const fs::path file = target() / "build" / "bin" / name;
    // symlink_status does not follow links, so a symbolic link left on disk would fail here even
    // if its target were a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << name;
    EXPECT_EQ(read_file(file), "library") << name;
  }
  // Two links that name each other never reach a file. This must end with an error rather than run
  // forever, and the error names the first link of the pair.
  const auto loop = extract(ArchiveFormat::tar_gz,
                            {{.name = "a", .kind = Kind::symlink, .link_target = "b"},
                             {.name = "b", .kind = Kind::symlink, .link_target = "a"}});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(),
            "Refused runtime package entry a: a link to b, which the package does not hold as a "
            "file");
}

// Linux library chains as long as a package could hold: each link names the next, the last
// names the file, listed first link first.
TEST_F(RuntimePackageExtractTest, FourThousandChainedLinksBecomeCopiesOfTheLastFile) {
  // Together with the final file this makes 4,001 entries, below the entry bound of 10,000. A
  // chain this long would strain a resolver that recurses once per link or walks the rest of the
  // chain again for each one.
  constexpr int kLinks = 4000;
  std::vector<ArchiveEntry> entries;
  // Entry names carry the lib/ folder while the link targets below do not, because a link's target
  // is relative to the folder that holds the link.
  const auto name = [](int i) { return "lib/libggml.so." + std::to_string(i); };
  for (int i = 0; i < kLinks; ++i) {
    entries.push_back({.name = name(i),
                       .kind = Kind::symlink,
                       .mode = 0777,
                       .link_target = "libggml.so." + std::to_string(i + 1)});
  }
  entries.push_back({.name = name(kLinks), .content = "library"});
  const auto unpacked = extract(ArchiveFormat::tar_gz, entries);
  ASSERT_TRUE(unpacked) << unpacked.error();
  // Every link turns into a full copy, so the size is 4,001 times 7, or 28,007 bytes.
  EXPECT_EQ(*unpacked, (kLinks + 1) * std::string("library").size());
  for (int i = 0; i <= kLinks; ++i) {
    const fs::path file = target() / name(i);
    // ASSERT stops at the first bad file instead of reporting thousands of them.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << i;
    ASSERT_EQ(read_file(file), "library") << i;
  }
}

// Of entries of one name the last stays, and a link holds what its target holds at the end.
TEST_F(RuntimePackageExtractTest, ALinkHoldsWhatItsTargetFinallyHolds) {
  // libA.so begins as a file and is replaced by a link to libB.so, so libC.so goes through libA.so
  // to "library" and not to "replaced file". libD.so goes the other way: its link gives place to a
  // file with its own content.
  const auto unpacked = extract(
      ArchiveFormat::tar_gz, {{.name = "libA.so", .content = "replaced file"},
                              {.name = "libC.so", .kind = Kind::symlink, .link_target = "libA.so"},
                              {.name = "libA.so", .kind = Kind::symlink, .link_target = "libB.so"},
                              {.name = "libD.so", .kind = Kind::symlink, .link_target = "libB.so"},
                              {.name = "libD.so", .content = "own"},
                              {.name = "libB.so", .content = "library"}});
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read_file(target() / "libA.so"), "library");
  EXPECT_EQ(read_file(target() / "libC.so"), "library");
  EXPECT_EQ(read_file(target() / "libD.so"), "own");
}

struct SparseCase {
  std::string what;
  std::uint64_t size;
  // Offset and length of each stretch of real data; everything between and after them up to size
  // is a hole that reads as zeros.
  std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
  std::uint64_t max_bytes;
  std::string error;  // empty: unpacked whole
};

// In the first case the last block ends exactly at the file's end, 1,048,576 + 4. In the second
// the size is 100 past that offset, so 96 zero bytes follow the last block and must still be
// written. The last case holds only 4 bytes of data but is 2 MiB long, which shows that the bound
// applies to the full length with its holes.
const std::vector<SparseCase> kSparseCases = {
    {"a hole between blocks",
     (1u << 20) + 4,
     {{0, 4096}, {1 << 20, 4}},
     kMaxUnpackedRuntimeBytes,
     ""},
    {"a hole at the end",
     (1u << 20) + 100,
     {{0, 4096}, {1 << 20, 4}},
     kMaxUnpackedRuntimeBytes,
     ""},
    {"a hole at the start", 8192, {{4096, 4096}}, kMaxUnpackedRuntimeBytes, ""},
    {"holes past the bound",
     2u << 20,
     {{0, 4}},
     1u << 20,
     "Runtime package unpacks to more than 1 MiB"},
};

TEST_F(RuntimePackageExtractTest, SparseEntriesUnpackWholeAndTheirHolesCount) {
  for (const SparseCase& c : kSparseCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target());
    // Builds the expected file in full: zeros everywhere, then 'x' over each data block. The same
    // string goes into the archive and is compared with the unpacked file.
    std::string content(c.size, '\0');
    for (const auto& [offset, length] : c.blocks) {
      content.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(length),
                      static_cast<std::size_t>(length), 'x');
    }
    const auto unpacked =
        extract(ArchiveFormat::tar_gz,
                {{.name = "llama-b1/libggml.so", .content = content, .sparse_blocks = c.blocks}},
                c.max_bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(unpacked);
      EXPECT_EQ(unpacked.error(), c.error);
      continue;
    }
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(*unpacked, c.size);
    // The strings are compared inside EXPECT_TRUE so that a failure does not print a megabyte of
    // content, as EXPECT_EQ would.
    EXPECT_TRUE(read_file(target() / "llama-b1" / "libggml.so") == content);
  }
}

TEST_F(RuntimePackageExtractTest, RefusesMoreEntriesThanTheBound) {
  std::vector<ArchiveEntry> entries = {{.name = "llama-b1/", .kind = Kind::folder}};
  // Counting starts at 1 because the folder entry already takes one place, so the list holds
  // exactly kMaxRuntimePackageEntries and must pass.
  for (std::size_t i = 1; i < kMaxRuntimePackageEntries; ++i) {
    entries.push_back({.name = "llama-b1/empty-" + std::to_string(i)});
  }
  const auto fits = extract(ArchiveFormat::zip, entries);
  ASSERT_TRUE(fits) << fits.error();
  // All files are empty, so only the number of entries can cause the refusal that follows.
  EXPECT_EQ(*fits, 0u);
  entries.push_back({.name = "llama-b1/one-more"});
  const auto refused = extract(ArchiveFormat::zip, entries);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Runtime package holds more than 10000 entries");
  // The target still holds the files of the accepted run. This name is the only new one, so its
  // absence shows that the entry past the bound was not written.
  EXPECT_FALSE(fs::exists(target() / "llama-b1" / "one-more"));
}

struct RefusalCase {
  std::string what;
  ArchiveFormat format;
  ArchiveEntry entry;
  std::string error;
};

// Names are refused for the same reasons as in the entry table, now with the full error text. For
// links, the tar cases show that a target must be a plain name in the link's own folder:
// "lib/first" and ".." are refused outright, and a plain name is refused when the package holds no
// such file. The hard link is refused although its target "first" is in the package.
const std::vector<RefusalCase> kRefusals = {
    {"a parent part", ArchiveFormat::zip, {.name = "../x", .content = "out"},
     "Refused runtime package entry ../x: a '..' part in the name"},
    {"a parent part deeper in", ArchiveFormat::zip, {.name = "a/../../x", .content = "out"},
     "Refused runtime package entry a/../../x: a '..' part in the name"},
    {"an absolute name", ArchiveFormat::zip, {.name = "/tmp/x", .content = "out"},
     "Refused runtime package entry /tmp/x: an absolute path"},
    {"a drive letter", ArchiveFormat::zip, {.name = "C:/x.dll", .content = "out"},
     "Refused runtime package entry C:/x.dll: a drive letter or ':' in the name"},
    {"a symbolic link", ArchiveFormat::zip,
     {.name = "libllama.so", .kind = Kind::symlink, .mode = 0777, .link_target = "/etc/passwd"},
     "Refused runtime package entry libllama.so: links are not unpacked"},
    {"a symbolic link into a sub-folder", ArchiveFormat::tar_gz,
     {.name = "libllama.so", .kind = Kind::symlink, .mode = 0777, .link_target = "lib/first"},
     "Refused runtime package entry libllama.so: links are not unpacked"},
    {"a symbolic link to the parent", ArchiveFormat::tar_gz,
     {.name = "libllama.so", .kind = Kind::symlink, .mode = 0777, .link_target = ".."},
     "Refused runtime package entry libllama.so: links are not unpacked"},
    {"a symbolic link to a file the package lacks", ArchiveFormat::tar_gz,
     {.name = "libllama.so", .kind = Kind::symlink, .mode = 0777, .link_target = "libllama.so.0"},
     "Refused runtime package entry libllama.so: a link to libllama.so.0, which the package "
     "does not hold as a file"},
    {"a hard link", ArchiveFormat::tar_gz,
     {.name = "copy", .kind = Kind::hardlink, .link_target = "first"},
     "Refused runtime package entry copy: links are not unpacked"},
};

TEST_F(RuntimePackageExtractTest, RefusesUnsafeEntriesAndWritesNothingOutside) {
  for (const RefusalCase& c : kRefusals) {
    // The parent of the target is removed as well, since that is where an escaped x would lie; one
    // left by an earlier case would otherwise be blamed on a later one.
    fs::remove_all(root() / "target");
    // A harmless entry comes first, so the refusal has to work after unpacking has begun, and the
    // hard link has an existing file to point to.
    const auto unpacked = extract(c.format, {{.name = "first", .content = "1"}, c.entry});
    ASSERT_FALSE(unpacked) << c.what;
    EXPECT_EQ(unpacked.error(), c.error) << c.what;
    // Both "../x" and "a/../../x" resolve to this path when joined to the target.
    EXPECT_FALSE(fs::exists(root() / "target" / "x")) << c.what;
    EXPECT_FALSE(fs::exists(target() / "libllama.so")) << c.what;
  }
}

TEST_F(RuntimePackageExtractTest, RefusesMoreThanTheBoundInAll) {
  // One file of 600 KiB is below the 1 MiB bound and two make 1,200 KiB, so the refusal can only
  // come from adding the files up. The second run, with one file and the same bound, confirms it.
  const std::string half(600 * 1024, 'a');
  const auto unpacked =
      extract(ArchiveFormat::zip, {{.name = "a", .content = half}, {.name = "b", .content = half}},
              std::uint64_t{1} << 20);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error(), "Runtime package unpacks to more than 1 MiB");
  const auto fits = extract(ArchiveFormat::zip, {{.name = "a", .content = half}},
                            std::uint64_t{1} << 20);
  EXPECT_TRUE(fits) << fits.error();
}

TEST_F(RuntimePackageExtractTest, NamesAFileThatIsNoArchiveOrMissing) {
  fs::create_directories(target());
  std::ofstream(root() / "not-a-zip") << "just text, no archive";
  const auto invalid = extract_runtime_package(root() / "not-a-zip", target(), 1000);
  ASSERT_FALSE(invalid);
  // Only the start of the message is compared, which leaves the detail after the colon free to
  // vary. The same holds for the missing file below, whose detail may depend on the system.
  EXPECT_TRUE(invalid.error().starts_with("Invalid runtime ZIP: ")) << invalid.error();
  const auto missing = extract_runtime_package(root() / "missing", target(), 1000);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Cannot open downloaded runtime package: "))
      << missing.error();
}

}  // namespace
}  // namespace vellumo::catalog
