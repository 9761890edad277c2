#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "crypt/crypt.h"
#include "base/crc32.h"
#include "tests/support/host_io.h"
#include "tests/support/zip_fixture.h"

namespace {

struct Vector {
    std::string password;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> cipher;
    CryptKeys afterPassword;
    CryptKeys afterData;
};

const Vector Vectors[] = {
#include "crypt_vectors.inc"
};

bool operator==(const CryptKeys &a, const CryptKeys &b) {
    return a.key0 == b.key0 && a.key1 == b.key1 && a.key2 == b.key2;
}

TEST(Crypt, KeyScheduleAndKeystreamMatchIndependentVectors) {
    BuildCrcTable();
    for (const Vector &v : Vectors) {
        InitKeys(v.password.c_str());
        EXPECT_TRUE(Keys == v.afterPassword) << "password of " << v.password.size() << " bytes";
        std::vector<uint8_t> data = v.cipher;
        DecryptBuffer(data.data(), data.size());
        EXPECT_EQ(data, v.plain);
        EXPECT_TRUE(Keys == v.afterData);
    }
}

// The keystream depends only on the byte order: any split into chunks gives the same bytes and
// the same final keys, or an entry whose data crosses a reader chunk would decrypt wrongly.
TEST(Crypt, ChunkedDecryptionEqualsOnePiece) {
    BuildCrcTable();
    const Vector &v = Vectors[3];
    for (size_t chunk : {1u, 2u, 7u, 100u, 255u}) {
        InitKeys(v.password.c_str());
        std::vector<uint8_t> data = v.cipher;
        for (size_t at = 0; at < data.size(); at += chunk)
            DecryptBuffer(data.data() + at, std::min(chunk, data.size() - at));
        EXPECT_EQ(data, v.plain) << chunk;
        EXPECT_TRUE(Keys == v.afterData) << chunk;
    }
    // Byte by byte through UpdateKeys and DecryptByte gives the same again.
    InitKeys(v.password.c_str());
    for (size_t i = 0; i < v.cipher.size(); ++i)
        EXPECT_EQ(UpdateKeys(uint8_t(v.cipher[i] ^ DecryptByte())), v.plain[i]);
}

// Writes `plain` into a file, archives it with `command` (which names the archive x.zip and the
// file f.bin) and returns the one entry.
ZipFixtureEntry ArchiveWith(const std::string &command, const std::vector<uint8_t> &plain) {
    std::string dir = FixtureTempDir("crypt");
    EXPECT_TRUE(WriteFileBytes(dir + "/f.bin", plain));
    EXPECT_EQ(RunShell("cd '" + dir + "' && (" + command + ") >/dev/null 2>&1"), 0) << command;
    std::vector<ZipFixtureEntry> entries;
    std::string error;
    EXPECT_TRUE(ParseZip(ReadFileBytes(dir + "/x.zip"), &entries, &error)) << error;
    return entries.empty() ? ZipFixtureEntry{} : entries[0];
}

// Decrypts an entry's data after its header check and inflates or copies it.
std::vector<uint8_t> Decrypt(const ZipFixtureEntry &e, const char *password, bool *headerOk) {
    std::vector<uint8_t> data = e.data;
    if (data.size() < EncryptionHeaderSize) return {};
    bool descriptor = (e.flags & 8) != 0;
    uint8_t check = descriptor ? uint8_t(e.time >> 8) : uint8_t(e.crc >> 24);
    *headerOk = HeaderMatches(password, data.data(), check);
    DecryptBuffer(data.data() + EncryptionHeaderSize, data.size() - EncryptionHeaderSize);
    std::vector<uint8_t> body(data.begin() + EncryptionHeaderSize, data.end());
    if (e.method == 0) return body;
    std::vector<uint8_t> out(e.uncompressedSize);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = body.data();
    z.avail_in = uInt(body.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return out;
}

TEST(Crypt, DecryptsArchivesOfOtherWriters) {
    BuildCrcTable();
    std::vector<uint8_t> plain;
    for (int i = 0; i < 50000; ++i) plain.push_back(uint8_t("tarvek "[i % 7] + (i / 700)));
    struct Case {
        const char *command;
        bool descriptor; // the writer sets flag bit 3: the check byte is the time's high byte
    } cases[] = {
        // Info-ZIP sets flag bit 3 on every encrypted entry, also when writing to a file.
        {"zip -q -P pass x.zip f.bin", true},
        {"zip -q -0 -P pass x.zip f.bin", true},
        {"zip -q -P pass - f.bin | cat > x.zip", true},
        {"7zz a -tzip -mem=ZipCrypto -ppass x.zip f.bin", false},
        {"7zz a -tzip -mm=Copy -mem=ZipCrypto -ppass x.zip f.bin", false},
    };
    for (const Case &c : cases) {
        ZipFixtureEntry e = ArchiveWith(c.command, plain);
        ASSERT_TRUE(e.flags & 1) << c.command;
        EXPECT_EQ((e.flags & 8) != 0, c.descriptor) << c.command;
        bool headerOk = false;
        EXPECT_EQ(Decrypt(e, "pass", &headerOk), plain) << c.command;
        EXPECT_TRUE(headerOk) << c.command;
        // The header is random, so a wrong password passes the one-byte check once in 256
        // tries: three wrong passwords all passing would be a fault (one chance in 2^24).
        int passed = 0;
        for (const char *wrong : {"wrong", "wrong2", "wrong3"}) {
            Decrypt(e, wrong, &headerOk);
            passed += headerOk;
        }
        EXPECT_LT(passed, 3) << c.command;
    }
}

TEST(Crypt, DecryptsOutsideArchivesWithPublishedPasswords) {
    if (OutsideArchive("").empty()) GTEST_SKIP() << "no archives from other projects";
    BuildCrcTable();
    struct Case {
        const char *file;
        const char *password;
    } cases[] = {
        {"libarchive-traditional_encryption_data.zip", "12345678"},
        {"libzip-encrypt-foo.zip", "foo"},
        {"libzip-encrypt-1234.zip", "1234"},
    };
    for (const Case &c : cases) {
        std::vector<ZipFixtureEntry> entries;
        std::string error;
        ASSERT_TRUE(ParseZip(ReadFileBytes(OutsideArchive(c.file)), &entries, &error))
            << c.file << ": " << error;
        int checked = 0;
        for (const ZipFixtureEntry &e : entries) {
            if (!(e.flags & 1)) continue;
            bool headerOk = false;
            std::vector<uint8_t> out = Decrypt(e, c.password, &headerOk);
            EXPECT_TRUE(headerOk) << c.file << " " << e.name;
            EXPECT_EQ(crc32(0, out.data(), uInt(out.size())), e.crc) << c.file << " " << e.name;
            ++checked;
        }
        EXPECT_GT(checked, 0) << c.file;
    }
}

} // namespace
