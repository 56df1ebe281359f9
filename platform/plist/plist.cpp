/*
 * Converts property lists to and from JSON values through libplist. parse and readFile turn bytes
 * into a libplist tree and then recursively into JSON. writeFile builds a tree from JSON,
 * serialises it as XML, writes it to a temporary file and renames it over the target. Data nodes
 * become base64 strings and dates become numbers, so writing a parsed value back produces string
 * and real nodes in their place.
 */
#include "platform/plist/plist.h"

#include <plist/plist.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/text/base64.h"

namespace platform::plist {
namespace {

// The root counts as depth 0, so a node nested 65 levels below it makes the whole parse fail. This
// also bounds the recursion.
constexpr int kMaxDepth = 64;

std::optional<json::Json> toJson(plist_t node, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return json::Json(b != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // libplist keeps signed integers in the same node type, as two's complement.
            return json::Json(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return json::Json(d);
        }
        case PLIST_STRING: {
            // Not plist_get_string_val: it asserts (aborts) on a string holding a NUL byte, which a
            // damaged file may contain. The text ends at the first NUL, as a C string would.
            std::uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            // A missing string pointer becomes an empty string.
            if (!s) return json::Json("");
            return json::Json(std::string(s, strnlen(s, static_cast<std::size_t>(length))));
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t size = 0;
            plist_get_data_val(node, &d, &size);
            // Binary data becomes base64 text.
            std::string value = text::base64Encode(
                std::span(reinterpret_cast<const std::uint8_t*>(d), static_cast<std::size_t>(size)));
            free(d);
            return json::Json(value);
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // plist dates count from 2001-01-01.
            return json::Json(978307200.0 + sec + usec / 1e6);
        }
        case PLIST_ARRAY: {
            json::Json array = json::Json::array();
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = toJson(plist_array_get_item(node, i), depth + 1);
                // One failing element fails the whole conversion, not just this array.
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return array;
        }
        case PLIST_DICT: {
            json::Json object = json::Json::object();
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                // A null key marks the end of the dictionary.
                if (!key) break;
                auto item = toJson(value, depth + 1);
                // The key is copied before it is freed. The iterator is freed on both the error
                // path and the normal exit.
                std::string k = key;
                free(key);
                if (!item) {
                    free(it);
                    return std::nullopt;
                }
                object[k] = std::move(*item);
            }
            free(it);
            return object;
        }
        default:
            // Any other node type becomes a default-constructed Json.
            return json::Json();
    }
}

plist_t fromJson(const json::Json& value) {
    if (value.is_boolean()) return plist_new_bool(value.get<bool>());
    if (value.is_number_integer()) return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    if (value.is_number_float()) return plist_new_real(value.get<double>());
    // c_str ends the text at the first NUL, just as reading does.
    if (value.is_string()) return plist_new_string(value.get<std::string>().c_str());
    if (value.is_array()) {
        plist_t array = plist_new_array();
        for (auto& item : value) plist_array_append_item(array, fromJson(item));
        return array;
    }
    if (value.is_object()) {
        plist_t dict = plist_new_dict();
        for (auto& [k, v] : value.items()) plist_dict_set_item(dict, k.c_str(), fromJson(v));
        return dict;
    }
    // Any other value, such as null, is written as an empty string.
    return plist_new_string("");
}

}  // namespace

std::optional<json::Json> parse(std::string_view bytes) {
    // Empty or oversized input is rejected before libplist sees it.
    if (bytes.empty() || bytes.size() > kMaxFileSize) return std::nullopt;
    plist_t root = nullptr;
    // On failure root stays null, which the next line turns into nullopt.
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    auto result = toJson(root, 0);
    // toJson copies every value out, so the tree can be freed before returning.
    plist_free(root);
    return result;
}

std::optional<json::Json> readFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The size is checked before reading, so an oversized file is never loaded. A missing file
    // also fails here.
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return parse(buffer.str());
}

bool writeFile(const std::filesystem::path& path, const json::Json& value) {
    plist_t root = fromJson(value);
    char* xml = nullptr;
    uint32_t length = 0;
    // The file is always XML, whatever format it was read from.
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    if (!xml) return false;
    std::error_code ec;
    // The error is ignored here. If the directory cannot be made, opening the temporary file fails
    // and the write returns false.
    std::filesystem::create_directories(path.parent_path(), ec);
    auto temp = path;
    // For example, prefs.plist becomes prefs.plist.tmp1234 for process 1234.
    temp += ".tmp" + std::to_string(::getpid());
    bool ok = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(xml, length);
        // Only a successful flush counts as written. The stream closes at the end of this scope,
        // before the rename.
        ok = static_cast<bool>(out.flush());
    }
    free(xml);
    if (ok) {
        // The rename replaces the target in one step, so readers see either the old file or the
        // new one.
        std::filesystem::rename(temp, path, ec);
        ok = !ec;
    }
    // A failed write or rename leaves no temporary file behind.
    if (!ok) std::filesystem::remove(temp, ec);
    return ok;
}

}  // namespace platform::plist
