#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/react_player.h"
#include "platform/js/native_module.h"
#include "platform/media/url.h"
#include "platform/ui/application.h"

// The bundle's audio players, one per id of the bundle's choosing. Replies go through result
// callbacks; the end of an item becomes the event "RCTAudioPlayerEvent:<id>".
class AudioPlayer : public platform::js::NativeModule,
                    public std::enable_shared_from_this<AudioPlayer> {
public:
    ~AudioPlayer() override;

    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;

    // The path as a Documents file, a bundle resource, a file in the bundle or a remote address.
    static std::optional<platform::media::Url> findUrlForPath(const std::string& path);
    std::shared_ptr<ReactPlayer> playerForKey(double playerId) const;

private:
    using Reply = std::optional<platform::js::Callback>;
    void prepare(const platform::js::Value& playerId, const platform::js::Value& path,
                 const platform::js::Value& options, const Reply& callback);
    void play(double playerId, bool isForeground, const Reply& callback);
    void set(double playerId, const platform::js::Value& options, const Reply& callback);
    void stop(double playerId, const Reply& callback);
    void pause(double playerId, const Reply& callback);
    void resume(double playerId, const Reply& callback);
    void seek(double playerId, const platform::js::Value& position, const Reply& callback);
    void getCurrentTime(double playerId, const Reply& callback);

    void destroyPlayerWithId(double playerId);
    void itemDidFinishPlaying(const std::shared_ptr<ReactPlayerItem>& item);
    void deactivateSession(const std::string& operation);
    void endBackgroundTask();

    // Guards the pool and the task identifier; never held while calling out.
    mutable std::mutex mutex_;
    std::map<double, std::shared_ptr<ReactPlayer>> playerPool_;
    std::optional<platform::ui::BackgroundTaskIdentifier> bgTaskIdentifier_;
};
