#pragma once

#include <chrono>
#include <vector>

#include "platform/webrtc/webrtc.h"

namespace platform::webrtc::detail {

// Turns webrtcbin's ICE connection states and the time of the last packet from the remote side
// into the states an application expects: "connected" always comes before "completed", and a
// remote that falls silent is reported disconnected, then failed (webrtcbin reports neither in
// time). Not thread-safe: its owner serialises the calls.
class IceStateTracker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDisconnectedAfter{3000};
    static constexpr std::chrono::milliseconds kFailedAfter{10000};

    // The states to report, in order, for a state webrtcbin reported.
    std::vector<IceConnectionState> onStackState(IceConnectionState state, Clock::time_point now);
    // The states to report after a check of the remote's silence.
    std::vector<IceConnectionState> onTick(Clock::time_point now, Clock::time_point lastPacket);
    // The states to report when the connection's media stopped for good: disconnected (unless it
    // is already), then failed; nothing once failed or closed.
    std::vector<IceConnectionState> onBroken();
    IceConnectionState current() const { return current_; }

private:
    std::vector<IceConnectionState> moveTo(IceConnectionState state);

    IceConnectionState current_ = IceConnectionState::New;
    Clock::time_point establishedAt_{};
    bool finished_ = false;  // failed by silence, or closed: the stack is no longer heard
};

}  // namespace platform::webrtc::detail
