#pragma once

// The library's internal notifications, posted by the signalling object on the default
// notification centre with no object.
namespace visitor::notification {

inline constexpr const char* StartTour = "startTour";
inline constexpr const char* StopTour = "stopTour";
inline constexpr const char* Reconnecting = "reconnecting";
inline constexpr const char* Reconnected = "reconnected";
inline constexpr const char* ReconnectError = "reconnectError";
inline constexpr const char* ConnectionChanged = "connectionChanged";
inline constexpr const char* DataReceived = "dataReceived";

// User-info keys.
inline constexpr const char* ConnectedDevicesNum = "connectedDevicesNum";  // int
inline constexpr const char* DataChunk = "dataChunk";                      // std::string bytes

}  // namespace visitor::notification
