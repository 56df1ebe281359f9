#pragma once

// A playbin pipeline behind one Player and its PlayerItem. Internal to the media layer.

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/media_time.h"
#include "platform/media/player_item.h"

namespace platform::media::detail {

class PlaybackEngine : public std::enable_shared_from_this<PlaybackEngine> {
public:
    // nullptr when the playback elements are missing. Starts loading the item at once.
    static std::shared_ptr<PlaybackEngine> create(const std::shared_ptr<PlayerItem>& item);
    ~PlaybackEngine();

    PlayerItemStatus itemStatus() const;
    std::optional<std::string> itemError() const;
    double duration() const;
    double currentTime() const;
    std::vector<TimeRange> loadedTimeRanges() const;

    float rate() const;
    void setRate(float rate);
    float volume() const;
    void setVolume(float volume);
    void setForwardBufferDuration(double seconds);
    void seek(MediaTime time, std::function<void(bool)> completion);
    void cancelPendingSeeks();

    // Shared with GStreamer callbacks, which may outlive a given call but never the pipeline.
    struct Taps;

private:
    PlaybackEngine() = default;
    struct BusEvent;
    void start(const std::shared_ptr<PlayerItem>& item);
    void onBusEvent(const BusEvent& event);  // media thread
    void applyRate();                        // media thread
    void finishSeeks(bool finished);         // media thread
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    GstElement* pipeline_ = nullptr;
    std::shared_ptr<Taps> taps_;
    std::weak_ptr<PlayerItem> item_;
    bool isFile_ = false;

    mutable std::mutex mutex_;
    PlayerItemStatus status_ = PlayerItemStatus::Unknown;
    std::optional<std::string> error_;
    double duration_ = std::numeric_limits<double>::quiet_NaN();
    float rate_ = 0;
    float volume_ = 1;
    // Media thread only:
    float appliedRate_ = 1;
    bool playing_ = false;
    bool atEnd_ = false;
    std::vector<std::function<void(bool)>> pendingSeeks_;
};

}  // namespace platform::media::detail
