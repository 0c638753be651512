#pragma once

#include <cstddef>

namespace kelmar {

// Samples that start as zeroes, taken from the system a page at a time as
// they are first written: a buffer sized for the largest case (the longest
// cycle a graph may ask for, surround channels a stereo stream never has)
// takes memory only for the part that is used. Reading a page never written
// gives zeroes and takes none. A page written first on the audio thread
// costs that thread a page fault there, so whoever knows what the audio
// thread will write touches it beforehand (`touch`).
class ZeroPageBuffer {
public:
    ZeroPageBuffer() = default;
    explicit ZeroPageBuffer(std::size_t count);
    ~ZeroPageBuffer();
    ZeroPageBuffer(ZeroPageBuffer&& other) noexcept;
    ZeroPageBuffer& operator=(ZeroPageBuffer&& other) noexcept;
    ZeroPageBuffer(const ZeroPageBuffer&) = delete;
    ZeroPageBuffer& operator=(const ZeroPageBuffer&) = delete;

    // `count` samples of `value`, in fresh pages (only a value other than
    // zero writes them all). Throws std::bad_alloc when the system has no
    // room.
    void assign(std::size_t count, float value);
    // Makes the pages of the first `count` samples (at most all of them)
    // ready for writing now, keeping every sample as it is: safe while
    // another thread (the audio thread) writes samples among them.
    void touch(std::size_t count);

    float* data() noexcept { return data_; }
    const float* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    float& operator[](std::size_t i) noexcept { return data_[i]; }
    const float& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    void release() noexcept;

    float* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedBytes_ = 0;
};

} // namespace kelmar
