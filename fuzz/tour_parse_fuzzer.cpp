// Arbitrary bytes through the tour reader and back through both written forms: nothing may throw or
// crash, and what is written must read back with the fields each form carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Visitor/tour.h"
#include "platform/json/lenient.h"

namespace {

// Aborts instead of asserting, so the checks still hold in builds without assertions and the
// fuzzer reports a crash.
void require(bool condition) {
    if (!condition) std::abort();
}

// Writes the tour with or without details, dumps it to text and parses it back, then checks the
// fields that form must carry through.
void roundTrip(const Tour& tour, bool details) {
    const auto written = tour.toJSON(details);
    const auto text = platform::json::dump(written);
    const auto reread = platform::json::parseObject(text);
    require(reread.has_value());
    const Tour back = Tour::parse(*reread);
    require(back.id == tour.id && back.name == tour.name && back.language == tour.language);
    require(back.started == tour.started);
    require(back.location.city == tour.location.city);
    require(back.metadata.title == tour.metadata.title);
    // At most one date survives: a tour with any dates must read back exactly one, and a tour with
    // none must read back none.
    require(back.dates.size() == (tour.dates.empty() ? 0u : 1u));
    // With details, the type, slide count, network, asset and each slide's picture buffer must
    // match. Without details, the guide name must match, and slides and asset must come back
    // empty.
    if (details) {
        require(back.type == tour.type);
        require(back.slides.size() == tour.slides.size());
        require(back.network.ssid == tour.network.ssid);
        require(back.metadata.asset == tour.metadata.asset);
        for (std::size_t i = 0; i < back.slides.size(); ++i)
            require(back.slides[i].assetBinary == tour.slides[i].assetBinary);
    } else {
        require(back.guideName == tour.guideName);
        require(back.slides.empty() && back.metadata.asset.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Input that is not JSON ends the run; a parse failure is not a finding.
    const auto json = platform::json::parse(bytes);
    if (!json) return 0;

    Tour tour = Tour::parse(*json);
    // A copy holds the very pictures of the original.
    const Tour copy = tour;
    for (std::size_t i = 0; i < tour.slides.size(); ++i)
        require(!tour.slides[i].assetBinary ||
                copy.slides[i].assetBinary->sharesBufferWith(*tour.slides[i].assetBinary));
    roundTrip(tour, true);
    roundTrip(tour, false);
    (void)tour.getImages();
    if (!tour.slides.empty()) {
        // Calls addOrUpdateSlide with a slide already present and with a slide parsed from the
        // whole input.
        tour.addOrUpdateSlide(tour.slides.back());
        tour.addOrUpdateSlide(TourSlide::parse(*json));
    }
    // The same document is also read as lists of tours, slides and dates; each result must be
    // written without throwing.
    for (const auto& other : Tour::parseTours(*json)) roundTrip(other, false);
    for (const auto& slide : TourSlide::parseSlides(*json)) (void)slide.toJSON(true).dump();
    for (const auto& date : TourDate::parseDates(*json)) (void)date.toJSON().dump();
    return 0;
}
