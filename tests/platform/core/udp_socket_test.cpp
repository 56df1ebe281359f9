/*
 * Drives UdpSocket objects over loopback, with Recorder as the delegate that logs every callback.
 * bind and beginReceiving return an error value that is false on success, and each send carries a
 * tag that comes back through the sent or failed callback. The tests cover a round trip that
 * answers the sender's reported address, send failures, the silence of an explicit close,
 * rebinding after an unexpected close, port conflicts and host normalisation.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/dispatch/main_loop.h"
#include "platform/udp_socket/udp_socket.h"
#include "support/test_support.h"

using namespace platform;

namespace {

// Keeps each callback's arguments in arrival order for the tests to poll. offMain becomes true if
// any receive arrives off the main loop's thread, and then stays true.
struct Recorder : UdpSocketDelegate {
    std::vector<std::pair<std::string, SocketAddress>> received;
    std::vector<long> sent, failed;
    int closes = 0;
    bool offMain = false;
    void udpSocketDidReceiveData(UdpSocket&, const std::string& data,
                                 const SocketAddress& from) override {
        offMain |= !MainLoop::isMainThread();
        received.emplace_back(data, from);
    }
    void udpSocketDidClose(UdpSocket&, std::optional<std::error_code>) override { ++closes; }
    void udpSocketDidSendData(UdpSocket&, long tag) override { sent.push_back(tag); }
    void udpSocketDidNotSendData(UdpSocket&, long tag, std::error_code) override {
        failed.push_back(tag);
    }
};

}  // namespace

TEST(UdpSocket, ExchangesDatagramsAndReportsTheSendersAddress) {
    auto host = testsupport::uniqueLoopbackHost();
    auto guideDelegate = std::make_shared<Recorder>();
    auto guide = UdpSocket::create(guideDelegate);
    ASSERT_FALSE(guide->bind(host, 3000));
    ASSERT_FALSE(guide->beginReceiving());

    auto visitorDelegate = std::make_shared<Recorder>();
    auto visitor = UdpSocket::create(visitorDelegate);
    // Port 0 lets the system choose a free port, and localPort then reports it as a non-zero
    // value.
    ASSERT_FALSE(visitor->bind(0));
    ASSERT_FALSE(visitor->beginReceiving());
    ASSERT_TRUE(visitor->localPort());
    EXPECT_NE(*visitor->localPort(), 0);

    // The tag 7 is what udpSocketDidSendData hands back once this datagram is out.
    visitor->send("hello", host, 3000, -1, 7);
    ASSERT_TRUE(testsupport::waitFor([&] { return !guideDelegate->received.empty(); }));
    auto [data, from] = guideDelegate->received.front();
    EXPECT_EQ(data, "hello");
    // An IPv4 sender is reported in IPv4 form even though the visitor's socket is dual-stack.
    EXPECT_EQ(numericHost(from), "127.0.0.1");
    EXPECT_EQ(port(from), visitor->localPort());

    // This uses the SocketAddress overload, so the reply goes to the exact address and port the
    // datagram came from.
    guide->send("back", from, -1, 8);  // answer to the sender's address
    ASSERT_TRUE(testsupport::waitFor([&] { return !visitorDelegate->received.empty(); }));
    EXPECT_EQ(visitorDelegate->received.front().first, "back");
    EXPECT_EQ(numericHost(visitorDelegate->received.front().second), host);
    EXPECT_TRUE(testsupport::waitFor([&] { return !visitorDelegate->sent.empty(); }));
    EXPECT_EQ(visitorDelegate->sent.front(), 7);
    EXPECT_FALSE(guideDelegate->offMain || visitorDelegate->offMain);
}

TEST(UdpSocket, SendFailuresAreReportedAndCloseIsQuiet) {
    auto delegate = std::make_shared<Recorder>();
    auto socket = UdpSocket::create(delegate);
    ASSERT_FALSE(socket->bind(0));
    // The unparsable host fails tag 1, and sending after close fails tag 2. Both failures are
    // reported, in that order.
    socket->send("x", "not an address", 3000, -1, 1);
    socket->close();
    socket->send("x", "127.0.0.1", 3000, -1, 2);
    ASSERT_TRUE(testsupport::waitFor([&] { return delegate->failed.size() == 2; }));
    EXPECT_EQ(delegate->failed, (std::vector<long>{1, 2}));
    // Runs the loop a little longer, so a late close callback would have time to arrive before the
    // count is checked.
    testsupport::pump(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate->closes, 0);  // an explicit close is not reported
    EXPECT_TRUE(socket->isClosed());
}

TEST(UdpSocket, AnUnexpectedCloseIsReportedAndTheSocketCanBeBoundAgain) {
    auto host = testsupport::uniqueLoopbackHost();
    auto delegate = std::make_shared<Recorder>();
    auto socket = UdpSocket::create(delegate);
    ASSERT_FALSE(socket->bind(host, 0));
    ASSERT_FALSE(socket->beginReceiving());
    socket->simulateUnexpectedClose();
    ASSERT_TRUE(testsupport::waitFor([&] { return delegate->closes == 1; }));
    // The same object binds again, now to a fixed port, once the unexpected close has been
    // reported.
    ASSERT_FALSE(socket->bind(host, 3000));
    ASSERT_FALSE(socket->beginReceiving());
    auto sender = UdpSocket::create(std::make_shared<Recorder>());
    ASSERT_FALSE(sender->bind(0));
    sender->send("again", host, 3000, -1, 1);
    ASSERT_TRUE(testsupport::waitFor([&] { return !delegate->received.empty(); }));
    EXPECT_EQ(delegate->received.front().first, "again");
}

TEST(UdpSocket, BindingAPortInUseFails) {
    auto host = testsupport::uniqueLoopbackHost();
    auto a = UdpSocket::create(std::make_shared<Recorder>());
    auto b = UdpSocket::create(std::make_shared<Recorder>());
    ASSERT_FALSE(a->bind(host, 3000));
    // The second bind on the taken host and port returns an error. beginReceiving on the socket
    // left unbound also returns one.
    EXPECT_TRUE(b->bind(host, 3000));
    EXPECT_TRUE(b->beginReceiving());
}

TEST(SocketAddress, NumericHostsNormaliseIpv4MappedAddresses) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"127.0.0.5", "127.0.0.5"},
        {"::ffff:127.0.0.5", "127.0.0.5"},
        {"::1", "::1"},
        {"fe80::1", "fe80::1"},
        {"guide.local", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(normalizeHost(c.text), c.expected) << c.text;
    EXPECT_FALSE(numericHost("short"));
    EXPECT_FALSE(numericHost(""));
}
