/*
 * Checks a session description with GStreamer's SDP parser before webrtcbin sees it, and rewrites
 * bundled sections for it. checkDescription parses the text. check then walks each media section
 * in order, building an outline of kind and mid and rejecting what it cannot use, and checkBundle
 * checks the BUNDLE groups against that outline. shareBundleTransport gives every bundled section
 * its group leader's ICE credentials and candidates, and outlineMismatch compares an outline with
 * an expected one. Failures come back as readable text naming the section at fault.
 */
#include "platform/webrtc/description_check.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

namespace platform::webrtc::detail {
namespace {

std::optional<int> payloadType(const char* format) {
    if (!format) return std::nullopt;
    const std::string text = format;
    int value = -1;
    // The whole text must be a decimal number from 0 to 127. "96" gives 96, while "96a", "-1" and
    // "128" fail.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 127) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> checkRtpFormats(const GstSDPMedia* media, guint index) {
    for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
        const char* format = gst_sdp_media_get_format(media, i);
        auto pt = payloadType(format);
        // Each listed format must be a valid payload type from which GStreamer can build caps out
        // of the section's attributes. The first format that fails is reported.
        GstCaps* caps = pt ? gst_sdp_media_get_caps_from_media(media, *pt) : nullptr;
        if (!caps) {
            std::ostringstream out;
            out << "media section " << index << " lists payload type " << (format ? format : "")
                << " without a codec";
            return out.str();
        }
        // The caps only prove that the codec is known, so they are released at once.
        gst_caps_unref(caps);
    }
    return std::nullopt;
}

// The mids of every bundle group, in order, empty groups included.
std::vector<std::vector<std::string>> allBundleGroups(const GstSDPMessage* sdp) {
    std::vector<std::vector<std::string>> groups;
    for (guint i = 0; i < gst_sdp_message_attributes_len(sdp); ++i) {
        const GstSDPAttribute* attribute = gst_sdp_message_get_attribute(sdp, i);
        if (g_strcmp0(attribute->key, "group") != 0 || !attribute->value) continue;
        // In "BUNDLE 0 1" the first word is the semantics and the rest are mids, giving {"0",
        // "1"}. Groups with other semantics are skipped.
        std::istringstream words(attribute->value);
        std::string semantics, mid;
        words >> semantics;
        if (semantics != "BUNDLE") continue;
        std::vector<std::string> mids;
        while (words >> mid) mids.push_back(mid);
        groups.push_back(std::move(mids));
    }
    return groups;
}

std::optional<std::string> checkBundle(const GstSDPMessage* sdp,
                                       const std::set<std::string>& mids,
                                       const MediaOutline& outline) {
    // A description made only of application sections has no RTP, so its bundle may start with the
    // data section.
    const bool hasRtp = std::any_of(outline.begin(), outline.end(),
                                    [](const MediaSection& s) { return s.kind != "application"; });
    for (const auto& group : allBundleGroups(sdp)) {
        if (group.empty()) return std::string("the bundle group is empty");
        for (const std::string& mid : group) {
            if (!mids.count(mid)) return "the bundle group names a missing section \"" + mid + "\"";
        }
        // webrtcbin builds the bundle's RTP transport on the group's first section and aborts
        // when that is a data section beside audio (an answer that rejects the audio).
        const std::string& first = group.front();
        auto section = std::find_if(outline.begin(), outline.end(),
                                    [&](const MediaSection& s) { return s.mid == first; });
        // For example, audio "0" and application "1" with group "1 0" fail, while "0 1" passes.
        if (hasRtp && section != outline.end() && section->kind == "application") {
            return "the bundle group starts with the data section \"" + first +
                   "\" while the description has media sections";
        }
    }
    return std::nullopt;
}

std::optional<std::string> check(const GstSDPMessage* sdp, MediaOutline& outline) {
    const guint count = gst_sdp_message_medias_len(sdp);
    if (count == 0) return "the description has no media section";
    if (count > kMaxMediaSections) return "the description has too many media sections";
    std::set<std::string> mids;
    for (guint i = 0; i < count; ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        const std::string kind =
            gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "";
        const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
        std::ostringstream where;
        where << "media section " << i;
        // Sections are checked in order, and the first problem ends the check, naming the section
        // by its index.
        if (kind != "audio" && kind != "video" && kind != "application") {
            return where.str() + " has an unknown kind \"" + kind + "\"";
        }
        if (!gst_sdp_media_get_proto(media)) return where.str() + " has no transport";
        if (gst_sdp_media_formats_len(media) == 0) return where.str() + " lists no format";
        if (!mid || !*mid) return where.str() + " has no mid";
        // A mid already taken by an earlier section fails, so each mid names exactly one section.
        if (!mids.insert(mid).second) return where.str() + " repeats the mid \"" + mid + "\"";
        if (kind != "application") {
            if (auto problem = checkRtpFormats(media, i)) return problem;
        }
        // Appended in section order, so outline[i] describes section i.
        outline.push_back({kind, mid});
    }
    return checkBundle(sdp, mids, outline);
}

}  // namespace

std::variant<CheckedDescription, std::string> checkDescription(const std::string& text) {
    // GStreamer's parser asserts on an empty buffer (a critical in the log) instead of failing.
    if (text.empty()) return std::string("the session description is empty");
    if (text.size() > kMaxDescriptionBytes)
        return std::string("the session description is too long");
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new(&sdp) != GST_SDP_OK || !sdp) {
        return std::string("the session description cannot be parsed");
    }
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                     static_cast<guint>(text.size()), sdp) != GST_SDP_OK) {
        gst_sdp_message_free(sdp);
        return std::string("the session description cannot be parsed");
    }
    CheckedDescription checked;
    if (auto problem = check(sdp, checked.media)) {
        gst_sdp_message_free(sdp);
        return "the session description cannot be used: " + *problem;
    }
    // On success the parsed message is handed to the result instead of being freed.
    checked.message = sdp;
    return checked;
}

namespace {

// The mids of every bundle group that names any, in order.
std::vector<std::vector<std::string>> bundleGroups(const GstSDPMessage* sdp) {
    auto groups = allBundleGroups(sdp);
    // Empty groups are dropped, so every group kept has a first mid.
    std::erase_if(groups, [](const auto& group) { return group.empty(); });
    return groups;
}

// A media-level attribute, else the session-level one.
const char* iceValue(const GstSDPMessage* sdp, const GstSDPMedia* media, const char* key) {
    const char* value = gst_sdp_media_get_attribute_val(media, key);
    // An ICE value given on the section wins over one given for the whole session.
    return value ? value : gst_sdp_message_get_attribute_val(sdp, key);
}

void setAttribute(GstSDPMedia* media, const char* key, const std::string& value) {
    // Replaces the first attribute with the key, or appends one when there is none.
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        if (g_strcmp0(gst_sdp_media_get_attribute(media, i)->key, key) != 0) continue;
        GstSDPAttribute attribute;
        gst_sdp_attribute_set(&attribute, key, value.c_str());
        gst_sdp_media_replace_attribute(media, i, &attribute);
        return;
    }
    gst_sdp_media_add_attribute(media, key, value.c_str());
}

}  // namespace

std::vector<unsigned> shareBundleTransport(GstSDPMessage* sdp) {
    const guint count = gst_sdp_message_medias_len(sdp);
    std::vector<unsigned> carrier(count);
    // Every section starts as its own carrier, and bundled members are pointed at their leader
    // below.
    for (guint i = 0; i < count; ++i) carrier[i] = i;
    auto indexOf = [&](const std::string& mid) -> std::optional<guint> {
        for (guint i = 0; i < count; ++i) {
            const char* own = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid");
            if (own && mid == own) return i;
        }
        return std::nullopt;
    };
    for (const auto& group : bundleGroups(sdp)) {
        // The group's first mid names the leader. A group whose first mid matches no section is
        // skipped.
        auto first = indexOf(group.front());
        if (!first) continue;
        // The message owns its sections; the parser only hands them out as const.
        auto* leader = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, *first));
        const char* ufrag = iceValue(sdp, leader, "ice-ufrag");
        const char* pwd = iceValue(sdp, leader, "ice-pwd");
        const std::string leaderUfrag = ufrag ? ufrag : "", leaderPwd = pwd ? pwd : "";
        std::set<std::string> leaderCandidates;
        for (guint a = 0; a < gst_sdp_media_attributes_len(leader); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(leader, a);
            if (g_strcmp0(attribute->key, "candidate") == 0 && attribute->value) {
                leaderCandidates.insert(attribute->value);
            }
        }
        for (std::size_t m = 1; m < group.size(); ++m) {
            auto index = indexOf(group[m]);
            // A mid missing from the message, or the leader named again, is skipped.
            if (!index || *index == *first) continue;
            carrier[*index] = *first;
            auto* member = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, *index));
            // Empty leader credentials are not copied, so a member keeps its own when the leader
            // has none.
            if (!leaderUfrag.empty()) setAttribute(member, "ice-ufrag", leaderUfrag);
            if (!leaderPwd.empty()) setAttribute(member, "ice-pwd", leaderPwd);
            // Walks the attributes backwards, so removing index a does not shift those not yet
            // visited.
            for (guint a = gst_sdp_media_attributes_len(member); a-- > 0;) {
                const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(member, a);
                if (g_strcmp0(attribute->key, "candidate") != 0) continue;
                // Member candidates are moved to the leader unless it already lists the same text,
                // and they are removed from the member either way. For example, sections 0 and 1
                // in group "0 1" give carrier {0, 0} and leave section 1 with no candidates.
                if (attribute->value && leaderCandidates.insert(attribute->value).second) {
                    gst_sdp_media_add_attribute(leader, "candidate", attribute->value);
                }
                gst_sdp_media_remove_attribute(member, a);
            }
        }
    }
    return carrier;
}

std::optional<std::string> outlineMismatch(const MediaOutline& given, const MediaOutline& expected,
                                           bool allowMore) {
    // allowMore lets the given outline have extra trailing sections. When 2 are expected, a given
    // 3 passes this check with allowMore and fails without it.
    if (given.size() < expected.size() || (!allowMore && given.size() != expected.size())) {
        return "the description has " + std::to_string(given.size()) + " media sections, not " +
               std::to_string(expected.size());
    }
    // Only the first expected.size() sections are compared, and the first difference is reported.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (given[i] != expected[i]) {
            return "media section " + std::to_string(i) + " is " + given[i].kind + " \"" +
                   given[i].mid + "\", not " + expected[i].kind + " \"" + expected[i].mid + "\"";
        }
    }
    return std::nullopt;
}

}  // namespace platform::webrtc::detail
