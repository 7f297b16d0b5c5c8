#pragma once

// Helpers of the libFuzzer targets: a failed check aborts, so that the
// fuzzer keeps the input; texts are copied into buffers of exactly their
// size, so that the sanitizer sees any read past their end.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

inline void Check(bool condition)
{
    if (!condition) std::abort();
}

// A text field holds its terminating NUL within its size.
template <std::size_t N>
void CheckTerminated(const char (&field)[N])
{
    Check(std::memchr(field, '\0', N) != nullptr);
}

// The longest answer the device protocol's buffer holds, less the NUL: the
// sensor bus reads through the same buffer.
constexpr std::size_t kAnswerMax = 2047;

// An output buffer with guard bytes behind its size: nothing may touch them.
template <std::size_t N>
struct Guarded {
    char text[N];
    char guard[8];
    Guarded()
    {
        std::memset(text, 'x', N);
        std::memset(guard, 'G', sizeof guard);
    }
    void CheckGuard() const
    {
        for (const char g : guard)
            Check(g == 'G');
    }
};

// The bytes as a NUL-terminated text in a heap block of exactly that size
// (NUL bytes inside end the text early, as they would on the line).
struct FuzzText {
    FuzzText(const std::uint8_t* data, std::size_t size) : size_(size), text_(new char[size + 1])
    {
        if (size > 0) std::memcpy(text_.get(), data, size);
        text_[size] = '\0';
    }
    char* get() { return text_.get(); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> text_;
};
