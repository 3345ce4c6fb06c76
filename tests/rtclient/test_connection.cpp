// The data-service connection and the login: the write callback, the interruptible wait, the
// reset, time-outs, reading the answer, and every login and logout outcome.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.h"
#include "rt_test_support.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// libcurl takes any return value other than size * nmemb as a write error and aborts the transfer.
// So a null target answers 0, and a good write answers 2 * 3 = 6. The text is appended, as the
// earlier "x" shows, because libcurl may deliver one body in several calls.
TEST(CurlClient, CallbackWriter) {
    char data[] = "abcdef";
    EXPECT_EQ(lf_callbackwriter(data, 2, 3, nullptr), 0u);
    std::string target = "x";
    EXPECT_EQ(lf_callbackwriter(data, 2, 3, &target), 6u);
    EXPECT_EQ(target, "xabcdef");
}

// Zero, negative and tiny waits must return at once. The time limits here are loose so that a slow
// machine does not fail the test.
TEST(CurlClient, InterruptibleWait) {
    TrafficClient client;
    auto t0 = Clock::now();
    client.interruptibleWait(0);
    client.interruptibleWait(-5);
    client.interruptibleWait(7);
    EXPECT_LT(Clock::now() - t0, 1s);

    // The stop comes from a second thread while this one is already waiting, so the wait has to
    // notice a change made after it began. The thread holds the client by reference and is joined
    // before the client goes away.
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        client.requestStop();
    });
    t0 = Clock::now();
    client.interruptibleWait(20000);
    // Ten seconds is half the requested 20000 ms: staying below it proves that the stop ended the
    // wait, not its expiry.
    EXPECT_LT(Clock::now() - t0, 10s);
    stopper.join();

    // A wait does not consume the stop request. Until something clears it, a later wait returns at
    // once as well.
    t0 = Clock::now();
    client.interruptibleWait(20000); // stop already set
    EXPECT_LT(Clock::now() - t0, 1s);
}

// reset() drops the session id, the run flags and the last answer, but keeps rrl and wrrl. Every
// field gets a value unlike its cleared state first, so an untouched one shows.
TEST(CurlClient, ResetKeepsThePacing) {
    TrafficClient client;
    client.guid = "g";
    client.stop = true;
    client.finished = true;
    client.started = true;
    client.rrl = 1234;
    client.wrrl = 4321;
    client.currentItem = nlohmann::json::array({1, 2});
    client.response = "old";
    client.reset();
    EXPECT_TRUE(client.guid.empty());
    EXPECT_FALSE(client.stop);
    EXPECT_FALSE(client.finished);
    EXPECT_FALSE(client.started);
    EXPECT_TRUE(client.response.empty());
    // The item must be an empty array, not a JSON null, which is what a default-constructed json
    // would be.
    EXPECT_TRUE(client.currentItem.is_array() && client.currentItem.empty());
    EXPECT_EQ(client.rrl, 1234);
    EXPECT_EQ(client.wrrl, 4321);
    EXPECT_NE(client.baseHandle(), nullptr);
}

// Digits are read in either case up to the first character that is not hex, so "2711x" gives
// 0x2711. No leading digit, an empty text or a value above 32 bits gives 0. "100000000" is 2^32,
// one more than the largest accepted value.
TEST(CurlClient, HexIds) {
    EXPECT_EQ(gf_parseHexId("3C6444"), 0x3c6444u);
    EXPECT_EQ(gf_parseHexId("3c6444"), 0x3c6444u);
    EXPECT_EQ(gf_parseHexId("2711x"), 0x2711u);
    EXPECT_EQ(gf_parseHexId("~2711"), 0u);
    EXPECT_EQ(gf_parseHexId(""), 0u);
    EXPECT_EQ(gf_parseHexId("ffffffff"), 0xffffffffu);
    EXPECT_EQ(gf_parseHexId("100000000"), 0u);
}

TEST(CurlClient, AnswerMembers) {
    using nlohmann::json;
    // A missing status reads as 100. A real number is cut, not rounded (406.7 gives 406), while a
    // text or a bool throws instead of being converted.
    EXPECT_EQ(gf_answerStatus(json::object()), 100);
    EXPECT_EQ(gf_answerStatus(json{{"status", 200}}), 200);
    EXPECT_EQ(gf_answerStatus(json{{"status", 406.7}}), 406);
    EXPECT_THROW(gf_answerStatus(json{{"status", "200"}}), json::type_error);
    EXPECT_THROW(gf_answerStatus(json{{"status", true}}), json::type_error);
    // 2^32 + 200 and below the int32 range: refused, not wrapped into 200 or another status.
    EXPECT_THROW(gf_answerStatus(json{{"status", 4294967496ULL}}), std::out_of_range);
    // This is -2^32 + 200, whose low 32 bits are 200 too: a plain cast would turn it into a
    // success.
    EXPECT_THROW(gf_answerStatus(json{{"status", -4294967096LL}}), std::out_of_range);
    EXPECT_EQ(gf_answerInt(json{{"rrl", 2500.0}}, "rrl", 2000), 2500);
    EXPECT_EQ(gf_answerText(json::object(), "message"), "");
    EXPECT_THROW(gf_answerText(json{{"message", 5}}, "message"), json::type_error);
    // Unlike gf_answerText, which throws on a number, this helper returns the fallback when the
    // member has the wrong type.
    EXPECT_EQ(lf_jsonStringOr(json{{"server", 5}}, "server", "?"), "?");
}

// In form data "&" and "=" separate fields and "+" stands for a space, so each of them has to be
// escaped inside a value. The space becomes %20.
TEST(CurlClient, FormValuesAreEncoded) {
    EXPECT_EQ(gf_formValue("a&b=c d+e%"), "a%26b%3Dc%20d%2Be%25");
}

TEST(CurlClient, RequestTimesOut) {
    test::openTestLog();
    test::ScriptedServer server;
    server.answer("traffic", [](const httplib::Request&) {
        std::this_thread::sleep_for(1500ms);
        return std::string("{}");
    });
    TrafficClient client;
    // The server answers after 1500 ms, the client gives up after 200 ms. The elapsed time must
    // stay below 1400 ms, which shows that the call did not sit out the late answer.
    client.timeouts.totalMs = 200;
    std::string answer;
    CURLcode code = CURLE_OK;
    auto t0 = Clock::now();
    EXPECT_EQ(gf_postRequest(client.trafficHandle(), "trcurl_", "/v4/traffic", "x=1", answer, client.timeouts,
                             code),
              RequestResult::transportFailure);
    EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(Clock::now() - t0, 1400ms);
    // A null handle is reported by an exception, not as a transportFailure result.
    EXPECT_THROW(gf_postRequest(nullptr, "ptcurl_", "/v4/traffic", "", answer, client.timeouts, code),
                 std::runtime_error);
}

// GoogleTest builds a new fixture for every test, so clients, server and recorded events start
// fresh. The login functions receive neither env nor server as arguments. Members are destroyed in
// reverse order, the clients before the server and env.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override { test::openTestLog(); }
    test::RecordingEnvironment env;
    test::ScriptedServer server;
    WeatherClient weather;
    TrafficClient traffic;
};

TEST_F(LoginTest, SuccessStoresTheSessionAndNeverLogsIt) {
    test::LogMark mark;
    server.answer("auth", test::recordedAnswer("auth.json"));
    Config config = gf_config();
    // The key holds a space, "&" and "=". Sent unescaped, it would split into a license "secret
    // key" and a second field "more". The other settings are kept by changing a copy of the
    // current configuration.
    config.serviceKey = "secret key&more=1";
    gf_setConfig(config);
    gf_authenticater(weather, traffic);
    EXPECT_EQ(weather.guid, "3f2a9c1e-5b7d-4e80-9a6c-1d2e3f405162");
    // One login serves both clients: they share the session id, and the server sees a single form.
    EXPECT_EQ(traffic.guid, weather.guid);
    EXPECT_TRUE(env.authenticated());
    EXPECT_EQ(weather.wrrl, 2000);
    EXPECT_EQ(env.infoMessages.front(), "Waiting for authentication at RT server ...");
    EXPECT_GE(env.infoCleared, 1);
    auto forms = server.forms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].find("license")->second, "secret key&more=1");
    EXPECT_EQ(forms[0].find("software")->second, "VORN_11.10.8");
    std::string log = mark.since();
    EXPECT_NE(log.find("Authenticated at RT server 'rtw02a'"), std::string::npos);
    // "secret" is the part of the key that escaping leaves unchanged, so this search finds the key
    // in its plain and in its encoded form.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find(weather.guid), std::string::npos);
}

TEST_F(LoginTest, LenientAnswers) {
    // No status but a GUID; a status 401 without GUID; a real wrrl; no server.
    server.answer("auth", R"({"GUID": "abc", "wrrl": 2500.0})");
    // The queued answers are used in order, one for each authenticate() call below.
    server.answer("auth", R"({"status": 401, "wrrl": 1500})");
    test::LogMark mark;
    int status = 0;
    EXPECT_TRUE(authenticate(weather, status));
    EXPECT_EQ(weather.guid, "abc");
    // The real number 2500.0 is not taken for wrrl, which ends at 2000, whereas the integer 1500
    // of the second answer is.
    EXPECT_EQ(weather.wrrl, 2000);
    EXPECT_NE(mark.since().find("Authenticated at RT server '?'"), std::string::npos);
    EXPECT_TRUE(authenticate(weather, status));
    // A 401 without a GUID still counts as a login, and this placeholder text becomes the session
    // id.
    EXPECT_EQ(weather.guid, "empty GUID?");
    EXPECT_EQ(weather.wrrl, 1500);
    EXPECT_EQ(status, 0);
}

TEST_F(LoginTest, AWaitTooLargeForItsTypeIsRefused) {
    // 5000000000 does not fit an int32; cut to 32 bits it would pass as 705032704.
    server.answer("auth", R"({"status": 200, "GUID": "abc", "wrrl": 5000000000})");
    test::LogMark mark;
    int status = 0;
    // The value 1 differs from the usual 2000, so the check can tell "left alone" from "set to the
    // default". The GUID of the refused answer must not be stored either.
    weather.wrrl = 1;
    EXPECT_FALSE(authenticate(weather, status));
    EXPECT_EQ(weather.wrrl, 1);
    EXPECT_TRUE(weather.guid.empty());
    EXPECT_NE(mark.since().find("wrrl out of range"), std::string::npos) << mark.since();
}

TEST_F(LoginTest, Refusals) {
    struct Case {
        int status;
        const char* message;
    };
    const Case cases[] = {
        {402, "402: Your RT license is expired"},
        {404, "404: RT did not recognize your license"},
        {405, "405: More than one RealTraffic session is not possible, do not run the RealTraffic app"},
    };
    for (const Case& c : cases) {
        test::ScriptedServer own;
        // In a fmt format string doubled braces stand for single ones, so the first case sends
        // {"status": 402}.
        own.answer("auth", fmt::format(R"({{"status": {}}})", c.status));
        // sleptMs adds up over the cases, hence the difference from this starting value.
        int64_t slept = env.sleptMs;
        try {
            gf_authenticater(weather, traffic);
            ADD_FAILURE() << c.status;
        } catch (const UserErrorException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_GE(env.sleptMs - slept, 10000) << "the text stands 10 s";
        EXPECT_TRUE(weather.guid.empty());
    }
    test::ScriptedServer own;
    own.answer("auth", R"({"status": 500})");
    // Status 500 has no text for the user. The inner catch fails the test on a UserErrorException;
    // any other std::runtime_error travels on to EXPECT_THROW.
    EXPECT_THROW(
        {
            try {
                gf_authenticater(weather, traffic);
            } catch (const UserErrorException&) {
                ADD_FAILURE();
            }
        },
        std::runtime_error);
    // Refusals leave by exception and stop no thread, in contrast to the failures of the next
    // test.
    EXPECT_TRUE(env.stoppedThreads.empty());
}

TEST_F(LoginTest, OtherFailuresStopTheRunForARetry) {
    // The last answer is cut off inside its session id, which must not reach the log either.
    const char* answers[] = {R"({"status": 400})", "", "{broken",
                             R"({"status": 200, "GUID": "3f2a9c1e-5b7d)"};
    test::LogMark unreadable;
    for (const char* answer : answers) {
        test::ScriptedServer own;
        own.answer("auth", answer);
        env.stoppedThreads.clear();
        gf_authenticater(weather, traffic);
        ASSERT_EQ(env.stoppedThreads.size(), 1u) << answer;
        EXPECT_EQ(env.stoppedThreads[0], std::make_pair(std::string("Authenticater"), true));
        // Exactly one request arrives: gf_authenticater does not repeat the login itself but
        // records the stop of "Authenticater" and returns without throwing.
        EXPECT_EQ(own.count("auth"), 1);
    }
    const std::string log = unreadable.since();
    EXPECT_NE(log.find("authenticate: [json.exception.parse_error.101] unreadable answer at byte"),
              std::string::npos);
    // The parse error is logged by its position alone; quoting the text it had read would reveal
    // the start of the session id.
    EXPECT_EQ(log.find("3f2a9c1e"), std::string::npos);
    // Nobody listens: one attempt, its own error text.
    Config config = gf_config();
    config.serviceUrl = "http://127.0.0.1:1";
    gf_setConfig(config);
    test::LogMark mark;
    env.stoppedThreads.clear();
    gf_authenticater(weather, traffic);
    EXPECT_EQ(env.stoppedThreads.size(), 1u);
    EXPECT_NE(mark.since().find("Authentication failed: Couldn't connect to server"), std::string::npos);
}

TEST_F(LoginTest, Logout) {
    server.answer("deauth", R"({"status": 404})");
    server.answer("deauth", R"({"status": 200, "message": "Deauthenticated", "server": "rtw02a"})");
    traffic.guid = "g-1";
    // No login runs in this test, so the session id and the authenticated state are set by hand.
    env.setAuthenticated(true);
    test::LogMark mark;
    traffic.deauthenticate();
    // After a failed logout the session counts as still open: id and state stay, and the second
    // call can send the same id again.
    EXPECT_EQ(traffic.guid, "g-1");
    EXPECT_TRUE(env.authenticated());
    EXPECT_NE(mark.since().find("Deauthentication failed, status: 404"), std::string::npos);
    traffic.deauthenticate();
    EXPECT_TRUE(traffic.guid.empty());
    EXPECT_FALSE(env.authenticated());
    EXPECT_NE(mark.since().find("Deauthenticated RT server 'rtw02a'"), std::string::npos);
    EXPECT_EQ(server.forms()[0].find("GUID")->second, "g-1");
    EXPECT_EQ(mark.since().find("g-1"), std::string::npos);
}

} // namespace
} // namespace vrn
