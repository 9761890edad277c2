// The writer: a second thread that makes the run's folders and files and writes their blocks, in
// the order the extraction queued them, while the interface thread reads and decodes the next
// entries.  Every folder or file created costs the platform a millisecond or more under Wine, about
// what decoding a small file costs; one after the other the two add up, side by side the slower
// one sets the pace.
//
// Orders go round a ring.  The interface thread fills the order at `head` and publishes it; the
// writer carries out the order at `tail`.  An order makes one folder, or does any of: create a
// file, write one block to it, stamp its time and close it, so that a file of one block is one
// order.  Each side sleeps on an event only when the ring gives it nothing to do (the writer: no
// order; the interface thread: no room), and the other side sets the event only when it knows of
// the sleep: while both have work, no event is touched.
//
// The writer never shows anything.  It keeps its first failure and passes over every later order;
// the interface thread reports that failure, as the call's own failure would have been reported,
// the next time it queues, waits or stops on an error of its own.  What was written stays.
#include <atomic>
#include <cstring>

#include "sfxhead/sfxhead.h"

// Orders in the ring, each with a block of OutputBlockSize bytes: under 1 MB in all, enough for
// the writer to be dozens of small files or a megabyte behind before the decoder waits.
constexpr uint32_t OrderCount = 32;

enum WriterFailureKind : uint8_t { NoFailure, FolderFailed, CreateFailed, WriteFailed };

struct WriteOrder {
    char path[PathCapacity]; // the folder to make, or the file to create
    bool folder;             // make folder `path` and do nothing else
    bool create;             // create file `path` first
    bool finish;             // after the write: stamp `date` and `time`, close the file
    uint16_t date, time;     // MS-DOS date and time (local) of a finish
    uint32_t count;          // bytes of `block` to write to the open file, 0 for none
    uint8_t *block;          // OutputBlockSize bytes of this order
};

// The writer's state (one instance).  The interface thread owns `head` and the order it fills;
// the writer owns `tail`, `file` and `filePath`; the flags and events are shared.
struct WriterState {
    WriteOrder *orders;             // OrderCount orders, their blocks after them
    HANDLE thread;                  // the writer thread, or null when no run is on
    HANDLE ordersReady;             // auto-reset: set for a writer that sleeps on an empty ring
    HANDLE roomReady;               // auto-reset: set for an interface thread that waits for room
    std::atomic<uint32_t> head;     // orders published (counts on, modulo 2^32)
    std::atomic<uint32_t> tail;     // orders carried out
    std::atomic<bool> writerAsleep; // the writer found the ring empty and may be waiting
    std::atomic<bool> fillerAsleep; // the interface thread found no room and may be waiting
    std::atomic<bool> quit;         // end the thread once the ring is empty
    std::atomic<uint8_t> failure;   // the first failure's kind, NoFailure while none
    char failedPath[PathCapacity];  // the folder or file of that failure
    bool filling;                   // the order at head is being filled (not published yet)
    HANDLE file;                    // the file the writer is writing, or null
    char filePath[PathCapacity];    // its path
};
static WriterState Writer;

// --- The writer thread --------------------------------------------------------------------------

static void CloseWriterFile() {
    if (Writer.file) CloseHandle(Writer.file);
    Writer.file = nullptr;
}

static void NoteFailure(WriterFailureKind kind, const char *path) {
    CopyText(Writer.failedPath, PathCapacity, path);
    Writer.failure.store(kind);
    CloseWriterFile();
}

static void StampTime(uint16_t date, uint16_t time) {
    FILETIME local, utc;
    if (DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(Writer.file, &utc, &utc, &utc);
}

static void CarryOut(const WriteOrder &order) {
    if (Writer.failure.load() != NoFailure) return;
    if (order.folder) {
        // Made first and searched for only when that fails: a new folder costs one directory
        // lookup instead of two, and a level that exists still passes.
        if (MakeFolder(order.path) && ProbePath(order.path, nullptr))
            NoteFailure(FolderFailed, order.path);
        return;
    }
    if (order.create) {
        CloseWriterFile();
        HANDLE file = CreateFileA(order.path, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            NoteFailure(CreateFailed, order.path);
            return;
        }
        Writer.file = file;
        CopyText(Writer.filePath, PathCapacity, order.path);
    }
    if (order.count > 0) {
        DWORD written = 0;
        if (!WriteFile(Writer.file, order.block, order.count, &written, nullptr) ||
            written != order.count) {
            NoteFailure(WriteFailed, Writer.filePath);
            return;
        }
    }
    if (order.finish) {
        StampTime(order.date, order.time);
        CloseWriterFile();
    }
}

static DWORD WINAPI WriterMain(void *) {
    for (;;) {
        uint32_t tail = Writer.tail.load(std::memory_order_relaxed);
        if (Writer.head.load() == tail) {
            if (Writer.quit.load()) break;
            // Announce the sleep, then look again: a publish either comes before the second look
            // or sees the announcement and sets the event.
            Writer.writerAsleep.store(true);
            if (Writer.head.load() == tail && !Writer.quit.load())
                WaitForSingleObject(Writer.ordersReady, INFINITE);
            Writer.writerAsleep.store(false);
            continue;
        }
        CarryOut(Writer.orders[tail % OrderCount]);
        Writer.tail.store(tail + 1);
        // The waiting side looks for room for one order, or for an empty ring: wake it once half
        // the ring is free, not at every order.
        if (Writer.fillerAsleep.load() && Writer.head.load() - (tail + 1) <= OrderCount / 2)
            SetEvent(Writer.roomReady);
    }
    CloseWriterFile();
    return 0;
}

// --- The interface thread's side
// ------------------------------------------------------------------

static uint32_t OrdersUnfinished() {
    return Writer.head.load(std::memory_order_relaxed) - Writer.tail.load();
}

// Waits until at most `limit` published orders are unfinished.  The window is not served meanwhile
// (an abort takes effect between whole blocks only); the writer frees half the ring before it
// wakes this thread, which is never long.
static void WaitForWriterRoom(uint32_t limit) {
    while (OrdersUnfinished() > limit) {
        // Announce the wait, then look again: the writer either frees room before the second look
        // or sees the announcement and sets the event.
        Writer.fillerAsleep.store(true);
        if (OrdersUnfinished() > limit) WaitForSingleObject(Writer.roomReady, INFINITE);
        Writer.fillerAsleep.store(false);
    }
}

static void Publish() {
    Writer.head.store(Writer.head.load(std::memory_order_relaxed) + 1);
    Writer.filling = false;
    if (Writer.writerAsleep.load()) SetEvent(Writer.ordersReady);
}

// Shows the writer's failure as the failing call's own error and ends the run; first lets the
// writer pass over what is still queued.
[[noreturn]] static void ReportWriterFailure() {
    WaitForWriterRoom(0);
    const char *path = Writer.failedPath;
    WriterFailureKind kind = WriterFailureKind(Writer.failure.load());
    if (kind == FolderFailed)
        CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrCannotCreateFolder), path),
                 1557);
    else if (kind == CreateFailed)
        CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrCannotCreateFile), path), 1003);
    else
        CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrWriteError), path), 2353);
    ShowBox(MainDialog, MessageBuffer, MB_ICONERROR);
    TakeExit(2);
}

static void CheckWriter() {
    if (Writer.failure.load() != NoFailure) ReportWriterFailure();
}

// The order at head, opened for filling (with nothing to do yet) when none is being filled.
static WriteOrder &FillingOrder() {
    WriteOrder &order = Writer.orders[Writer.head.load(std::memory_order_relaxed) % OrderCount];
    if (Writer.filling) return order;
    CheckWriter();
    WaitForWriterRoom(OrderCount - 1);
    order.folder = order.create = order.finish = false;
    order.count = 0;
    Writer.filling = true;
    return order;
}

void StartWriter() {
    size_t size = OrderCount * (sizeof(WriteOrder) + OutputBlockSize);
    auto *area = static_cast<uint8_t *>(LocalAlloc(LMEM_FIXED, size));
    if (!area) FatalError(NotEnoughMemoryText);
    Writer.orders = reinterpret_cast<WriteOrder *>(area);
    uint8_t *blocks = area + OrderCount * sizeof(WriteOrder);
    for (uint32_t i = 0; i < OrderCount; ++i) Writer.orders[i].block = blocks + i * OutputBlockSize;
    Writer.head.store(0);
    Writer.tail.store(0);
    Writer.writerAsleep.store(false);
    Writer.fillerAsleep.store(false);
    Writer.quit.store(false);
    Writer.failure.store(NoFailure);
    Writer.filling = false;
    Writer.file = nullptr;
    Writer.ordersReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Writer.roomReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD id;
    if (Writer.ordersReady && Writer.roomReady)
        Writer.thread = CreateThread(nullptr, 0, WriterMain, nullptr, 0, &id);
    if (!Writer.thread) {
        StopWriter();
        FatalError(NotEnoughMemoryText);
    }
}

void StopWriter() {
    if (Writer.thread) {
        if (Writer.filling) Publish();
        Writer.quit.store(true);
        SetEvent(Writer.ordersReady);
        WaitForSingleObject(Writer.thread, INFINITE);
        CloseHandle(Writer.thread);
        Writer.thread = nullptr;
    }
    if (Writer.ordersReady) CloseHandle(Writer.ordersReady);
    if (Writer.roomReady) CloseHandle(Writer.roomReady);
    Writer.ordersReady = Writer.roomReady = nullptr;
    if (Writer.orders) LocalFree(Writer.orders);
    Writer.orders = nullptr;
}

void SettleWriter() {
    if (!Writer.thread) return;
    if (Writer.filling) Publish();
    WaitForWriterRoom(0);
    CheckWriter();
}

bool WriterWillMake(const char *path) {
    if (!Writer.thread) return false;
    uint32_t head = Writer.head.load(std::memory_order_relaxed) + (Writer.filling ? 1 : 0);
    for (uint32_t i = Writer.tail.load(); i != head; ++i) {
        const WriteOrder &order = Writer.orders[i % OrderCount];
        if ((order.create || order.folder) && lstrcmpiA(order.path, path) == 0) return true;
    }
    return false;
}

void QueueFolder(const char *path) {
    if (Writer.filling) Publish();
    WriteOrder &order = FillingOrder();
    order.folder = true;
    CheckFit(CopyText(order.path, PathCapacity, path), 1550);
    Publish();
}

void QueueCreateFile(const char *path) {
    if (Writer.filling) Publish();
    WriteOrder &order = FillingOrder();
    order.create = true;
    CheckFit(CopyText(order.path, PathCapacity, path), 996);
}

void QueueBlock(const uint8_t *bytes, uint32_t count) {
    CheckFit(count > 0 && count <= uint32_t(OutputBlockSize), 1348);
    if (Writer.filling) {
        const WriteOrder &open =
            Writer.orders[Writer.head.load(std::memory_order_relaxed) % OrderCount];
        if (open.count > 0) Publish();
    }
    WriteOrder &order = FillingOrder();
    std::memcpy(order.block, bytes, count);
    order.count = count;
}

void QueueFinish(uint16_t date, uint16_t time) {
    WriteOrder &order = FillingOrder();
    order.finish = true;
    order.date = date;
    order.time = time;
    Publish();
}
