#include "platform/media/gst_media.h"

#include <cctype>

#include "platform/gst/gst_runtime.h"

namespace platform::media::detail {

namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }

// The text from `start` that names a file: up to the closing quote when quoted, else up to white
// space or a closing bracket.
std::size_t pathEnd(const std::string& text, std::size_t start, char quote) {
    std::size_t end = start;
    while (end < text.size()) {
        char c = text[end];
        if (quote ? c == quote : (std::isspace(static_cast<unsigned char>(c)) || c == ')' ||
                                  c == ']' || isQuote(c)))
            break;
        ++end;
    }
    return end;
}

}  // namespace

void ensureGStreamer() { gst::GstRuntime::instance(); }

SerialQueue& mediaQueue() {
    // Lives as long as the process: reports may still be posted while statics go away.
    static SerialQueue* queue = new SerialQueue("media");
    return *queue;
}

std::string withoutAbsolutePaths(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool tokenStart = i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) ||
                                isQuote(text[i - 1]) || text[i - 1] == '(' || text[i - 1] == '[' ||
                                text[i - 1] == '=';
        const bool fileUrl = text.compare(i, 7, "file://") == 0;
        if (tokenStart && (text[i] == '/' || fileUrl)) {
            const char quote = i > 0 && isQuote(text[i - 1]) ? text[i - 1] : 0;
            const std::size_t end = pathEnd(text, i, quote);
            const std::string path = text.substr(i, end - i);
            const auto slash = path.find_last_of('/');
            out += path.substr(slash == std::string::npos ? 0 : slash + 1);
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string errorText(const GError* error) {
    // Messages name files by their whole path; what the bundle and its logs see names the file
    // only.
    return error && error->message ? withoutAbsolutePaths(error->message) : "unknown error";
}

}  // namespace platform::media::detail
