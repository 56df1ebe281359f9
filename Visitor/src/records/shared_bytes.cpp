/*
 * Wraps a byte vector in one shared, immutable buffer. Equality returns true at once when both
 * sides share that buffer; otherwise it compares lengths and then bytes.
 */
#include "Visitor/shared_bytes.h"

#include <algorithm>
#include <utility>

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

bool SharedBytes::operator==(const SharedBytes& other) const noexcept {
    return sharesBufferWith(other) || std::equal(begin(), end(), other.begin(), other.end());
}

bool SharedBytes::operator==(const std::vector<std::uint8_t>& other) const noexcept {
    return std::equal(begin(), end(), other.begin(), other.end());
}
