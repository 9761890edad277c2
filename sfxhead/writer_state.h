// The writer's state, shared by the ring and the writer (writer.cpp) and the opener threads that
// create files ahead of it (openers.cpp); nothing else of the program sees it.
#pragma once

#include <atomic>

#include "sfxhead/sfxhead.h"

// Orders in the ring, each with a block of OutputBlockSize bytes: under 1 MB in all, enough for
// the writer to be dozens of small files or a megabyte behind before the decoder waits.
constexpr uint32_t OrderCount = 32;

// Threads that create files ahead of the writer: with the writer's own creates, four lookups at a
// time, which under Wine takes about a third off the time of a tree of small files on two cores.
constexpr uint32_t OpenerCount = 3;

// The slot of the writer's own create among the names being created (the openers have 0 to
// OpenerCount - 1).
constexpr uint32_t WriterNameSlot = OpenerCount;

// An order's ticket: its number in the ring (modulo 2^29, enough to tell a slot refilled since
// from the order an opener looked at) above three bits of status.  The interface thread sets it on
// publishing; for a create order the openers and the writer change its status with atomic
// exchanges, so that exactly one of them creates the file.
enum OrderStatus : uint32_t {
    FolderOrder,    // makes a folder: no opener looks past it until the writer has made it
    PlainOrder,     // writes to or finishes the open file
    CreateOpen,     // creates a file; no one has taken it yet
    CreateClaimed,  // an opener is creating the file
    CreateOpened,   // an opener has created it: the handle is in aheadFiles
    CreateByWriter, // the writer creates the file (or passes over the order)
};
constexpr uint32_t StatusBits = 3;
constexpr uint32_t StatusMask = (1u << StatusBits) - 1;

inline uint32_t Ticket(uint32_t number, OrderStatus status) {
    return number << StatusBits | status;
}

// True when `ticket` is one of order `number`'s.
inline bool TicketOf(uint32_t ticket, uint32_t number) {
    return ticket >> StatusBits == Ticket(number, FolderOrder) >> StatusBits;
}

enum WriterFailureKind : uint8_t { NoFailure, FolderFailed, CreateFailed, WriteFailed };

struct WriteOrder {
    char path[PathCapacity]; // the folder to make, or the file to create
    bool folder;             // make folder `path` and do nothing else
    bool create;             // create file `path` first
    bool finish;             // after the write: stamp `modified`, close the file
    uint64_t modified;       // the file's modification time (UTC), or 0 to leave the system's
    uint32_t count;          // bytes of `block` to write to the open file, 0 for none
    uint8_t *block;          // OutputBlockSize bytes of this order
};

// The writer's state (one instance).  The interface thread owns `head` and the order it fills;
// the writer owns `tail`, `file` and `filePath`; the flags, tickets and events are shared, and an
// order's slot of `aheadFiles` belongs to whoever holds its create.
struct WriterState {
    WriteOrder *orders;             // OrderCount orders, their blocks after them
    HANDLE thread;                  // the writer thread, or null when no run is on
    HANDLE ordersReady;             // auto-reset: set for a writer that sleeps on an empty ring
    HANDLE roomReady;               // auto-reset: set for an interface thread that waits for room
    std::atomic<uint32_t> head;     // orders published (counts on, modulo 2^32)
    std::atomic<uint32_t> tail;     // orders carried out
    std::atomic<bool> writerAsleep; // the writer found the ring empty and may be waiting
    std::atomic<bool> fillerAsleep; // the interface thread found no room and may be waiting
    std::atomic<bool> quit;         // end the threads (the writer once the ring is empty)
    std::atomic<uint8_t> failure;   // the first failure's kind, NoFailure while none
    char failedPath[PathCapacity];  // the folder or file of that failure
    bool filling;                   // the order at head is being filled (not published yet)
    HANDLE file;                    // the file the writer is writing, or null
    char filePath[PathCapacity];    // its path

    // The openers.
    HANDLE openers[OpenerCount];                  // the opener threads, null where none started
    std::atomic<uint32_t> tickets[OrderCount];    // each order's Ticket
    HANDLE aheadFiles[OrderCount];                // an opener's file for an order (CreateOpened)
    std::atomic<uint32_t> nextClaim;              // where openers look for the next create order
    std::atomic<uint32_t> openersAsleep;          // openers that found nothing to do and may wait
    std::atomic<bool> writerWaitsForOpener;       // the writer waits for an opener's create to end
    HANDLE createsReady;                          // semaphore: released for openers that sleep
    HANDLE openerDone;                            // auto-reset: an opener's create ended
    CRITICAL_SECTION namesLock;                   // guards `creating`
    char creating[OpenerCount + 1][PathCapacity]; // the name each thread is creating, or ""
};
extern WriterState Writer;

// --- The opener threads (openers.cpp) ------------------------------------------------------------

// Notes `path` as the name thread `slot` is about to create, unless another thread is creating
// the same name (judged without regard to case); false then.
bool TakeName(uint32_t slot, const char *path);
void ReleaseName(uint32_t slot);
// The file an opener made ahead for order `number` (a create), handed over to the writer; null
// when the writer is to create the file itself.
HANDLE TakeAheadFile(uint32_t number);
// Closes and deletes the file made ahead for order `number`, if any.
void DropAheadFile(uint32_t number);
// An opener thread; `parameter` is its slot of names (0 to OpenerCount - 1).
DWORD WINAPI OpenerMain(void *parameter);
