// HttpClientInt against cloud-sim replies besides the plain answer: interim responses before it, and a
// redirect from HTTPS to plain HTTP, whose refusal reaches the request as the client's text.
#include "CloudRequestHelpers.h"
#include "CloudSim.h"

#include <gtest/gtest.h>

namespace {

const char* const registerPath = "/api/v2/driver/register";

// Posts a registration body through a fresh client and request to the address plus the register
// path, then returns whatever signal the request emitted. A request that never signals fails the
// calling test and returns a default outcome.
CloudOutcome registerThrough(const QString& address)
{
    HttpClientInt client;
    auto request = std::make_shared<HttpApiRequest>();
    request->setAddress(address);
    CloudOutcome outcome;
    watchRequest(*request, outcome);
    client.post({}, request, registerPath, registerBody());
    EXPECT_TRUE(waitForOutcome(outcome));
    return outcome;
}

TEST(CloudReplies, InterimResponsesComeBeforeTheAnswer)
{
    // Each interim set gets a fresh sim; the account name from --login in the result shows the
    // client read past the 1xx responses to the final answer.
    for (const char* interim : {"100", "103", "100,103"}) {
        CloudSim sim({"--interim", interim, "--login", "account-7"});
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        const CloudOutcome outcome = registerThrough(sim.url());
        EXPECT_TRUE(outcome.isData) << interim << ": " << outcome.error.message.toStdString();
        EXPECT_EQ(outcome.data.value("account").toObject().value("name").toString(), "account-7") << interim;
    }
}

TEST(CloudReplies, SwitchingProtocolsIsAFailure)
{
    CloudSim sim({"--status", "101"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    const CloudOutcome outcome = registerThrough(sim.url());
    EXPECT_FALSE(outcome.isData);
    // 101 is not skipped like the interim codes: the request fails with the client's own text and
    // requestError set.
    EXPECT_EQ(outcome.error.message, "Unexpected response status 101 (Switching Protocols)");
    EXPECT_TRUE(outcome.error.requestError);
}

TEST(CloudReplies, RedirectFromHttpsToPlainHttpIsRefused)
{
    CloudSim clear({"--login", "clear-login", "--password", "clear-secret"}, CloudSim::Scheme::Http);
    ASSERT_TRUE(clear.start()) << clear.error().toStdString();
    CloudSim secure({"--status", "307", "--redirect", clear.url() + registerPath});
    ASSERT_TRUE(secure.start()) << secure.error().toStdString();

    const CloudOutcome outcome = registerThrough(secure.url());
    EXPECT_FALSE(outcome.isData)
        << "account " << outcome.data.value("account").toObject().value("name").toString().toStdString();
    EXPECT_EQ(outcome.error.message, "Redirect from https to http refused");
    EXPECT_TRUE(outcome.error.requestError);
    EXPECT_TRUE(secure.waitForRequests(1));
    // The plain-HTTP sim got no request, so the redirect was never followed.
    EXPECT_TRUE(clear.requests().isEmpty());
}

} // namespace
