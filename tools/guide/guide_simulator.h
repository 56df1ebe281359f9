#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/json/lenient.h"
#include "platform/udp_socket/udp_socket.h"
#include "platform/webrtc/webrtc.h"

namespace guide {

// How the guide answers a visitor's "init".
enum class Negotiation {
    VisitorOffers,  // answers "init" with "init"; the visitor offers, the guide answers
    GuideOffers,    // answers "init" with an "offer"; the visitor answers
};

struct GuideOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 3000;
    Negotiation negotiation = Negotiation::VisitorOffers;
    double toneHz = 440.0;
    // Before answering the first "init", floods the visitor with this many junk datagrams
    // (random bytes, cut gzip, gzip of non-JSON, JSON of the wrong shape).
    std::size_t junkDatagrams = 0;
    // A third address (port 3000) that sends part of the junk; empty: all from the guide's own.
    std::string junkHost{};
    // Guide offers: holds the offer until gathering is complete, then sends it and every
    // candidate back to back instead of trickling them.
    bool candidatesAtOnce = false;
};

// A guide's device on the local network: takes visitors' signalling datagrams on its own address,
// negotiates one WebRTC connection per visitor "init" (the latest visitor wins; the retried
// "init"s of the visitor it is joined or negotiating with get no answer, so the connection and
// what was sent on it stay), opens the data channel "ReroZurez data", streams a tone, and on
// command sends text and chunked parts on the channel, sends "start"/"stop", vanishes without a
// word, or comes back. Every method is thread-safe; signalling is handled on the main queue.
class GuideSimulator : public platform::UdpSocketDelegate,
                       public std::enable_shared_from_this<GuideSimulator> {
public:
    static constexpr const char* kChannelLabel = "ReroZurez data";

    static std::shared_ptr<GuideSimulator> create(GuideOptions options);
    ~GuideSimulator() override;

    std::error_code start();
    // Closes the socket and the connection.
    void stop();

    void setNegotiation(Negotiation negotiation);
    bool sendText(const std::string& text);
    // Sends the messages in order, checking the channel once; false when one could not be sent.
    bool sendTexts(const std::vector<std::string>& texts);
    // Sends a named part as chunk messages; false when the channel is not open.
    bool sendPart(const std::string& name, const std::string& payload);
    // Floods the channel with `count` small chunk messages of parts that never complete, each
    // under a name of its own ("junk<n>"); false when the channel is not open.
    bool sendJunkChunks(std::size_t count);
    // Sends these named parts from the channel's own state callback the moment the next visitor's
    // channel opens, as a guide device sends its tour, with nothing in between.
    void sendPartsWhenOpen(std::vector<std::pair<std::string, std::string>> parts);
    void sendStart();
    void sendStop();
    // Stops answering and closes all media at once, telling the visitor nothing.
    void vanish();
    // Answers "init" again.
    void comeBack();

    // What the visitor sent on the data channel, in order.
    std::vector<std::string> visitorMessages() const;
    // Every signalling datagram received (decoded), in order, while not vanished or not.
    std::vector<platform::json::Json> receivedSignals() const;
    std::vector<std::string> receivedSignalTypes() const;
    // Where the latest visitor's "init" came from (its signalling socket), once one came.
    std::optional<platform::SocketAddress> visitorAddress() const;
    bool channelOpen() const;
    // Bytes queued on the channel and not yet handed to the network.
    std::uint64_t channelBufferedAmount() const;
    platform::webrtc::IceConnectionState iceState() const;
    // Connections negotiated so far (one per visitor "init" that was not a retry).
    int sessions() const;
    std::uint64_t receivedAudioSamples() const;

    // platform::UdpSocketDelegate
    void udpSocketDidReceiveData(platform::UdpSocket& socket, const std::string& data,
                                 const platform::SocketAddress& fromAddress) override;

private:
    class Session;
    friend class Session;
    explicit GuideSimulator(GuideOptions options);

    void handleSignal(const platform::json::Json& message, const platform::SocketAddress& from);
    std::shared_ptr<Session> openSession(const platform::SocketAddress& visitor);
    void closeSession(bool quietly);
    void send(const platform::json::Json& message, const platform::SocketAddress& to, long tag);
    void sendJunk(const platform::SocketAddress& to);
    void sendToVisitor(const platform::json::Json& message, long tag);
    std::shared_ptr<Session> session() const;

    const GuideOptions options_;
    const std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::UdpSocket> socket_;
    Negotiation negotiation_;
    bool vanished_ = false;
    bool junkSent_ = false;
    int sessions_ = 0;
    std::shared_ptr<Session> session_;
    std::optional<platform::SocketAddress> visitor_;
    std::vector<std::string> visitorMessages_;
    std::vector<std::pair<std::string, std::string>> partsWhenOpen_;
    std::vector<platform::json::Json> signals_;
};

}  // namespace guide
