/*
 * Drives one playbin pipeline for a PlayerItem. create builds the pipeline and pauses it so it
 * prerolls. Bus messages are caught on GStreamer's threads by onBusMessage, reduced to a BusEvent
 * and replayed on the media queue through onBusEvent. State that callers read from any thread
 * (status, error, duration, rate, volume) sits under mutex_. playing_, atEnd_, appliedRate_ and
 * the pending seek completions are used only in media-queue tasks and the destructor. Rate changes
 * and seeks are posted to that queue and end in applyRate; for remote items, a probe on the source
 * counts delivered bytes for loadedTimeRanges.
 */
#include "platform/media/playback_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dispatch/handoff.h"
#include "platform/media/audio_session.h"
#include "platform/media/file_check.h"
#include "platform/media/gst_media.h"
#include "platform/notification_center/notification_center.h"

namespace platform::media::detail {

namespace {

// Bits of playbin's "flags" property: audio alone, with volume applied in software.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;
// Until the item asks for more: enough that a paused player holds well over the ten seconds a
// module may wait for, in memory bounded by the byte limit.
constexpr double kDefaultForwardBufferSeconds = 60;
// 32 << 20 bytes, the cap passed to playbin as "buffer-size".
constexpr gint kMaxBufferedBytes = 32 << 20;
// Upper bound that setRate clamps to; the lower bound is 0.
constexpr float kMaxRate = 16;

// The bus's sync handler reads this on GStreamer's streaming threads; GStreamer's hand-off is
// invisible to ThreadSanitizer, so the reference is written and read under a mutex of ours and
// the hand-off is marked (see platform/dispatch/handoff.h).
class EngineRef {
public:
    // The weak pointer is stored under the lock and then marked released, so a streaming thread
    // that calls get() afterwards sees the write.
    explicit EngineRef(std::weak_ptr<PlaybackEngine> engine) {
        {
            std::lock_guard lock(mutex_);
            engine_ = std::move(engine);
        }
        platform::handoff::released(this);
    }
    // Marks the hand-off back and takes the lock, so a get() holding the mutex at that moment
    // finishes before the members go.
    ~EngineRef() {
        platform::handoff::acquired(this);
        std::lock_guard lock(mutex_);
    }
    // Returns a copy of the weak pointer; the caller locks it, and the engine may already be gone.
    std::weak_ptr<PlaybackEngine> get() const {
        platform::handoff::acquired(this);
        std::lock_guard lock(mutex_);
        return engine_;
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<PlaybackEngine> engine_;
};

// Seconds to nanoseconds, clamped to [0, 1e9] first so negative times become 0 and the product
// stays well inside gint64; 60 gives 60 000 000 000.
gint64 toNs(double seconds) {
    return static_cast<gint64>(std::clamp(seconds, 0.0, 1e9) * GST_SECOND);
}

}  // namespace

// Reached by the engine and by GStreamer callbacks through heap-held shared_ptr copies, so it
// lives until the last of the engine, the signal connection and the probe lets go.
struct PlaybackEngine::Taps {
    // Highest byte end seen on the source's output; it only grows.
    std::atomic<std::int64_t> loadedBytes{0};
    std::mutex mutex;
    GstElement* source = nullptr;  // a reference of ours

    ~Taps() {
        if (source) gst_object_unref(source);
    }
    // Returns a new reference that the caller unrefs, taken under the mutex so it can't race
    // onSourceSetup replacing the source; nullptr before any source exists.
    GstElement* sourceRef() {
        std::lock_guard lock(mutex);
        return source ? GST_ELEMENT(gst_object_ref(source)) : nullptr;
    }
};

// What onBusMessage keeps of a message so it can be handled after the message is freed: its type
// and, for errors, the text with paths cut.
struct PlaybackEngine::BusEvent {
    GstMessageType type = GST_MESSAGE_UNKNOWN;
    std::string error;
};

namespace {

using TapsRef = std::shared_ptr<PlaybackEngine::Taps>;

// Destroy notifiers for the TapsRef copies given to the signal connection and to the pad probe;
// each deletes only its own copy.
void deleteTapsRef(gpointer data, GClosure*) { delete static_cast<TapsRef*>(data); }
void deleteTapsRefNotify(gpointer data) { delete static_cast<TapsRef*>(data); }

// The furthest byte the remote source has delivered (on a streaming thread).
GstPadProbeReturn onSourceBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // A buffer with a valid offset ends at offset plus size; one without is taken to follow the
    // last end seen, e.g. offset 1000 with 500 bytes gives 1500.
    auto& taps = **static_cast<TapsRef*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    std::int64_t size = static_cast<std::int64_t>(gst_buffer_get_size(buffer));
    std::int64_t end = GST_BUFFER_OFFSET_IS_VALID(buffer)
                           ? static_cast<std::int64_t>(GST_BUFFER_OFFSET(buffer)) + size
                           : taps.loadedBytes.load() + size;
    std::int64_t seen = taps.loadedBytes.load();
    // Raises loadedBytes to end only when end is larger, so buffers arriving out of order or from
    // several threads never lower it; a failed exchange reloads seen and the test repeats.
    while (end > seen && !taps.loadedBytes.compare_exchange_weak(seen, end)) {
    }
    return GST_PAD_PROBE_OK;
}

// Called by playbin each time it makes a source element: keeps a reference to the newest one,
// dropping any earlier one, then probes its src pad so each buffer it pushes updates loadedBytes.
void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    auto& taps = *static_cast<TapsRef*>(data);
    {
        std::lock_guard lock(taps->mutex);
        if (taps->source) gst_object_unref(taps->source);
        taps->source = GST_ELEMENT(gst_object_ref(source));
    }
    if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
        // The probe gets its own TapsRef copy, freed by deleteTapsRefNotify when the probe is
        // removed.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onSourceBuffer, new TapsRef(taps),
                          deleteTapsRefNotify);
        gst_object_unref(pad);
    }
}

}  // namespace

// start leaves pipeline_ null only when playbin or the output can't be made; an item that fails
// its file check still yields an engine, with status Failed.
std::shared_ptr<PlaybackEngine> PlaybackEngine::create(const std::shared_ptr<PlayerItem>& item) {
    std::shared_ptr<PlaybackEngine> engine(new PlaybackEngine);
    engine->start(item);
    if (!engine->pipeline_) return nullptr;
    return engine;
}

void PlaybackEngine::start(const std::shared_ptr<PlayerItem>& item) {
    GstElement* playbin = make("playbin");
    GstElement* sink = gst::makePlaybackOutput();
    if (!playbin || !sink) {
        // Each element starts floating; ref_sink followed by unref frees it.
        if (playbin) gst_object_unref(gst_object_ref_sink(playbin));
        if (sink) gst_object_unref(gst_object_ref_sink(sink));
        return;
    }
    // Takes over playbin's floating reference; the destructor drops it.
    pipeline_ = GST_ELEMENT(gst_object_ref_sink(playbin));
    item_ = item;
    isFile_ = item->asset()->url().isFileUrl();
    taps_ = std::make_shared<Taps>();

    g_object_set(pipeline_, "uri", item->asset()->url().absoluteString().c_str(), "audio-sink",
                 sink, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, "buffer-duration",
                 toNs(kDefaultForwardBufferSeconds), "buffer-size", kMaxBufferedBytes, nullptr);
    // Speech played faster or slower keeps its pitch.
    if (GstElement* tempo = make("scaletempo")) g_object_set(pipeline_, "audio-filter", tempo, nullptr);
    // Only remote sources are tapped; loadedTimeRanges treats a local file as fully loaded.
    if (!isFile_) {
        g_signal_connect_data(pipeline_, "source-setup", G_CALLBACK(onSourceSetup),
                              new TapsRef(taps_), deleteTapsRef, GConnectFlags(0));
    }
    GstBus* bus = gst_element_get_bus(pipeline_);
    // The handler runs on whichever thread posts the message. It gets an EngineRef holding only a
    // weak pointer, so a message after the engine is gone does nothing, and the EngineRef is
    // deleted when the handler is replaced.
    gst_bus_set_sync_handler(bus, &PlaybackEngine::onBusMessage, new EngineRef(weak_from_this()),
                             [](gpointer data) { delete static_cast<EngineRef*>(data); });
    gst_object_unref(bus);
    // Opening happens in the state change below, on the caller's thread: a file that could hold
    // it (a FIFO, a device, a hung mount) fails the item instead.
    if (isFile_) {
        auto path = pathOfFileUrl(item->asset()->url().absoluteString());
        // A problem marks the item Failed and returns before any state change, so the pipeline
        // never opens the file.
        auto problem = path ? checkMediaFile(*path, false)
                            : std::optional<std::string>("The address names no local file");
        if (problem) {
            std::lock_guard lock(mutex_);
            status_ = PlayerItemStatus::Failed;
            error_ = std::move(problem);
            return;
        }
    }
    // A failure here also arrives as an error message, which fails the item.
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
}

// Setting NULL stops the streaming threads before the sync handler is removed, which frees the
// EngineRef. Seeks still pending are answered false on the media queue, since the last owner may
// drop the engine on any thread.
PlaybackEngine::~PlaybackEngine() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    AudioSession::shared().setIORunning(this, false);
    for (auto& completion : pendingSeeks_) {
        if (completion) mediaQueue().async([completion] { completion(false); });
    }
}

// Runs on the posting thread. Only errors, end of stream, async-done and duration changes are
// copied into a BusEvent and posted to the media queue. Every message is dropped from the bus
// afterwards.
GstBusSyncReply PlaybackEngine::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    BusEvent event;
    event.type = GST_MESSAGE_TYPE(message);
    switch (event.type) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            event.error = errorText(error);
            if (error) g_error_free(error);
            break;
        }
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED:
            break;
        default:
            return GST_BUS_DROP;
    }
    // The weak pointer is copied now, while the EngineRef exists; the engine is locked only when
    // the task runs.
    mediaQueue().async([engine = static_cast<EngineRef*>(data)->get(), event] {
        if (auto self = engine.lock()) self->onBusEvent(event);
    });
    return GST_BUS_DROP;
}

void PlaybackEngine::onBusEvent(const BusEvent& event) {
    switch (event.type) {
        case GST_MESSAGE_ERROR: {
            {
                std::lock_guard lock(mutex_);
                // Only the first error counts; later ones leave its message in place.
                if (status_ == PlayerItemStatus::Failed) return;
                status_ = PlayerItemStatus::Failed;
                error_ = event.error;
            }
            // Stops the pipeline and answers every pending seek false.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            playing_ = false;
            AudioSession::shared().setIORunning(this, false);
            finishSeeks(false);
            break;
        }
        // Async-done follows the first preroll and each flushing seek; once the item is
        // ReadyToPlay it means a seek has landed.
        case GST_MESSAGE_ASYNC_DONE: {
            PlayerItemStatus status;
            {
                std::lock_guard lock(mutex_);
                status = status_;
            }
            if (status == PlayerItemStatus::Failed) return;
            if (status == PlayerItemStatus::ReadyToPlay) {
                finishSeeks(true);
                return;
            }
            // First preroll: a known duration is kept. An unknown one stays NaN for a file and
            // becomes +infinity for a remote stream, which is how a live stream is reported.
            gint64 ns = -1;
            double duration = std::numeric_limits<double>::quiet_NaN();
            if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &ns) && ns >= 0)
                duration = static_cast<double>(ns) / GST_SECOND;
            else if (!isFile_)
                duration = std::numeric_limits<double>::infinity();
            {
                std::lock_guard lock(mutex_);
                duration_ = duration;
                status_ = PlayerItemStatus::ReadyToPlay;
            }
            // A rate set before the item was ready takes effect now.
            applyRate();
            break;
        }
        case GST_MESSAGE_DURATION_CHANGED: {
            gint64 ns = -1;
            if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &ns) && ns >= 0) {
                std::lock_guard lock(mutex_);
                // Ignored before ReadyToPlay; the first async-done sets the starting value.
                if (status_ == PlayerItemStatus::ReadyToPlay)
                    duration_ = static_cast<double>(ns) / GST_SECOND;
            }
            break;
        }
        case GST_MESSAGE_EOS: {
            // A sink that is already at its end repeats the message when it starts again.
            if (atEnd_) return;
            // At the end the rate drops to 0 and the pipeline pauses, so rate() reads as paused;
            // only seek clears atEnd_.
            atEnd_ = true;
            {
                std::lock_guard lock(mutex_);
                rate_ = 0;
            }
            gst_element_set_state(pipeline_, GST_STATE_PAUSED);
            playing_ = false;
            AudioSession::shared().setIORunning(this, false);
            if (auto item = item_.lock())
                NotificationCenter::defaultCenter().post(AVPlayerItemDidPlayToEndTimeNotification,
                                                         item.get());
            break;
        }
        default:
            break;
    }
}

// Brings the pipeline in line with rate_: pauses it for rate 0 or at the end, seeks from the
// current position when the rate differs from the one last applied, and sets PLAYING if not
// already playing. Does nothing before ReadyToPlay.
void PlaybackEngine::applyRate() {
    float rate;
    {
        std::lock_guard lock(mutex_);
        if (status_ != PlayerItemStatus::ReadyToPlay) return;
        rate = rate_;
    }
    if (rate <= 0 || atEnd_) {
        if (playing_) {
            gst_element_set_state(pipeline_, GST_STATE_PAUSED);
            playing_ = false;
            AudioSession::shared().setIORunning(this, false);
        }
        return;
    }
    // GStreamer changes rate only through a seek. appliedRate_ is updated only when the seek is
    // accepted, so a refused one is tried again on the next call.
    if (rate != appliedRate_) {
        gint64 position = 0;
        // An unknown position makes the rate seek start from 0.
        if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position)) position = 0;
        if (gst_element_seek(pipeline_, rate, GST_FORMAT_TIME,
                             GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                             GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, -1))
            appliedRate_ = rate;
    }
    if (!playing_) {
        // The session hears that audio I/O runs before the state change.
        AudioSession::shared().setIORunning(this, true);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        playing_ = true;
    }
}

void PlaybackEngine::finishSeeks(bool finished) {
    // The list is moved out and cleared before any completion runs, so a completion that reaches
    // pendingSeeks_ again finds it empty rather than being called in this loop.
    auto completions = std::move(pendingSeeks_);
    pendingSeeks_.clear();
    for (auto& completion : completions)
        if (completion) completion(finished);
}

PlayerItemStatus PlaybackEngine::itemStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<std::string> PlaybackEngine::itemError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

double PlaybackEngine::duration() const {
    std::lock_guard lock(mutex_);
    return duration_;
}

// 0 when the position is unknown or negative.
double PlaybackEngine::currentTime() const {
    gint64 position = 0;
    if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) || position < 0)
        return 0;
    return static_cast<double>(position) / GST_SECOND;
}

// Before ready: empty. Non-finite duration: 0 up to the play position. File: the whole item.
// Remote: the delivered share of the source's byte length times the duration, e.g. 8 MB of 32 MB
// for 120 s gives 0 to 30 s; with no byte length it falls back to the play position.
std::vector<TimeRange> PlaybackEngine::loadedTimeRanges() const {
    double duration;
    {
        std::lock_guard lock(mutex_);
        if (status_ != PlayerItemStatus::ReadyToPlay) return {};
        duration = duration_;
    }
    if (!std::isfinite(duration)) return {{0, currentTime()}};
    if (isFile_) return {{0, duration}};
    gint64 total = -1;
    if (GstElement* source = taps_->sourceRef()) {
        if (!gst_element_query_duration(source, GST_FORMAT_BYTES, &total)) total = -1;
        gst_object_unref(source);
    }
    if (total <= 0) return {{0, currentTime()}};
    double share = std::min(1.0, static_cast<double>(taps_->loadedBytes.load()) / total);
    return {{0, share * duration}};
}

float PlaybackEngine::rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

// Non-finite rates are ignored and others clamped to [0, 16]. rate_ changes at once so rate()
// answers with it; the pipeline follows when applyRate runs on the media queue.
void PlaybackEngine::setRate(float rate) {
    if (!std::isfinite(rate)) return;
    rate = std::clamp(rate, 0.0f, kMaxRate);
    {
        std::lock_guard lock(mutex_);
        rate_ = rate;
    }
    // A paused player holds no audio I/O from the moment it is paused, as the session sees it.
    if (rate == 0) AudioSession::shared().setIORunning(this, false);
    mediaQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->applyRate();
    });
}

float PlaybackEngine::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

// Clamped to [0, 1] and set on playbin directly from the calling thread.
void PlaybackEngine::setVolume(float volume) {
    if (!std::isfinite(volume)) return;
    volume = std::clamp(volume, 0.0f, 1.0f);
    {
        std::lock_guard lock(mutex_);
        volume_ = volume;
    }
    g_object_set(pipeline_, "volume", static_cast<double>(volume), nullptr);
}

// Zero, negative or non-finite values restore the 60-second default.
void PlaybackEngine::setForwardBufferDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) seconds = kDefaultForwardBufferSeconds;
    g_object_set(pipeline_, "buffer-duration", toNs(seconds), nullptr);
}

// The completion is answered false when the engine is gone, the item isn't ready or GStreamer
// refuses the seek. Otherwise it waits in pendingSeeks_ until async-done answers true, or an error
// or a newer seek answers false.
void PlaybackEngine::seek(MediaTime time, std::function<void(bool)> completion) {
    mediaQueue().async([weak = weak_from_this(), time, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) {
            if (completion) completion(false);
            return;
        }
        if (self->itemStatus() != PlayerItemStatus::ReadyToPlay) {
            if (completion) completion(false);
            return;
        }
        // A new seek overtakes the ones still under way.
        self->finishSeeks(false);
        // Clearing the end state lets applyRate play again once rate_ is above 0.
        self->atEnd_ = false;
        // Seeks at appliedRate_, the rate the pipeline already runs at, so the seek keeps the
        // speed.
        if (!gst_element_seek(self->pipeline_, self->appliedRate_, GST_FORMAT_TIME,
                              GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                              GST_SEEK_TYPE_SET, toNs(time.seconds()), GST_SEEK_TYPE_NONE, -1)) {
            if (completion) completion(false);
        } else {
            self->pendingSeeks_.push_back(completion);
        }
        self->applyRate();
    });
}

// Answers every pending seek false on the media queue, after tasks already posted there.
void PlaybackEngine::cancelPendingSeeks() {
    mediaQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finishSeeks(false);
    });
}

}  // namespace platform::media::detail
