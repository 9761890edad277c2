// DecodePpmd as the extraction driver calls it: the parameter word, the codes it returns, the
// blocks its output leaves in, and damaged or cut input, which must end with a code and never
// with a crash, a stray access (run these under the sanitizer build) or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "model_harness.h"
#include "base/failure.h"
#include "tests/support/ppmd_fixture.h"

namespace {

std::vector<uint8_t> Cut(const std::vector<uint8_t> &v, size_t size) {
    return std::vector<uint8_t>(v.begin(), v.begin() + long(std::min(size, v.size())));
}

// The codes a damaged stream may end with.
bool IsCleanEnd(const PpmdRunResult &r) {
    return !r.outcome.failed &&
           (r.code == 0 || r.code == PpmdErrorBadParameters || r.code == PpmdErrorShortInput ||
            r.code == PpmdErrorDamaged || r.code == PpmdErrorInputExhausted);
}

const std::vector<uint8_t> &Text() {
    static const std::vector<uint8_t> text = SampleText(600000);
    return text;
}

// 600 kB of text at order 8 in 1 MiB with restart: the model runs out of memory on the way.
const std::vector<uint8_t> &TextStream() {
    static const std::vector<uint8_t> stream = PythonPpmdStream(Text(), 8, 1, 0);
    return stream;
}

std::vector<uint8_t> WithMethod(std::vector<uint8_t> stream, int method) {
    stream[1] = uint8_t((stream[1] & 0x0F) | method << 4);
    return stream;
}

TEST(PpmdParameterWord, RefusedWords) {
    struct Case {
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        {{}, PpmdErrorShortInput},
        {{0x05}, PpmdErrorShortInput},
        {{0x00, 0x00, 1, 2, 3, 4}, PpmdErrorBadParameters}, // order field 0: order 1
        {{0xF0, 0x00, 1, 2, 3, 4}, PpmdErrorBadParameters}, // order 1 at 16 MiB
        {{0x05, 0x30, 1, 2, 3, 4}, PpmdErrorBadParameters}, // method 3
        {{0x05, 0xF0, 1, 2, 3, 4}, PpmdErrorBadParameters}, // method 15
    };
    for (const Case &c : cases) {
        PpmdRunResult r = RunPpmd(c.bytes);
        EXPECT_EQ(r.code, c.code) << c.bytes.size();
        EXPECT_TRUE(r.output.empty());
        EXPECT_EQ(Heap.size, 0u); // nothing reserved, nothing held
    }
}

uint32_t LastReservation;
void *RecordingMalloc(size_t bytes) {
    LastReservation = uint32_t(bytes);
    return std::malloc(bytes);
}
void *NoMemory(size_t) {
    return nullptr;
}

// Memory field 0x00 is 1 MiB and 0xFF is 256 MiB; orders 2 and 16 are both valid.  A stream whose
// first event is the escape out of the root decodes to nothing and writes no block.
TEST(PpmdParameterWord, MemoryFieldSpans1To256MiB) {
    struct Case {
        int order, megabytes;
    } cases[] = {{2, 1}, {16, 256}};
    for (const Case &c : cases) {
        std::vector<uint8_t> stream = PythonPpmdStream({}, c.order, c.megabytes, 0);
        ASSERT_FALSE(stream.empty());
        ModelMemorySource = RecordingMalloc;
        PpmdRunResult r = RunPpmd(stream);
        ModelMemorySource = std::malloc;
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(LastReservation, uint32_t(c.megabytes) << 20);
        EXPECT_TRUE(r.blocks.empty());
        EXPECT_EQ(Heap.size, 0u); // released after the entry
    }
}

TEST(PpmdDecode, AFailedReservationEndsWithCode52) {
    ModelMemorySource = NoMemory;
    PpmdRunResult r = RunPpmd(TextStream());
    ModelMemorySource = std::malloc;
    EXPECT_EQ(r.code, PpmdErrorNoMemory);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(Heap.size, 0u);
}

// Output leaves in full 65,536-byte windows and a final remainder, never as an empty block.
TEST(PpmdDecode, OutputLeavesInFullWindows) {
    struct Case {
        size_t bytes;
        std::vector<size_t> blocks;
    } cases[] = {{1, {1}},
                 {65535, {65535}},
                 {65536, {65536}},
                 {65537, {65536, 1}},
                 {131072, {65536, 65536}}};
    std::vector<uint8_t> data = SampleRepetitive(131072);
    for (const Case &c : cases) {
        std::vector<uint8_t> part = Cut(data, c.bytes);
        PpmdRunResult r = RunPpmd(PythonPpmdStream(part, 4, 1, 0));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.blocks, c.blocks) << c.bytes;
        EXPECT_TRUE(r.output == part) << c.bytes;
    }
}

// Output beyond the entry's declared size is damage: the bytes up to it are written, whether
// the size falls on a window or inside one, then decoding ends with code 55 and the model memory
// is released.  A stream of exactly the size is untouched.
TEST(PpmdDecode, OutputStopsAtTheDeclaredSize) {
    const size_t whole = Text().size();
    for (size_t declared : {size_t(0), size_t(1), size_t(65536), size_t(65537), whole - 1, whole}) {
        HostOutputRoom = uint32_t(declared);
        PpmdRunResult r = RunPpmd(TextStream());
        HostOutputRoom = UnboundedOutput;
        EXPECT_EQ(r.code, declared < whole ? PpmdErrorPastSize : 0) << declared;
        EXPECT_TRUE(r.output == Cut(Text(), declared)) << declared << ": " << r.output.size();
        EXPECT_EQ(Heap.size, 0u) << declared;
    }
}

// A bomb (4 MiB of one letter in under 2 kB) stops within a window of the declared size, long
// before its input is used up.
TEST(PpmdDecode, BombStopsAtTheDeclaredSize) {
    const std::vector<uint8_t> letters(4 << 20, 'a');
    const std::vector<uint8_t> stream = PythonPpmdStream(letters, 6, 16, 0);
    ASSERT_FALSE(stream.empty());
    HostOutputRoom = 100000;
    PpmdRunResult r = RunPpmd(stream);
    HostOutputRoom = UnboundedOutput;
    EXPECT_EQ(r.code, PpmdErrorPastSize);
    EXPECT_TRUE(r.output == Cut(letters, 100000));
    EXPECT_GT(size_t(CompressedRemaining), stream.size() * 3 / 4);
}

// Until the model first runs out of memory the three methods are the same model.
TEST(PpmdDecode, AllMethodsDecodeAStreamThatNeverRunsOutOfMemory) {
    std::vector<uint8_t> data = Cut(Text(), 100000);
    std::vector<uint8_t> stream = PythonPpmdStream(data, 8, 16, 0);
    for (int method : {0, 1, 2}) {
        PpmdRunResult r = RunPpmd(WithMethod(stream, method));
        EXPECT_EQ(r.code, 0) << method;
        EXPECT_TRUE(r.output == data) << method;
    }
}

size_t SamePrefix(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// The three methods share one model until it first runs out of memory.  A cut-off stream read
// as restart goes wrong at that point; a restart stream read as freeze goes wrong at the same
// point, then decodes whatever the frozen model makes of the rest and ends with a code.
TEST(PpmdDecode, FreezingFollowsTheModelUntilMemoryRunsOut) {
    PpmdRunResult frozen = RunPpmd(WithMethod(TextStream(), 2));
    EXPECT_TRUE(IsCleanEnd(frozen)) << frozen.code;
    PpmdRunResult restarted = RunPpmd(WithMethod(PythonPpmdStream(Text(), 8, 1, 1), 0));
    size_t firstExhaustion = SamePrefix(restarted.output, Text());
    ASSERT_GT(firstExhaustion, 10000u);
    ASSERT_LT(firstExhaustion, Text().size());
    size_t same = SamePrefix(frozen.output, Text());
    EXPECT_GE(same + 16, firstExhaustion);
    EXPECT_LE(same, firstExhaustion + 16);
}

TEST(PpmdDecode, InputCutShortEndsWithCode54) {
    const std::vector<uint8_t> &stream = TextStream();
    for (size_t keep : {size_t(7), stream.size() / 10, stream.size() / 2, stream.size() - 40}) {
        PpmdRunResult r = RunPpmd(Cut(stream, keep));
        EXPECT_EQ(r.code, PpmdErrorInputExhausted) << keep;
        EXPECT_EQ(::Run.bytesPastEnd, PastEndReadLimit + 1) << keep;
        EXPECT_FALSE(r.outcome.failed);
        // What was decoded before the input ran out is the start of the text, up to the last
        // few symbols.
        size_t good = r.output.size() > 64 ? r.output.size() - 64 : 0;
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.begin() + long(good), Text().begin()))
            << keep;
    }
    // Without its last bytes the stream may still reach its end on zeros, or run out.
    for (size_t less = 1; less <= 6; ++less) {
        PpmdRunResult r = RunPpmd(Cut(stream, stream.size() - less));
        EXPECT_TRUE(r.code == 0 || r.code == PpmdErrorInputExhausted) << less;
    }
}

// Every truncation and a sweep of byte changes of a short stream end with a code.
TEST(PpmdDecode, DamagedStreamsEndWithACode) {
    std::vector<uint8_t> data = Cut(Text(), 4000);
    std::vector<uint8_t> stream = PythonPpmdStream(data, 6, 1, 1);
    ASSERT_GT(stream.size(), 100u);
    for (size_t keep = 0; keep < stream.size(); ++keep)
        EXPECT_TRUE(IsCleanEnd(RunPpmd(Cut(stream, keep)))) << keep;
    uint32_t x = 12345;
    for (int i = 0; i < 600; ++i) {
        std::vector<uint8_t> damaged = stream;
        x = x * 1103515245u + 12345u;
        size_t at = 2 + (x >> 8) % (damaged.size() - 2);
        damaged[at] = uint8_t(damaged[at] ^ (1u << (i % 8)) ^ (i % 3 == 0 ? x >> 24 : 0));
        PpmdRunResult r = RunPpmd(damaged);
        EXPECT_TRUE(IsCleanEnd(r)) << at << " " << r.code << " " << r.outcome.internalSource;
    }
}

// Inputs that crashed another project's decoder under fuzzing, read from every offset.
TEST(PpmdDecode, CrashInputsFromOtherProjectsEndWithACode) {
    if (OutsideArchive("").empty()) GTEST_SKIP() << "no archives from other projects";
    for (const char *name : {"libarchive-ppmd8_crash_1.zipx", "libarchive-ppmd8_crash_2.zipx"}) {
        std::vector<uint8_t> file = ReadFileBytes(OutsideArchive(name));
        ASSERT_FALSE(file.empty()) << name;
        for (size_t at = 0; at < file.size(); ++at) {
            std::vector<uint8_t> tail(file.begin() + long(at), file.end());
            for (int method : {0, 1, 2}) {
                if (tail.size() >= 2) tail[1] = uint8_t((tail[1] & 0x0F) | method << 4);
                PpmdRunResult r = RunPpmd(tail);
                EXPECT_TRUE(IsCleanEnd(r)) << name << " at " << at << " code " << r.code;
            }
        }
    }
}

int Reservations;
void *CountingMalloc(size_t bytes) {
    ++Reservations;
    return std::malloc(bytes);
}

// A write that fails ends the run through the output stage's own exit, past the decoder; the
// block it still holds is reused by the next entry of the same size.
TEST(PpmdDecode, AFailedWriteLeavesTheDecoderReadyForTheNextEntry) {
    ModelMemorySource = CountingMalloc;
    Reservations = 0;
    HostOutputLimit = 1000;
    PpmdRunResult failed = RunPpmd(TextStream());
    HostOutputLimit = -1;
    EXPECT_TRUE(failed.outcome.failed);
    EXPECT_EQ(failed.outcome.fatalText, "host: output limit reached");
    PpmdRunResult next = RunPpmd(TextStream());
    ModelMemorySource = std::malloc;
    EXPECT_EQ(next.code, 0);
    EXPECT_TRUE(next.output == Text());
    EXPECT_EQ(Reservations, 1);
    EXPECT_EQ(Heap.size, 0u);
}

TEST(PpmdStaging, ACountOutsideTheWindowIsAnInternalError) {
    HostInit();
    HostOutcome flush = HostRun([] {
        ::Run.stageCount = -1;
        return int(FlushStaging());
    });
    EXPECT_EQ(flush.internalSource, "ppmddec");
    EXPECT_EQ(flush.internalLine, 180);
    HostOutcome put = HostRun([] {
        ::Run.stageCount = int32_t(DecodeWindowSize) + 1;
        StageByte(1);
        return 0;
    });
    EXPECT_EQ(put.internalSource, "ppmddec");
    EXPECT_EQ(put.internalLine, 153);
    ::Run.stageCount = 0;
}

} // namespace
