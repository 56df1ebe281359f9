#pragma once

#include <string>

// The system log: one plain line on standard error, written whole so that lines from several
// threads never interleave.
void systemLog(const std::string& line);
