/*
 * Serves the bundle's recorder calls. invoke sends each method name either to prepare or to the
 * recorder pooled under the numeric id, and answers through the optional callback: [null] or
 * [null, path] on success, or a one-element array holding an error object on failure. prepare sets
 * the shared audio session to record, builds a recorder for a file in Documents, pools it under
 * the id and then prepares it. The pool is read and changed only under mutex_, and recorders are
 * stopped and finished with the lock released. Apart from the destructor, recorders leave the pool
 * only through destroyRecorderWithId, which also sends the "ended" event.
 */
#include "audio/audio_recorder.h"

#include <chrono>
#include <filesystem>

#include "audio/helpers.h"
#include "platform/js/module_registry.h"
#include "platform/media/audio_session.h"
#include "platform/paths/paths.h"

ZZ_EXPORT_MODULE(AudioRecorder, "")

using platform::js::Invocation;
using platform::js::Value;
namespace media = platform::media;

namespace {

// Calls without a callback still run; their outcome is simply dropped here.
void reply(const std::optional<platform::js::Callback>& callback, Value args) {
    if (callback) (*callback)(std::move(args));
}

// The error object is the first and only callback argument, so the bundle reads it where it
// expects an error.
Value errorReply(const std::string& code, const std::string& message) {
    return Value::array({Helpers::errObjWithCode(code, message)});
}

Value notFound() { return errorReply("notfound", "Recorder with that id was not found"); }

// A missing id, as when an encoding error comes from a recorder no longer pooled, gives
// "RCTAudioRecorderEvent:(null)"; id 3 gives "RCTAudioRecorderEvent:3".
std::string eventName(const std::optional<double>& recorderId) {
    return "RCTAudioRecorderEvent:" +
           (recorderId ? Helpers::numberText(*recorderId) : std::string("(null)"));
}

// The name stays inside Documents: "../" or an absolute name would write anywhere the process may.
bool staysInside(const std::filesystem::path& folder, const std::string& name) {
    // Example with folder "/docs": "a/../b.m4a" normalizes to "/docs/b.m4a", relative "b.m4a",
    // accepted; "../x" becomes "/x", relative "../x", rejected.
    auto joined = (std::filesystem::path(folder.string() + "/" + name)).lexically_normal();
    auto relative = joined.lexically_relative(folder.lexically_normal());
    // A relative "." means the name is the folder itself (as for "."), and no filename means the
    // name ends in a slash; both are rejected.
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != "." &&
           joined.has_filename();
}

}  // namespace

AudioRecorder::~AudioRecorder() {
    // Recordings under way end with complete files: all end their streams at once, then share
    // one bound, so that exit waits no longer for many recorders than for one.
    decltype(recorderPool_) pool;
    {
        std::lock_guard lock(mutex_);
        // Swapping the pool out lets stop and finish run without the lock, and delegate calls
        // arriving meanwhile find no id, so no recorder is destroyed twice.
        pool.swap(recorderPool_);
    }
    for (const auto& [id, recorder] : pool) recorder->stop();
    // With three recorders, every finish waits only until this one instant, not for three bounds
    // in turn.
    const auto deadline = std::chrono::steady_clock::now() + media::AudioRecorder::kFinishBound;
    for (const auto& [id, recorder] : pool) recorder->finish(deadline);
    // The session is deactivated once, after every recorder has finished; a failure is only
    // logged.
    if (auto error = media::AudioSession::shared().setActive(false))
        log("RCTAudioRecorder: Could not deactivate current audio session. Error: " + *error);
}

std::vector<platform::js::MethodEntry> AudioRecorder::methodTable() const {
    return {
        {"", "prepare:(number)recorderId withPath:(string)filename withOptions:(object)options "
             "withCallback:(callback)callback", false},
        {"", "record:(number)recorderId withCallback:(callback)callback", false},
        {"", "stop:(number)recorderId withCallback:(callback)callback", false},
        {"", "pause:(number)recorderId withCallback:(callback)callback", false},
        {"", "destroy:(number)recorderId withCallback:(callback)callback", false},
    };
}

void AudioRecorder::invoke(const std::string& jsName, Invocation invocation) {
    const Value& args = invocation.args;
    // Missing arguments read as a null Value, so short calls fall into the id or path checks
    // below.
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : Value(); };
    const auto& callback = invocation.callback;
    if (jsName == "prepare") {
        prepare(arg(0), arg(1), arg(2), callback);
        return;
    }
    Value id = arg(0);
    if (jsName == "destroy") {
        // destroy answers success even for an unknown or non-numeric id, so destroying twice does
        // no harm.
        if (id.is_number()) destroyRecorderWithId(id.get<double>());
        reply(callback, Value::array({nullptr}));
        return;
    }
    // A non-numeric id is treated like an unknown one and answered "notfound".
    auto recorder = id.is_number() ? recorderForKey(id.get<double>()) : nullptr;
    if (!recorder) {
        reply(callback, notFound());
        return;
    }
    if (jsName == "record") {
        reply(callback, recorder->record()
                            ? Value::array({nullptr})
                            : errorReply("startfail", "Failed to start recorder"));
    } else if (jsName == "stop") {
        // stop and pause always answer [null]; only record reports a failure.
        recorder->stop();
        reply(callback, Value::array({nullptr}));
    } else if (jsName == "pause") {
        recorder->pause();
        reply(callback, Value::array({nullptr}));
    }
}

void AudioRecorder::prepare(const Value& recorderIdValue, const Value& filenameValue,
                            const Value& options, const Reply& callback) {
    // The path is checked before the id, so a call with both wrong reports "invalidpath".
    if (!filenameValue.is_string() || filenameValue.get<std::string>().empty()) {
        reply(callback, errorReply("invalidpath", "Provided path was empty"));
        return;
    }
    if (!recorderIdValue.is_number()) {
        reply(callback, notFound());
        return;
    }
    const double recorderId = recorderIdValue.get<double>();
    // An id already in use is refused and its recorder is left untouched; the bundle must destroy
    // it first.
    if (recorderForKey(recorderId)) {
        reply(callback, errorReply("invalidpath", "Recorder with that id already exists"));
        return;
    }
    const std::string filename = filenameValue.get<std::string>();
    // Without a known Documents folder, "." is used; a failure to create the folder surfaces
    // later, when the recorder is made.
    auto documents = platform::paths::documentsDirectory().value_or(".");
    std::error_code ec;
    std::filesystem::create_directories(documents, ec);
    const std::string filePath = documents.string() + "/" + filename;

    auto& session = media::AudioSession::shared();
    // setCategory, like setActive, returns something that tests true on failure.
    if (session.setCategory(media::AVAudioSessionCategoryRecord,
                            media::AVAudioSessionCategoryOptionAllowBluetooth)) {
        reply(callback, errorReply("preparefail", "Failed to set audio session category"));
        return;
    }
    if (auto error = session.setActive(true)) {
        reply(callback,
              errorReply("preparefail", "Could not set audio session active, error: " + *error));
        return;
    }

    auto settings = Helpers::recorderSettingsFromOptions(options);
    std::string error;
    std::shared_ptr<media::AudioRecorder> recorder;
    if (!staysInside(documents, filename))
        error = "The file name \"" + filename + "\" leaves the Documents folder";
    else
        recorder = media::AudioRecorder::recorderWithPath(filePath, settings, &error);
    if (!recorder) {
        // An empty error string means the recorder gave no reason, so the shorter message is sent.
        reply(callback, error.empty()
                            ? errorReply("preparefail", "Failed to initialize recorder")
                            : errorReply("preparefail",
                                         "Failed to initialize recorder, error: " + error));
        return;
    }
    // The module is handed over as a weak reference, so a recorder does not keep it alive.
    recorder->setDelegate(weak_from_this());
    {
        // The recorder is pooled before preparation, so a failed preparation is undone through
        // destroyRecorderWithId, which also sends "ended" for the id.
        std::lock_guard lock(mutex_);
        recorderPool_[recorderId] = recorder;
    }
    if (recorder->prepareToRecord()) {
        // The reply carries the full path of the file, not the bare name the bundle passed in.
        reply(callback, Value::array({nullptr, filePath}));
        return;
    }
    destroyRecorderWithId(recorderId);
    reply(callback, errorReply("preparefail",
                               "Failed to prepare recorder. Settings                              "
                               "are probably wrong."));
}

std::shared_ptr<media::AudioRecorder> AudioRecorder::recorderForKey(double recorderId) const {
    std::lock_guard lock(mutex_);
    auto it = recorderPool_.find(recorderId);
    // A copy of the shared pointer, so the caller keeps the recorder usable after the lock is
    // released.
    return it == recorderPool_.end() ? nullptr : it->second;
}

std::optional<double> AudioRecorder::keyForRecorder(const media::AudioRecorder* recorder) const {
    std::lock_guard lock(mutex_);
    // A linear scan: the pool is keyed by id, not by recorder.
    for (const auto& [id, pooled] : recorderPool_)
        if (pooled.get() == recorder) return id;
    return std::nullopt;
}

void AudioRecorder::destroyRecorderWithId(double recorderId) {
    // stop runs outside the lock; the pool is then checked again because another caller may have
    // removed or replaced the entry meanwhile.
    auto recorder = recorderForKey(recorderId);
    if (!recorder) return;
    recorder->stop();
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = recorderPool_.find(recorderId);
        // Erased only if the same recorder still sits under the id, so a recorder newly prepared
        // under a reused id stays.
        if (it != recorderPool_.end() && it->second == recorder) {
            recorderPool_.erase(it);
            removed = true;
        }
    }
    if (!removed) return;
    // The file is complete before the bundle hears that the recorder has ended.
    recorder->finish(std::chrono::steady_clock::now() + media::AudioRecorder::kFinishBound);
    // Exactly one "ended" per recorder, whoever removes it.
    sendAppEvent(eventName(recorderId), {{"event", "ended"}, {"data", nullptr}});
}

// A recorder already removed is ignored, and success or failure ends alike, so "ended" is sent
// once.
void AudioRecorder::audioRecorderDidFinishRecording(
    const std::shared_ptr<media::AudioRecorder>& recorder, bool) {
    if (auto id = keyForRecorder(recorder.get())) destroyRecorderWithId(*id);
}

void AudioRecorder::audioRecorderEncodeErrorDidOccur(
    const std::shared_ptr<media::AudioRecorder>& recorder, const std::string& error) {
    // When the id is found, "ended" goes out before "error"; the error is sent even when no id is
    // found.
    auto id = keyForRecorder(recorder.get());
    if (id) destroyRecorderWithId(*id);
    sendAppEvent(eventName(id), {{"event", "error"}, {"data", error}});
}
