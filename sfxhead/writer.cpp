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
// the sleep: while both have work, no event is touched.  Nor is it set for every block: writing a
// block takes the writer a fraction of what decoding it takes, so on a large file the writer
// empties the ring at each block, and a wake-up per block (two server calls under Wine) would
// cost more than the writing.  A sleeping writer is woken by a block only once a quarter of the
// ring waits, by a folder or a create at once (they take a millisecond each), and before the
// interface thread waits for it.
//
// Creating a file is most of the platform's cost of a small file, so opener threads create the
// files of queued create orders ahead of the writer (openers.cpp); the writer then takes the open
// file and writes it in order, or creates the file itself where no opener could.  A file made
// ahead that the writer will not write (a run that failed before it, a name wanted again by an
// earlier entry) is new and empty, and the writer deletes it: the disk ends as if the files had
// been made one after the other.
//
// The writer never shows anything.  It keeps its first failure and passes over every later order;
// the interface thread reports that failure, as the call's own failure would have been reported,
// the next time it queues, waits or stops on an error of its own.  Before it asks whether to
// overwrite a file or for a disk, once the user has confirmed an abort, and before it ends the
// process on an internal error, it lets the writer finish what is queued.  What was written
// stays.
#include <cstring>

#include "base/names.h"
#include "sfxhead/writer_state.h"

WriterState Writer;

// Block orders that wake a sleeping writer: a quarter of the ring, so that the interface thread
// still has room to fill while the writer works them off.
constexpr uint32_t BlocksThatWakeWriter = OrderCount / 4;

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

static void StampTime(uint64_t modified) {
    if (modified == 0) return;
    FILETIME time = {DWORD(modified), DWORD(modified >> 32)};
    SetFileTime(Writer.file, &time, &time, &time);
}

// The writer's own create of an output file, or null; an opener creating the same name first
// ends its create (about a millisecond).
static HANDLE CreateOutput(const char *path) {
    while (!TakeName(WriterNameSlot, path)) Sleep(1);
    HANDLE file = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ReleaseName(WriterNameSlot);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Carries out order `number`, the one at the ring's tail.
static void CarryOut(uint32_t number) {
    const WriteOrder &order = Writer.orders[number % OrderCount];
    if (Writer.failure.load() != NoFailure) {
        if (order.create) DropAheadFile(number);
        return;
    }
    if (order.folder) {
        // Made first and searched for only when that fails: a new folder costs one directory
        // lookup instead of two, and a level that exists still passes.
        if (!MakeFolder(order.path) && !PathExists(order.path, nullptr))
            NoteFailure(FolderFailed, order.path);
        return;
    }
    if (order.create) {
        CloseWriterFile();
        HANDLE file = TakeAheadFile(number);
        if (!file) file = CreateOutput(order.path);
        if (!file) {
            // A file made ahead for a later entry of the same name may stand in the way.
            for (uint32_t later = number + 1; later != Writer.head.load(); ++later)
                DropAheadFile(later);
            file = CreateOutput(order.path);
        }
        if (!file) {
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
        StampTime(order.modified);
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
        bool folder = Writer.orders[tail % OrderCount].folder;
        CarryOut(tail);
        Writer.tail.store(tail + 1);
        // A folder made lets the openers on to the creates queued after it.
        uint32_t asleep = Writer.openersAsleep.load();
        if (folder && asleep > 0) ReleaseSemaphore(Writer.createsReady, LONG(asleep), nullptr);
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
        // A writer left asleep on fewer blocks than wake it is woken now: it looks at the head
        // again after announcing its sleep, so it either sees the unfinished orders or is seen.
        if (Writer.writerAsleep.load()) SetEvent(Writer.ordersReady);
        // Announce the wait, then look again: the writer either frees room before the second look
        // or sees the announcement and sets the event.
        Writer.fillerAsleep.store(true);
        if (OrdersUnfinished() > limit) WaitForSingleObject(Writer.roomReady, INFINITE);
        Writer.fillerAsleep.store(false);
    }
}

static void Publish() {
    uint32_t number = Writer.head.load(std::memory_order_relaxed);
    const WriteOrder &order = Writer.orders[number % OrderCount];
    OrderStatus status = order.folder ? FolderOrder : order.create ? CreateOpen : PlainOrder;
    Writer.tickets[number % OrderCount].store(Ticket(number, status));
    Writer.head.store(number + 1);
    Writer.filling = false;
    if (Writer.writerAsleep.load() &&
        (status != PlainOrder || number + 1 - Writer.tail.load() >= BlocksThatWakeWriter))
        SetEvent(Writer.ordersReady);
    if (status == CreateOpen && Writer.openersAsleep.load() > 0)
        ReleaseSemaphore(Writer.createsReady, 1, nullptr);
}

// Formats the writer's failure into MessageBuffer as the failing call's own error, once the
// writer has passed over what is still queued.
static void FormatWriterFailure() {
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
}

// Shows the writer's failure, formatted in MessageBuffer, and ends the run.
[[noreturn]] static void ShowWriterFailure() {
    ShowBox(MainDialog, MessageBuffer, MB_ICONERROR);
    TakeExit(ExitRunFailed);
}

static void CheckWriter() {
    if (Writer.failure.load() == NoFailure) return;
    FormatWriterFailure();
    ShowWriterFailure();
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
    InitializeCriticalSection(&Writer.namesLock);
    for (char *name : Writer.creating) name[0] = '\0';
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
    Writer.nextClaim.store(0);
    Writer.openersAsleep.store(0);
    Writer.writerWaitsForOpener.store(false);
    Writer.ordersReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Writer.roomReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Writer.openerDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Writer.createsReady = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    bool ready = Writer.ordersReady && Writer.roomReady && Writer.openerDone && Writer.createsReady;
    DWORD id;
    if (ready) Writer.thread = CreateThread(nullptr, 0, WriterMain, nullptr, 0, &id);
    ready = ready && Writer.thread;
    for (uint32_t i = 0; i < OpenerCount && ready; ++i) {
        Writer.openers[i] =
            CreateThread(nullptr, 0, OpenerMain, reinterpret_cast<void *>(uintptr_t(i)), 0, &id);
        ready = Writer.openers[i] != nullptr;
    }
    if (!ready) {
        StopWriter();
        FatalError(NotEnoughMemoryText);
    }
}

// Closes an event or semaphore of the run, if made.
static void CloseSyncObject(HANDLE *object) {
    if (*object) CloseHandle(*object);
    *object = nullptr;
}

void StopWriter() {
    if (Writer.thread && Writer.filling) Publish();
    Writer.quit.store(true);
    if (Writer.createsReady) ReleaseSemaphore(Writer.createsReady, LONG(OpenerCount), nullptr);
    if (Writer.ordersReady) SetEvent(Writer.ordersReady);
    // The openers end at once (an opener creating a file first hands it over); the writer
    // carries out what is queued, creating the files no opener has made.
    for (HANDLE &opener : Writer.openers) {
        if (!opener) continue;
        WaitForSingleObject(opener, INFINITE);
        CloseHandle(opener);
        opener = nullptr;
    }
    if (Writer.thread) {
        WaitForSingleObject(Writer.thread, INFINITE);
        CloseHandle(Writer.thread);
        Writer.thread = nullptr;
    }
    CloseSyncObject(&Writer.ordersReady);
    CloseSyncObject(&Writer.roomReady);
    CloseSyncObject(&Writer.openerDone);
    CloseSyncObject(&Writer.createsReady);
    if (Writer.orders) {
        DeleteCriticalSection(&Writer.namesLock);
        LocalFree(Writer.orders);
    }
    Writer.orders = nullptr;
}

bool DrainWriter() {
    if (!Writer.thread) return false;
    if (Writer.filling) Publish();
    WaitForWriterRoom(0);
    if (Writer.failure.load() == NoFailure) return false;
    FormatWriterFailure();
    return true;
}

void SettleWriter() {
    if (DrainWriter()) ShowWriterFailure();
}

// True when paths `a` and `b` may name the same file or folder: level by level the same without
// regard to case, a short name matching any level.  (A doubled separator, a "." level or a dot
// at the end of a name does not make another file.)
static bool MayBeSameFile(const char *a, const char *b) {
    for (;;) {
        const char *levelA, *levelB;
        int lengthA, lengthB;
        bool shortA, shortB;
        a = NextPathLevel(a, &levelA, &lengthA, &shortA);
        b = NextPathLevel(b, &levelB, &lengthB, &shortB);
        if (lengthA == 0 || lengthB == 0) return lengthA == lengthB;
        if (shortA || shortB) continue;
        if (lengthA == lengthB && std::memcmp(levelA, levelB, size_t(lengthA)) == 0) continue;
        if (!SameTextNoCase(levelA, size_t(lengthA), levelB, size_t(lengthB))) return false;
    }
}

bool WriterWillMake(const char *path) {
    if (!Writer.thread) return false;
    uint32_t head = Writer.head.load(std::memory_order_relaxed) + (Writer.filling ? 1 : 0);
    for (uint32_t i = Writer.tail.load(); i != head; ++i) {
        const WriteOrder &order = Writer.orders[i % OrderCount];
        if ((order.create || order.folder) && MayBeSameFile(order.path, path)) return true;
    }
    return false;
}

// Each order is marked as a folder or a create only once its path is in: a path that does not fit
// is an internal error, which has the writer finish what is queued, and no cut path is made.
void QueueFolder(const char *path) {
    if (Writer.filling) Publish();
    WriteOrder &order = FillingOrder();
    CheckFit(CopyText(order.path, PathCapacity, path), 1550);
    order.folder = true;
    Publish();
}

void QueueCreateFile(const char *path) {
    if (Writer.filling) Publish();
    WriteOrder &order = FillingOrder();
    CheckFit(CopyText(order.path, PathCapacity, path), 996);
    order.create = true;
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

void QueueFinish(uint64_t modified) {
    WriteOrder &order = FillingOrder();
    order.finish = true;
    order.modified = modified;
    Publish();
}
