/*
 * Wraps zlib for raw DEFLATE; the negative window bits leave out the zlib header and trailer. Both
 * directions pass each zlib call a 64 KiB output buffer and append whatever was written into it.
 * feed hands over the input in slices that fit zlib's 32-bit counters.
 */
#include "platform/foundation/RawDeflate.hpp"

#include <zlib.h>

#include <array>
#include <limits>

namespace platform::foundation {
namespace {

constexpr int rawWindowBits = -15;
constexpr std::size_t chunkSize = 64 * 1024;

std::string describe(const z_stream& stream, int status) {
    if (stream.msg != nullptr) return stream.msg;
    if (status == Z_MEM_ERROR) return "insufficient memory";
    return "unexpected end of compressed data";
}

Bytef* input(std::string_view bytes) {
    return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
}

// zlib counts in 32-bit units: feed long inputs in slices.
void feed(z_stream& stream, std::string_view bytes, std::size_t& consumed) {
    // A new slice is given only once zlib has used up the last one; consumed counts how much of
    // the whole input has been handed over.
    if (stream.avail_in > 0 || consumed == bytes.size()) return;
    const auto slice = std::min<std::size_t>(bytes.size() - consumed, std::numeric_limits<uInt>::max());
    stream.next_in = input(bytes.substr(consumed));
    stream.avail_in = static_cast<uInt>(slice);
    consumed += slice;
}

}  // namespace

std::string RawDeflate::decompress(std::string_view compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, rawWindowBits) != Z_OK) throw RawDeflateError(describe(stream, Z_MEM_ERROR));
    std::string output;
    std::array<char, chunkSize> buffer{};
    std::size_t consumed = 0;
    int status = Z_OK;
    // Runs until inflate reports anything but Z_OK: Z_STREAM_END on success, an error code
    // otherwise.
    while (status == Z_OK) {
        feed(stream, compressed, consumed);
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        output.append(buffer.data(), buffer.size() - stream.avail_out);
        // Z_BUF_ERROR with input left to give is only a pause, not an end.
        if (status == Z_BUF_ERROR && (stream.avail_in > 0 || consumed < compressed.size())) status = Z_OK;
    }
    // Input left over after the final block makes the stream invalid even though it decoded.
    const bool trailing = status == Z_STREAM_END && (stream.avail_in > 0 || consumed < compressed.size());
    // The message is taken before inflateEnd releases the stream; an empty input ends in
    // Z_BUF_ERROR with no zlib message and gives "unexpected end of compressed data".
    const std::string message = status == Z_STREAM_END ? "" : describe(stream, status);
    inflateEnd(&stream);
    if (trailing) throw RawDeflateError("data after the end of the compressed stream");
    if (status != Z_STREAM_END) throw RawDeflateError(message);
    return output;
}

std::string RawDeflate::compress(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, rawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw RawDeflateError(describe(stream, Z_MEM_ERROR));
    }
    std::string output;
    std::array<char, chunkSize> buffer{};
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        feed(stream, bytes, consumed);
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        // Z_FINISH is asked for once the last slice is handed over, at once for empty input; the
        // loop goes on while the buffer keeps filling, until deflate reports Z_STREAM_END.
        status = deflate(&stream, consumed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
        output.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return output;
}

}  // namespace platform::foundation
