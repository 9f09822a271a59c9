#pragma once

// Tiny BMP files built in memory for the reader and writer tests, and a scratch directory to
// put them in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace edgeview::testing {

// Under AddressSanitizer or ThreadSanitizer, whose reserved address space no limit of a child's
// can take in.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using Bytes = std::vector<unsigned char>;

inline void putLe(Bytes& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t getLe(const Bytes& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

// The header fields a test sets; the rest are what a plain 40-byte-header file holds.
struct BmpHeader {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::int16_t bitCount = 8;
    std::uint32_t compression = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // Bytes between the 54 header bytes and the pixel data (masks, colour table).
    int gapBytes = 16;
};

// A file: the 54 header bytes, the masks (when gapBytes allows), zero fill up to the pixel
// offset, then the pixel bytes as given.
inline Bytes bmpFile(const BmpHeader& header, const Bytes& pixelData) {
    const std::size_t offset = 54 + static_cast<std::size_t>(header.gapBytes);
    Bytes bytes(offset + pixelData.size(), 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLe(bytes, 2, static_cast<std::uint32_t>(offset + pixelData.size()), 4);
    putLe(bytes, 10, static_cast<std::uint32_t>(offset), 4);
    putLe(bytes, 14, 40, 4);
    putLe(bytes, 18, static_cast<std::uint32_t>(header.width), 4);
    putLe(bytes, 22, static_cast<std::uint32_t>(header.height), 4);
    putLe(bytes, 26, 1, 2);
    putLe(bytes, 28, static_cast<std::uint16_t>(header.bitCount), 2);
    putLe(bytes, 30, header.compression, 4);
    for (int i = 0; i < 4 && 54 + 4 * i + 4 <= static_cast<int>(offset); ++i)
        putLe(bytes, 54 + 4 * i, header.masks[i], 4);
    std::copy(pixelData.begin(), pixelData.end(), bytes.begin() + static_cast<long>(offset));
    return bytes;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string text(const std::string& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The names in a directory, sorted: temporaries and backups would show here.
inline std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory per test, removed afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test binaries run side by side (two build trees) apart.
        std::string name = std::string("edgeview-") + info->test_suite_name() + "-" + info->name() +
                           "-" + std::to_string(getpid());
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string target = file(name);
        std::ofstream out(target, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return target;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace edgeview::testing
