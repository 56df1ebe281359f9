// Prints the main bundle's preferred localisations as a fresh process sees them:
//   preferred_localizations_probe <bundle dir>  ->  "PREFERRED de"
#include <cstdio>

#include "platform/bundle/bundle.h"
#include "platform/device/device.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    platform::Bundle::setMainBundlePath(argv[1]);
    std::string line = "PREFERRED";
    for (const auto& name : platform::device::preferredLocalizations()) line += " " + name;
    std::printf("%s\n", line.c_str());
    return 0;
}
