#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

namespace platform {

// Catches the given signals while it lives and hands the first one that arrives to the handler on
// the main run loop, not in signal context. Later ones are caught and dropped. Once the watch is
// destroyed (on the main thread) the handler is never called and the signals' default actions
// return.
class SignalWatch {
  public:
    using Handler = std::function<void(int signal)>;

    SignalWatch(std::initializer_list<int> signals, Handler handler);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
