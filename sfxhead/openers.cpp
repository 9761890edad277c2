// The opener threads.  Creating a file is most of the platform's cost of a small file (the name is
// looked up in its folder, a search of the whole folder when the name is new), and lookups of
// different names run side by side.  So opener threads create the files of queued create orders
// ahead of the writer, each only as a new file (CREATE_NEW) and only once every folder queued
// before it is made; the writer then takes the open file and writes it in order.  Where an opener
// finds something in the way (a file of that name, an error), the writer creates the file itself as
// it always does.  A file made ahead that the writer will not write (a run that failed before it, a
// name wanted again by an earlier entry) is new and empty, and the writer deletes it: the disk ends
// as if the files had been made one after the other.
//
// Each create order carries a ticket (writer_state.h): the openers and the writer change its
// status with atomic exchanges, so that exactly one thread creates each file, and the names
// being created are noted, so that two names that differ only in case are never created at the
// same time.
#include "sfxhead/writer_state.h"

// Notes `path` as the name thread `slot` is about to create, unless another thread is creating
// the same name (judged without regard to case); false then.  Under Wine two names that differ
// in case only are two files to the host system, and created at the same time both would be
// made: one create of such a pair at a time finds the other's file, as the file system would.
bool TakeName(uint32_t slot, const char *path) {
    EnterCriticalSection(&Writer.namesLock);
    bool free = true;
    for (uint32_t other = 0; other <= OpenerCount; ++other)
        if (other != slot && Writer.creating[other][0] &&
            SameNameNoCase(Writer.creating[other], path))
            free = false;
    if (free) CopyText(Writer.creating[slot], PathCapacity, path);
    LeaveCriticalSection(&Writer.namesLock);
    return free;
}

void ReleaseName(uint32_t slot) {
    EnterCriticalSection(&Writer.namesLock);
    Writer.creating[slot][0] = '\0';
    LeaveCriticalSection(&Writer.namesLock);
}

// The file an opener made ahead for order `number` (a create), handed over to the writer; null
// when the writer is to create the file itself.  Keeps the openers off the order first, or waits
// for the opener that is creating its file.  For any other order, null.
HANDLE TakeAheadFile(uint32_t number) {
    std::atomic<uint32_t> &ticket = Writer.tickets[number % OrderCount];
    uint32_t expected = Ticket(number, CreateOpen);
    if (ticket.compare_exchange_strong(expected, Ticket(number, CreateByWriter))) return nullptr;
    while (ticket.load() == Ticket(number, CreateClaimed)) {
        // Announce the wait, then look again: the opener either ends before the second look or
        // sees the announcement and sets the event.
        Writer.writerWaitsForOpener.store(true);
        if (ticket.load() == Ticket(number, CreateClaimed))
            WaitForSingleObject(Writer.openerDone, INFINITE);
        Writer.writerWaitsForOpener.store(false);
    }
    if (ticket.load() != Ticket(number, CreateOpened)) return nullptr;
    ticket.store(Ticket(number, CreateByWriter));
    return Writer.aheadFiles[number % OrderCount];
}

// Closes and deletes the file made ahead for order `number`, if any: it is new and empty, and
// the writer will not write it.
void DropAheadFile(uint32_t number) {
    HANDLE file = TakeAheadFile(number);
    if (!file) return;
    CloseHandle(file);
    DeleteFileW(Wide(Writer.orders[number % OrderCount].path));
}

// Claims the next create order an opener may create the file of: published, not yet reached by
// the writer, with every folder order before it carried out.  False when there is none for now.
static bool ClaimCreate(uint32_t *claimed) {
    for (;;) {
        uint32_t tail = Writer.tail.load();
        uint32_t number = Writer.nextClaim.load();
        if (int32_t(number - tail) < 0) {
            Writer.nextClaim.compare_exchange_strong(number, tail);
            continue;
        }
        if (number == Writer.head.load() || Writer.failure.load() != NoFailure) return false;
        std::atomic<uint32_t> &ticket = Writer.tickets[number % OrderCount];
        uint32_t seen = ticket.load();
        // A ticket of another number: the slot was refilled, so the writer is past `number`.
        if (!TicketOf(seen, number)) continue;
        if ((seen & StatusMask) == FolderOrder && int32_t(number - Writer.tail.load()) >= 0)
            return false;
        bool mine = (seen & StatusMask) == CreateOpen &&
                    ticket.compare_exchange_strong(seen, Ticket(number, CreateClaimed));
        uint32_t expected = number;
        Writer.nextClaim.compare_exchange_strong(expected, number + 1);
        if (mine) {
            *claimed = number;
            return true;
        }
    }
}

// Creates the file of claimed order `number` if no file of that name is there and no other
// thread is creating that name, and hands the order back: to the writer with the open file, or
// for the writer to create the file itself.  `opener` is the thread's slot of names.
static void OpenAhead(uint32_t number, uint32_t opener) {
    uint32_t slot = number % OrderCount;
    const char *path = Writer.orders[slot].path;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (TakeName(opener, path)) {
        file = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ReleaseName(opener);
    }
    Writer.aheadFiles[slot] = file;
    Writer.tickets[slot].store(
        Ticket(number, file != INVALID_HANDLE_VALUE ? CreateOpened : CreateByWriter));
    if (Writer.writerWaitsForOpener.load()) SetEvent(Writer.openerDone);
}

DWORD WINAPI OpenerMain(void *parameter) {
    auto opener = uint32_t(reinterpret_cast<uintptr_t>(parameter));
    while (!Writer.quit.load()) {
        uint32_t number;
        if (ClaimCreate(&number)) {
            OpenAhead(number, opener);
            continue;
        }
        // Announce the sleep, then look again: a publish of a create or a folder made either
        // comes before the second look or sees the announcement and releases the semaphore.
        Writer.openersAsleep.fetch_add(1);
        bool found = !Writer.quit.load() && ClaimCreate(&number);
        if (!found && !Writer.quit.load()) WaitForSingleObject(Writer.createsReady, INFINITE);
        Writer.openersAsleep.fetch_sub(1);
        if (found) OpenAhead(number, opener);
    }
    return 0;
}
