#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// A serial dispatch queue: one thread of its own running tasks in FIFO order. Destroying the queue
// runs the tasks already posted, then joins the thread.
class SerialQueue {
public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // Runs the task on the queue and waits for it (inline when called on the queue itself).
    void sync(const Task& task);
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    struct Impl;
    std::string label_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
