/*
 * Passes each line unchanged to the platform's system-log line writer.
 */
#include "system_log/system_log.h"

#include "platform/log/log.h"

void systemLog(const std::string& line) { platform::log::systemLine(line); }
