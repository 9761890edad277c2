// Makes the inflate benchmark's corpus files, natively (bench/inflate/run calls it once):
//
//   bench_inflate_corpus files CORPUS    deflates mixed text and binaries of the machine
//                                        (/usr/share/doc, /usr/bin, /usr/lib) at zlib's default
//                                        level: a few tens of MB in long streams
//   bench_inflate_corpus zip ZIP CORPUS  takes the Deflate entries of the Zip file ZIP as they
//                                        are (the extraction benchmark's small-file set:
//                                        thousands of short streams, where building the codes'
//                                        tables weighs more)
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "tests/support/inflate_corpus.h"
#include "tests/support/zip_fixture.h"

namespace {

bool AlreadyCompressed(const std::string &path) {
    for (const char *suffix : {".gz", ".xz", ".bz2", ".zst", ".zip", ".png", ".jpg", ".jar"}) {
        size_t n = std::strlen(suffix);
        if (path.size() >= n && path.compare(path.size() - n, n, suffix) == 0) return true;
    }
    return false;
}

int Save(const char *corpusPath, const std::vector<CorpusEntry> &corpus, const char *origin) {
    if (!SaveCorpus(corpusPath, corpus)) {
        std::perror(corpusPath);
        return 1;
    }
    double decoded = 0, compressed = 0;
    for (const CorpusEntry &e : corpus) {
        decoded += e.size;
        compressed += double(e.stream.size());
    }
    std::printf("corpus: %zu entries, %.1f MB decoded, %.1f MB deflated (%s)\n", corpus.size(),
                decoded / 1e6, compressed / 1e6, origin);
    return 0;
}

int FromFiles(const char *corpusPath) {
    const struct {
        const char *folder;
        size_t total;
    } sources[] = {{"/usr/share/doc", 8u << 20},
                   {"/usr/bin", 14u << 20},
                   {"/usr/lib/x86_64-linux-gnu", 14u << 20}};
    std::vector<CorpusEntry> corpus;
    for (const auto &source : sources) {
        size_t collected = 0;
        for (const std::string &path : CollectFiles(source.folder, 64u << 20, 4u << 20)) {
            if (collected >= source.total || AlreadyCompressed(path)) continue;
            std::vector<uint8_t> data = ReadFileBytes(path);
            if (data.size() < 64) continue;
            CorpusEntry e;
            e.stream = DeflateRaw(data, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY);
            e.size = uint32_t(data.size());
            e.crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
            corpus.push_back(std::move(e));
            collected += data.size();
        }
    }
    return Save(corpusPath, corpus, "zlib level 6");
}

int FromZip(const char *zipPath, const char *corpusPath) {
    std::vector<ZipFixtureEntry> zipEntries;
    std::string error;
    if (!ParseZip(ReadFileBytes(zipPath), &zipEntries, &error)) {
        std::fprintf(stderr, "%s: %s\n", zipPath, error.c_str());
        return 1;
    }
    std::vector<CorpusEntry> corpus;
    for (ZipFixtureEntry &z : zipEntries) {
        if (z.method != 8 || (z.flags & 1) || z.uncompressedSize == 0) continue;
        CorpusEntry e;
        e.stream = std::move(z.data);
        e.size = z.uncompressedSize;
        e.crc = z.crc;
        corpus.push_back(std::move(e));
    }
    return Save(corpusPath, corpus, zipPath);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "files") == 0) return FromFiles(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "zip") == 0) return FromZip(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s files CORPUS | zip ZIP CORPUS\n", argv[0]);
    return 2;
}
