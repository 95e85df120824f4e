// The Vision endpoint's chat-completions and model-list URLs.
#include "chat/vision/vl_endpoint_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::chat {
namespace {

struct UrlCase {
  const char* name;
  std::string endpoint;
  std::string chat;    // the URL, or the error text
  std::string models;  // the URL, or the same error text
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

const std::string kChat = "http://127.0.0.1:8080/v1/chat/completions";
const std::string kModels = "http://127.0.0.1:8080/v1/models";
const std::string kShape = "Enter a /v1 base URL or /v1/chat/completions endpoint";
const std::string kScheme = "Vision API URL must be an HTTP(S) endpoint";
const std::string kCredentials = "Do not put API credentials in the URL";

const UrlCase kCases[] = {
    {"V1Base", "http://127.0.0.1:8080/v1", kChat, kModels},
    {"V1BaseWithSlash", "http://127.0.0.1:8080/v1/", kChat, kModels},
    {"ModelsUrl", "http://127.0.0.1:8080/v1/models", kChat, kModels},
    {"ChatUrlLosesQueryAndFragment", "http://127.0.0.1:8080/v1/chat/completions?x=1#top", kChat,
     kModels},
    {"SurroundingSpaces", "  http://127.0.0.1:8080/v1  ", kChat, kModels},
    {"Https", "https://api.example.com/openai/v1",
     "https://api.example.com/openai/v1/chat/completions",
     "https://api.example.com/openai/v1/models"},
    {"EmptyPath", "http://127.0.0.1:8080", kShape, kShape},
    {"RootPath", "http://127.0.0.1:8080/", kShape, kShape},
    {"OtherPath", "http://127.0.0.1:8080/api", kShape, kShape},
    {"Ftp", "ftp://127.0.0.1/v1", kScheme, kScheme},
    {"UserName", "http://me@127.0.0.1:8080/v1", kCredentials, kCredentials},
    {"Password", "http://me:secret@127.0.0.1:8080/v1", kCredentials, kCredentials},
    {"NotAUrl", "127.0.0.1 8080", "Vision API URL is invalid", "Vision API URL is invalid"},
    {"ModelsUrlWithSlash", "http://127.0.0.1:8080/v1/models/", kChat, kModels},
    {"RepeatedChatPathIsKeptButNotInTheModelList",
     "http://127.0.0.1:8080/v1/chat/completions/chat/completions",
     "http://127.0.0.1:8080/v1/chat/completions/chat/completions", kModels},
    {"OriginIsWrittenAsBrowsersDo", "HTTP://LOCALHOST:80/v1",
     "http://localhost/v1/chat/completions", "http://localhost/v1/models"},
    {"EmptyUserInfoIsDropped", "http://@127.0.0.1:8080/v1", kChat, kModels},
    {"NoHost", "http:///v1", kScheme, kScheme},
};

class VlEndpointUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(VlEndpointUrl, NormalisesOrRefusesWithTheRuleText) {
  const UrlCase& c = GetParam();
  const auto chat = normalize_vl_chat_url(c.endpoint);
  EXPECT_EQ(chat ? *chat : chat.error(), c.chat);
  const auto models = vl_models_url(c.endpoint);
  EXPECT_EQ(models ? *models : models.error(), c.models);
}

INSTANTIATE_TEST_SUITE_P(Cases, VlEndpointUrl, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::chat
