#pragma once

#include <string>
#include <vector>

#include "Visitor/visitor_export.h"

// A tour to join: which guide device to reach and which tour parts must arrive before the visitor
// counts as joined. Values are used as given, never validated.
class VISITOR_EXPORT AvailableTour {
public:
    AvailableTour(std::string tour, std::string guide, std::string ipAddress, std::string serviceName,
                  std::vector<std::string> packages)
        : tour(std::move(tour)),
          guide(std::move(guide)),
          ipAddress(std::move(ipAddress)),
          serviceName(std::move(serviceName)),
          packages(std::move(packages)) {}

    std::string tour;
    std::string guide;
    std::string ipAddress;
    std::string serviceName;
    std::vector<std::string> packages;
};
