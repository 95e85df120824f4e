/*
 * Lists a repository's GGUF files in two dependent steps: the first reply supplies the revision
 * hash, and the second request walks the file tree at exactly that hash. The files found are then
 * grouped into variants and returned together with the revision. Each step runs only when the one
 * before succeeded, and the first failure is passed on with its text unchanged. The command wraps
 * this with argument reading, a client and the conversion to JSON.
 */
#include "catalog/huggingface/hf_gguf_listing.h"

#include <utility>

#include "catalog/huggingface/gguf_variants.h"
#include "catalog/huggingface/hf_command_args.h"
#include "catalog/huggingface/hf_repo_id.h"
#include "catalog/huggingface/hf_request.h"
#include "catalog/huggingface/hf_tree_pages.h"
#include "catalog/huggingface/hf_url.h"

namespace vellumo::catalog {

namespace {

constexpr const char* kCommand = "hf_list_ggufs";

// The revision hash of a repository reply, checked.
Result<std::string> revision_of(const nlohmann::json& repository) {
  const auto sha = repository.is_object() ? repository.find("sha") : repository.end();
  // The tests run in this order so that `sha` is dereferenced only when it points at a real
  // member; for a reply that is not an object it is just end().
  if (!repository.is_object() || sha == repository.end() || !sha->is_string()) {
    return fail("Repository has no revision hash");
  }
  std::string revision = sha->get<std::string>();
  // The hash becomes a path segment of the next address and part of the answer, so it is checked
  // before either use.
  if (auto checked = check_hf_revision(revision); !checked) {
    return fail(checked.error());
  }
  return revision;
}

// "<api base>/<owner>/<name>/tree/<revision>?recursive=true&expand=true". (Built outside the
// coroutine: GCC 12 mis-compiles braced lists of string literals in coroutine frames.)
Result<std::string> tree_url(const HfHub& hub, const HfRepoId& id, std::string_view revision) {
  auto url = hf_url(hf_api_base(hub), {id.owner, id.name, "tree", revision});
  if (!url) {
    return url;
  }
  return with_form_query(std::move(*url), {{"recursive", "true"}, {"expand", "true"}});
}

}  // namespace

boost::asio::awaitable<Result<core::HfRepoListing>> fetch_hf_gguf_listing(
    HttpClient& http, const HfHub& hub, std::string_view repo,
    const std::optional<std::string>& token) {
  const auto id = validate_hf_repo_id(repo);
  if (!id) {
    co_return fail(id.error());
  }
  auto repository_url = hf_url(hf_api_base(hub), {id->owner, id->name});
  if (!repository_url) {
    co_return fail(std::move(repository_url.error()));
  }
  HttpRequest request = hf_get_request(hub, std::move(*repository_url), kHfRequestTimeout);
  auto repository = co_await send_hf_request(http, hub, with_hf_token(std::move(request), token));
  if (!repository) {
    co_return fail(std::move(repository.error()));
  }
  auto revision = revision_of(repository->body);
  if (!revision) {
    co_return fail(std::move(revision.error()));
  }
  // Naming the hash instead of a branch keeps the listing consistent: a push to the repository
  // between the two requests cannot mix files of another revision into it.
  auto first_page = tree_url(hub, *id, *revision);
  if (!first_page) {
    co_return fail(std::move(first_page.error()));
  }
  // The token is passed on separately because the tree is fetched with requests of its own, not
  // with the one built above.
  auto files = co_await fetch_hf_tree(http, hub, std::move(*first_page), token);
  if (!files) {
    co_return fail(std::move(files.error()));
  }
  // The revision is moved out only here, since tree_url() still needed it.
  co_return core::HfRepoListing{.repo = std::string(repo),
                                .revision = std::move(*revision),
                                .variants = group_gguf_variants(*files)};
}

boost::asio::awaitable<core::CommandAnswer> hf_list_ggufs(core::CommandContext&,
                                                          nlohmann::json args) {
  auto call = co_await start_hf_command(args, kCommand, "repo");
  if (!call) {
    co_return fail(std::move(call.error()));
  }
  const HfHub hub = hf_hub();
  // `call` owns the client, the argument and the token, while the fetch takes them by reference or
  // view, so `call` must stay alive until the await ends.
  auto listing = co_await fetch_hf_gguf_listing(*call->http, hub, call->argument, call->token);
  if (!listing) {
    co_return fail(std::move(listing.error()));
  }
  co_return core::hf_repo_listing_json(*listing);
}

}  // namespace vellumo::catalog
