// A child for the memory tests: reads one picture with its address space limited to what the
// process holds at that moment plus HEADROOM megabytes, and says how the read ended on
// standard output. Exit status 0 decoded, 1 refused, 3 std::bad_alloc, 2 usage or set-up.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <edgeview/imageio/ImageFile.h>

namespace {

// The address space mapped now (VmSize), in bytes; 0 when it cannot be told.
unsigned long long mappedBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kilobytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %llu kB", &kilobytes) == 1) break;
    std::fclose(status);
    return kilobytes * 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: memory_limited_read FILE HEADROOM_MB\n");
        return 2;
    }
    const unsigned long long headroom = std::strtoull(argv[2], nullptr, 10) << 20;
    edgeview::ImageFile file;
    std::string error;
    // Freed heap at the top would be room the limit does not count.
    malloc_trim(0);
    const unsigned long long mapped = mappedBytes();
    const rlimit limit{mapped + headroom, mapped + headroom};
    if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
        std::fprintf(stderr, "memory_limited_read: cannot limit the address space\n");
        return 2;
    }
    try {
        if (!edgeview::readImageFile(argv[1], file, error)) {
            std::printf("refused: %s\n", error.c_str());
            return 1;
        }
    } catch (const std::bad_alloc&) {
        std::printf("std::bad_alloc\n");
        return 3;
    }
    std::printf("decoded %d x %d\n", file.image.width(), file.image.height());
    return 0;
}
