// Unpacking keeps a package's execute permission, which only POSIX files carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "catalog/runtime_package_extract.h"
#include "fakes/package_archive.h"
#include "support/temp_app_data.h"

namespace vellumo::catalog {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::ArchiveFormat;

class RuntimePackageModeTest : public testing::TempAppDataTest {};

TEST_F(RuntimePackageModeTest, TheExecuteBitIsKeptAndNotAdded) {
  for (const ArchiveFormat format : {ArchiveFormat::zip, ArchiveFormat::tar_gz}) {
    const fs::path target = root() / "target";
    // Both formats unpack to the same paths, so the folder is emptied first. Otherwise the files
    // of the ZIP round could answer for the tar round.
    fs::remove_all(target);
    fs::create_directories(target);
    const fs::path archive = root() / "package";
    // The stream is a temporary that closes at the end of this statement, so the archive is
    // completely written before it is opened for unpacking.
    std::ofstream(archive, std::ios::binary) << testing::build_archive(
        format, {{.name = "llama-b1/llama-server", .content = "engine", .mode = 0755},
                 {.name = "llama-b1/libggml.so", .content = "library"}});
    ASSERT_TRUE(extract_runtime_package(archive, target, kMaxUnpackedRuntimeBytes));
    const auto engine = fs::status(target / "llama-b1" / "llama-server").permissions();
    const auto library = fs::status(target / "llama-b1" / "libggml.so").permissions();
    // The engine is stored with 0755 and the library entry sets no mode. Checking both catches an
    // unpacker that drops the bit as well as one that sets it on everything.
    EXPECT_NE(engine & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(library & fs::perms::owner_exec, fs::perms::none);
  }
}

}  // namespace
}  // namespace vellumo::catalog
