// PNG through libpng 1.6: any colour type and bit depth in, 8-bit gray, RGB or RGBA out;
// 8-bit gray, RGB or RGBA encoded into memory.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <edgeview/imageio/codecs.h>
#include <edgeview/imageio/png_encoder.h>

namespace edgeview::imageio {
namespace {

// libpng's error callback writes here and jumps back to the armed setjmp; its allocations
// say here when memory ran out.
struct PngError {
    char text[256] = {};
    bool outOfMemory = false;
};

png_voidp allocatePng(png_structp png, png_alloc_size_t bytes) {
    void* memory = std::malloc(bytes);
    if (memory == nullptr) static_cast<PngError*>(png_get_mem_ptr(png))->outOfMemory = true;
    return memory;
}

void freePng(png_structp, png_voidp memory) {
    std::free(memory);
}

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message != nullptr ? message : "");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Ancillary chunks that nothing here uses are skipped unread, so no length field in them can
// ask for memory; eXIf is kept for its orientation.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0cICP\0gAMA\0hIST\0iCCP\0iTXt\0mDCv\0cLLi\0"
    "oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0"
    "zTXt\0acTL\0fcTL\0fdAT\0";
constexpr png_byte kExifChunk[] = "eXIf";
// An eXIf chunk longer than this is skipped (the orientation sits at its start).
constexpr png_alloc_size_t kMaxExifBytes = 1 << 20;

// What the callbacks share: the input, the orientation of the first EXIF block that has the
// tag, and the rows libpng has still to deliver.
struct PngSource {
    Input* input = nullptr;
    bool orientationFound = false;
    int orientation = 0;
    std::uint64_t rowsLeft = 0;
    bool rowsDone = false;
};

// The jump out of libpng once every row is in.
constexpr char kRowsDone[] = "all rows read";

// A file that ends or fails to read stops the decoder at once: nothing past it is waited for.
// Once the last row is in, libpng would inflate the rest of the compressed data (however much
// there is) to check its end; its first request for more bytes ends the reading instead.
void readPngBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->rowsDone) png_error(png, kRowsDone);
    while (count > 0) {
        const std::ptrdiff_t got = source->input->read(out, count);
        if (got == 0) png_error(png, "the file ends early");
        if (got < 0) png_error(png, "the file cannot be read");
        out += got;
        count -= static_cast<png_size_t>(got);
    }
}

// Called for every row libpng decodes, once the row is complete and before libpng finishes
// with the compressed data.
void countPngRow(png_structp png, png_row_infop, png_bytep) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->rowsLeft > 0 && --source->rowsLeft == 0) source->rowsDone = true;
}

// The first EXIF block with an Orientation tag decides, valid or not. Ancillary chunks are
// passed over; a critical one libpng does not know is left unhandled, which libpng refuses.
int onPngChunk(png_structp png, png_unknown_chunkp chunk) {
    auto* source = static_cast<PngSource*>(png_get_user_chunk_ptr(png));
    if (std::memcmp(chunk->name, kExifChunk, 4) == 0 && !source->orientationFound)
        source->orientationFound =
            findExifOrientation(chunk->data, chunk->size, source->orientation);
    const bool critical = (chunk->name[0] & 0x20) == 0;
    return critical ? 0 : 1;
}

void skipUnusedChunks(png_structp png, PngSource& source) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                static_cast<int>(sizeof kSkippedChunks / 5));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
    png_set_read_user_chunk_fn(png, &source, onPngChunk);
    png_set_chunk_malloc_max(png, kMaxExifBytes);
    // A damaged or oversized ancillary chunk is passed over, not fatal.
    png_set_benign_errors(png, 1);
}

// Owns the read structures, outside every setjmp frame.
struct PngReader {
    explicit PngReader(PngError& error) {
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning,
                                       &error, allocatePng, freePng);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool transparency = false;
    bool interlaced = false;
    int channels = 0;
    bool tooLarge = false;
};

// Reads the header and sets the transforms to 8-bit gray, RGB or RGBA: palettes and low gray
// depths expanded, tRNS turned into alpha, 16 bits scaled (rounded) to 8. Gray with alpha
// becomes RGBA, there being no two-channel image. Refuses too large an image before libpng
// allocates its rows.
bool readPngHeader(png_structp png, png_infop info, PngLayout& layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    // The size limit is the pixel limit, checked below, not libpng's default.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    layout.bitDepth = png_get_bit_depth(png, info);
    layout.colourType = png_get_color_type(png, info);
    layout.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    layout.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

    const bool colour = (layout.colourType & PNG_COLOR_MASK_COLOR) != 0;
    const bool alpha = (layout.colourType & PNG_COLOR_MASK_ALPHA) != 0 || layout.transparency;
    layout.channels = alpha ? 4 : colour ? 3 : 1;
    if (decodedBytes(layout.width, layout.height, layout.channels) < 0) {
        layout.tooLarge = true;
        return false;
    }
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (layout.colourType == PNG_COLOR_TYPE_GRAY && layout.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (layout.transparency) png_set_tRNS_to_alpha(png);
    if (layout.bitDepth == 16) png_set_scale_16(png);
    if (alpha && !colour) png_set_gray_to_rgb(png);
    // Interlaced images are read pass by pass, as stored (see readPngPixels).
    png_set_read_user_transform_fn(png, countPngRow);
    png_read_update_info(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != layout.channels)
        png_error(png, "unexpected layout after the conversion to 8 bits");
    return true;
}

// The rows of a band; the jump after the image's last row is no failure, the row being in.
bool readPngBand(png_structp png, png_bytepp rows, png_uint_32 count) {
    if (setjmp(png_jmpbuf(png))) return static_cast<PngSource*>(png_get_io_ptr(png))->rowsDone;
    png_read_rows(png, rows, nullptr, count);
    return true;
}

// Rows, a band at a time, to the sink. libpng writes rows of the whole width (lineBytes) even
// for the reduced pictures of interlaced passes.
bool appendPngRows(png_structp png, std::size_t lineBytes, std::size_t height, RowSink& sink) {
    return decodeBands(lineBytes, height, sink, [&](std::uint8_t** rows, std::size_t count) {
        return readPngBand(png, rows, static_cast<png_uint_32>(count));
    });
}

// The rows, decoded in order into the sink, with nothing written before the decoder gives it.
// An interlaced image comes as seven reduced pictures (libpng's passes, read as they are),
// which are then interleaved into the rows.
bool readPngPixels(png_structp png, const PngLayout& layout, RowSink& sink) {
    const std::size_t channels = static_cast<std::size_t>(layout.channels);
    const std::size_t width = layout.width;
    const std::size_t height = layout.height;
    const std::size_t lineBytes = width * channels;
    if (!layout.interlaced) return appendPngRows(png, lineBytes, height, sink);
    constexpr int kPasses = 7;
    Image passes[kPasses];
    for (int pass = 0; pass < kPasses; ++pass) {
        const std::size_t passWidth = PNG_PASS_COLS(layout.width, pass);
        const std::size_t passRows = PNG_PASS_ROWS(layout.height, pass);
        if (passWidth == 0 || passRows == 0) continue;  // libpng skips empty passes
        RowSink passSink(passes[pass], passWidth, passRows, layout.channels, false);
        if (!appendPngRows(png, lineBytes, passRows, passSink)) return false;
    }
    // Each row is put together in the picture's own row, or in a row of its own where the
    // sink has none to give (the first, and every one made gray).
    const BandBuffer spare = bandBuffer(lineBytes);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* const inPlace = sink.place(y, lineBytes);
        std::uint8_t* const row = inPlace != nullptr ? inPlace : spare.get();
        for (int pass = 0; pass < kPasses; ++pass) {
            const std::size_t firstRow = PNG_PASS_START_ROW(pass);
            const std::size_t rowStep = PNG_PASS_ROW_OFFSET(pass);
            if (y < firstRow || (y - firstRow) % rowStep != 0) continue;
            const std::uint8_t* from =
                passes[pass].view().row(static_cast<int>((y - firstRow) / rowStep));
            const std::size_t passWidth = PNG_PASS_COLS(layout.width, pass);
            const std::size_t colStep = PNG_PASS_COL_OFFSET(pass);
            std::size_t x = PNG_PASS_START_COL(pass);
            for (std::size_t i = 0; i < passWidth; ++i, x += colStep)
                std::memcpy(row + x * channels, from + i * channels, channels);
        }
        if (inPlace == nullptr) sink.put(y, &row, 1);
    }
    return true;
}

// The rows libpng decodes: the image's, or those of its seven reduced pictures (the empty ones
// skipped).
std::uint64_t pngRowCount(const PngLayout& layout) {
    if (!layout.interlaced) return layout.height;
    std::uint64_t rows = 0;
    for (int pass = 0; pass < 7; ++pass)
        if (PNG_PASS_COLS(layout.width, pass) != 0) rows += PNG_PASS_ROWS(layout.height, pass);
    return rows;
}

std::string pngStorage(const PngLayout& layout) {
    std::string kind;
    switch (layout.colourType) {
        case PNG_COLOR_TYPE_GRAY:
            kind = "gray";
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            kind = "gray + alpha";
            break;
        case PNG_COLOR_TYPE_PALETTE:
            kind = "palette";
            break;
        case PNG_COLOR_TYPE_RGB:
            kind = "RGB";
            break;
        default:
            kind = "RGBA";
            break;
    }
    std::string text = std::to_string(layout.bitDepth) + "-bit " + kind;
    if (layout.transparency) text += " + tRNS";
    if (layout.interlaced) text += ", interlaced";
    return text;
}

struct PngOutput {
    std::vector<std::uint8_t>* bytes;
    bool outOfMemory = false;
};

// Nothing may be thrown through libpng: a failed append becomes a libpng error.
void writePngBytes(png_structp png, png_bytep data, png_size_t count) {
    auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        output->bytes->insert(output->bytes->end(), data, data + count);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    if (appended) return;
    output->outOfMemory = true;
    png_error(png, "not enough memory for the PNG data");
}

void flushPng(png_structp) {}

struct PngWriter {
    explicit PngWriter(PngError& error) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

bool writePng(png_structp png, png_infop info, int width, int height, int colourType,
              png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool decodePng(Input& input, const ReadOptions& options, ImageFile& file, std::string& error) {
    PngError pngError;
    PngReader reader(pngError);
    // Memory running out is thrown, out of libpng's frames, as everywhere in the library.
    if (reader.png == nullptr || reader.info == nullptr) throw std::bad_alloc();
    PngSource source;
    source.input = &input;
    png_set_read_fn(reader.png, &source, readPngBytes);
    skipUnusedChunks(reader.png, source);
    PngLayout layout;
    const bool header = readPngHeader(reader.png, reader.info, layout);
    if (!header && layout.tooLarge) {
        file.failure = ReadFailure::TooLarge;
        error = tooLargeMessage(layout.width, layout.height);
        return false;
    }
    auto libraryError = [&] {
        if (pngError.outOfMemory) throw std::bad_alloc();
        error = input.errorNumber != 0 ? std::string("PNG: the file cannot be read (") +
                                             std::strerror(input.errorNumber) + ")"
                                       : std::string("PNG: ") + pngError.text;
        return false;
    };
    if (!header) return libraryError();
    Image image;
    if (!options.headerOnly) {
        source.rowsLeft = pngRowCount(layout);
        RowSink sink(image, layout.width, layout.height, layout.channels, options.gray,
                     &options.onFirstRows);
        if (!readPngPixels(reader.png, layout, sink)) return libraryError();
    }
    file.format = ImageFormat::Png;
    file.width = static_cast<int>(layout.width);
    file.height = static_cast<int>(layout.height);
    file.fileChannels = layout.channels;
    file.image = std::move(image);
    file.storage = pngStorage(layout);
    file.orientation = source.orientation;
    return true;
}

bool encodePngLibpng(const std::uint8_t* pixels, int width, int height, int channels,
                     std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    if (pixels == nullptr) {
        error = "no pixels to encode";
        return false;
    }
    if (width < 1 || height < 1) {
        error = "a PNG image needs a width and height of at least 1, not " + std::to_string(width) +
                " x " + std::to_string(height);
        return false;
    }
    int colourType = 0;
    switch (channels) {
        case 1:
            colourType = PNG_COLOR_TYPE_GRAY;
            break;
        case 3:
            colourType = PNG_COLOR_TYPE_RGB;
            break;
        case 4:
            colourType = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        default:
            error =
                "PNG images are written with 1, 3 or 4 channels, not " + std::to_string(channels);
            return false;
    }
    PngError pngError;
    PngWriter writer(pngError);
    if (writer.png == nullptr || writer.info == nullptr) throw std::bad_alloc();
    PngOutput output{&bytes};
    png_set_write_fn(writer.png, &output, writePngBytes, flushPng);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    // Room for the filtered rows stored as they stand, so the appends seldom move the bytes;
    // only the pages written become memory. A hint: without the room the appends still work.
    try {
        bytes.reserve((rowBytes + 1) * rows.size() / 64 * 65 + 4096);
    } catch (const std::bad_alloc&) {
    }
    // libpng only reads the rows.
    png_bytep first = const_cast<png_bytep>(pixels);
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = first + y * rowBytes;
    if (!writePng(writer.png, writer.info, width, height, colourType, rows.data())) {
        bytes.clear();
        // Thrown here, out of libpng's frames, as memory running out is everywhere else.
        if (output.outOfMemory) throw std::bad_alloc();
        error = std::string("PNG: ") + pngError.text;
        return false;
    }
    return true;
}

}  // namespace edgeview::imageio
