// Which repository file paths may be downloaded, and where a file of a revision is stored.
#include "catalog/huggingface/hf_download_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::catalog {
namespace {

// The tests compare the full text of the refusal, so rewording either message means changing it
// here too.
constexpr const char* kUnsafe = "Unsafe GGUF file path";
constexpr const char* kNotGguf = "Only GGUF model files can be downloaded";

struct FileNameCase {
  std::string path;
  std::string error;  // empty: accepted
};

// A path of exactly `bytes` bytes ending in ".gguf", in segments of at most 100 bytes.
std::string path_of_bytes(std::size_t bytes) {
  // For 512 bytes, five rounds of 100 leave 12, filled by seven 'm' and ".gguf". That is six
  // segments, so 512 and 513 differ in length alone and stay clear of the segment limit.
  std::string path;
  while (bytes - path.size() > 105) {
    path.append(99, 'd');
    path.push_back('/');
  }
  // `bytes` must be at least 5, since this subtraction is unsigned.
  path.append(bytes - path.size() - 5, 'm');
  path.append(".gguf");
  return path;
}

TEST(GgufFileName, RefusesPathsThatCouldLeaveTheFolderOrTripWindows) {
  // The limits are 512 bytes and eight segments. Windows device names are matched without regard
  // to case on the part before the first dot, so "Aux.model.gguf" is refused, while "COM10" and
  // "NULL-model" are ordinary names. The bytes C2 B9 and C2 B3 are superscript digits, which
  // Windows accepts as port numbers. "dir/" has no ".gguf" ending either, yet is reported as
  // unsafe: the path is judged before the extension.
  const FileNameCase cases[] = {
      {"model-Q4_K_M.gguf", ""},
      {"Q4_K_M/model-00001-of-00002.gguf", ""},
      {"MODEL.GGUF", ""},
      {"mod\xC3\xA8le-\xE6\xA8\xA1\xE5\x9E\x8B.gguf", ""},
      {"LPT0.gguf", ""},
      {"COM10.gguf", ""},
      {"NULL-model.gguf", ""},
      {"a/b/c/d/e/f/g/h.gguf", ""},
      {path_of_bytes(512), ""},
      {"", kUnsafe},
      {path_of_bytes(513), kUnsafe},
      {"a/b/c/d/e/f/g/h/i.gguf", kUnsafe},
      {"/model.gguf", kUnsafe},
      {"dir/", kUnsafe},
      {"a//model.gguf", kUnsafe},
      {"./model.gguf", kUnsafe},
      {"../model.gguf", kUnsafe},
      {"a\\model.gguf", kUnsafe},
      {"C:model.gguf", kUnsafe},
      {"what?.gguf", kUnsafe},
      {"a<b>.gguf", kUnsafe},
      {"pipe|star*.gguf", kUnsafe},
      {"quote\".gguf", kUnsafe},
      {"folder /model.gguf", kUnsafe},
      {"folder./model.gguf", kUnsafe},
      {"tab\there.gguf", kUnsafe},
      {"next\xC2\x85line.gguf", kUnsafe},
      {"del\x7F.gguf", kUnsafe},
      {"nul.gguf", kUnsafe},
      {"Aux.model.gguf", kUnsafe},
      {"lpt9.gguf", kUnsafe},
      {"CON/model.gguf", kUnsafe},
      {"COM\xC2\xB9.gguf", kUnsafe},
      {"lpt\xC2\xB3.gguf", kUnsafe},
      {"CONOUT$.gguf", kUnsafe},
      {"conin$.gguf", kUnsafe},
      {"model.gguf.part", kNotGguf},
      {"model.bin", kNotGguf},
      {"README", kNotGguf},
  };
  for (const FileNameCase& c : cases) {
    const auto segments = validate_gguf_file_name(c.path);
    if (c.error.empty()) {
      // The message after << is evaluated only if the check fails, so `error()` is not called on a
      // success.
      EXPECT_TRUE(segments) << c.path << ": " << segments.error();
    } else {
      // Ends the whole test at the first path wrongly accepted, as there would be no error to read
      // below.
      ASSERT_FALSE(segments) << c.path;
      EXPECT_EQ(segments.error(), c.error) << c.path;
    }
  }
}

TEST(GgufFileName, AnswersTheSegmentsAsTheyAre) {
  const auto segments = validate_gguf_file_name("Q4_K_M/Model Name.gguf");
  ASSERT_TRUE(segments);
  // The segments are views and own no bytes, so the text they point into has to outlive them. A
  // space inside a name is kept, unlike one at the end of a segment.
  EXPECT_EQ(*segments, (std::vector<std::string_view>{"Q4_K_M", "Model Name.gguf"}));
}

TEST(DownloadTarget, ChecksRevisionThenRepositoryThenFile) {
  const std::string revision(40, 'a');
  // All four arguments are wrong at first and each later call puts one more right, so the message
  // shows which check came first. Callers see one error at a time, in this order.
  EXPECT_EQ(validate_download_folder("relative", "bad", "main", "x.bin").error(),
            "Invalid Hugging Face revision");
  EXPECT_EQ(validate_download_folder("relative", "bad", revision, "x.bin").error(),
            "Repo must look like owner/model-name");
  EXPECT_EQ(validate_download_folder("relative", "o/n", revision, "x.bin").error(), kNotGguf);
  EXPECT_EQ(validate_download_folder("relative", "o/n", revision, "m.gguf").error(),
            "Choose an absolute download directory");
  // The closing 'g' is no hex digit. The revision is judged before the folder, so the answer is
  // the same on Windows, where "/m" lacks a drive.
  EXPECT_EQ(validate_download_folder(
                "/m", "o/n", std::string("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag"), "m.gguf")
                .error(),
            "Invalid Hugging Face revision");
}

}  // namespace
}  // namespace vellumo::catalog
