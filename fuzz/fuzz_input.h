#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace k7::fuzz {

// The fuzz input, read front to back so that seeds can be written by hand. Past the end every
// read gives zeros and empty pieces.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return position_ >= size_; }

    uint8_t byte() { return atEnd() ? 0 : data_[position_++]; }

    // Up to count bytes; fewer at the end of the input.
    QByteArray bytes(size_t count) {
        const size_t taken = count < size_ - position_ ? count : size_ - position_;
        QByteArray piece(reinterpret_cast<const char*>(data_ + position_),
                         static_cast<qsizetype>(taken));
        position_ += taken;
        return piece;
    }

    // A length byte, then that many bytes.
    QByteArray piece() { return bytes(byte()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace k7::fuzz
