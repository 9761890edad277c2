#include "tools/mksfx/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/mksfx/report.h"

namespace {

// Size of the stdio buffer in front of the file: large writes of entry data pass straight
// through, the many small header writes are gathered.
constexpr size_t OutputBufferSize = 1 << 20;

struct OutputState {
    FILE *file = nullptr;     // the open temporary file, null when none
    std::string finalPath;    // the output path given with -o
    uint64_t position = 0;    // end of the data written so far
    char tempPath[4096] = {}; // the temporary file's name; read by the signal handler
};
OutputState Output;

// Removes the temporary file when the builder is interrupted, then dies of the same signal.
extern "C" void RemoveOnSignal(int signalNumber) {
    if (Output.tempPath[0]) unlink(Output.tempPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

bool Fail(const char *what) {
    ReportError("%s: %s: %s", Output.finalPath.c_str(), what, std::strerror(errno));
    return false;
}

} // namespace

bool OpenOutput(const std::string &path) {
    Output.finalPath = path;
    Output.position = 0;
    std::string pattern = path + ".tmp-XXXXXX";
    if (pattern.size() >= sizeof Output.tempPath) {
        ReportError("%s: path too long", path.c_str());
        return false;
    }
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, RemoveOnSignal);
    std::memcpy(Output.tempPath, pattern.c_str(), pattern.size() + 1);
    int descriptor = mkstemp(Output.tempPath);
    if (descriptor < 0) {
        Output.tempPath[0] = '\0';
        return Fail("cannot create a temporary file beside it");
    }
    // mkstemp makes the file private; the finished program gets the usual rights of a new
    // executable instead.
    mode_t mask = umask(0);
    umask(mask);
    Output.file = fchmod(descriptor, 0777 & ~mask) == 0 ? fdopen(descriptor, "w+b") : nullptr;
    if (!Output.file) {
        Fail("cannot set up the temporary file");
        close(descriptor);
        AbandonOutput();
        return false;
    }
    std::setvbuf(Output.file, nullptr, _IOFBF, OutputBufferSize);
    return true;
}

bool WriteOutput(const void *bytes, size_t count) {
    if (Output.position + count > MaxFinishedFileSize) {
        ReportError("%s: the finished file would be larger than %llu bytes, the most the "
                    "self-extractor can read",
                    Output.finalPath.c_str(), static_cast<unsigned long long>(MaxFinishedFileSize));
        return false;
    }
    if (count && std::fwrite(bytes, 1, count, Output.file) != count) return Fail("write error");
    Output.position += count;
    return true;
}

uint64_t OutputPosition() {
    return Output.position;
}

bool RewriteOutput(uint64_t offset, const void *bytes, size_t count) {
    if (fseeko(Output.file, off_t(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes, 1, count, Output.file) != count ||
        fseeko(Output.file, off_t(Output.position), SEEK_SET) != 0)
        return Fail("write error");
    return true;
}

bool TruncateOutput(uint64_t offset) {
    if (std::fflush(Output.file) != 0 || ftruncate(fileno(Output.file), off_t(offset)) != 0 ||
        fseeko(Output.file, off_t(offset), SEEK_SET) != 0)
        return Fail("write error");
    Output.position = offset;
    return true;
}

bool FinishOutput() {
    bool closed = std::fclose(Output.file) == 0;
    Output.file = nullptr;
    if (!closed || std::rename(Output.tempPath, Output.finalPath.c_str()) != 0) {
        Fail(closed ? "cannot rename the temporary file to it" : "write error");
        AbandonOutput();
        return false;
    }
    Output.tempPath[0] = '\0';
    return true;
}

void AbandonOutput() {
    if (Output.file) std::fclose(Output.file);
    Output.file = nullptr;
    if (Output.tempPath[0]) unlink(Output.tempPath);
    Output.tempPath[0] = '\0';
}
