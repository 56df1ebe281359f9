/*
 * Starts a private PulseAudio server in a child process and records what that server plays, so the
 * benchmark can time sound that really went through a device sink. SoundServer::start forks the
 * server with a fresh temporary folder as its runtime directory and home, then polls until its
 * socket appears. The destructor ends the child and deletes the folder. BurstRecorder::start
 * builds a GStreamer capture pipeline on a named source; a probe on its sink pad runs each buffer
 * through firstLoudSample and reports the estimated play time of each burst's onset. The probe's
 * State lives until the recorder is destroyed.
 */
#include "sound_server.h"

#include <gst/gst.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace bench {
namespace {

// Rate of the recorded stream, matching the caps in BurstRecorder's pipeline; it turns frame
// counts into nanoseconds.
constexpr int kRate = 48000;

// Uses the steady clock, as the benchmark's own nowNs does, so recorder times and capture times
// compare directly.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<SoundServer> SoundServer::start() {
    char pattern[] = "/tmp/zz-sound-XXXXXX";
    // mkdtemp replaces the trailing X's in place with a unique name and creates the folder; if
    // that fails, no server is started.
    if (!mkdtemp(pattern)) return nullptr;
    const std::string folder = pattern;
    const std::string sink = std::string("module-null-sink sink_name=") + kSink +
                             " rate=48000 channels=2";
    const std::string protocol =
        "module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native";
    const pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // Its own runtime folder and home: nothing of a user's sound server is touched.
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        unsetenv("PULSE_SERVER");
        execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
               "--use-pid-file=no", "--log-level=error", "--disable-shm=yes", ("--load=" + sink).c_str(),
               ("--load=" + protocol).c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers
        // inherited through fork, and the parent's poll below sees the exit.
        _exit(127);
    }
    // Owned from here on, so every early return below destroys it: the child is ended and the
    // folder removed.
    std::unique_ptr<SoundServer> server(new SoundServer(folder, pid));
    // Up to 100 polls 50 ms apart, about 5 s. The server counts as ready once its native-protocol
    // socket exists.
    for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(folder + "/native")) return server;
        int status = 0;
        // The child has already exited and this call reaps it, so pid_ is cleared; otherwise the
        // destructor would signal and wait on a pid that may since have been reused.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            server->pid_ = -1;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// SIGTERM followed by a blocking waitpid reaps the child. remove_all takes an error_code so that a
// failed cleanup cannot throw from a destructor.
SoundServer::~SoundServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Reads the mapped bytes as int16 samples, so count is size/2 and an odd trailing byte is ignored.
// Example: samples {0, 10, -5000, 3} return 2 with count 4. If mapping fails, both results are 0,
// which callers read as a buffer with no loud sample (loud == count).
std::size_t firstLoudSample(GstBuffer* buffer, std::size_t* sampleCount) {
    *sampleCount = 0;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    const std::size_t count = map.size / 2;
    std::size_t loud = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(samples[i]) > kLoudSample) {
            loud = i;
            break;
        }
    }
    gst_buffer_unmap(buffer, &map);
    *sampleCount = count;
    return loud;
}

// Kept on the heap, apart from the recorder, because the probe receives a raw pointer to it.
// inBurst persists across buffers, so a burst spanning several buffers is reported once.
struct BurstRecorder::State {
    std::function<void(std::int64_t)> onBurst;
    bool inBurst = false;
};

namespace {

GstPadProbeReturn onRecorded(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // Taken before the buffer is mapped and scanned, so the scan does not add to the estimate.
    const std::int64_t arrived = nowNs();
    auto* state = static_cast<BurstRecorder::State*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    std::size_t count = 0;
    const std::size_t loud = firstLoudSample(buffer, &count);
    // A buffer with nothing loud ends the current burst, so the next loud buffer is reported
    // again.
    if (loud == count) {
        state->inBurst = false;
        return GST_PAD_PROBE_OK;
    }
    if (state->inBurst) return GST_PAD_PROBE_OK;
    state->inBurst = true;
    // Stereo: the frames after the loud one were played after it.
    const auto after = static_cast<std::int64_t>((count - loud) / 2);
    state->onBurst(arrived - after * 1'000'000'000 / kRate);
    return GST_PAD_PROBE_OK;
}

}  // namespace

std::unique_ptr<BurstRecorder> BurstRecorder::start(const std::string& device,
                                                    std::function<void(std::int64_t)> onBurst) {
    GError* error = nullptr;
    const std::string description =
        "pulsesrc name=source buffer-time=20000 latency-time=5000 ! "
        "audio/x-raw,format=S16LE,rate=48000,channels=2 ! fakesink name=sink sync=false";
    // buffer-time and latency-time are in microseconds. sync=false lets the fakesink take buffers
    // as they come, so the probe sees them without waiting on the clock.
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        if (error) g_error_free(error);
        return nullptr;
    }
    std::unique_ptr<BurstRecorder> recorder(new BurstRecorder);
    recorder->pipeline_ = pipeline;
    // The state must exist before the probe is added, because the probe may fire as soon as the
    // pipeline plays.
    recorder->state_ = new State{std::move(onBurst)};
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    g_object_set(source, "device", device.c_str(), nullptr);
    gst_object_unref(source);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // No destroy notify is given: State is freed by the destructor, after the pipeline has
    // stopped.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onRecorded, recorder->state_, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    // On failure the recorder's destructor stops and releases the pipeline and frees the state.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return nullptr;
    return recorder;
}

BurstRecorder::~BurstRecorder() {
    if (pipeline_) {
        // Moving to NULL stops the streaming threads first, so the probe cannot touch State after
        // it is deleted below.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    delete state_;
}

}  // namespace bench
