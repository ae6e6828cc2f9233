#include "circle/uPngEncoder.h"

#include "model/uThreads.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <new>
#include <string_view>
#include <thread>
#include <vector>
#include <zlib.h>

namespace vastrel {

namespace {

// One half of the image's rows, and what deflating their samples gave.
struct cHalf {
    int firstRow = 0;
    int endRow = 0;
    std::string deflated;
    uLong adler = 0;
    // Whether the samples are one channel, or three.
    bool grey = true;
    std::string failure;
};

// One row's samples after its filter byte (none), one channel or three; false when one was
// asked and a pixel has colour.
bool sampleRow(const std::uint32_t* row, std::size_t width, bool grey, unsigned char* out) {
    *out++ = 0;
    if (!grey) {
        for (std::size_t x = 0; x < width; ++x) {
            *out++ = static_cast<unsigned char>(row[x] >> 16);
            *out++ = static_cast<unsigned char>(row[x] >> 8);
            *out++ = static_cast<unsigned char>(row[x]);
        }
        return true;
    }
    // Red against green and green against blue, without a branch per pixel.
    std::uint32_t colour = 0;
    for (std::size_t x = 0; x < width; ++x) {
        colour |= (row[x] ^ (row[x] >> 8)) & 0xFFFF;
        out[x] = static_cast<unsigned char>(row[x]);
    }
    return colour == 0;
}

// Samples the half's rows a block at a time and deflates them as a piece of one zlib stream:
// the last piece ends the stream, the first ends on a byte boundary so that the last can follow
// it. Mostly white with few shades: runs, lightly deflated, are several times faster than the
// default and smaller. Blocks rather than the whole half: fresh memory costs more than the
// deflating. False when one channel was asked and a pixel has colour, or zlib failed (with
// the reason in `failure`).
bool encodeHalf(const cPngImage& pixels, cHalf& half, bool grey, bool last) {
    z_stream stream{};
    if (const int status = deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE);
        status != Z_OK) {
        half.failure = zError(status);
        return false;
    }
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    const std::size_t rowBytes = 1 + width * (grey ? 1 : 3);
    const int blockRows = static_cast<int>(std::max<std::size_t>(1, (32 << 10) / rowBytes));
    std::vector<unsigned char> block(rowBytes * static_cast<std::size_t>(blockRows));
    half.adler = adler32(0, nullptr, 0);
    half.deflated.resize(64 << 10);
    std::size_t written = 0;
    int status = Z_OK;
    for (int y = half.firstRow;;) {
        const int end = std::min(y + blockRows, half.endRow);
        unsigned char* out = block.data();
        for (; y < end; ++y, out += rowBytes)
            if (!sampleRow(pixels.bits + y * pixels.stride, width, grey, out)) {
                deflateEnd(&stream);
                return false;
            }
        const auto size = static_cast<uInt>(out - block.data());
        half.adler = adler32(half.adler, block.data(), size);
        stream.next_in = block.data();
        stream.avail_in = size;
        const bool done = y >= half.endRow;
        const int flush = !done ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        do {
            if (written == half.deflated.size())
                half.deflated.resize(half.deflated.size() * 2);
            const std::size_t room =
                std::min<std::size_t>(half.deflated.size() - written, UINT_MAX);
            stream.next_out = reinterpret_cast<Bytef*>(half.deflated.data() + written);
            stream.avail_out = static_cast<uInt>(room);
            status = deflate(&stream, flush);
            written += room - stream.avail_out;
        } while (stream.avail_out == 0 && status != Z_STREAM_ERROR);
        if (done || status == Z_STREAM_ERROR)
            break;
    }
    deflateEnd(&stream);
    if (status == Z_STREAM_ERROR) {
        half.failure = zError(status);
        return false;
    }
    half.deflated.resize(written);
    return true;
}

// Does the work on both halves at once: the second on a thread of its own, the first here.
template <class Work> void onBothHalves(std::array<cHalf, 2>& halves, const Work& work) {
    const auto guarded = [&work](cHalf& half) {
        try {
            work(half);
        } catch (const std::bad_alloc&) {
            half.failure = "mémoire insuffisante";
        }
    };
    std::jthread other;
    try {
        other = startBeside([&] { guarded(halves[1]); });
    } catch (const std::exception&) {
        // No thread to be had: one after the other, then.
        guarded(halves[1]);
    }
    guarded(halves[0]);
}

void putBig(std::string& out, std::uint32_t value) {
    const std::array<char, 4> bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                                    static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes.data(), bytes.size());
}

// A chunk's length and type; endChunk adds the check over its type and data.
std::size_t beginChunk(std::string& out, std::string_view type, std::size_t length) {
    putBig(out, static_cast<std::uint32_t>(length));
    const std::size_t start = out.size();
    out.append(type);
    return start;
}

void endChunk(std::string& out, std::size_t start) {
    putBig(out, static_cast<std::uint32_t>(crc32_z(
                    crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + start),
                    out.size() - start)));
}

} // namespace

bool encodePng(const cPngImage& pixels, std::string& png, std::string& error) {
    const int middle = pixels.height / 2;
    std::array<cHalf, 2> halves;
    halves[0].firstRow = 0;
    halves[0].endRow = middle;
    halves[1].firstRow = middle;
    halves[1].endRow = pixels.height;
    // Each half is deflated as soon as it is known grey; a colour in either takes both again.
    const auto encode = [&halves, &pixels](bool grey) {
        onBothHalves(halves, [&](cHalf& half) {
            half.failure.clear();
            half.grey = encodeHalf(pixels, half, grey, &half == &halves[1]) && grey;
        });
    };
    encode(true);
    const bool allGrey = halves[0].grey && halves[1].grey;
    if (!allGrey)
        encode(false);
    for (const cHalf& half : halves)
        if (!half.failure.empty()) {
            error = half.failure;
            return false;
        }

    try {
        const std::size_t data = 2 + halves[0].deflated.size() + halves[1].deflated.size() + 4;
        png.clear();
        png.reserve(8 + 25 + 21 + 12 + data + 12);
        png.append("\x89PNG\r\n\x1A\n", 8);
        std::size_t chunk = beginChunk(png, "IHDR", 13);
        putBig(png, static_cast<std::uint32_t>(pixels.width));
        putBig(png, static_cast<std::uint32_t>(pixels.height));
        // Eight bits a sample, grey or red, green and blue; deflate; per-row filters; no
        // interlacing.
        png.append({8, static_cast<char>(allGrey ? 0 : 2), 0, 0, 0});
        endChunk(png, chunk);
        if (pixels.dotsPerMeterX > 0 && pixels.dotsPerMeterY > 0) {
            chunk = beginChunk(png, "pHYs", 9);
            putBig(png, static_cast<std::uint32_t>(pixels.dotsPerMeterX));
            putBig(png, static_cast<std::uint32_t>(pixels.dotsPerMeterY));
            png.push_back(1); // per metre
            endChunk(png, chunk);
        }
        chunk = beginChunk(png, "IDAT", data);
        // Deflate with a 32 KiB window, compressed the fastest way.
        png.append({0x78, 0x01});
        png.append(halves[0].deflated);
        png.append(halves[1].deflated);
        const std::size_t lastSamples =
            static_cast<std::size_t>(halves[1].endRow - halves[1].firstRow) *
            (1 + static_cast<std::size_t>(pixels.width) * (allGrey ? 1 : 3));
        putBig(png, static_cast<std::uint32_t>(adler32_combine(halves[0].adler, halves[1].adler,
                                                               static_cast<z_off_t>(lastSamples))));
        endChunk(png, chunk);
        endChunk(png, beginChunk(png, "IEND", 0));
    } catch (const std::bad_alloc&) {
        error = "mémoire insuffisante";
        return false;
    }
    return true;
}

} // namespace vastrel
