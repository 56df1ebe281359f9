#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webrtc/webrtc.h"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace platform::webrtc::detail {

// A webrtcbin data channel. Its signal handlers connect the moment it is wrapped (a channel opened
// by the remote side must be wrapped inside the on-data-channel handler, or its first message is
// lost); they copy what arrives and hand it to the WebRTC thread, where the observer hears it.
class DataChannelImpl : public DataChannel, public std::enable_shared_from_this<DataChannelImpl> {
public:
    // Takes a new reference to the channel.
    static std::shared_ptr<DataChannelImpl> wrap(GstWebRTCDataChannel* channel);
    ~DataChannelImpl() override;

    std::string label() const override { return label_; }
    DataChannelState state() const override;
    std::uint64_t bufferedAmount() const override;
    void setObserver(std::weak_ptr<DataChannelObserver> observer) override;
    bool sendText(const std::string& text) override;
    bool sendBinary(const Bytes& data) override;
    void close() override;

    // Stops listening to the channel (its connection is closing).
    void detach();
    // Reports the current state to the observer on the WebRTC thread (after adoption).
    void announceState();
    // Reports the closed state on the WebRTC thread (its connection closed).
    void reportClosed();

private:
    explicit DataChannelImpl(GstWebRTCDataChannel* channel);
    void connectSignals();
    static DataChannelState readState(GstWebRTCDataChannel* channel);
    // WebRTC thread.
    void deliverState(DataChannelState state, bool force);
    void deliverMessage(Bytes data, bool isBinary);

    GstWebRTCDataChannel* const channel_;
    const std::string label_;
    mutable std::mutex mutex_;
    std::weak_ptr<DataChannelObserver> observer_;
    DataChannelState state_;
    std::vector<unsigned long> handlers_;
};

}  // namespace platform::webrtc::detail
