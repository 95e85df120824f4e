// The pieces of the paginated tree: the "next" link, the origin it must stay on, and the file
// entries kept of a page.
#include "catalog/huggingface/hf_tree_pages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::catalog {
namespace {

TEST(HfTreePages, FindsTheNextLinkAmongOthers) {
  // The parameter name and its value match in either case, with or without quotes, and after other
  // parameters. The value has to match as a whole, so "nextpage" is no next link, and a target
  // without its closing bracket gives none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(<https://h/a?cursor=1>; rel="next")", "https://h/a?cursor=1"},
      {R"(<https://h/p>; rel="prev", <https://h/n>; rel="next")", "https://h/n"},
      {R"(<https://h/n>; rel=next, <https://h/l>; rel="last")", "https://h/n"},
      {R"(<https://h/n>; type="x"; REL="Next")", "https://h/n"},
      {R"(<https://h/p>; rel="prev")", std::nullopt},
      {R"(<https://h/n>; rel="nextpage")", std::nullopt},
      {"", std::nullopt},
      {"<https://h/unclosed; rel=\"next\"", std::nullopt},
  };
  for (const auto& [link, next] : cases) {
    EXPECT_EQ(next_page_link(link), next) << link;
  }
}

TEST(HfTreePages, FollowsOnlyTheSameOrigin) {
  const std::string page = "https://huggingface.co/api/models/o/n/tree/x?recursive=true";
  EXPECT_TRUE(same_hub_origin(page, "https://huggingface.co/api/models/o/n/tree/x?cursor=2"));
  // Host names ignore case and 443 is the default port of https, so this is the same origin
  // written differently.
  EXPECT_TRUE(same_hub_origin(page, "https://HuggingFace.co:443/api/models/o/n/tree/x"));
  // The refused links differ in the host, the scheme, the port or an added user name. The last is
  // a relative path, which names no origin and is not resolved against the page.
  EXPECT_FALSE(same_hub_origin(page, "https://evil.example/api/models/o/n/tree/x"));
  EXPECT_FALSE(same_hub_origin(page, "http://huggingface.co/api/models/o/n/tree/x"));
  EXPECT_FALSE(same_hub_origin(page, "https://huggingface.co:8443/api"));
  EXPECT_FALSE(same_hub_origin(page, "https://user@huggingface.co/api"));
  EXPECT_FALSE(same_hub_origin(page, "/api/models/o/n/tree/x?cursor=2"));
}

TEST(HfTreePages, KeepsFileEntriesWithTheirHashes) {
  // Two of the eight entries are usable. The rest fail on their type, where "File" does not count
  // as "file", on a negative or fractional size, on a path that is no string, or on not being an
  // object.
  const auto page = nlohmann::json::parse(R"([
    {"type": "file", "path": "a.gguf", "size": 3, "lfs": {"oid": ")" +
                                          std::string(64, 'F') +
                                          R"(", "size": 3}},
    {"type": "file", "path": "b.gguf", "size": 4, "lfs": {"oid": "short"}},
    {"type": "directory", "path": "dir", "size": 0},
    {"type": "file", "path": "c.gguf", "size": -1},
    {"type": "file", "path": "d.gguf", "size": 1.5},
    {"type": "file", "path": 7, "size": 1},
    {"type": "File", "path": "e.gguf", "size": 1},
    "text"
  ])");
  const auto files = tree_page_files(page);
  ASSERT_EQ(files.size(), 2u);
  // The digest comes back in lower case, so later comparisons need not care how the Hub wrote it.
  EXPECT_EQ(files[0], (HfTreeEntry{"a.gguf", 3, std::string(64, 'f')}));
  // A malformed digest costs the entry its hash but not its place in the list.
  EXPECT_EQ(files[1], (HfTreeEntry{"b.gguf", 4, std::nullopt}));
}

}  // namespace
}  // namespace vellumo::catalog
