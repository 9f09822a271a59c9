// The reader against BMP Suite's files (tests/data/bmpsuite) and kept fuzz finds
// (tests/data/fuzz).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"
#include "tests/test_support.h"

namespace edgeview {
namespace {

using testing::Bytes;
using testing::getLe;
using testing::readFile;
using testing::sameImage;

// Checks the reader by reading each file a second time with a minimal parser and comparing every
// pixel, or by expecting an exact refusal message. Run-length files need decoding, which that
// parser does not do, so they are compared with the uncompressed picture instead. Damaged files
// and fuzz inputs have no expected picture; for them only the consistency of the loaded or emptied
// object is checked. Paths start from directories defined at build time, and kSuite is the root
// the suite's subfolders are appended to.
const std::string kSuite = std::string(EDGEVIEW_TEST_DATA) + "/bmpsuite/";

// What the file holds, read at the 40-byte header's offsets by a separate little parser.
struct Expected {
    // dataSize counts pixel bytes only, without row padding.
    int width, height, bitCount, dataSize;
    // Both hold the top row first with padding dropped; filePixels keeps the file's byte order
    // within a pixel.
    Bytes filePixels, rgbPixels;
};

// Takes the header at its word and checks no bounds, so call it only on a complete, uncompressed
// file of 8 or more bits per pixel. The callers here first assert that the reader accepted the
// file.
Expected fromStoredRows(const Bytes& file) {
    Expected e;
    const std::uint32_t offset = getLe(file, 10, 4);
    // The cast to signed matters: a negative height marks rows stored top first, and the sign
    // picks the row order below.
    const int storedHeight = static_cast<std::int32_t>(getLe(file, 22, 4));
    e.width = static_cast<std::int32_t>(getLe(file, 18, 4));
    e.height = std::abs(storedHeight);
    e.bitCount = static_cast<std::int16_t>(getLe(file, 28, 2));
    const int bytesPerPixel = e.bitCount / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(e.width) * bytesPerPixel;
    // Rows are padded to a multiple of 4 bytes: 127 one-byte pixels take (127 + 3) / 4 * 4 = 128
    // bytes, while 124 stay 124.
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    e.dataSize = static_cast<int>(rowBytes * e.height);
    for (int y = 0; y < e.height; ++y) {
        // With a positive height the bottom row comes first in the file, so for 64 rows output row
        // 0 is stored row 63.
        const int stored = storedHeight > 0 ? e.height - 1 - y : y;
        const auto row = file.begin() + offset + stored * stride;
        e.filePixels.insert(e.filePixels.end(), row, row + rowBytes);
    }
    e.rgbPixels = e.filePixels;
    // Swaps the first and third byte of each pixel, blue and red; a fourth byte stays in place.
    // 8-bit and 16-bit pixels are expected unchanged.
    if (bytesPerPixel == 3 || bytesPerPixel == 4)
        for (std::size_t i = 0; i < e.rgbPixels.size(); i += bytesPerPixel)
            std::swap(e.rgbPixels[i], e.rgbPixels[i + 2]);
    return e;
}

void expectLoadedAs(const Bmp& image, const Expected& e) {
    EXPECT_EQ(image.width, e.width);
    EXPECT_EQ(image.height, e.height);
    EXPECT_EQ(image.bitCount, e.bitCount);
    EXPECT_EQ(image.dataSize, e.dataSize);
    // Must stop here when the buffer is short, since std::equal below reads dataSize bytes from
    // it. A longer filePixels is accepted, whereas rgbPixels has to match in size too.
    ASSERT_GE(image.filePixels.size(), static_cast<std::size_t>(e.dataSize));
    EXPECT_TRUE(std::equal(e.filePixels.begin(), e.filePixels.end(), image.filePixels.begin()));
    EXPECT_EQ(image.rgbPixels, e.rgbPixels);
}

struct GoodFile {
    const char* name;
    const char* refusal;  // nullptr: the file loads
};

// pal8rle.bmp is left out because its stored bytes are not rows of pixels; the BmpSuiteRle8 tests
// cover it.
const GoodFile kGoodFiles[] = {
    {"pal1.bmp", "Unsupported format."},
    {"pal1bg.bmp", "Unsupported format."},
    {"pal1wb.bmp", "Unsupported format."},
    {"pal4.bmp", "Unsupported format."},
    {"pal4gs.bmp", "Unsupported format."},
    {"pal4rle.bmp", "Unsupported format."},
    // A 12-byte OS/2 header: the bit count's offset holds the colour table's first byte, 0.
    {"pal8os2.bmp", "Unsupported format."},
    {"pal8.bmp", nullptr},
    {"pal8-0.bmp", nullptr},
    {"pal8gs.bmp", nullptr},
    {"pal8nonsquare.bmp", nullptr},
    {"pal8topdown.bmp", nullptr},
    {"pal8v4.bmp", nullptr},
    {"pal8v5.bmp", nullptr},
    {"pal8w124.bmp", nullptr},
    {"pal8w125.bmp", nullptr},
    {"pal8w126.bmp", nullptr},
    {"rgb16.bmp", nullptr},
    {"rgb16-565.bmp", nullptr},
    {"rgb16-565pal.bmp", nullptr},
    {"rgb16bfdef.bmp", nullptr},
    {"rgb24.bmp", nullptr},
    {"rgb24pal.bmp", nullptr},
    {"rgb32.bmp", nullptr},
    {"rgb32bf.bmp", nullptr},
    {"rgb32bfdef.bmp", nullptr},
};

class GoodSuiteFile : public ::testing::TestWithParam<GoodFile> {};

TEST_P(GoodSuiteFile, LoadsWhatItStoresOrIsRefused) {
    const std::string path = kSuite + "g/" + GetParam().name;
    Bmp image;
    const bool loaded = image.read(path.c_str());
    if (GetParam().refusal != nullptr) {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image.lastError, GetParam().refusal);
        EXPECT_TRUE(image.filePixels.empty());
        return;
    }
    // Fatal, so the unchecked parser never runs on a file the reader refused.
    ASSERT_TRUE(loaded) << image.lastError;
    EXPECT_EQ(image.lastError, "No error.");
    expectLoadedAs(image, fromStoredRows(readFile(path)));
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, GoodSuiteFile, ::testing::ValuesIn(kGoodFiles),
                         [](const ::testing::TestParamInfo<GoodFile>& info) {
                             std::string name = info.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "rgb16-565.bmp" becomes "rgb16_565_bmp". Two files whose names
                             // differ only in punctuation would clash.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(BmpSuiteRle8, DecodesToTheUncompressedPicture) {
    Bmp plain, rle;
    ASSERT_TRUE(plain.read((kSuite + "g/pal8.bmp").c_str()));
    ASSERT_TRUE(rle.read((kSuite + "g/pal8rle.bmp").c_str())) << rle.lastError;
    EXPECT_EQ(rle.width, 127);
    EXPECT_EQ(rle.height, 64);
    // 127 * 64 = 8128, so the decoded rows carry no padding; padded rows would give 128 * 64 =
    // 8192.
    EXPECT_EQ(rle.dataSize, 8128);
    EXPECT_EQ(rle.filePixels.size(), 8128u);
    EXPECT_TRUE(sameImage(plain.rgbPixels.data(), rle.filePixels.data(), 127, 64));
    EXPECT_EQ(rle.rgbPixels, rle.filePixels);
}

// These files skip pixels with delta and early end codes; their colour table has one extra
// entry first (index 0, for the skipped pixels), so every decoded pixel is the plain
// picture's index + 1 or a skipped 0. Decoding them as a gapless stream would shift pixels.
TEST(BmpSuiteRle8, SkippedPixelsAreZeroAndTheRestStayInPlace) {
    Bmp plain;
    ASSERT_TRUE(plain.read((kSuite + "g/pal8.bmp").c_str()));
    for (const char* name : {"q/pal8rletrns.bmp", "q/pal8rlecut.bmp"}) {
        SCOPED_TRACE(name);
        Bmp rle;
        ASSERT_TRUE(rle.read((kSuite + name).c_str())) << rle.lastError;
        ASSERT_EQ(rle.dataSize, 8128);
        int skipped = 0, kept = 0;
        for (int i = 0; i < 8128; ++i) {
            if (rle.filePixels[i] == 0) {
                ++skipped;
            } else {
                ++kept;
                // The addition is done in int and does not wrap: a plain index of 5 must decode to
                // 6, and 255 would ask for 256, which no byte can match.
                ASSERT_EQ(rle.filePixels[i], plain.filePixels[i] + 1) << "pixel " << i;
            }
        }
        // Both counts keep the loop from passing emptily: without a skipped pixel the file would
        // not exercise skipping, and an output left all zero would pass every check in the loop.
        // 4000 is just under half of the 8128 pixels.
        EXPECT_GT(skipped, 0);
        EXPECT_GT(kept, 4000);
    }
}

// The exact message shows which check refused the file, so a file turned down for another reason
// fails here.
TEST(BmpSuiteBad, HugeAndBrokenFilesAreRefusedWithTheirReason) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"b/reallybig.bmp", "Image dimensions are too large."},
        {"b/badrle.bmp", "RLE8 data run past the end of the image."},
        {"b/badrlebis.bmp", "RLE8 data run past the end of the image."},
        {"b/badrleter.bmp", "RLE8 data run past the end of the image."},
        {"b/shortfile.bmp", "Unsupported format."},  // 1-bit, and cut short
        {"x/ba-bm.bmp", "Magic ID is invalid."},
    };
    for (const auto& c : cases) {
        Bmp image;
        EXPECT_FALSE(image.read((kSuite + c.name).c_str())) << c.name;
        EXPECT_EQ(image.lastError, c.message) << c.name;
    }
}

// A missing directory gives an empty list, not an exception, so callers must check the count
// themselves. Sorting makes the order repeatable, as directory iteration promises none.
std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> files;
    if (!std::filesystem::is_directory(directory)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Every file either loads consistently or is refused with a reason, leaving the object
// empty; the sanitizer build turns any stray access into a failure.
void expectReadSafely(const std::string& path) {
    SCOPED_TRACE(path);
    Bmp image;
    image.read((kSuite + "g/pal8.bmp").c_str());  // a loaded object must be emptied on failure
    if (image.read(path.c_str())) {
        EXPECT_EQ(image.lastError, "No error.");
        EXPECT_GE(image.width, 0);
        EXPECT_GE(image.dataSize, 0);
        EXPECT_EQ(image.rgbPixels.size(), static_cast<std::size_t>(image.dataSize));
        EXPECT_GE(image.filePixels.size(), static_cast<std::size_t>(image.dataSize));
        // Limits what may follow the picture in the buffer to the size of the file: with 8128
        // picture bytes from a 10000-byte file, at most 18128 are allowed.
        EXPECT_LE(image.filePixels.size(),
                  std::filesystem::file_size(path) + static_cast<std::uintmax_t>(image.dataSize));
    } else {
        // The object last held the result of another read, so the refusal has to replace that
        // text.
        EXPECT_NE(image.lastError, "No error.");
        EXPECT_FALSE(image.lastError.empty());
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(image.dataSize, 0);
        EXPECT_TRUE(image.filePixels.empty());
        EXPECT_TRUE(image.rgbPixels.empty());
    }
}

TEST(BmpSuiteSafety, EveryFileLoadsConsistentlyOrIsRefused) {
    const std::vector<std::string> files = filesIn(kSuite);
    // Without this count a missing folder would pass, as the loop would have nothing to read.
    // Adding or removing a suite file means changing the number; .md files are not counted.
    EXPECT_EQ(files.size(), 91u);  // the whole suite is there
    for (const std::string& path : files)
        expectReadSafely(path);
}

TEST(BmpFuzzFinds, EveryKeptInputIsReadSafely) {
    const std::string folder = std::string(EDGEVIEW_TEST_DATA) + "/fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    const std::vector<std::string> files = filesIn(folder);
    ASSERT_FALSE(files.empty()) << folder << " holds no kept input";
    for (const std::string& path : files)
        expectReadSafely(path);
}

TEST(BmpShippedImage, QuoltLoadsTopRowFirst) {
    const std::string path = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";
    Bmp image;
    ASSERT_TRUE(image.read(path.c_str())) << image.lastError;
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.height, 512);
    EXPECT_EQ(image.bitCount, 8);
    // 512 * 512 one-byte pixels; the width is a multiple of 4, so the stored rows have no padding
    // either.
    EXPECT_EQ(image.dataSize, 262144);
    expectLoadedAs(image, fromStoredRows(readFile(path)));
}

}  // namespace
}  // namespace edgeview
