#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Visitor/visitor_export.h"

// Bytes that never change once made, held by every copy at once: copying a record that carries a
// picture copies a pointer, not the picture. A new picture is a new value, never a write into the
// old one, so a reader's copy stays as it was handed out.
class VISITOR_EXPORT SharedBytes {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    SharedBytes() = default;
    // Takes the vector's buffer: pass it by move to keep the bytes in the one place.
    SharedBytes(std::vector<std::uint8_t> bytes);  // NOLINT(google-explicit-constructor)

    std::size_t size() const noexcept { return bytes_ ? bytes_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    const std::uint8_t* data() const noexcept { return bytes_ ? bytes_->data() : nullptr; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    std::uint8_t operator[](std::size_t index) const noexcept { return data()[index]; }

    // Whether both hold the very same buffer, not merely equal bytes.
    bool sharesBufferWith(const SharedBytes& other) const noexcept {
        return bytes_ == other.bytes_;
    }

    // Equal bytes, wherever they are held.
    bool operator==(const SharedBytes& other) const noexcept;
    bool operator==(const std::vector<std::uint8_t>& other) const noexcept;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};
