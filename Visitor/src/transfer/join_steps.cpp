// What a completed part does: before the join it shapes the active tour and, once every awaited
// part is in, queues the join step on the main queue; after the join it becomes the current slide
// reported to the delegate. The join step reports the tour and sends the statistics record.
#include "transfer/join_steps.h"

#include <utility>

#include "Visitor/tour.h"
#include "Visitor/tour_slide.h"
#include "facade/facade_state.h"
#include "platform/dispatch/main_loop.h"
#include "platform/json/lenient.h"
#include "signalling/communicator.h"
#include "transfer/picture_store.h"
#include "transfer/tour_statistics.h"

namespace visitor {
namespace {

constexpr const char* kTourData = "tourData";
constexpr const char* kTourImage = "tourImage";
constexpr const char* kTourSlide = "tourSlide";
constexpr const char* kTourSlideImage = "tourSlideImage";

platform::json::Json parseContent(const std::string& content) {
    // Text that is not JSON reads as the missing value: a record with every field at its default.
    return platform::json::parse(content).value_or(platform::json::Json());
}

bool isSlidePart(const std::string& name) { return name == kTourSlide || name == kTourSlideImage; }

void finishJoin(std::uint64_t generation);

// The record to change, under the facade's lock: a copy, since readers may hold the one held.
// The copy shares the bytes of any earlier picture; they go when the last reader lets go.
std::shared_ptr<Tour> forChange(const std::shared_ptr<const Tour>& held) {
    return std::make_shared<Tour>(*held);
}

// A slide's copy without the picture it is about to replace: slides get picture after picture.
std::shared_ptr<TourSlide> forNewPicture(const TourSlide& held) {
    auto slide = std::make_shared<TourSlide>(held);
    slide->assetBinary.reset();
    return slide;
}

void handlePartBeforeJoining(CompletedPart part, std::uint64_t generation) {
    auto& state = facadeState();
    if (part.name == kTourData) {
        std::shared_ptr<const Tour> tour =
            std::make_shared<Tour>(Tour::parse(parseContent(part.text)));
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        tour.swap(state.activeTour);  // the one replaced goes without the lock
    } else if (part.name == kTourImage && part.picture) {
        std::optional<std::string> tourId;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.activeTour) tourId = state.activeTour->id;
        }
        if (tourId) {
            // Written before the bytes move into the tour, whose copies all share them.
            auto path = storePicture(*tourId, *part.picture);
            std::shared_ptr<const Tour> replaced;  // released without the lock
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.activeTour) {
                auto tour = forChange(state.activeTour);
                tour->metadata.assetBinary = std::move(part.picture);
                if (!path.empty() && tour->id == *tourId) tour->metadata.asset = path.string();
                replaced = std::exchange(state.activeTour, std::move(tour));
            }
        }
    }

    bool queueJoin = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        if (state.packages) {
            std::erase(*state.packages, part.name);
            queueJoin = state.packages->empty();
        }
        if (queueJoin) ++state.pendingJoinSteps;
    }
    if (queueJoin) platform::MainLoop::post([generation] { finishJoin(generation); });
}

void handlePartAfterJoining(CompletedPart part, std::uint64_t generation) {
    auto& state = facadeState();
    // The record the delegate is handed is the current slide itself, which is never changed, only
    // replaced: its picture is held once.
    std::shared_ptr<const TourSlide> received;
    std::shared_ptr<const TourSlide> replaced;  // released without the lock
    if (part.name == kTourSlide) {
        std::shared_ptr<const TourSlide> slide =
            std::make_shared<TourSlide>(TourSlide::parse(parseContent(part.text)));
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        replaced = std::exchange(state.currentTourSlide, slide);
        received = std::move(slide);
    } else if (part.name == kTourSlideImage) {
        std::optional<std::string> slideId;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.currentTourSlide) slideId = state.currentTourSlide->id;
        }
        if (!slideId || !part.picture) return;
        auto path = storePicture(*slideId, *part.picture);
        std::lock_guard lock(state.mutex);
        if (state.generation != generation || !state.currentTourSlide) return;
        auto slide = forNewPicture(*state.currentTourSlide);
        slide->assetBinary = std::move(part.picture);
        if (!path.empty()) slide->asset = path.string();
        replaced = std::exchange(state.currentTourSlide, slide);
        if (path.empty()) return;
        received = std::move(slide);
    }
    if (!received) return;
    if (auto delegate = currentDelegate()) delegate->tourSlideReceived(*received);
}

// Handles held parts in order until none is left; new parts queue behind them meanwhile.
void handleHeldParts(std::uint64_t generation) {
    auto& state = facadeState();
    for (;;) {
        CompletedPart part;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.heldParts.empty()) {
                state.drainingHeldParts = false;
                return;
            }
            part = std::move(state.heldParts.front());
            state.heldParts.pop_front();
        }
        handlePartAfterJoining(std::move(part), generation);
    }
}

void finishJoin(std::uint64_t generation) {
    auto& state = facadeState();
    std::shared_ptr<const Tour> tour;
    std::shared_ptr<Communicator> communicator;
    std::deque<CompletedPart> dropped;  // released without the lock
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;  // the join was left meanwhile
        if (state.pendingJoinSteps > 0) --state.pendingJoinSteps;
        if (state.hasJoinedTour || state.joinInProgress) return;
        if (!state.activeTour) {
            // No join after all: held slides were slides before joining.
            if (state.pendingJoinSteps == 0) dropped.swap(state.heldParts);
            return;
        }
        state.joinInProgress = true;
        tour = state.activeTour;
        communicator = state.communicator;
    }
    if (auto delegate = currentDelegate()) delegate->tourConnected(*tour);
    sendStatistics();
    {
        std::lock_guard lock(state.mutex);
        state.joinInProgress = false;
        // A delegate that left the tour inside tourConnected (or left and joined anew) ended this
        // join; recording it would make the next join treat its tour as already joined.
        if (state.generation != generation || state.communicator != communicator) return;
        state.hasJoinedTour = true;
        state.drainingHeldParts = !state.heldParts.empty();
        if (!state.drainingHeldParts) return;
    }
    handleHeldParts(generation);
}

}  // namespace

void handleCompletedPart(CompletedPart part, std::uint64_t generation) {
    auto& state = facadeState();
    bool joined = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        joined = state.hasJoinedTour;
        // A slide completing while the join step is pending belongs after the join: the guide
        // has sent every awaited part and cannot know when the main queue gets to the join, or
        // that the step is still reporting it.
        // Tour parts still shape the tour that the step will report.
        const bool hold = joined ? state.drainingHeldParts
                                 : (state.pendingJoinSteps > 0 || state.joinInProgress) &&
                                       isSlidePart(part.name);
        if (hold) {
            state.heldParts.push_back(std::move(part));
            return;
        }
    }
    if (joined)
        handlePartAfterJoining(std::move(part), generation);
    else
        handlePartBeforeJoining(std::move(part), generation);
}


void sendStatistics() {
    auto& state = facadeState();
    std::shared_ptr<Communicator> communicator;
    std::string tourId;
    {
        std::lock_guard lock(state.mutex);
        if (!state.communicator || !state.activeTour) return;
        communicator = state.communicator;
        tourId = state.activeTour->id;
    }
    if (auto statistics = makeVisitorStatistics(tourId)) communicator->sendStatistics(*statistics);
}

}  // namespace visitor
