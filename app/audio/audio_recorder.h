#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/js/native_module.h"
#include "platform/media/audio_recorder.h"

// The bundle's audio recorders, one per id of the bundle's choosing, each recording into a file in
// Documents. The end of a recording and encoding errors become "RCTAudioRecorderEvent:<id>".
class AudioRecorder : public platform::js::NativeModule,
                      public platform::media::AudioRecorderDelegate,
                      public std::enable_shared_from_this<AudioRecorder> {
public:
    ~AudioRecorder() override;

    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;

    void audioRecorderDidFinishRecording(
        const std::shared_ptr<platform::media::AudioRecorder>& recorder, bool successfully) override;
    void audioRecorderEncodeErrorDidOccur(
        const std::shared_ptr<platform::media::AudioRecorder>& recorder,
        const std::string& error) override;

private:
    using Reply = std::optional<platform::js::Callback>;
    void prepare(const platform::js::Value& recorderId, const platform::js::Value& filename,
                 const platform::js::Value& options, const Reply& callback);
    std::shared_ptr<platform::media::AudioRecorder> recorderForKey(double recorderId) const;
    std::optional<double> keyForRecorder(const platform::media::AudioRecorder* recorder) const;
    void destroyRecorderWithId(double recorderId);

    // Guards the pool; never held while calling out.
    mutable std::mutex mutex_;
    std::map<double, std::shared_ptr<platform::media::AudioRecorder>> recorderPool_;
};
