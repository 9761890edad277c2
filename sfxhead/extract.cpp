// One extraction run: the writer is started, the archive walked front to back (walk.cpp) with
// the run's exit frame armed, and whatever was queued written out however the run ends.
#include "sfxhead/sfxhead.h"

int ExtractAll() {
    ExtractionActive = true;
    std::jmp_buf frame;
    std::jmp_buf *outer = ExitFrame;
    ExitFrame = &frame;
    volatile int result = ExitDone;
    switch (setjmp(frame)) {
    case 0:
        SetCursor(WaitCursor);
        StartWriter();
        ForgetKnownFolders();
        ForgetFolderTimes();
        WalkArchive();
        SettleWriter();
        StampFolderTimes();
        break;
    case ExitCancelled:
        result = ExitCancelled;
        break;
    default:
        result = ExitRunFailed;
        break;
    }
    // Whatever was decoded before the run ended is written out, as it would have been at once.
    StopWriter();
    EndArchiveWalk();
    ExitFrame = outer;
    SetCursor(ArrowCursor);
    ExtractionActive = false;
    return result;
}
