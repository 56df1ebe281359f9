/*
 * Records each delegate callback by name, together with whether it ran on the main loop's thread
 * and which thread it ran on, and keeps copies of the tours and slides handed to it. One mutex
 * guards all three lists, and every reader returns a copy, so a test can inspect them while
 * callbacks still arrive from other threads. tourConnected and tourSlideReceived store their
 * payload before they record the call, so a test that sees the call in calls() also finds its
 * payload.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Visitor/rero_zurez_visitor_delegate.h"
#include "platform/dispatch/main_loop.h"

// Records every delegate call with the thread it came on.
class DelegateRecorder : public ReroZurezVisitorDelegate {
public:
    // One recorded callback: onMain is taken from the main loop's own check at the moment of the
    // call, and thread is the caller's id.
    struct Call {
        std::string name;
        bool onMain;
        std::thread::id thread;
    };

    void tourDiscoveryUpdated() override { record("tourDiscoveryUpdated"); }
    void tourConnected(const Tour& tour) override {
        {
            std::lock_guard lock(mutex_);
            tours_.push_back(tour);
        }
        record("tourConnected");
    }
    void tourReconnecting() override { record("tourReconnecting"); }
    void tourReconnected() override { record("tourReconnected"); }
    void tourReconnectError() override { record("tourReconnectError"); }
    void tourStopped() override { record("tourStopped"); }
    void tourSlideReceived(const TourSlide& slide) override {
        {
            std::lock_guard lock(mutex_);
            slides_.push_back(slide);
        }
        record("tourSlideReceived");
    }

    std::size_t count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        // The comparison adds 1 for each match and 0 otherwise, so the result is the number of
        // calls with exactly this name.
        for (auto& call : calls_) n += call.name == name;
        return n;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Tour> tours() const {
        std::lock_guard lock(mutex_);
        return tours_;
    }
    std::vector<TourSlide> slides() const {
        std::lock_guard lock(mutex_);
        return slides_;
    }

private:
    // Takes the name by value so that it can be moved into the list; thread and main-loop status
    // are those of the thread delivering the callback.
    void record(std::string name) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(name), platform::MainLoop::isMainThread(),
                          std::this_thread::get_id()});
    }
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<Tour> tours_;
    std::vector<TourSlide> slides_;
};
