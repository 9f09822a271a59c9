// Resident buffers: every page present right after allocation, large ones on a huge-page
// boundary and advised onto transparent huge pages; the pipeline's buffers made that way.
#include <edgeview/runtime/resident.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/imageio/ImageFile.h>

namespace {

using edgeview::allocateResident;
using edgeview::allocateResidentArray;
using edgeview::kHugePageBytes;
using edgeview::releaseResident;

std::size_t pageBytes() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The pages of [memory, memory + bytes) that are not in memory, by mincore.
std::size_t pagesMissing(const void* memory, std::size_t bytes) {
    const std::size_t page = pageBytes();
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(memory) / page * page;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    std::vector<unsigned char> present((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, present.data()) != 0) {
        ADD_FAILURE() << "mincore failed";
        return present.size();
    }
    std::size_t missing = 0;
    for (unsigned char p : present)
        missing += (p & 1) == 0;
    return missing;
}

// The VmFlags of the mapping that holds address, from /proc/self/smaps ("" if not found).
std::string mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

TEST(ResidentMemory, EveryPageIsPresentAtEverySize) {
    const std::size_t page = pageBytes();
    // Freshly mapped sizes (past malloc's mmap threshold) are the ones that would be missing.
    // Those of several huge pages are faulted in by several threads.
    for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, page - 1, 3 * page + 5,
                              std::size_t{1} << 20, kHugePageBytes - 1, kHugePageBytes,
                              3 * kHugePageBytes + 12345, 9 * kHugePageBytes + 777}) {
        SCOPED_TRACE(bytes);
        auto* memory = static_cast<unsigned char*>(allocateResident(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(pagesMissing(memory, bytes), 0u);
        const std::size_t alignment = bytes >= kHugePageBytes ? kHugePageBytes : 64;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % alignment, 0u);
        // Every byte is the caller's.
        for (std::size_t i = 0; i < bytes; i += 997)
            memory[i] = static_cast<unsigned char>(i);
        if (bytes > 0) memory[bytes - 1] = 1;
        releaseResident(memory);
    }
    releaseResident(nullptr);
}

TEST(ResidentMemory, ZeroSizesGiveDistinctPointers) {
    void* first = allocateResident(0);
    void* second = allocateResident(0);
    EXPECT_NE(first, second);
    releaseResident(first);
    releaseResident(second);
}

// Whether advice on a mapping of its own shows in its flags (not under qemu-user, which
// accepts MADV_HUGEPAGE and drops it).
bool hugePageAdviceShows() {
    const std::size_t bytes = 2 * kHugePageBytes;
    void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool shows = madvise(probe, bytes, MADV_HUGEPAGE) == 0 &&
                       mappingFlags(probe).find(" hg") != std::string::npos;
    munmap(probe, bytes);
    return shows;
}

// Skips the test unless advice shows in the mapping flags here.
#define SKIP_WITHOUT_HUGE_PAGE_ADVICE()                                                  \
    do {                                                                                 \
        std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");            \
        std::string modes;                                                               \
        if (!std::getline(enabled, modes) || modes.find("[never]") != std::string::npos) \
            GTEST_SKIP() << "no transparent huge pages here";                            \
        if (!hugePageAdviceShows()) GTEST_SKIP() << "huge-page advice is not kept here"; \
    } while (false)

TEST(ResidentMemory, LargeBuffersAreAdvisedOntoHugePages) {
    SKIP_WITHOUT_HUGE_PAGE_ADVICE();
    void* large = allocateResident(2 * kHugePageBytes);
    // "hg": the mapping carries MADV_HUGEPAGE.
    EXPECT_NE(mappingFlags(large).find(" hg"), std::string::npos) << mappingFlags(large);
    releaseResident(large);
}

TEST(ResidentMemory, AdviceCoversOnlyWholeHugePagesInside) {
    SKIP_WITHOUT_HUGE_PAGE_ADVICE();
    // A mapping of its own, so no other allocation shares the flags looked at.
    const std::size_t bytes = 4 * kHugePageBytes;
    auto* map = static_cast<unsigned char*>(
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(map) + kHugePageBytes - 1) /
                                   kHugePageBytes * kHugePageBytes;
    auto* huge = reinterpret_cast<unsigned char*>(aligned);
    // Ranges that hold no whole huge page are left alone, null and empty ones included.
    edgeview::adviseHugePages(nullptr, bytes);
    edgeview::adviseHugePages(huge, 0);
    edgeview::adviseHugePages(huge + 1, kHugePageBytes);
    edgeview::adviseHugePages(huge, kHugePageBytes - 1);
    EXPECT_EQ(mappingFlags(huge).find(" hg"), std::string::npos) << mappingFlags(huge);
    // From one byte in, the next huge page on is advised and the first one is not.
    edgeview::adviseHugePages(huge + 1, 2 * kHugePageBytes + 5);
    EXPECT_EQ(mappingFlags(huge).find(" hg"), std::string::npos) << mappingFlags(huge);
    EXPECT_NE(mappingFlags(huge + kHugePageBytes).find(" hg"), std::string::npos);
    EXPECT_EQ(mappingFlags(huge + 2 * kHugePageBytes).find(" hg"), std::string::npos);
    munmap(map, bytes);
}

TEST(ResidentMemory, DecodedPicturesAreAdvisedOntoHugePages) {
    SKIP_WITHOUT_HUGE_PAGE_ADVICE();
    // Gray and colour decodes both: the picture's storage, written a band at a time, takes
    // huge pages rather than faulting in small ones.
    const int width = 2048, height = 2048;  // 4 MiB gray: a whole huge page inside
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 7 / 5);
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(edgeview::encodePng(rgb.data(), width, height, 3, png, error)) << error;
    for (bool gray : {true, false}) {
        SCOPED_TRACE(gray);
        edgeview::ReadOptions options;
        options.gray = gray;
        edgeview::ImageFile file;
        ASSERT_TRUE(edgeview::decodeImage(png.data(), png.size(), file, options, error)) << error;
        const std::uint8_t* inside = file.image.data() + kHugePageBytes;
        EXPECT_NE(mappingFlags(inside).find(" hg"), std::string::npos) << mappingFlags(inside);
    }
}

TEST(ResidentMemory, ArrayWhoseBytesOverflowIsRefused) {
    const std::size_t count = SIZE_MAX / sizeof(std::int32_t) + 1;
    EXPECT_THROW(allocateResidentArray<std::int32_t>(count), std::bad_array_new_length);
}

TEST(ResidentMemory, PipelineBuffersArePresentOnceAllocated) {
    const int width = 1500, height = 1100;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 7);
    edgeview::Pipeline pipeline;
    std::string error;
    ASSERT_TRUE(pipeline.attach(pixels.data(), pixels.size(), width, height, error)) << error;
    ASSERT_TRUE(pipeline.allocateBuffers(error)) << error;
    const std::size_t count = pixels.size();
    EXPECT_EQ(pagesMissing(pipeline.smoothedInts.pixels, count * 4), 0u);
    EXPECT_EQ(pagesMissing(pipeline.smoothedImage.pixels, count), 0u);
    EXPECT_EQ(pagesMissing(pipeline.laplacianImage.pixels, count * 4), 0u);
    EXPECT_EQ(pagesMissing(pipeline.laplacianView.pixels, count), 0u);
    EXPECT_EQ(pagesMissing(pipeline.magnitudeView.pixels, count), 0u);
    pipeline.releaseBuffers();
    EXPECT_EQ(pipeline.smoothedInts.pixels, nullptr);
    EXPECT_EQ(pipeline.magnitudeView.pixels, nullptr);
}

}  // namespace
