// The binary form (version 1.0): objects, then a table of their offsets,
// then a 32-byte trailer locating the table and the top object.

#include "PropertyLists/PropertyListParts.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

namespace kelmar::propertylist {

namespace {

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
}

class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> data) : data_(data)
    {
        constexpr std::size_t trailerSize = 32;
        if (data.size() < 8 + trailerSize) unreadable();
        const std::uint8_t* trailer = data.data() + data.size() - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        topObject_ = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        const std::uint64_t tableEnd = data.size() - trailerSize;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) unreadable();
        if (objectCount_ == 0 || topObject_ >= objectCount_) unreadable();
        if (tableOffset_ < 8 || tableOffset_ > tableEnd) unreadable();
        if (objectCount_ > (tableEnd - tableOffset_) / offsetSize_) unreadable();
    }

    PropertyListValue read() { return object(topObject_, 1); }

private:
    // `size` bytes at `at`, all of them within the object area.
    const std::uint8_t* bytesAt(std::uint64_t at, std::uint64_t size) const
    {
        if (at > tableOffset_ || size > tableOffset_ - at) unreadable();
        return data_.data() + at;
    }

    std::uint64_t objectOffset(std::uint64_t index) const
    {
        if (index >= objectCount_) unreadable();
        const std::uint64_t offset = readBigEndian(data_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_) unreadable();
        return offset;
    }

    // The count in a marker's low bits, or in the integer that follows it.
    // `at` moves past both.
    std::uint64_t count(std::uint8_t marker, std::uint64_t& at) const
    {
        ++at;
        if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
        const std::uint8_t intMarker = *bytesAt(at, 1);
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) unreadable();
        const unsigned size = 1u << (intMarker & 0x0F);
        const std::uint64_t value = readBigEndian(bytesAt(at + 1, size), size);
        at += 1 + size;
        return value;
    }

    std::string text(std::uint8_t marker, std::uint64_t at)
    {
        const std::uint64_t length = count(marker, at);
        if ((marker >> 4) == 0x5) {
            const auto* p = bytesAt(at, length);
            budget_.bytes(length);
            return checkedText(std::string(reinterpret_cast<const char*>(p), length));
        }
        // UTF-16, big-endian, `length` code units.
        if (length > tableOffset_ / 2) unreadable();
        const std::uint8_t* p = bytesAt(at, length * 2);
        budget_.bytes(length * 3);
        std::string out;
        out.reserve(length);
        for (std::uint64_t i = 0; i < length; ++i) {
            std::uint32_t unit = readBigEndian(p + i * 2, 2);
            if (unit >= 0xDC00 && unit <= 0xDFFF) unreadable();
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (++i == length) unreadable();
                const std::uint32_t low = readBigEndian(p + i * 2, 2);
                if (low < 0xDC00 || low > 0xDFFF) unreadable();
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            if (unit == 0) holdsNUL();
            appendUTF8(out, unit);
        }
        return out;
    }

    std::string key(std::uint64_t index)
    {
        const std::uint64_t at = objectOffset(index);
        const std::uint8_t marker = data_[at];
        if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6) unreadable();
        return text(marker, at);
    }

    PropertyListValue object(std::uint64_t index, int depth)
    {
        budget_.value(depth);
        std::uint64_t at = objectOffset(index);
        const std::uint8_t marker = data_[at];
        const unsigned low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) return PropertyListValue(marker == 0x09);
            unreadable();
        case 0x1: {
            if (low > 4) unreadable();
            // A 16-byte integer keeps its low 64 bits, as the writer's
            // unsigned values come back.
            const unsigned size = 1u << low;
            const std::uint8_t* p = bytesAt(at + 1, size);
            return PropertyListValue(static_cast<std::int64_t>(readBigEndian(p + (size > 8 ? size - 8 : 0), std::min(size, 8u))));
        }
        case 0x2: {
            if (low != 2 && low != 3) unreadable();
            const std::uint64_t bits = readBigEndian(bytesAt(at + 1, 1u << low), 1u << low);
            if (low == 3) return PropertyListValue(std::bit_cast<double>(bits));
            return PropertyListValue(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
        }
        case 0x3:
            if (marker != 0x33) unreadable();
            return PropertyListValue(PropertyListValue::Date{std::bit_cast<double>(readBigEndian(bytesAt(at + 1, 8), 8))});
        case 0x4: {
            const std::uint64_t length = count(marker, at);
            const std::uint8_t* p = bytesAt(at, length);
            budget_.bytes(length);
            return PropertyListValue(PropertyListValue::Data(p, p + length));
        }
        case 0x5:
        case 0x6:
            return PropertyListValue(text(marker, at));
        case 0xA:
        case 0xC: {
            const std::uint64_t n = count(marker, at);
            if (n > tableOffset_ / refSize_) unreadable();
            const std::uint8_t* refs = bytesAt(at, n * refSize_);
            // Grown as its values are read, never reserved from the count:
            // a document may state millions of references to one array
            // that holds itself, at every level of its nesting.
            PropertyListValue::Array out;
            for (std::uint64_t i = 0; i < n; ++i) out.push_back(object(readBigEndian(refs + i * refSize_, refSize_), depth + 1));
            return PropertyListValue(std::move(out));
        }
        case 0xD: {
            const std::uint64_t n = count(marker, at);
            if (n > tableOffset_ / refSize_ / 2) unreadable();
            const std::uint8_t* keys = bytesAt(at, 2 * n * refSize_);
            const std::uint8_t* values = keys + n * refSize_;
            PropertyListValue::Dictionary out;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::string name = key(readBigEndian(keys + i * refSize_, refSize_));
                out.insert_or_assign(std::move(name), object(readBigEndian(values + i * refSize_, refSize_), depth + 1));
            }
            return PropertyListValue(std::move(out));
        }
        default:
            unreadable(); // UIDs and the reserved markers are not values
        }
    }

    std::span<const std::uint8_t> data_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;
    ReadBudget budget_;
};

} // namespace

PropertyListValue readBinary(std::span<const std::uint8_t> data) { return BinaryReader(data).read(); }

} // namespace kelmar::propertylist
