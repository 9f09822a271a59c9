/*
 * Checks a Bmp as a value: how it starts, prints, copies, assigns and resets. Images come from a
 * small file that load writes and reads back, or from fields set by hand. A copy takes the message
 * along with the pixels, but keeps only the first dataSize bytes of filePixels.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::bmpFile;
using testing::BmpHeader;
using testing::Bytes;
using testing::ScratchDir;

std::string headerText(Bmp& image) {
    std::ostringstream captured;
    // The old buffer has to be put back before captured is destroyed, or std::cout would go on
    // writing into a dead object.
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    image.printHeader();
    std::cout.rdbuf(previous);
    return captured.str();
}

// A loaded 24-bit 2 x 2 image whose filePixels is longer than dataSize (row padding).
void load(const ScratchDir& dir, Bmp& image) {
    BmpHeader header;
    header.width = 2;
    header.height = 2;
    header.bitCount = 24;
    // ASSERT_TRUE needs a function returning void; when it fails it leaves only this helper, not
    // the calling test.
    ASSERT_TRUE(image.read(dir.write("loaded.bmp", bmpFile(header, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9,
                                                                    10, 11, 12, 0, 0}))
                               .c_str()));
}

TEST(BmpObject, NewObjectIsEmptyAndPrintsZeros) {
    Bmp image;
    EXPECT_EQ(image.lastError, "No error.");
    EXPECT_TRUE(image.filePixels.empty());
    EXPECT_EQ(headerText(image),
              "===== Bmp =====\nWidth: 0 pixels\nHeight: 0 pixels\nBit Count: 0 bits\n"
              "Data Size: 0 bytes\n\n");
}

TEST(BmpObject, PrintsTheLoadedHeader) {
    Bmp image;
    image.width = 512;
    image.height = 512;
    image.bitCount = 8;
    image.dataSize = 262144;
    EXPECT_EQ(headerText(image),
              "===== Bmp =====\nWidth: 512 pixels\nHeight: 512 pixels\nBit Count: 8 bits\n"
              "Data Size: 262144 bytes\n\n");
}

TEST(BmpObject, CopyOfEmptyIsEmptyWithTheSameMessage) {
    Bmp image;
    // The failed read gives the copy a message other than the default to carry over.
    image.read(nullptr);
    const Bmp copy(image);
    EXPECT_TRUE(copy.filePixels.empty());
    EXPECT_TRUE(copy.rgbPixels.empty());
    EXPECT_EQ(copy.lastError, "File name is not defined (NULL pointer).");
}

TEST(BmpObject, CopyOfLoadedIsDeepAndHoldsExactlyDataSize) {
    ScratchDir dir;
    Bmp image;
    load(dir, image);
    // Two rows of 6 bytes plus 2 of padding are longer than the 12 image bytes; without that
    // surplus the trimming would go untested.
    ASSERT_GT(image.filePixels.size(), 12u);
    Bmp copy(image);
    EXPECT_EQ(copy.width, 2);
    EXPECT_EQ(copy.dataSize, 12);
    EXPECT_EQ(copy.filePixels, Bytes(image.filePixels.begin(), image.filePixels.begin() + 12));
    EXPECT_EQ(copy.rgbPixels, image.rgbPixels);
    copy.filePixels[0] ^= 0xFF;
    copy.rgbPixels[0] ^= 0xFF;
    // The bottom row is stored first, so the top row 7 8 9 leads after loading, and its red byte 9
    // leads in rgbPixels.
    EXPECT_EQ(image.filePixels[0], 7);
    EXPECT_EQ(image.rgbPixels[0], 9);
}

TEST(BmpObject, AssignmentCopiesAndSelfAssignmentChangesNothing) {
    ScratchDir dir;
    Bmp image;
    load(dir, image);
    const Bytes file = image.filePixels;
    Bmp& alias = image;
    // Clearing the target before copying would lose the pixels here. The whole array is compared,
    // so self-assignment must not trim the padding either.
    image = alias;
    EXPECT_EQ(image.filePixels, file);
    EXPECT_EQ(image.lastError, "No error.");

    Bmp empty;
    empty.lastError = "Something failed.";
    image = empty;
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.dataSize, 0);
    EXPECT_TRUE(image.filePixels.empty());
    EXPECT_TRUE(image.rgbPixels.empty());
    EXPECT_EQ(image.lastError, "Something failed.");

    Bmp source;
    load(dir, source);
    Bmp target;
    target = source;
    EXPECT_EQ(target.rgbPixels.size(), 12u);
}

TEST(BmpObject, ResetEmptiesALoadedObject) {
    ScratchDir dir;
    Bmp image;
    load(dir, image);
    // Loading left "No error." here, so only another text can show that reset restores it.
    image.lastError = "stale";
    image.reset();
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bitCount, 0);
    EXPECT_EQ(image.dataSize, 0);
    EXPECT_TRUE(image.filePixels.empty());
    EXPECT_TRUE(image.rgbPixels.empty());
    EXPECT_EQ(image.lastError, "No error.");
}

}  // namespace
}  // namespace edgeview
