/*
 * Each call returns the states to report, in order, or an empty vector when nothing changes.
 * moveTo records a state and yields it only when it differs from the current one, so a repeat is
 * never reported twice. finished_ latches on failure or closing: after that, onTick and onBroken
 * report nothing, and onStackState passes only Closed.
 */
#include "platform/webrtc/ice_state_tracker.h"

#include <algorithm>

namespace platform::webrtc::detail {

std::vector<IceConnectionState> IceStateTracker::moveTo(IceConnectionState state) {
    if (state == current_) return {};
    current_ = state;
    return {state};
}

std::vector<IceConnectionState> IceStateTracker::onStackState(IceConnectionState state,
                                                              Clock::time_point now) {
    if (current_ == IceConnectionState::Closed) return {};
    if (finished_ && state != IceConnectionState::Closed) return {};
    const bool established = current_ == IceConnectionState::Connected ||
                             current_ == IceConnectionState::Completed;
    switch (state) {
        case IceConnectionState::Connected:
        case IceConnectionState::Completed: {
            std::vector<IceConnectionState> out;
            // Coming from any state other than Connected or Completed restarts the silence clock
            // and reports Connected first; from Checking, a reported Completed yields Connected
            // then Completed.
            if (!established) {
                establishedAt_ = now;
                out = moveTo(IceConnectionState::Connected);
            }
            if (state == IceConnectionState::Completed) {
                auto more = moveTo(IceConnectionState::Completed);
                out.insert(out.end(), more.begin(), more.end());
            }
            return out;
        }
        case IceConnectionState::Closed:
            finished_ = true;
            return moveTo(state);
        case IceConnectionState::Failed:
            finished_ = true;
            return moveTo(state);
        default:
            return moveTo(state);
    }
}

std::vector<IceConnectionState> IceStateTracker::onBroken() {
    if (finished_ || current_ == IceConnectionState::Closed) return {};
    finished_ = true;
    auto out = moveTo(IceConnectionState::Disconnected);
    auto failed = moveTo(IceConnectionState::Failed);
    out.insert(out.end(), failed.begin(), failed.end());
    return out;
}

std::vector<IceConnectionState> IceStateTracker::onTick(Clock::time_point now,
                                                        Clock::time_point lastPacket) {
    if (finished_) return {};
    // Silence counts from the later of the last packet and the moment of connecting, so a
    // connection that has heard nothing yet gets the full grace period.
    const auto heard = std::max(lastPacket, establishedAt_);
    const auto silence = now - heard;
    switch (current_) {
        case IceConnectionState::Connected:
        case IceConnectionState::Completed:
            if (silence >= kDisconnectedAfter) return moveTo(IceConnectionState::Disconnected);
            return {};
        case IceConnectionState::Disconnected:
            // Example: connected at t with no packet since, a tick at t+3 s reports Disconnected
            // and one at t+10 s reports Failed; a packet in between brings silence under 3 s and
            // Connected back.
            if (silence >= kFailedAfter) {
                finished_ = true;
                return moveTo(IceConnectionState::Failed);
            }
            if (silence < kDisconnectedAfter) return moveTo(IceConnectionState::Connected);
            return {};
        default:
            return {};
    }
}

}  // namespace platform::webrtc::detail
