#include "platform/media/audio_recorder.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/dispatch/handoff.h"
#include "platform/media/audio_session.h"
#include "platform/media/file_check.h"
#include "platform/media/gst_media.h"

namespace platform::media {

namespace {

enum class State { Idle, Prepared, Recording, Paused, Stopping, Finished };

// Set from the streaming thread when the stream has ended (end of stream or a failure), so that a
// finishing recorder can wait for it on any thread, the media layer's own included.
struct StreamEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void signal() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [this] { return ended; });
    }
};

struct RecorderRef {
    std::weak_ptr<AudioRecorder> recorder;
    std::uint64_t generation;
    std::shared_ptr<StreamEnd> end;
};

GstPadProbeReturn dropBuffer(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

struct BusEvent {
    bool isError = false;
    std::string error;
    std::uint64_t generation = 0;
};

}  // namespace

// Everything but the delegate is touched on the media thread only.
struct AudioRecorder::Impl {
    std::mutex mutex;
    std::weak_ptr<AudioRecorderDelegate> delegate;

    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;  // owned by the pipeline
    std::shared_ptr<StreamEnd> streamEnd;
    State state = State::Idle;
    std::uint64_t generation = 0;
    std::atomic<bool> recording{false};

    std::shared_ptr<AudioRecorderDelegate> currentDelegate() {
        std::lock_guard lock(mutex);
        return delegate.lock();
    }
    bool build(const std::filesystem::path& path, const detail::EncoderSettings& settings,
               const std::weak_ptr<AudioRecorder>& owner);
    void teardown();
    void endStream();
    bool finish(std::chrono::steady_clock::time_point deadline);
    void setRunning(bool running) {
        recording = running;
        AudioSession::shared().setIORunning(this, running);
    }
};

// Reports from the pipeline's bus, handed to the media thread.
struct RecorderEvents {
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data);
    static void handle(const std::shared_ptr<AudioRecorder>& self, const BusEvent& event);
};

GstBusSyncReply RecorderEvents::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    BusEvent event;
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            event.isError = true;
            event.error = detail::errorText(error);
            if (error) g_error_free(error);
            break;
        }
        case GST_MESSAGE_EOS:
            break;
        default:
            return GST_BUS_DROP;
    }
    auto* ref = static_cast<RecorderRef*>(data);
    handoff::acquired(ref);
    ref->end->signal();
    event.generation = ref->generation;
    detail::mediaQueue().async([recorder = ref->recorder, event] {
        if (auto self = recorder.lock()) handle(self, event);
    });
    handoff::released(ref);  // before the media thread frees it
    return GST_BUS_DROP;
}

void RecorderEvents::handle(const std::shared_ptr<AudioRecorder>& self, const BusEvent& event) {
    auto* impl = self->impl_.get();
    if (event.generation != impl->generation || !impl->pipeline) return;
    bool finished = !event.isError && impl->state == State::Stopping;
    if (!event.isError && !finished) return;
    impl->teardown();
    impl->state = State::Finished;
    impl->setRunning(false);
    if (auto delegate = impl->currentDelegate()) {
        if (event.isError)
            delegate->audioRecorderEncodeErrorDidOccur(self, event.error);
        else
            delegate->audioRecorderDidFinishRecording(self, true);
    }
}

bool AudioRecorder::Impl::build(const std::filesystem::path& path,
                                const detail::EncoderSettings& settings,
                                const std::weak_ptr<AudioRecorder>& owner) {
    GstElement* chain[] = {detail::makeCaptureSource(), detail::make("audioconvert"),
                           detail::make("audioresample"), detail::make("capsfilter"),
                           detail::make("avenc_aac"),    detail::make("mp4mux"),
                           detail::make("filesink")};
    GstElement* bin = gst_pipeline_new("recorder");
    bool complete = bin != nullptr;
    for (GstElement* element : chain) complete = complete && element;
    if (!complete) {
        for (GstElement* element : chain)
            if (element) gst_object_unref(gst_object_ref_sink(element));
        if (bin) gst_object_unref(gst_object_ref_sink(bin));
        return false;
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, settings.sampleRate,
                                        "channels", G_TYPE_INT, settings.channels, nullptr);
    g_object_set(chain[3], "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(chain[4], "bitrate", settings.bitRate, nullptr);
    // Unbuffered, so that a write that fails is reported while recording, not at the end.
    g_object_set(chain[6], "location", path.c_str(), "buffer-mode", 2, nullptr);
    for (GstElement* element : chain) gst_bin_add(GST_BIN(bin), element);
    bool linked = true;
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
        linked = linked && gst_element_link(chain[i], chain[i + 1]);
    pipeline = GST_ELEMENT(gst_object_ref_sink(bin));
    source = chain[0];
    streamEnd = std::make_shared<StreamEnd>();
    ++generation;
    GstBus* bus = gst_element_get_bus(pipeline);
    // The bus calls back on streaming threads: the reference is handed over (see handoff.h).
    auto* ref = new RecorderRef{owner, generation, streamEnd};
    handoff::released(ref);
    gst_bus_set_sync_handler(bus, RecorderEvents::onBusMessage, ref, [](gpointer data) {
        handoff::acquired(data);
        delete static_cast<RecorderRef*>(data);
    });
    gst_object_unref(bus);
    if (!linked) teardown();
    return linked;
}

void AudioRecorder::Impl::teardown() {
    if (!pipeline) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    pipeline = nullptr;
    source = nullptr;
}

void AudioRecorder::Impl::endStream() {
    if (state == State::Paused) {
        // Nothing captured after the pause belongs in the file: the source runs again only to
        // carry the end of stream.
        if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, dropBuffer, nullptr, nullptr);
            gst_object_unref(pad);
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    // The muxer completes the file when the end of stream reaches it. Sent from a GStreamer
    // thread: sending waits for the source's streaming thread, which a stuck write holds.
    gst_element_call_async(
        pipeline, [](GstElement* bin, gpointer) { gst_element_send_event(bin, gst_event_new_eos()); },
        nullptr, nullptr);
    state = State::Stopping;
    setRunning(false);
}

// Waits for the muxer to complete the file, then stops the pipeline. The end of stream is seen on
// the streaming thread, not through the media thread, so this may wait on any thread.
bool AudioRecorder::Impl::finish(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<StreamEnd> end;
    detail::mediaQueue().sync([this, &end] {
        if (!pipeline) return;
        if (state == State::Recording || state == State::Paused) endStream();
        if (state == State::Stopping) end = streamEnd;
    });
    bool complete = !end || end->waitUntil(deadline);
    detail::mediaQueue().sync([this, complete] {
        if (pipeline && !complete) {
            // Stopping a pipeline whose streaming thread is stuck (a write that never returns)
            // blocks as long as that thread does: it stops on a GStreamer thread instead.
            GstBus* bus = gst_element_get_bus(pipeline);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_element_call_async(
                pipeline,
                [](GstElement* stuck, gpointer) { gst_element_set_state(stuck, GST_STATE_NULL); },
                nullptr, nullptr);
            gst_object_unref(pipeline);
            pipeline = nullptr;
            source = nullptr;
        }
        teardown();
        if (state != State::Idle) state = State::Finished;
        setRunning(false);
    });
    return complete;
}

std::shared_ptr<AudioRecorder> AudioRecorder::recorderWithPath(const std::filesystem::path& path,
                                                               const nlohmann::json& settings,
                                                               std::string* error) {
    // First, and bounded: the file sink opens the file on the media thread, where a FIFO, a
    // device or a hung mount would hold every recorder and player.
    auto refused = path.filename().empty() ? std::nullopt : checkMediaFile(path, true);
    if (refused) {
        if (error) *error = *refused;
        return nullptr;
    }
    auto folder = path.parent_path();
    std::error_code ec;
    int problem = 0;
    if (path.filename().empty() || !std::filesystem::is_directory(folder, ec))
        problem = ENOENT;
    else if (::access(folder.c_str(), W_OK) != 0)
        problem = errno;
    if (problem) {
        if (error)
            *error = "The file \"" + path.filename().string() +
                     "\" cannot be written: " + std::strerror(problem);
        return nullptr;
    }
    detail::ensureGStreamer();
    return std::shared_ptr<AudioRecorder>(new AudioRecorder(path, settings));
}

AudioRecorder::AudioRecorder(std::filesystem::path path, nlohmann::json settings)
    : path_(std::move(path)), settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {}

AudioRecorder::~AudioRecorder() { impl_->finish(std::chrono::steady_clock::now() + kFinishBound); }

void AudioRecorder::setDelegate(std::weak_ptr<AudioRecorderDelegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

bool AudioRecorder::prepareToRecord() {
    bool ready = false;
    detail::mediaQueue().sync([this, &ready] {
        auto* impl = impl_.get();
        if (impl->state == State::Prepared || impl->state == State::Recording ||
            impl->state == State::Paused) {
            ready = true;
            return;
        }
        if (impl->state != State::Idle) return;
        auto settings = detail::encoderSettings(settings_);
        if (!settings || !impl->build(path_, *settings, weak_from_this())) return;
        // Opens the file; a live source does not preroll.
        if (gst_element_set_state(impl->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            impl->teardown();
            return;
        }
        impl->state = State::Prepared;
        ready = true;
    });
    return ready;
}

bool AudioRecorder::record() {
    if (!prepareToRecord()) return false;
    bool started = false;
    detail::mediaQueue().sync([this, &started] {
        auto* impl = impl_.get();
        if (impl->state == State::Recording) {
            started = true;
            return;
        }
        if (impl->state != State::Prepared && impl->state != State::Paused) return;
        impl->setRunning(true);
        if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            impl->setRunning(false);
            return;
        }
        impl->state = State::Recording;
        started = true;
    });
    return started;
}

void AudioRecorder::pause() {
    detail::mediaQueue().sync([this] {
        auto* impl = impl_.get();
        if (impl->state != State::Recording) return;
        gst_element_set_state(impl->pipeline, GST_STATE_PAUSED);
        impl->state = State::Paused;
        impl->setRunning(false);
    });
}

void AudioRecorder::stop() {
    detail::mediaQueue().sync([this] {
        auto* impl = impl_.get();
        if (impl->state == State::Recording || impl->state == State::Paused) {
            impl->endStream();
        } else if (impl->state == State::Prepared) {
            impl->teardown();
            impl->state = State::Finished;
            detail::mediaQueue().async([weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self) return;
                if (auto delegate = self->impl_->currentDelegate())
                    delegate->audioRecorderDidFinishRecording(self, false);
            });
        }
    });
}

bool AudioRecorder::finish(std::chrono::steady_clock::time_point deadline) {
    return impl_->finish(deadline);
}

bool AudioRecorder::isRecording() const { return impl_->recording; }

}  // namespace platform::media
