/*
 * Gives each queue a worker thread that takes tasks one at a time, in posting order, from a
 * mutex-guarded deque and runs them outside the lock. async appends a task and wakes the worker.
 * sync posts and waits on a promise, or runs the task inline on the queue's own thread.
 * Destruction sets stopping; the worker then drains what remains and exits.
 */
#include "platform/dispatch/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace platform {

struct SerialQueue::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    std::thread thread;

    void loop() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !tasks.empty(); });
                // The deque can be empty here only once stopping is set, so tasks still queued run
                // before the thread exits.
                if (tasks.empty()) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), impl_(new Impl) {
    // Captures the Impl pointer rather than this, and starts the thread only after Impl is fully
    // built.
    impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // When destroyed from one of its own tasks, the thread can't join itself, so it is detached
    // instead.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.push_back(std::move(task));
    }
    impl_->wake.notify_one();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    // done lives on this stack and task is taken by reference; both stay valid because this call
    // waits until the task sets the value.
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return impl_->thread.get_id() == std::this_thread::get_id(); }

}  // namespace platform
