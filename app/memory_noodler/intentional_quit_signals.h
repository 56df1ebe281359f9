#pragma once

#include <optional>
#include <string>

// SIGABRT and SIGQUIT leave the marker file behind, so that the next start knows the run ended on
// purpose. The handler then gives the signal back to whatever handled it before, so an abort
// still ends the process and a quit still quits.

void installIntentionalQuitHandler();
// The file the handler creates; none: the handler creates nothing.
void setIntentionalQuitMarkerPath(const std::optional<std::string>& path);
