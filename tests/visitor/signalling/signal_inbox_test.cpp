// Decoding the guide's datagrams: bounded whatever they hold, off the main queue, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/main_loop.h"
#include "platform/gzip/gzip.h"
#include "signalling/signal_inbox.h"
#include "signalling/signal_message.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
using visitor::SignalInbox;
namespace signal_message = visitor::signal_message;

namespace {

// Compresses text the way the guide's datagrams arrive. The compressor's result is dereferenced at
// once, so these tests rely on compression succeeding.
std::string gz(const std::string& text) { return *platform::gzip::compress(text); }

// Builds a stop message whose extra key holds depth nested empty arrays; for example, depth 2
// gives {"type":"stop","x":[[]]}. Counting the outer object, that is depth + 1 levels, which is
// why kMaxDepth - 1 brackets decode and kMaxDepth do not.
std::string nestedStop(std::size_t depth) {
    return R"({"type":"stop","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace

TEST(SignalMessage, DecodingIsBoundedInSizeAndNesting) {
    // 61,440 bytes of payload must still decode, while a message body of kMaxContent bytes must
    // not.
    const std::string sdp(60 * 1024, 'a');  // as long as a description may be
    struct Case {
        const char* what;
        std::string datagram;
        bool decoded;
    } cases[] = {
        {"a flat message", gz(R"({"type":"stop"})"), true},
        {"unknown keys nested a little", gz(R"({"type":"stop","x":{"y":[1,[2]]}})"), true},
        {"brackets inside strings do not nest", gz(R"({"type":"stop","x":"[[[[[[[[[[[[{{{{"})"),
         true},
        {"an escaped quote does not end the string",
         gz(R"({"type":"stop","x":"\"[[[[[[[[[[[[[[[["})"), true},
        {"nested as deep as allowed", gz(nestedStop(signal_message::kMaxDepth - 1)), true},
        {"one level too deep", gz(nestedStop(signal_message::kMaxDepth)), false},
        {"the depth bomb (240 KB nested 120,000 deep)", gz(nestedStop(120000)), false},
        {"a description of the longest usable size",
         gz(R"({"type":"offer","message":")" + sdp + R"("})"), true},
        {"content past the limit", gz(R"({"type":"offer","message":")" +
                                      std::string(signal_message::kMaxContent, 'a') + R"("})"),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signal_message::decode(c.datagram).has_value(), c.decoded) << c.what;
    }
    // The bomb is small on the wire: its cost comes from expanding and parsing it.
    EXPECT_LT(cases[6].datagram.size(), 1024u);
}

// Of the 40 datagrams, those with n % 3 == 2 are junk: 2, 5, and so on up to 38, thirteen in all.
// So 27 must arrive, in the order sent, each on the main thread.
TEST(SignalInbox, DeliversOnTheMainQueueInArrivalOrderAndDropsWhatIsNotAMessage) {
    std::vector<std::string> delivered;
    std::vector<bool> onMain;
    SignalInbox inbox([&](signal_message::Received message, const platform::SocketAddress& from) {
        delivered.push_back(platform::json::string(message.body, "n") + "@" + from);
        onMain.push_back(platform::MainLoop::isMainThread());
    });
    // Odd n carries 50,000 bytes of padding and even n only 10, so cheap and costly messages
    // alternate and delivery order cannot follow decoding time.
    for (int n = 0; n < 40; ++n) {
        // Every third one is junk, and some cost more to decode than the rest.
        std::string datagram =
            n % 3 == 2 ? gz(nestedStop(120000))
                       : gz(R"({"type":"candidate","n":")" + std::to_string(n) + R"(","pad":")" +
                            std::string(n % 2 ? 50000 : 10, 'p') + R"("})");
        // take accepts junk too, because it only queues the datagram; the junk is later discarded
        // without being counted as dropped.
        ASSERT_TRUE(inbox.take(std::move(datagram), "guide"));
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return delivered.size() == 27; }, 10s))
        << delivered.size();
    // i walks the delivered list and n walks the sent sequence, skipping junk, so the i-th
    // delivery must be the i-th real message.
    for (std::size_t i = 0, n = 0; n < 40; ++n) {
        if (n % 3 == 2) continue;
        EXPECT_EQ(delivered[i++], std::to_string(n) + "@guide");
    }
    for (bool main : onMain) EXPECT_TRUE(main);
    EXPECT_EQ(inbox.dropped(), 0u);
}

TEST(SignalInbox, ABacklogThatTheMainQueueDoesNotDrainIsBounded) {
    std::size_t delivered = 0;
    SignalInbox inbox([&](signal_message::Received, const platform::SocketAddress&) { ++delivered; });
    // The main queue is not turned while a burst arrives: past the bound, datagrams are dropped.
    std::size_t taken = 0;
    // The loop never yields to the main queue, so every take lands in the backlog until it is
    // full; a true result adds 1 to taken.
    for (int n = 0; n < 1000; ++n) taken += inbox.take(gz(R"({"type":"start"})"), "guide");
    EXPECT_EQ(taken, SignalInbox::kMaxBacklog);
    // Taken and dropped add up to the 1000 attempts, so every refusal is counted.
    EXPECT_EQ(inbox.dropped(), 1000 - SignalInbox::kMaxBacklog);
    ASSERT_TRUE(testsupport::waitFor([&] { return delivered == SignalInbox::kMaxBacklog; }, 10s));
    // Drained, it takes datagrams again.
    EXPECT_TRUE(inbox.take(gz(R"({"type":"start"})"), "guide"));
    EXPECT_TRUE(testsupport::waitFor([&] { return delivered == SignalInbox::kMaxBacklog + 1; }, 10s));
}
