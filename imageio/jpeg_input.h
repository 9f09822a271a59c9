#pragma once

// The JPEG reader's side of libjpeg (internal): its error manager, which jumps back to the
// armed setjmp; its source manager over the one byte input; and the bounds on the work a
// progressive file may ask for, counted as scans are reached or walked ahead where the input
// can be read at offsets.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first, and jerror.h needs jpeglib.h.
#include <jpeglib.h>
// (separate block: jerror.h after jpeglib.h)
#include <jerror.h>

#include <csetjmp>
#include <cstdint>

#include <edgeview/imageio/codecs.h>

namespace edgeview::imageio::jpeg {

// A progressive file may declare thousands of tiny scans, each a pass over the whole
// coefficient buffer; real encoders write about ten.
inline constexpr int kMaxScans = 500;
// The markers before the first scan (EXIF, ICC profiles, thumbnails) take a few hundred KB in
// real files; a stream of garbage there is not read to its end.
inline constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t{16} << 20;
inline constexpr std::size_t kSourceBufferBytes = std::size_t{1} << 16;

// The library's error manager first, so the pointer the library hands back is ours.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX + 160];
    bool outOfMemory;
};

// The library's error exit: its message kept, then the jump.
[[noreturn]] void failJpeg(j_common_ptr info);
// A failure of our own, with its text.
[[noreturn]] void failJpegWith(j_common_ptr info, const char* text);
// Warnings that mean pixels are lost (libjpeg would fill the rest of the image with gray)
// are failures; the others, such as stray bytes between markers, are not.
void onJpegMessage(j_common_ptr info, int level);

// The input as libjpeg's source: a file that ends or fails stops the decoder at once.
struct JpegSource {
    jpeg_source_mgr manager;
    Input* input;
    std::uint64_t delivered;
    bool inHeader;
    JOCTET buffer[kSourceBufferBytes];
};

void startJpegSource(j_decompress_ptr info);
boolean fillJpegSource(j_decompress_ptr info);
void skipJpegSource(j_decompress_ptr info, long count);
void endJpegSource(j_decompress_ptr info);
// The next byte of the source, for marker processors.
JOCTET nextJpegByte(j_decompress_ptr info);

// Scans and their work, counted as the library reaches each scan, before it decodes it.
struct JpegProgress {
    jpeg_progress_mgr manager;
    int countedScan;
    std::uint64_t blocks;
    std::uint64_t budget;
};

// The progress monitor: fails past kMaxScans scans or past the budget of blocks.
void onJpegProgress(j_common_ptr info);

// Walks a progressive file's markers ahead of decoding and adds up the blocks its scans pass
// over, so that a file asking for more than the budget is refused before any scan runs; why
// (size bytes) says what was refused. A damaged file is left to the decoder to refuse.
bool scanWorkFits(Input& input, const jpeg_decompress_struct& info, char* why, std::size_t size);

}  // namespace edgeview::imageio::jpeg
