// The output stage: the overwrite question, output files handed to the writer thread block by
// block with CRC-32, meter steps and abort polls, file times, and the read-error report.
#include "base/crc32.h"
#include "base/extra_field.h"
#include "sfxhead/sfxhead.h"

char CurrentEntryName[PathCapacity];

// The meter moves at most once per this many bytes written.
constexpr uint32_t MeterStep = 65536;

uint32_t MeterPercent() {
    uint32_t total = StubHeader.totalUncompressed;
    if (total < 100) return BytesDone * 100 / total;
    return BytesDone / (total / 100);
}

// Sends the meter its position (when the total is known) and repaints it at once.
static void RepaintMeter(bool sendPosition) {
    if (sendPosition && StubHeader.totalUncompressed != 0)
        SendDlgItemMessageA(MainDialog, MeterControl, MeterSetPos, WPARAM(MeterPercent() & 0xFFFF),
                            0);
    InvalidateRect(GetDlgItem(MainDialog, MeterControl), nullptr, FALSE);
    UpdateWindow(MainDialog);
}

// The window's share of a run: serving the message queue and repainting the meter cost a trip
// to the window system each (under Wine about as much as writing a small file, a meter paint
// over half a millisecond), so each is done at most once per so many milliseconds of the run,
// however many blocks are written meanwhile.  Clicks are answered within 25 ms; the meter
// moves ten times a second, as smoothly as a person follows a bar.
constexpr DWORD PollTurnMs = 25;
constexpr DWORD MeterTurnMs = 100;
static DWORD LastPoll;      // GetTickCount at the last abort poll
static DWORD LastMeterTurn; // GetTickCount at the last meter update

// True, and the time noted in *last, when `turn` ms have passed since the time noted there.
static bool WindowTurnDue(DWORD *last, DWORD turn) {
    DWORD now = GetTickCount();
    if (now - *last < turn) return false;
    *last = now;
    return true;
}

// Output files created so far, and the one whose name the meter showed at its last step: the
// meter's picture is its position and the "Unzipping" text, and a step that changes neither
// leaves it alone.  Under Wine one meter paint costs over half a millisecond, so repainting the
// same picture at every step slowed a large run down to a third of its speed.
static uint32_t FilesCreated;
static uint32_t FileAtLastStep;

// Brings the meter and the status line up to date once per MeterStep bytes written, when a
// window turn is due.  The meter's
// position message repaints it at once; UpdateWindow then paints whatever else of the dialog is
// out of date (the status line of a run without the meter).
static void MeterStepFor(uint32_t count) {
    BytesDone += count;
    if (BytesDone < MeterMark + MeterStep) return;
    MeterMark = BytesDone;
    if (HiddenMode() || !WindowTurnDue(&LastMeterTurn, MeterTurnMs)) return;
    if (MeterShown && StubHeader.totalUncompressed != 0) {
        WPARAM position = WPARAM(MeterPercent() & 0xFFFF);
        bool sameFile = FileAtLastStep == FilesCreated;
        FileAtLastStep = FilesCreated;
        if (sameFile &&
            WPARAM(SendDlgItemMessageA(MainDialog, MeterControl, MeterGetPos, 0, 0)) == position)
            return;
        SendDlgItemMessageA(MainDialog, MeterControl, MeterSetPos, position, 0);
    } else {
        InvalidateRect(GetDlgItem(MainDialog, MeterControl), nullptr, FALSE);
    }
    UpdateWindow(MainDialog);
}

bool ConfirmOverwrite() {
    if (OverwriteSilently) return true;
    // The question is about what is on disk, earlier entries of this archive included.  The
    // queue is asked before the disk: a name still queued is waited for, and every order
    // carried out before that has made its file, which the disk then shows.  (Asked the other
    // way round, the writer could finish the name between the two looks, unseen by both.)
    // Before a question, what was queued is done: a failure of an earlier entry is then
    // reported instead of a question about a later one.
    if (WriterWillMake(EntryPath)) SettleWriter();
    if (!PathExists(EntryPath, nullptr)) return true;
    SettleWriter();
    if (MeterShown && !HiddenMode()) RepaintMeter(true);
    CheckFit(CopyText(CurrentEntryName, PathCapacity, EntryPath), 2240);
    char question[Utf8Capacity(320)];
    CheckFit(FormatText(question, sizeof question, Str(StrOverwriteQuestion), CurrentEntryName),
             2242);
    int answer = ShowBox(MainDialog, question, MB_YESNOCANCEL);
    if (answer == IDCANCEL) TakeExit(ExitCancelled);
    return answer == IDYES;
}

void CreateOutputFile() {
    CheckFit(CopyText(CurrentEntryName, PathCapacity, EntryPath), 994);
    QueueCreateFile(CurrentEntryName);
    ++FilesCreated;
}

// After a whole block is handed to the writer, the message queue is served, when a window turn
// is due, and the user may abort: the file then ends with the block.  A failure of the writer's
// belongs to an earlier block and is reported instead, as it would have ended the run before the
// question.
static void PollAfterBlock() {
    if (WindowTurnDue(&LastPoll, PollTurnMs) && PollAbort()) {
        SettleWriter();
        TakeExit(ExitCancelled);
    }
}

int FlushOutput() {
    if (MemoryMode) {
        OutputCount = 0;
        return 0;
    }
    uint32_t count = uint32_t(OutputCount);
    MeterStepFor(count);
    UpdateCrc(OutputBuffer, count);
    QueueBlock(OutputBuffer, count);
    PollAfterBlock();
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    return 0;
}

int WriteBlock(const uint8_t *bytes, uint32_t count) {
    if (!bytes || count == 0) InternalError(SfxSource, 1349);
    MeterStepFor(count);
    UpdateCrc(bytes, count);
    // The writer takes at most OutputBlockSize bytes per order.
    for (uint32_t done = 0; done < count; done += uint32_t(OutputBlockSize)) {
        uint32_t rest = count - done;
        QueueBlock(bytes + done,
                   rest < uint32_t(OutputBlockSize) ? rest : uint32_t(OutputBlockSize));
    }
    PollAfterBlock();
    return 0;
}

// Seconds from 1601-01-01, where a FILETIME counts from, to 1970-01-01, and its units a second.
constexpr int64_t FileTimeSecondsTo1970 = 11644473600;
constexpr int64_t FileTimeUnitsPerSecond = 10000000;

uint64_t EntryModified() {
    int32_t seconds;
    if (ExtendedModificationTime(EntryExtra, EntryExtraLength, &seconds))
        return uint64_t((seconds + FileTimeSecondsTo1970) * FileTimeUnitsPerSecond);
    uint16_t t = EntryHeader.time;
    uint16_t d = EntryHeader.date;
    uint16_t twoSeconds = t & 0x1F, minutes = (t >> 5) & 0x3F, hours = t >> 11;
    uint16_t day = d & 0x1F, month = (d >> 5) & 0x0F, years = d >> 9;
    if (twoSeconds > 29) twoSeconds = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    t = uint16_t(twoSeconds | minutes << 5 | hours << 11);
    d = uint16_t(day | month << 5 | years << 9);
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(d, t, &local) || !LocalFileTimeToFileTime(&local, &utc)) return 0;
    return utc.dwLowDateTime | uint64_t(utc.dwHighDateTime) << 32;
}

// Has the writer stamp the output file with the entry's modification time and close it.
void FinishOutputFile() {
    if (OutputCount > 0) FlushOutput();
    QueueFinish(EntryModified());
}

void ReportReadError(int code) {
    char codeText[Utf8Capacity(32)];
    CheckFit(FormatText(codeText, sizeof codeText, " <%d>", code), 2370);
    CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrReadError), ModulePath), 2372);
    CheckFit(AppendText(MessageBuffer, MessageCapacity, codeText), 2373);
    FatalError(MessageBuffer);
}
