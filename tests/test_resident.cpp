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

TEST(ResidentMemory, LargeBuffersAreAdvisedOntoHugePages) {
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    if (!std::getline(enabled, modes) || modes.find("[never]") != std::string::npos)
        GTEST_SKIP() << "no transparent huge pages here";
    if (!hugePageAdviceShows()) GTEST_SKIP() << "huge-page advice is not kept here";
    void* large = allocateResident(2 * kHugePageBytes);
    // "hg": the mapping carries MADV_HUGEPAGE.
    EXPECT_NE(mappingFlags(large).find(" hg"), std::string::npos) << mappingFlags(large);
    releaseResident(large);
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
