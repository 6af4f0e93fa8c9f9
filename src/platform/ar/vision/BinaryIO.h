#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace lumora {

// A target database that cannot be built, read or written; the message says why in words a user
// can act on.
class TargetDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Little-endian byte buffer writer for the database file (the supported hosts are little-endian).
class BinaryWriter {
public:
    template <typename T> void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    template <typename T> void PutArray(const std::vector<T>& values) {
        static_assert(std::is_trivially_copyable_v<T>);
        Put<uint64_t>(values.size());
        const auto* p = reinterpret_cast<const uint8_t*>(values.data());
        bytes_.insert(bytes_.end(), p, p + values.size() * sizeof(T));
    }
    void PutString(const std::string& s) {
        Put<uint32_t>(static_cast<uint32_t>(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Reader over a byte range that refuses to read past its end, so a cut or forged file ends in a
// TargetDatabaseError rather than a wild read or a huge allocation.
class BinaryReader {
public:
    BinaryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T> T Get() {
        static_assert(std::is_trivially_copyable_v<T>);
        Need(sizeof(T));
        T value;
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    template <typename T> std::vector<T> GetArray() {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint64_t count = Get<uint64_t>();
        if (count > (size_ - pos_) / sizeof(T)) {
            throw TargetDatabaseError("damaged: an array runs past the end of the file");
        }
        std::vector<T> values(count);
        if (count > 0) { // an empty vector's data() may be null, which memcpy must not see
            std::memcpy(values.data(), data_ + pos_, count * sizeof(T));
        }
        pos_ += count * sizeof(T);
        return values;
    }
    std::string GetString() {
        const uint32_t n = Get<uint32_t>();
        Need(n);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    size_t remaining() const { return size_ - pos_; }

private:
    void Need(size_t n) const {
        if (n > size_ - pos_) {
            throw TargetDatabaseError("damaged: the file ends early");
        }
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace lumora
