#pragma once

#include <optional>
#include <string>

#include "Visitor/tour_statistics.h"

namespace visitor {

// The marketing name for a hardware identifier ("iPhone10,3" -> "iPhone X"); an identifier the
// table does not know is given back unchanged.
std::string modelNameForIdentifier(const std::string& identifier);
// The name for this machine's identifier (uname).
std::string modelName();

// "<width>x<height>" in pixels: bounds times scale, fractions dropped.
std::string displaySizeText(double width, double height, double scale);

// The visitor's record for a joined tour, from the device, the clock and the main bundle;
// nullopt without a vendor identifier or without the app's version texts.
std::optional<TourStatistics> makeVisitorStatistics(const std::string& tourId);

}  // namespace visitor
