#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/media/recorder_settings.h"

namespace platform::media {

class AudioRecorder;

// Told, on the media layer's thread, how a recording ended.
class AudioRecorderDelegate {
public:
    virtual ~AudioRecorderDelegate() = default;
    // After stop(): the file is complete. successfully is false when nothing was recorded.
    virtual void audioRecorderDidFinishRecording(const std::shared_ptr<AudioRecorder>& recorder,
                                                 bool successfully) = 0;
    // Recording stopped on a failure (capture, encoding or writing); no finish report follows.
    virtual void audioRecorderEncodeErrorDidOccur(const std::shared_ptr<AudioRecorder>& recorder,
                                                  const std::string& error) = 0;
};

// Records from the capture source into an MPEG-4 file with AAC audio. All operations may be
// called from any thread, including from the delegate's calls.
class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
public:
    // nullptr, with the reason in *error, when the file cannot be written where asked (the folder
    // is missing or not writable).
    static std::shared_ptr<AudioRecorder> recorderWithPath(const std::filesystem::path& path,
                                                           const nlohmann::json& settings,
                                                           std::string* error);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    void setDelegate(std::weak_ptr<AudioRecorderDelegate> delegate);
    const std::filesystem::path& path() const { return path_; }
    const nlohmann::json& settings() const { return settings_; }

    // Creates the file and readies capture; false when the settings cannot be encoded or the
    // file cannot be created.
    bool prepareToRecord();
    // Starts or continues recording (preparing first when needed).
    bool record();
    void pause();
    // Ends the recording; the delegate hears when the file is complete.
    void stop();
    // Ends the recording and waits until the file is complete, then releases capture; the
    // delegate hears nothing. False when the deadline passed first: the file may then be
    // unplayable, and the pipeline is stopped in the background. Releasing the recorder does
    // the same with kFinishBound.
    bool finish(std::chrono::steady_clock::time_point deadline);
    // The muxer writes the file's index when the end of stream reaches it: tens of milliseconds,
    // well under a second even for an hour of audio. Three seconds leave room for a loaded
    // machine, while a stuck pipeline (a write that never returns) holds destroy or the
    // application's exit no longer than a user would wait.
    static constexpr std::chrono::milliseconds kFinishBound{3000};
    bool isRecording() const;

    struct Impl;

private:
    friend struct RecorderEvents;
    AudioRecorder(std::filesystem::path path, nlohmann::json settings);
    const std::filesystem::path path_;
    const nlohmann::json settings_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
