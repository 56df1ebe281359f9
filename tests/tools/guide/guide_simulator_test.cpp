#include "guide_simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/gzip/gzip.h"
#include "support/test_support.h"
#include "test_visitor.h"

namespace guidetest {
namespace {

using rtc::IceConnectionState;
// Generous: sanitizer builds running in parallel are slow to set up media.
constexpr auto kPatience = std::chrono::seconds(30);

bool waitFor(const std::function<bool()>& pred) { return testsupport::waitFor(pred, kPatience); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Reassembles the chunk messages of one part as a visitor does: by index, in any order.
std::string reassemble(const std::vector<std::string>& messages, const std::string& name) {
    std::map<std::int64_t, std::string> chunks;
    for (const auto& text : messages) {
        auto json = platform::json::parseObject(text);
        if (!json || platform::json::string(*json, "name") != name) continue;
        chunks[platform::json::int64(*json, "index")] = platform::json::string(*json, "chunk");
    }
    std::string out;
    for (const auto& [index, chunk] : chunks) out += chunk;
    return out;
}

struct Fixture {
    std::shared_ptr<guide::GuideSimulator> guide;
    std::shared_ptr<TestVisitor> visitor;

    explicit Fixture(guide::Negotiation negotiation) {
        const auto host = testsupport::uniqueLoopbackHost();
        guide = guide::GuideSimulator::create(
            {.host = host, .port = 3000, .negotiation = negotiation, .toneHz = 440.0});
        EXPECT_FALSE(guide->start());
        visitor = std::make_shared<TestVisitor>(host);
        visitor->start();
    }
    ~Fixture() {
        visitor->close();
        guide->stop();
    }

    bool join() {
        visitor->sendInit();
        return waitFor([&] { return visitor->reached(IceConnectionState::Connected); }) &&
               waitFor([&] { return guide->channelOpen() && visitor->channel(); });
    }
};

class GuideSimulatorTest : public ::testing::TestWithParam<guide::Negotiation> {};

// Whoever offers, the visitor joins, hears the tone, adopts the guide's channel, receives what the
// guide sends, and the guide records the visitor's signalling and its statistics message.
TEST_P(GuideSimulatorTest, NegotiatesStreamsAndCarriesMessages) {
    Fixture f(GetParam());
    ASSERT_TRUE(f.join());
    EXPECT_EQ(f.visitor->channel()->label(), "ReroZurez data");
    EXPECT_TRUE(waitFor([&] { return f.visitor->receivedAudioSamples() > 48000 / 10; }));

    ASSERT_TRUE(waitFor([&] { return !f.guide->visitorMessages().empty(); }));
    EXPECT_EQ(f.guide->visitorMessages().front(), TestVisitor::kStatistics);
    const auto types = f.guide->receivedSignalTypes();
    EXPECT_EQ(types.front(), "init");
    EXPECT_TRUE(contains(types, GetParam() == guide::Negotiation::VisitorOffers ? "offer" : "answer"));
    EXPECT_TRUE(contains(types, "candidate"));
    EXPECT_EQ(contains(f.visitor->signalTypes(), "init"),
              GetParam() == guide::Negotiation::VisitorOffers);

    // A part larger than one chunk, with characters of several bytes, and a raw message after it.
    std::string tour = R"({"id":"t1","title":")";
    while (tour.size() < 40000) tour += "Zürich \xe2\x82\xac ";
    tour += "\"}";
    ASSERT_TRUE(f.guide->sendPart("tourData", tour));
    ASSERT_TRUE(f.guide->sendText("raw"));
    ASSERT_TRUE(waitFor([&] { return contains(f.visitor->messages(), "raw"); }));
    EXPECT_EQ(reassemble(f.visitor->messages(), "tourData"), tour);

    f.guide->sendStart();
    f.guide->sendStop();
    EXPECT_TRUE(waitFor([&] {
        auto received = f.visitor->signalTypes();
        return contains(received, "start") && contains(received, "stop");
    }));
}

// A visitor retries "init" until its own side reports connected, which on a busy machine comes
// after the guide's channel opened and the tour went out: the retries leave the connection and
// what was sent on it in place, and what the guide sends next arrives on the same channel.
TEST_P(GuideSimulatorTest, RetriedInitsOfTheJoinedVisitorKeepItsConnectionAndTour) {
    Fixture f(GetParam());
    ASSERT_TRUE(f.join());
    ASSERT_TRUE(f.guide->sendPart("tourData", R"({"id":"t1"})"));
    ASSERT_TRUE(waitFor([&] { return reassemble(f.visitor->messages(), "tourData") == R"({"id":"t1"})"; }));
    const auto channel = f.visitor->channel();
    const auto answered = f.visitor->signalTypes().size();

    const auto heard = f.guide->receivedSignalTypes().size();
    for (int retry = 0; retry < 3; ++retry) f.visitor->sendInit();
    ASSERT_TRUE(waitFor([&] { return f.guide->receivedSignalTypes().size() >= heard + 3; }));
    testsupport::pump(std::chrono::milliseconds(500));
    EXPECT_EQ(f.guide->sessions(), 1);
    EXPECT_EQ(f.visitor->signalTypes().size(), answered) << "a retry was answered";
    EXPECT_TRUE(f.guide->channelOpen());
    EXPECT_EQ(f.visitor->channel(), channel);

    ASSERT_TRUE(f.guide->sendPart("tourSlide", R"({"id":"s1"})"));
    EXPECT_TRUE(waitFor([&] { return reassemble(f.visitor->messages(), "tourSlide") == R"({"id":"s1"})"; }));
    EXPECT_EQ(f.visitor->channel(), channel);
}

INSTANTIATE_TEST_SUITE_P(Negotiations, GuideSimulatorTest,
                         ::testing::Values(guide::Negotiation::VisitorOffers,
                                           guide::Negotiation::GuideOffers),
                         [](const auto& info) {
                             return info.param == guide::Negotiation::VisitorOffers
                                        ? std::string("VisitorOffers")
                                        : std::string("GuideOffers");
                         });

// A vanished guide goes silent: the visitor's connection fails and "init" gets no answer; once
// the guide is back, a new "init" negotiates a new connection.
TEST(GuideSimulatorLifecycle, VanishesAndComesBack) {
    Fixture f(guide::Negotiation::GuideOffers);
    ASSERT_TRUE(f.join());
    f.guide->vanish();
    EXPECT_FALSE(f.guide->channelOpen());
    ASSERT_TRUE(waitFor([&] { return f.visitor->reached(IceConnectionState::Failed); }));

    const auto answered = f.visitor->signalTypes().size();
    f.visitor->sendInit();
    ASSERT_TRUE(waitFor([&] { return f.guide->receivedSignalTypes().back() == "init"; }));
    testsupport::pump(std::chrono::milliseconds(300));
    EXPECT_EQ(f.visitor->signalTypes().size(), answered);
    EXPECT_EQ(f.guide->sessions(), 1);

    f.guide->comeBack();
    f.visitor->sendInit();
    ASSERT_TRUE(waitFor([&] { return f.guide->sessions() == 2 && f.guide->channelOpen(); }));
    EXPECT_TRUE(waitFor([&] { return f.visitor->receivedAudioSamples() > 48000 / 10; }));
}

TEST(GuideSimulatorLifecycle, IgnoresDatagramsThatAreNotSignals) {
    Fixture f(guide::Negotiation::VisitorOffers);
    auto socket = platform::UdpSocket::create({});
    ASSERT_FALSE(socket->bind(0));
    const auto host = testsupport::uniqueLoopbackHost();
    socket->send("not gzip", host, 3000, -1, 0);
    socket->send(*platform::gzip::compress("[1,2]"), host, 3000, -1, 0);
    socket->send(*platform::gzip::compress(R"({"type":"answer","message":"x"})"), host, 3000, -1, 0);
    socket->send(*platform::gzip::compress(R"({"type":"candidate","sdp":"x"})"), host, 3000, -1, 0);
    ASSERT_TRUE(waitFor([&] { return f.guide->receivedSignals().size() == 2; }));
    EXPECT_EQ(f.guide->sessions(), 0);
    // Still answering.
    ASSERT_TRUE(f.join());
}

}  // namespace
}  // namespace guidetest
