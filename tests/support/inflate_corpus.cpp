/*
 * Compresses a buffer with zlib into a headerless Deflate stream, in one piece or with a flush
 * between pieces.
 */
#include "tests/support/inflate_corpus.h"

#include <zlib.h>

#include <algorithm>

std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t> &data, int level, int strategy,
                                int windowBits, size_t flushEvery, int flush) {
    z_stream z = {};
    if (deflateInit2(&z, level, Z_DEFLATED, -windowBits, 8, strategy) != Z_OK) return {};
    // The room for each flush lets every deflate call take its whole piece, so no call has to be
    // repeated.
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 64 +
                             (flushEvery ? data.size() / flushEvery * 16 : 0));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    size_t step = flushEvery ? flushEvery : std::max<size_t>(data.size(), 1);
    for (size_t at = 0;; at += step) {
        size_t n = std::min(step, data.size() - std::min(at, data.size()));
        z.next_in = const_cast<Bytef *>(data.data() + std::min(at, data.size()));
        z.avail_in = uInt(n);
        // Ten bytes with flushEvery 4 go as 4, 4 and 2, the last with Z_FINISH; empty data
        // finishes at once.
        bool end = at + n >= data.size();
        deflate(&z, end ? Z_FINISH : flush);
        if (end) break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
