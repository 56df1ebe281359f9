#pragma once

// The library is built with hidden visibility; only what is marked here is exported.
#define VISITOR_EXPORT __attribute__((visibility("default")))
