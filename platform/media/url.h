#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::media {

// The address of a piece of media: a local file or a remote http(s) resource.
class Url {
public:
    static Url fileUrlWithPath(const std::filesystem::path& path);
    // An absolute address of the scheme file, http or https; nothing for any other text (other
    // schemes would let a path name devices or sockets).
    static std::optional<Url> withString(const std::string& text);

    const std::string& absoluteString() const { return text_; }
    bool isFileUrl() const { return isFile_; }

private:
    Url(std::string text, bool isFile) : text_(std::move(text)), isFile_(isFile) {}
    std::string text_;
    bool isFile_ = false;
};

}  // namespace platform::media
