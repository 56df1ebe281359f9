/*
 * Wraps a GStreamer webrtcbin data channel behind the DataChannel interface. Signal handlers run
 * on webrtcbin threads; they copy the state or message and post a task to the GStreamer runtime's
 * thread. Each task holds only a weak pointer, so a task whose channel has already been destroyed
 * does nothing. On that thread, deliverState and deliverMessage update the cached state and call
 * the observer outside mutex_, while sending and closing act on the channel at once against its
 * live state.
 */
#include "platform/webrtc/data_channel_impl.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "platform/gst/gst_runtime.h"
#include "platform/gst/locked_box.h"

namespace platform::webrtc {

// Here, beside the handlers that post what a channel receives: it has been posted already, in
// order, and the task queues behind it.
void afterQueuedCallbacks(std::function<void()> task) {
    gst::GstRuntime::instance().post(std::move(task));
}

}  // namespace platform::webrtc

namespace platform::webrtc::detail {
namespace {

using WeakBox = gst::LockedBox<std::weak_ptr<DataChannelImpl>>;

std::string readLabel(GstWebRTCDataChannel* channel) {
    gchar* label = nullptr;
    // g_object_get hands back a newly allocated copy, which is freed here. A channel with no label
    // gives an empty string.
    g_object_get(channel, "label", &label, nullptr);
    std::string out = label ? label : "";
    g_free(label);
    return out;
}

}  // namespace

DataChannelImpl::DataChannelImpl(GstWebRTCDataChannel* channel)
    : channel_(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))),
      label_(readLabel(channel)),
      state_(readState(channel)) {}

std::shared_ptr<DataChannelImpl> DataChannelImpl::wrap(GstWebRTCDataChannel* channel) {
    // The constructor is private, so make_shared is not used. Signals connect only once a
    // shared_ptr owns the object, because connectSignals needs weak_from_this.
    std::shared_ptr<DataChannelImpl> impl(new DataChannelImpl(channel));
    impl->connectSignals();
    return impl;
}

DataChannelImpl::~DataChannelImpl() {
    // Handlers are disconnected before the channel reference is dropped, which frees each
    // handler's WeakBox through its destroy notify.
    detach();
    g_object_unref(channel_);
}

DataChannelState DataChannelImpl::readState(GstWebRTCDataChannel* channel) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    switch (state) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::Open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::Closing;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return DataChannelState::Closed;
        // Any other ready-state reads as Connecting, including the default left when the property
        // is not read.
        default: return DataChannelState::Connecting;
    }
}

void DataChannelImpl::connectSignals() {
    // Every handler runs on a thread of webrtcbin: it only copies and posts. A message is copied
    // once, out of GStreamer's buffer; from there on it is moved to whoever keeps it.
    auto onState = +[](GstWebRTCDataChannel* channel, gpointer, gpointer data) {
        auto state = readState(channel);
        gst::GstRuntime::instance().post([weak = WeakBox::from(data).get(), state] {
            if (auto self = weak.lock()) self->deliverState(state, false);
        });
    };
    // on-open and notify::ready-state can both report Open. deliverState drops the second report
    // because it matches the cached state.
    auto onOpenOrClose = +[](GstWebRTCDataChannel* channel, gpointer data) {
        auto state = readState(channel);
        gst::GstRuntime::instance().post([weak = WeakBox::from(data).get(), state] {
            if (auto self = weak.lock()) self->deliverState(state, false);
        });
    };
    auto onString = +[](GstWebRTCDataChannel*, const gchar* text, gpointer data) {
        Bytes bytes = text ? text : "";
        gst::GstRuntime::instance().post(
            [weak = WeakBox::from(data).get(), bytes = std::move(bytes)]() mutable {
                if (auto self = weak.lock()) self->deliverMessage(std::move(bytes), false);
            });
    };
    auto onData = +[](GstWebRTCDataChannel*, GBytes* data, gpointer user) {
        Bytes bytes;
        if (data) {
            gsize size = 0;
            auto* raw = static_cast<const char*>(g_bytes_get_data(data, &size));
            // The data are copied out of the GBytes. Null data gives an empty binary message.
            if (raw) bytes.assign(raw, size);
        }
        gst::GstRuntime::instance().post(
            [weak = WeakBox::from(user).get(), bytes = std::move(bytes)]() mutable {
                if (auto self = weak.lock()) self->deliverMessage(std::move(bytes), true);
            });
    };
    auto connect = [this](const char* signal, GCallback callback) {
        // Each connection owns a new WeakBox as user data, and GLib frees it with
        // WeakBox::destroyClosure when the handler is disconnected.
        return g_signal_connect_data(channel_, signal, callback, new WeakBox(weak_from_this()),
                                     WeakBox::destroyClosure, GConnectFlags(0));
    };
    std::vector<unsigned long> ids{
        connect("notify::ready-state", G_CALLBACK(onState)),
        connect("on-open", G_CALLBACK(onOpenOrClose)),
        connect("on-close", G_CALLBACK(onOpenOrClose)),
        connect("on-message-string", G_CALLBACK(onString)),
        connect("on-message-data", G_CALLBACK(onData)),
    };
    std::lock_guard lock(mutex_);
    handlers_ = std::move(ids);
}

void DataChannelImpl::detach() {
    std::vector<unsigned long> ids;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list, so a second detach, such as the destructor's after an
        // explicit one, disconnects nothing.
        ids.swap(handlers_);
    }
    for (auto id : ids) g_signal_handler_disconnect(channel_, id);
}

DataChannelState DataChannelImpl::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t DataChannelImpl::bufferedAmount() const {
    guint64 amount = 0;
    // Read from the channel each time, not cached.
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
}

void DataChannelImpl::setObserver(std::weak_ptr<DataChannelObserver> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool DataChannelImpl::sendText(const std::string& text) {
    // Checks the channel's live state rather than state_, which lags until the posted tasks run.
    if (readState(channel_) != DataChannelState::Open) return false;
    GError* error = nullptr;
    // The channel takes text as a C string; a text holding NUL bytes is cut there by GStreamer.
    const bool ok = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
    if (error) g_error_free(error);
    return ok;
}

bool DataChannelImpl::sendBinary(const Bytes& data) {
    if (readState(channel_) != DataChannelState::Open) return false;
    // g_bytes_new copies the data, so the caller's buffer need not outlive the send. This
    // reference is dropped after sending.
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GError* error = nullptr;
    const bool ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    if (error) g_error_free(error);
    g_bytes_unref(bytes);
    return ok;
}

void DataChannelImpl::close() {
    const auto state = readState(channel_);
    if (state == DataChannelState::Closing || state == DataChannelState::Closed) return;
    gst_webrtc_data_channel_close(channel_);
}

void DataChannelImpl::announceState() {
    gst::GstRuntime::instance().post([weak = weak_from_this()] {
        // force makes the observer hear the state even when it equals the cached one.
        if (auto self = weak.lock()) self->deliverState(self->state(), true);
    });
}

void DataChannelImpl::reportClosed() {
    gst::GstRuntime::instance().post([weak = weak_from_this()] {
        // Without force, a channel already delivered as Closed is not reported again.
        if (auto self = weak.lock()) self->deliverState(DataChannelState::Closed, false);
    });
}

void DataChannelImpl::deliverState(DataChannelState state, bool force) {
    std::shared_ptr<DataChannelObserver> observer;
    {
        std::lock_guard lock(mutex_);
        if (state == state_ && !force) return;
        state_ = state;
        // The observer is locked to a strong pointer under mutex_ and called after unlocking, so
        // it may call back into this channel, for example through state().
        observer = observer_.lock();
    }
    if (observer) observer->dataChannelDidChangeState();
}

void DataChannelImpl::deliverMessage(Bytes data, bool isBinary) {
    std::shared_ptr<DataChannelObserver> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_.lock();
    }
    if (observer) observer->dataChannelDidReceiveMessage(std::move(data), isBinary);
}

}  // namespace platform::webrtc::detail
