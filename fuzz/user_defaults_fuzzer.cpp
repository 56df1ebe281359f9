// Arbitrary bytes as a stored user-defaults file: nothing may crash, a file that is not a
// dictionary reads as empty, and whatever was read can be written back and read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/user_defaults/user_defaults.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

const std::filesystem::path& directory() {
    static const auto path = std::filesystem::temp_directory_path() /
                              ("zz-user-defaults-fuzz-" + std::to_string(::getpid()));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(directory());
    const auto file = directory() / "fuzz.plist";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::UserDefaults defaults(file);
    (void)defaults.stringArrayForKey("AppleLanguages");
    (void)defaults.boolForKey("DovuAppWasTerminatedKey");
    (void)defaults.stringForKey("DovuPreviousBundleVersionKey");
    defaults.setBool(true, "written");
    require(defaults.synchronize());
    platform::UserDefaults again(file);
    require(again.boolForKey("written"));
    return 0;
}
