/*
 * Rewrites session description texts and finds where files are stored. The SDP helpers work either
 * line by line on CR LF splits or through ICU regular expressions, and each returns its input
 * unchanged when its anchor line is missing or an expression fails. mungeSDPMessage chains them in
 * a fixed order: bandwidth lines first, then the opus rewrite, then removal of the blank lines
 * that rewrite leaves behind. The storage helper builds a per-bundle folder under Application
 * Support and creates it on each call.
 */
#include "utils/utils.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>

#include "platform/bundle/bundle.h"
#include "platform/dispatch/main_loop.h"
#include "platform/paths/paths.h"

namespace visitor {
namespace {

// Only CR LF separates lines here; a lone "\n" stays inside its line.
constexpr const char* kLineBreak = "\r\n";

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Always yields at least one element: "" gives {""}, "a\r\nb" gives {"a","b"}, and "a\r\n"
    // gives {"a",""}. Because of this, joinLines restores the original text exactly.
    for (;;) {
        auto end = text.find(kLineBreak, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        // Skips both characters of the CR LF.
        start = end + 2;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += kLineBreak;
        text += lines[i];
    }
    return text;
}

// Returns nullptr when ICU rejects the pattern; on success the caller owns the compiled pattern.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

// Number of matches in the whole text; nullopt when the expression cannot be used.
std::optional<int> countMatches(const std::string& text, const char* pattern, std::uint32_t flags) {
    auto compiled = compile(pattern, flags);
    if (!compiled) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto subject = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status)) return std::nullopt;
    int count = 0;
    while (matcher->find(status) && U_SUCCESS(status)) ++count;
    if (U_FAILURE(status)) return std::nullopt;
    return count;
}

// Replaces every match by `replacement`, inserted literally. On any failure the text stays.
std::string replaceAll(const std::string& text, const char* pattern, std::uint32_t flags,
                       const std::string& replacement) {
    auto compiled = compile(pattern, flags);
    if (!compiled) return text;
    // ICU templates give "$" and "\" a meaning; escape them so the text goes in as it is.
    std::string literal;
    for (char c : replacement) {
        // Example: "$1" becomes "\$1", so the dollar sign is copied as text instead of being read
        // as a group reference.
        if (c == '$' || c == '\\') literal += '\\';
        literal += c;
    }
    UErrorCode status = U_ZERO_ERROR;
    auto subject = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status)) return text;
    // Not RegexMatcher::replaceAll: when a match overflows ICU's backtracking stack (a long run of
    // blank lines does) it stops there and returns the partly replaced text with success.
    // find(status) reports that failure, and the step then leaves the text as it was.
    const auto replacementText = icu::UnicodeString::fromUTF8(literal);
    icu::UnicodeString result;
    // Each match appends the text since the previous match plus the replacement to result;
    // appendTail then adds whatever follows the last match.
    while (matcher->find(status)) {
        matcher->appendReplacement(result, replacementText, status);
        if (U_FAILURE(status)) return text;
    }
    if (U_FAILURE(status)) return text;
    matcher->appendTail(result);
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace

std::string Utils::mungeSDPMessage(std::string sdp, const ConnectionConfig& config) {
    sdp = setDefaultMediaBitrates(std::move(sdp));
    sdp = preferOpus(std::move(sdp), config);
    // Any run of two or more line breaks becomes one CR LF, so "a\r\n\r\n\r\nb" gives "a\r\nb".
    // This is the step that drops the lines preferOpus emptied.
    return replaceAll(sdp, "(?:\r?\n){2,}", 0, kLineBreak);
}

std::string Utils::setDefaultMediaBitrates(std::string sdp) {
    // Video gets "b=AS:0" and audio gets "b=AS:32".
    return setMediaBitrates(std::move(sdp), 0, 32);
}

std::string Utils::setMediaBitrates(std::string sdp, std::int64_t videoBitrate,
                                    std::int64_t audioBitrate) {
    // Video is handled before audio, and each call changes only the first section of its type.
    return setMediaBitrate(setMediaBitrate(std::move(sdp), "video", videoBitrate), "audio",
                           audioBitrate);
}

std::string Utils::setMediaBitrate(std::string sdp, const std::string& mediaType,
                                   std::int64_t bitrate) {
    auto lines = splitLines(sdp);
    const std::string mediaLine = "m=" + mediaType;
    std::size_t i = 0;
    while (i < lines.size() && !lines[i].starts_with(mediaLine)) ++i;
    // When there is no section of this type, the original text is returned rather than a rejoined
    // copy.
    if (i == lines.size()) return sdp;

    ++i;
    while (i < lines.size() && (lines[i].starts_with("i=") || lines[i].starts_with("c="))) ++i;

    std::string bandwidth = "b=AS:" + std::to_string(bitrate);
    if (i == lines.size())
        lines.push_back(std::move(bandwidth));
    else if (lines[i].starts_with("b"))
        lines[i] = std::move(bandwidth);
    else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), std::move(bandwidth));
    return joinLines(lines);
}

std::string Utils::preferOpus(std::string sdp, const ConnectionConfig& config) {
    auto opus = countMatches(sdp, "a=rtpmap:(.*opus).*", UREGEX_CASE_INSENSITIVE);
    // An offer with no opus payload, or a failed count, is returned as it is.
    if (!opus || *opus == 0) return sdp;

    const std::string fmtp = "a=fmtp:101 maxplaybackrate=" + std::to_string(config.maxPlaybackRate) +
                             "; sprop-maxcapturerate=" + std::to_string(config.maxCaptureRate) +
                             "; maxaveragebitrate=" + std::to_string(config.maxAverageBitRate) +
                             "; maxptime=" + std::to_string(config.maxPTime);
    const std::string opusLines = "a=rtpmap:101 opus/48000/2\r\n" + fmtp;

    // The audio media line's payload list becomes just "101".
    sdp = setAudioMediaForSDP("101", std::move(sdp));
    // Emptied lines keep their line break; mungeSDPMessage removes the blank lines afterwards.
    sdp = replaceAll(sdp, "a=rtpmap:(?!.*opus).*", UREGEX_CASE_INSENSITIVE, "");
    sdp = replaceAll(sdp, "(?m)^a=maxptime:.*$", UREGEX_CASE_INSENSITIVE, "");
    sdp = replaceAll(sdp, "(?m)^a=fmtp:.*$", UREGEX_CASE_INSENSITIVE, "");
    sdp = replaceAll(sdp, "(?m)^a=rtcp-fb:.*$", UREGEX_CASE_INSENSITIVE, "");
    // Every rtpmap line still present is an opus line. Each one becomes the fixed "a=rtpmap:101
    // opus/48000/2" line followed by the new fmtp line.
    sdp = replaceAll(sdp, "(?m)^a=rtpmap:.*$", UREGEX_CASE_INSENSITIVE, opusLines);
    // Places "a=maxptime:20" right after the last fmtp line, which is the one just written.
    return addLineToSDP("a=maxptime:20", "a=fmtp:", std::move(sdp));
}

std::string Utils::setAudioMediaForSDP(const std::string& audioCodes, std::string sdp) {
    auto lines = splitLines(sdp);
    auto it = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("m=audio"); });
    if (it == lines.end()) return sdp;

    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        auto end = it->find(' ', start);
        // Fields are split on single spaces, so two spaces in a row produce an empty field.
        fields.push_back(it->substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The media line needs at least its type, port and protocol. For example, "m=audio 9
    // UDP/TLS/RTP/SAVPF 111 103" becomes "m=audio 9 UDP/TLS/RTP/SAVPF 101".
    if (fields.size() < 3) return sdp;

    const std::string mediaLine = "m=audio " + fields[1] + " " + fields[2] + " " + audioCodes;
    // Replaces every line starting with "m=audio", in any letter case, with the line built from
    // the first one.
    return replaceAll(sdp, "m=audio.*", UREGEX_CASE_INSENSITIVE, mediaLine);
}

std::string Utils::addLineToSDP(const std::string& newLine, const std::string& marker,
                                std::string sdp) {
    auto lines = splitLines(sdp);
    auto last = std::find_if(lines.rbegin(), lines.rend(),
                             [&](const std::string& line) { return line.starts_with(marker); });
    if (last == lines.rend()) return sdp;
    // base() of a reverse iterator points one past its element, so the new line lands right after
    // the last marker line.
    lines.insert(last.base(), newLine);
    return joinLines(lines);
}

void Utils::delay(double seconds, std::function<void()> callback) {
    platform::dispatchAfter(seconds, std::move(callback));
}

std::filesystem::path Utils::getApplicationSupportDirectoryPathForFile(const std::string& fileName) {
    auto identifier = platform::Bundle::main().identifier();
    if (!identifier || identifier->empty()) return {};
    auto supportDirectory = platform::paths::applicationSupportDirectory();
    if (!supportDirectory) return {};

    auto folder = *supportDirectory / *identifier;
    std::error_code ec;
    // Creating a folder that already exists is not an error, so every call after the first only
    // confirms the folder is there.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::cout << "Ooops! Something went wrong: " << ec.message() << std::endl;
        return {};
    }
    // Appended as text: a name that looks absolute must not replace the folder.
    return std::filesystem::path(folder.native() + "/" + fileName);
}

}  // namespace visitor
