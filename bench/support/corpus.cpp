/*
 * Stores and reads back compressed entries as records of a 12-byte header followed by the stream.
 * No count stands in front, so reading goes on until a whole header can no longer be had.
 */
#include "bench/support/corpus.h"

#include <cstdio>

static void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
static uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool SaveCorpus(const char *path, const std::vector<CorpusEntry> &entries) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    bool written = true;
    for (const CorpusEntry &e : entries) {
        uint8_t head[12];
        Put32(head, e.size);
        Put32(head + 4, e.crc);
        Put32(head + 8, uint32_t(e.stream.size()));
        written = written && std::fwrite(head, 1, sizeof head, f) == sizeof head &&
                  std::fwrite(e.stream.data(), 1, e.stream.size(), f) == e.stream.size();
    }
    // fclose comes first so that the file is closed even after a failed write, and its own result
    // catches errors in flushing buffered data.
    return std::fclose(f) == 0 && written;
}

std::vector<CorpusEntry> LoadCorpus(const char *path) {
    std::vector<CorpusEntry> entries;
    FILE *f = std::fopen(path, "rb");
    if (!f) return entries;
    uint8_t head[12];
    while (std::fread(head, 1, sizeof head, f) == sizeof head) {
        CorpusEntry e;
        e.size = Get32(head);
        e.crc = Get32(head + 4);
        e.stream.resize(Get32(head + 8));
        // A stream cut short drops its entry and keeps those read before it.
        if (std::fread(e.stream.data(), 1, e.stream.size(), f) != e.stream.size()) break;
        entries.push_back(std::move(e));
    }
    std::fclose(f);
    return entries;
}
