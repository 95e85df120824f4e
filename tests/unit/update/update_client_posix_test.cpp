// The update client trusts only the system's certificate authorities and the configured CA
// file. (POSIX only: wine's Schannel does not check a server's chain against the store.)
#include "update/update_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "unit/update/update_fixture.h"

namespace vellumo::update {
namespace {

class UpdateClientTrustTest : public UpdateFixture {};

TEST_F(UpdateClientTrustTest, AServerTheSystemDoesNotTrustIsRefused) {
  serve_installer();
  UpdaterSettings settings = options().settings;
  settings.ca_file.reset();
  auto client = UpdateClient::create(settings);
  ASSERT_TRUE(client) << client.error();
  const auto found = run(client->check(*http_, "0.7.34", std::chrono::seconds(20)));
  ASSERT_FALSE(found);
  EXPECT_EQ(server_.requests_to(testing::FakeUpdateServer::kManifestPath), 0u);
}

}  // namespace
}  // namespace vellumo::update
