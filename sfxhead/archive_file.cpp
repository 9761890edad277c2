// The walk's reads and moves of the archive file, on the platform's file calls.
#include "sfxhead/sfxhead.h"

int32_t ReadArchiveFile(void *into, uint32_t count) {
    UINT got = _lread(ArchiveFile, into, count);
    return got == UINT(HFILE_ERROR) ? -1 : int32_t(got);
}

int32_t SeekArchiveFile(int32_t distance, SeekFrom from) {
    int origin = from == SeekFrom::Start  ? FILE_BEGIN
                 : from == SeekFrom::Here ? FILE_CURRENT
                                          : FILE_END;
    LONG at = _llseek(ArchiveFile, LONG(distance), origin);
    return at == HFILE_ERROR ? -1 : int32_t(at);
}
