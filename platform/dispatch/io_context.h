#pragma once

// The Asio context behind the main run loop, for the platform layer's own sources only: Asio stays
// out of every header that the library and the application include.
namespace asio {
class io_context;
}

namespace platform {

asio::io_context& mainIoContext();

}  // namespace platform
