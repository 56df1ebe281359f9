#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;

namespace bench {

// A burst's samples rise above this (16-bit signed audio).
inline constexpr int kLoudSample = 4000;

// The index of the first sample of a 16-bit buffer louder than kLoudSample, or the buffer's
// sample count when none is (or it cannot be read).
std::size_t firstLoudSample(GstBuffer* buffer, std::size_t* sampleCount);

// A private PulseAudio server, started for the run: one null sink (the default output), reached
// only through a Unix socket in a folder of its own. Debian's `pulseaudio` package.
class SoundServer {
public:
    // nullptr when pulseaudio is not installed or does not answer within a few seconds.
    static std::unique_ptr<SoundServer> start();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // For PULSE_SERVER.
    std::string address() const { return "unix:" + folder_ + "/native"; }
    // The null sink's monitor: what the sink plays, as a recording source.
    std::string monitor() const { return std::string(kSink) + ".monitor"; }

private:
    static constexpr const char* kSink = "zz_bench_out";
    SoundServer(std::string folder, pid_t pid) : folder_(std::move(folder)), pid_(pid) {}
    std::string folder_;
    pid_t pid_;
};

// Records a source and calls `onBurst` with the moment (steady clock, ns) the first loud sample of
// each burst was played into it: the buffer's arrival, less the time its samples after that one
// span. Arrival comes at most one recording period (5 ms) after the sample was played.
class BurstRecorder {
public:
    static std::unique_ptr<BurstRecorder> start(const std::string& device,
                                                std::function<void(std::int64_t)> onBurst);
    ~BurstRecorder();
    BurstRecorder(const BurstRecorder&) = delete;
    BurstRecorder& operator=(const BurstRecorder&) = delete;

    struct State;

private:
    BurstRecorder() = default;
    GstElement* pipeline_ = nullptr;
    State* state_ = nullptr;
};

}  // namespace bench
