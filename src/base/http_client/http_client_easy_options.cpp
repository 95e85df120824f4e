#include "base/http_client/http_client_easy_options.h"

#include <string_view>

#include "base/http_client/http_client_field_name.h"
#include "base/loopback_host.h"

namespace vellumo {

namespace {

// A redirect chain longer than this is an error rather than a loop.
constexpr long kMaxRedirects = 10;

// libcurl's defaults that are not the caller's request: a form Content-Type for every body,
// and "Expect: 100-continue" (a one-second stall with servers that ignore it) for big ones.
constexpr std::string_view kSuppressedDefaults[] = {"Content-Type", "Expect"};

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (same_field_name(header.name, name)) {
      return true;
    }
  }
  return false;
}

// libcurl's form of a field: "Name: value"; "Name;" sends a field with an empty value
// ("Name:" would remove it); "Name:" removes a field libcurl would add on its own.
std::string header_line(const HttpHeader& header) {
  return header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
}

Result<void> build_header_list(const HttpHeaders& headers, curl_slist*& list) {
  const auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr) {
      list = grown;
    }
    return grown != nullptr;
  };
  for (const HttpHeader& header : headers) {
    if (!append(header_line(header))) {
      return fail("HTTP client is out of memory");
    }
  }
  for (std::string_view name : kSuppressedDefaults) {
    if (!has_header(headers, name) && !append(std::string(name) + ":")) {
      return fail("HTTP client is out of memory");
    }
  }
  return {};
}

// An earlier request's body and method are cleared first: CURLOPT_POSTFIELDS (even null) makes
// the method POST, CURLOPT_HTTPGET makes it GET again and clears CURLOPT_NOBODY.
void set_method_and_body(EasyOptions& set, const HttpRequest& request) {
  const std::string& method = request.method;
  const bool sends_body = method == "POST" || !request.body.empty();
  set.set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr))
      .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1))
      .set(CURLOPT_HTTPGET, 1L);
  if (method == "HEAD") {
    set.set(CURLOPT_NOBODY, 1L);
  }
  if (sends_body) {
    set.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()))
        .set(CURLOPT_POSTFIELDS, request.body.data());
  }
  const bool libcurl_picks_method =
      method == "POST" || method == "HEAD" || (method == "GET" && !sends_body);
  set.set(CURLOPT_CUSTOMREQUEST, libcurl_picks_method ? nullptr : method.c_str());
}

// The token travels only as libcurl's own bearer credential, which libcurl withholds from any
// other host a redirect leads to (CURLOPT_UNRESTRICTED_AUTH is off). Without one, libcurl's
// defaults come back: basic authentication, which sends nothing without a user name.
void set_credential(EasyOptions& set, const HttpRequest& request) {
  if (request.bearer_token) {
    set.set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BEARER))
        .set(CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
  } else {
    set.set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC))
        .set(CURLOPT_XOAUTH2_BEARER, static_cast<const char*>(nullptr));
  }
}

// A server on this machine (an engine) is reached directly: a proxy from the environment
// (http_proxy, all_proxy) would otherwise be sent every loopback request, prompts and keys
// included, and could not reach the server anyway. "*" also spares libcurl looking the proxy
// variables up for each such request. Any other server keeps the environment's proxies.
// A loopback name's addresses never change, so libcurl keeps them for good, which also spares
// it the sweep of its name cache that ends every transfer; other names keep libcurl's minute.
void set_loopback_policy(EasyOptions& set, const HttpRequest& request) {
  constexpr long kDnsCacheSeconds = 60;
  const bool loopback = url_names_loopback_host(request.url);
  set.set(CURLOPT_NOPROXY, loopback ? "*" : static_cast<const char*>(nullptr))
      .set(CURLOPT_DNS_CACHE_TIMEOUT, loopback ? -1L : kDnsCacheSeconds);
}

// The schemes a guarded request and its redirects may use, and the certificates it trusts
// (libcurl's built-in CA folder stays in use).
void set_transport_policy(EasyOptions& set, const HttpRequest& request) {
  if (request.https_only) {
    set.set(CURLOPT_PROTOCOLS_STR, "https").set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (request.ca_file) {
    set.set(CURLOPT_CAINFO, request.ca_file->c_str());
  }
}

}  // namespace

bool changes_shared_options(const HttpRequest& request) {
  return request.https_only || request.ca_file.has_value();
}

Result<void> set_request_options(CURL* easy, const HttpRequest& request, const ParsedUrl* url,
                                 const HttpClientOptions& options, curl_slist*& header_list) {
  if (auto headers = build_header_list(request.headers, header_list); !headers) {
    return headers;
  }
  EasyOptions set(easy);
  set.set(CURLOPT_URL, request.url.c_str())
      .set(CURLOPT_CURLU, url != nullptr ? url->handle() : nullptr)
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()))
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout ? request.timeout->count() : 0))
      .set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L)
      .set(CURLOPT_HTTPHEADER, header_list);
  set_loopback_policy(set, request);
  set_transport_policy(set, request);
  set_credential(set, request);
  set_method_and_body(set, request);
  return set.result();
}

Result<void> set_shared_options(CURL* easy) {
  return EasyOptions(easy)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_MAXREDIRS, kMaxRedirects)
      .set(CURLOPT_UNRESTRICTED_AUTH, 0L)
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .result();
}

}  // namespace vellumo
