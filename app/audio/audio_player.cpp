/*
 * Plays audio files for JavaScript through pooled players keyed by a numeric id. invoke dispatches
 * each call by name. prepare resolves the path, builds the item and player, pools the player, and
 * polls until it is ready or a shared deadline passes. The other calls look the player up and
 * answer [error] or [null, status]. mutex_ guards only the pool and the background-task id; player
 * calls run outside it. The end-of-item notification comes back through itemDidFinishPlaying,
 * which loops, rewinds or destroys. play ends the background task that prepare began.
 */
#include "audio/audio_player.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/helpers.h"
#include "platform/bundle/bundle.h"
#include "platform/js/module_registry.h"
#include "platform/media/audio_session.h"
#include "platform/media/file_check.h"
#include "platform/notification_center/notification_center.h"
#include "platform/paths/paths.h"

ZZ_EXPORT_MODULE(AudioPlayer, "")

using platform::js::Invocation;
using platform::js::Value;
namespace media = platform::media;

namespace {

// Timescale of every seek time; a seek to 1500 ms passes 1.5 seconds at this scale.
constexpr std::int32_t kTimescale = 60000;
// Each of prepare's waits rechecks every 10 ms, so about 3000 checks at most fit in the bound.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// All of prepare's waits together: a stream that stalls must not hold the module's queue.
constexpr auto kPrepareBound = std::chrono::seconds(30);
// prepare calls the item ready once 10 s are buffered, or the whole item when it is shorter.
constexpr double kReadyBufferSeconds = 10.0;
constexpr double kForwardBufferSeconds = 500.0;

// Internal calls pass no callback, and then the reply is dropped.
void reply(const std::optional<platform::js::Callback>& callback, Value args) {
    if (callback) (*callback)(std::move(args));
}

// A failure answers with a one-element array holding the error object; a success answers with an
// array that begins with null.
Value errorReply(const std::string& code, const std::string& message) {
    return Value::array({Helpers::errObjWithCode(code, message)});
}

Value notFound(double playerId) {
    return errorReply("notfound", "playerId " + Helpers::numberText(playerId) + " not found.");
}

// [null, {"duration", "position"}] in milliseconds: the current item's duration and the player's
// time.
Value status(const ReactPlayer& player) {
    auto item = player.currentItem();
    // Without a current item the duration reads 0; seconds times 1000 give milliseconds, e.g. 2.5
    // s as 2500.
    double duration = item ? item->duration() : 0;
    return Value::array(
        {nullptr, {{"duration", duration * 1000}, {"position", player.currentTime() * 1000}}});
}

std::string eventName(double playerId) {
    return "RCTAudioPlayerEvent:" + Helpers::numberText(playerId);
}

// Bounded: a hung mount must not hold the module's queue. A file that does not answer counts as
// there, so that preparing it fails with that reason.
bool exists(const std::string& path) {
    return media::fileKind(path) != media::FileKind::Missing;
}

}  // namespace

AudioPlayer::~AudioPlayer() {
    // The ids are copied under the lock and destroyed after it, because destroyPlayerWithId locks
    // mutex_ itself and erases from the pool being walked.
    std::vector<double> ids;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, player] : playerPool_) ids.push_back(id);
    }
    for (double id : ids) destroyPlayerWithId(id);
}

std::vector<platform::js::MethodEntry> AudioPlayer::methodTable() const {
    return {
        {"", "prepare:(number)playerId withPath:(string)path withOptions:(object)options "
             "withCallback:(callback)callback", false},
        {"", "destroy:(number)playerId withCallback:(callback)callback", false},
        {"", "seek:(number)playerId withValue:(number)position withCallback:(callback)callback",
         false},
        {"", "play:(number)playerId isForeground:(boolean)isForeground "
             "withCallback:(callback)callback", false},
        {"", "set:(number)playerId withOptions:(object)options withCallback:(callback)callback",
         false},
        {"", "stop:(number)playerId withCallback:(callback)callback", false},
        {"", "pause:(number)playerId withCallback:(callback)callback", false},
        {"", "resume:(number)playerId withCallback:(callback)callback", false},
        {"", "getCurrentTime:(number)playerId withCallback:(callback)callback", false},
    };
}

void AudioPlayer::invoke(const std::string& jsName, Invocation invocation) {
    const Value& args = invocation.args;
    // A missing position reads as a default Value, so a short argument list fails the type checks
    // below instead of indexing past the end.
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : Value(); };
    const auto& callback = invocation.callback;
    if (jsName == "prepare") {
        prepare(arg(0), arg(1), arg(2), callback);
        return;
    }
    // Every other call names a pooled player; an id that is no number names none.
    Value id = arg(0);
    if (!id.is_number()) {
        // Destroying a non-number id succeeds as a no-op; every other call reports notfound.
        if (jsName == "destroy")
            reply(callback, Value::array({nullptr}));
        else
            reply(callback, errorReply("notfound", "playerId " + Helpers::numberText(id) +
                                                       " not found."));
        return;
    }
    double playerId = id.get<double>();
    if (jsName == "destroy") {
        destroyPlayerWithId(playerId);
        reply(callback, Value::array({nullptr}));
    } else if (jsName == "seek") {
        seek(playerId, arg(1), callback);
    } else if (jsName == "play") {
        // Only a real boolean true counts; an absent or non-boolean value means background.
        play(playerId, arg(1).is_boolean() && arg(1).get<bool>(), callback);
    } else if (jsName == "set") {
        set(playerId, arg(1), callback);
    } else if (jsName == "stop") {
        stop(playerId, callback);
    } else if (jsName == "pause") {
        pause(playerId, callback);
    } else if (jsName == "resume") {
        resume(playerId, callback);
    } else if (jsName == "getCurrentTime") {
        // A name that matches no branch gets no reply at all.
        getCurrentTime(playerId, callback);
    }
}

// Tries in order: the documents folder, a bundle resource by name and extension, a file under the
// bundle's folder, and finally the path as a URL string. For "sfx/beep.wav" that is
// documents/sfx/beep.wav, then resource "sfx/beep" of type "wav", then bundle/sfx/beep.wav.
std::optional<media::Url> AudioPlayer::findUrlForPath(const std::string& path) {
    // Joined as path components: a leading "/" does not leave the folder.
    if (auto documents = platform::paths::documentsDirectory()) {
        std::string file = documents->string() + "/" + path;
        if (exists(file)) return media::Url::fileUrlWithPath(file);
    }
    auto bundle = platform::Bundle::main();
    std::filesystem::path asPath(path);
    std::string extension = asPath.extension().string();
    // The extension comes with its dot, which is dropped. A path without an extension keeps its
    // full text as the name, with an empty type.
    if (!extension.empty()) extension.erase(0, 1);
    std::string name = extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);
    if (!name.empty()) {
        if (auto resource = bundle.pathForResource(name, extension))
            return media::Url::fileUrlWithPath(*resource);
    }
    std::string inBundle = bundle.path().string() + "/" + path;
    if (exists(inBundle)) return media::Url::fileUrlWithPath(inBundle);
    return media::Url::withString(path);
}

void AudioPlayer::prepare(const Value& playerIdValue, const Value& pathValue,
                          const Value& options, const Reply& callback) {
    // The path is checked before the id, so a call with neither answers invalidpath.
    if (!pathValue.is_string() || pathValue.get<std::string>().empty()) {
        reply(callback, errorReply("invalidpath", "Provided path was empty"));
        return;
    }
    if (!playerIdValue.is_number()) {
        reply(callback, errorReply("notfound", "playerId " + Helpers::numberText(playerIdValue) +
                                                   " not found."));
        return;
    }
    const double playerId = playerIdValue.get<double>();
    auto url = findUrlForPath(pathValue.get<std::string>());
    if (!url) {
        reply(callback, errorReply("invalidpath", "No file found at path"));
        return;
    }

    // Keeps the process running in the background from now until the bundle plays.
    auto& application = platform::ui::Application::shared();
    // The expiry handler is created before beginBackgroundTask returns the identifier, so the
    // handler reads it through this shared atomic, which is filled once the call returns. The
    // handler ends the task itself if time runs out.
    auto task = std::make_shared<std::atomic<platform::ui::BackgroundTaskIdentifier>>(
        platform::ui::kInvalidBackgroundTask);
    *task = application.beginBackgroundTask(
        [task] { platform::ui::Application::shared().endBackgroundTask(*task); });
    {
        std::lock_guard lock(mutex_);
        // Recorded so that play can end the task through endBackgroundTask.
        bgTaskIdentifier_ = task->load();
    }

    auto item = ReactPlayerItem::playerItemWithAsset(media::Asset::assetWithUrl(*url));
    item->setReactPlayerId(playerId);
    // The handler holds the module and the item weakly, so the notification center keeps neither
    // alive. It ignores notifications whose object is not this item.
    platform::NotificationCenter::defaultCenter().addObserver(
        item.get(), media::AVPlayerItemDidPlayToEndTimeNotification,
        [module = weak_from_this(),
         weakItem = std::weak_ptr<ReactPlayerItem>(item)](const platform::Notification& note) {
            auto item = weakItem.lock();
            if (!item || note.object != item.get()) return;
            if (auto self = module.lock()) self->itemDidFinishPlaying(item);
        });

    const char* category = media::AVAudioSessionCategoryPlayback;
    // Category option 2 selects ambient and 3 selects solo ambient; any other number, or no
    // option, keeps playback.
    auto categoryOption = options.is_object() ? options.find("category") : options.end();
    if (options.is_object() && categoryOption != options.end() && categoryOption->is_number()) {
        double value = categoryOption->get<double>();
        if (value == 2) category = media::AVAudioSessionCategoryAmbient;
        if (value == 3) category = media::AVAudioSessionCategorySoloAmbient;
    }
    // A result that tests true is treated as failure: the call answers preparefail before any
    // player is built or pooled.
    if (media::AudioSession::shared().setCategory(category, 0)) {
        reply(callback, errorReply("preparefail", "Failed to set audio session category."));
        return;
    }

    auto player = ReactPlayer::playerWithPlayerItem(item);
    if (!player) {
        reply(callback, errorReply("preparefail", "Could not initialize player, error: (null)"));
        return;
    }
    if (options.is_object()) {
        auto autoDestroy = options.find("autoDestroy");
        if (autoDestroy != options.end() && autoDestroy->is_boolean())
            player->autoDestroy = autoDestroy->get<bool>();
    }
    {
        std::lock_guard lock(mutex_);
        // Pooled before the waits, replacing any player already under this id. The Failed-status
        // returns below leave the player pooled; the final failure removes it only when
        // autoDestroy is set.
        playerPool_[playerId] = player;
    }

    const auto deadline = std::chrono::steady_clock::now() + kPrepareBound;
    auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
    // A status still Unknown when time runs out is not Failed, so it falls through; the final
    // check then answers preparefail.
    while (player->status() == media::PlayerStatus::Unknown && inTime())
        std::this_thread::sleep_for(kPollInterval);
    if (player->status() == media::PlayerStatus::Failed) {
        reply(callback, errorReply("preparefail", "Could not initialize player, error: " +
                                                      player->error().value_or("(null)")));
        return;
    }
    while (item->status() == media::PlayerItemStatus::Unknown && inTime())
        std::this_thread::sleep_for(kPollInterval);
    if (item->status() == media::PlayerItemStatus::Failed) {
        reply(callback, errorReply("preparefail", "Could not initialize player, error: " +
                                                      item->error().value_or("(null)")));
        return;
    }
    while (item->loadedTimeRanges().empty() && inTime()) std::this_thread::sleep_for(kPollInterval);

    item->setPreferredForwardBufferDuration(kForwardBufferSeconds);
    player->setAutomaticallyWaitsToMinimizeStalling(false);

    double total = item->duration();
    // Skipped for a non-finite or zero duration. The loop sleeps at least once and stops when the
    // first loaded range reaches 10 s or the whole duration: a 4-second clip stops at 4 s, a
    // 3-minute track at 10 s.
    if (std::isfinite(total) && total > 0) {
        double buffered = 0;
        do {
            auto ranges = item->loadedTimeRanges();
            buffered = ranges.empty() ? 0 : ranges.front().duration;
            std::this_thread::sleep_for(kPollInterval);
        } while (buffered < kReadyBufferSeconds && buffered < total && inTime());
    }

    // Success needs both time left and a ready item. Otherwise the player is destroyed only when
    // autoDestroy is set.
    if (inTime() && item->status() == media::PlayerItemStatus::ReadyToPlay) {
        player->setAutomaticallyWaitsToMinimizeStalling(false);
        reply(callback, Value::array({nullptr}));
        return;
    }
    auto error = errorReply("preparefail", "Preparing player failed");
    if (player->autoDestroy) destroyPlayerWithId(playerId);
    reply(callback, std::move(error));
}

void AudioPlayer::play(double playerId, bool isForeground, const Reply& callback) {
    auto player = playerForKey(playerId);
    if (!player) {
        reply(callback, notFound(playerId));
        return;
    }
    // Background playback lowers other audio; a failure changes nothing here.
    media::AudioSession::shared().setCategory(
        media::AVAudioSessionCategoryPlayback,
        isForeground ? 0 : media::AVAudioSessionCategoryOptionDuckOthers);
    // play starts at the default rate, so the stored speed is applied right after; play also ends
    // prepare's background task.
    player->play();
    player->setRate(player->speed);
    endBackgroundTask();
    reply(callback, status(*player));
}

void AudioPlayer::set(double playerId, const Value& options, const Reply& callback) {
    auto player = playerForKey(playerId);
    if (!player) {
        reply(callback, notFound(playerId));
        return;
    }
    if (options.is_object()) {
        auto volume = options.find("volume");
        if (volume != options.end() && volume->is_number())
            player->setVolume(volume->get<float>());
        auto looping = options.find("looping");
        if (looping != options.end() && looping->is_boolean()) player->looping = looping->get<bool>();
        auto speed = options.find("speed");
        if (speed != options.end() && speed->is_number()) {
            player->speed = speed->get<float>();
            // The new speed takes effect now only while the player is playing, that is, while its
            // rate is nonzero; otherwise the next play or resume applies it.
            if (player->rate() != 0) player->setRate(player->speed);
        }
    }
    reply(callback, Value::array({nullptr}));
}

void AudioPlayer::stop(double playerId, const Reply& callback) {
    auto player = playerForKey(playerId);
    if (!player) {
        reply(callback, notFound(playerId));
        return;
    }
    player->pause();
    // An autoDestroy player is dropped instead of rewound; the reply still reads it, because this
    // call holds it.
    if (player->autoDestroy)
        destroyPlayerWithId(playerId);
    else
        player->currentItem()->seekToTime(media::MediaTime::withSeconds(0, kTimescale));
    reply(callback, status(*player));
}

void AudioPlayer::pause(double playerId, const Reply& callback) {
    auto player = playerForKey(playerId);
    if (!player) {
        reply(callback, notFound(playerId));
        return;
    }
    player->pause();
    reply(callback, status(*player));
    // The reply goes out before the session is deactivated, and a deactivation failure is only
    // logged.
    deactivateSession("pause");
}

void AudioPlayer::resume(double playerId, const Reply& callback) {
    auto player = playerForKey(playerId);
    if (!player) {
        reply(callback, notFound(playerId));
        return;
    }
    // Unlike play, resume keeps the session category, leaves the background task alone and answers
    // without status.
    player->play();
    player->setRate(player->speed);
    reply(callback, Value::array({nullptr}));
}

void AudioPlayer::seek(double playerId, const Value& position, const Reply& callback) {
    auto player = playerForKey(playerId);
    if (!player) {
        reply(callback, notFound(playerId));
        return;
    }
    player->cancelPendingPrerolls();
    log(Helpers::numberText(position));
    // A non-number position seeks to 0; milliseconds become seconds, so 1500 seeks to 1.5 s.
    double milliseconds = position.is_number() ? position.get<double>() : 0;
    auto item = player->currentItem();
    // The completion holds the player: one destroyed meanwhile still reports its own values.
    // The engine runs each completion once (false when it cannot seek, fails, or a later seek
    // overtakes it), which ends the hold.
    item->seekToTime(media::MediaTime::withSeconds(milliseconds / 1000, kTimescale),
                     [player, callback](bool) { reply(callback, status(*player)); });
}

void AudioPlayer::getCurrentTime(double playerId, const Reply& callback) {
    auto player = playerForKey(playerId);
    if (!player) {
        reply(callback, notFound(playerId));
        return;
    }
    reply(callback, status(*player));
}

// Returns a shared copy, so the caller can keep using a player that is destroyed meanwhile.
std::shared_ptr<ReactPlayer> AudioPlayer::playerForKey(double playerId) const {
    std::lock_guard lock(mutex_);
    auto it = playerPool_.find(playerId);
    return it == playerPool_.end() ? nullptr : it->second;
}

void AudioPlayer::destroyPlayerWithId(double playerId) {
    auto player = playerForKey(playerId);
    if (!player) return;
    player->pause();
    {
        std::lock_guard lock(mutex_);
        auto it = playerPool_.find(playerId);
        // Erased only if the pool still holds this same player, because another prepare may have
        // pooled a new one under the id between the lookup and the lock.
        if (it != playerPool_.end() && it->second == player) playerPool_.erase(it);
    }
    // A destroyed player's item must not report its end under an id that is gone.
    platform::NotificationCenter::defaultCenter().removeObserver(
        player->currentItem().get(), media::AVPlayerItemDidPlayToEndTimeNotification);
    deactivateSession("destroyPlayerWithId");
}

void AudioPlayer::itemDidFinishPlaying(const std::shared_ptr<ReactPlayerItem>& item) {
    // Items never given a player id are ignored.
    auto id = item->reactPlayerId();
    if (!id) return;
    auto player = playerForKey(*id);
    // An item whose player was replaced under the same id no longer speaks for that id.
    if (player && player->currentItem() != item) return;
    if (player && player->autoDestroy) {
        destroyPlayerWithId(*id);
        sendAppEvent(eventName(*id), {{"event", "ended"}, {"data", nullptr}});
    } else {
        // Rewinds with no callback. When no player is pooled under the id, the seek does nothing
        // and "ended" is still sent.
        seek(*id, 0, std::nullopt);
        if (player && player->looping) {
            sendAppEvent(eventName(*id), {{"event", "looped"}, {"data", nullptr}});
            player->play();
            player->setRate(player->speed);
        } else {
            sendAppEvent(eventName(*id), {{"event", "ended"}, {"data", nullptr}});
        }
    }
    deactivateSession("itemDidFinishPlaying");
}

void AudioPlayer::deactivateSession(const std::string& operation) {
    // Other audio is told it may resume; a failure is only logged, prefixed with the operation
    // name.
    auto error = media::AudioSession::shared().setActive(
        false, media::AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation);
    if (error)
        log("[REVAV] " + operation +
            ": Could not deactivate current audio session. Error: " + *error);
}

void AudioPlayer::endBackgroundTask() {
    platform::ui::BackgroundTaskIdentifier task = platform::ui::kInvalidBackgroundTask;
    {
        std::lock_guard lock(mutex_);
        // Reset to invalid under the lock so that a second play cannot end the same task twice;
        // the task itself is ended after the lock is released.
        if (!bgTaskIdentifier_ || *bgTaskIdentifier_ == platform::ui::kInvalidBackgroundTask)
            return;
        task = *bgTaskIdentifier_;
        bgTaskIdentifier_ = platform::ui::kInvalidBackgroundTask;
    }
    platform::ui::Application::shared().endBackgroundTask(task);
}
