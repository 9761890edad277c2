// The command line, read twice.  First, before anything else, a tolerant look for what must hold
// from the first message on: the quiet switch, the log file, and the unzip folder (a relative
// one is taken from the folder the program was started in, before the program enters its own).
// Then, after the self-check, the strict pre-scan: "-info" shows the builder's information text
// and ends the run, the help switch the usage, "-args=" passes extra arguments to the command
// run after unzipping, "-auto", "-overwrite" and "-folder=" set up the run; every other token
// is refused before any dialog is shown.
#include "sfxhead/sfxhead.h"

bool QuietMode;

// The "-folder=" value as a full path, or empty when it could not be made one of at most
// LongestPath characters.
static char CommandFolder[PathCapacity];
static bool LogOpened;

static const char UsageFormat[] =
    "Usage: %s [switches]\n\n"
    "-auto\tunzip at once and close\n"
    "-folder=PATH\tunzip into PATH (in double quotes when it holds blanks)\n"
    "-overwrite\treplace existing files without asking\n"
    "-quiet, -silent\tshow nothing and ask nothing: existing files are kept, a question that "
    "needs an answer ends the run as an error\n"
    "-log=FILE\twrite every message and the exit code into FILE\n"
    "-args=\"TEXT\"\tmore arguments for the command run afterwards\n"
    "-info\tshow the build information\n"
    "-help, -?\tshow this text";

// Shows the refusal with the refused text (cut to fit the message) and ends the run.
[[noreturn]] static void Refuse(const char *text) {
    char message[Utf8Capacity(500)];
    FormatText(message, sizeof message, Str(StrInvalidParameter), text);
    ShowBox(nullptr, message, MB_OK);
    EndProcess(ExitBadCommandLine);
}

void ReadEarlySwitches(const char *commandLine) {
    LineSwitches found;
    ScanSwitches(commandLine, CommandCharacters, true, &found);
    QuietMode = found.quiet;
    if (found.log.text) LogOpened = OpenLog(found.log);
    if (found.folder.text) {
        char given[PathCapacity];
        char16_t full[PathCharacters];
        DWORD length = CopyTextPart(given, sizeof given, found.folder.text, found.folder.length)
                           ? GetFullPathNameW(Wide(given), PathCharacters, AsWide(full), nullptr)
                           : 0;
        if (length == 0 || length > LongestPath || !FromWide(CommandFolder, PathCapacity, full))
            CommandFolder[0] = '\0';
    }
}

// Room for an "-args=" text in characters, terminator included: the dialog appends the text to the
// builder's arguments (CommandArgsField, loaded before the scan) with one blank between them when
// those are not empty, and the joined text must fit the field's capacity in characters, so a text
// that would not fit there is refused here, before anything is extracted.
static size_t ArgsCapacity() {
    size_t builder = Utf16Length(CommandArgsField);
    size_t used = builder ? builder + 1 : 0;
    return used < CommandCharacters ? CommandCharacters - used : 1;
}

void ScanCommandLine(const char *commandLine) {
    LineSwitches found;
    ScanSwitches(commandLine, ArgsCapacity(), false, &found);
    if (found.refused) Refuse(found.refused);
    if (found.info) {
        ShowBox(nullptr, BuildInfoField, MB_OK);
        EndProcess(ExitDone);
    }
    if (found.help) {
        char usage[Utf8Capacity(800)];
        CheckFit(FormatText(usage, sizeof usage, UsageFormat, FileNamePart(ModulePath)), __LINE__);
        ShowBox(nullptr, usage, MB_OK);
        EndProcess(ExitDone);
    }
    if (found.log.text && !LogOpened) Refuse(found.logSwitch);
    if (found.folder.text) {
        if (!CommandFolder[0]) Refuse(found.folderSwitch);
        CopyText(UnzipFolder, PathCapacity, CommandFolder);
    }
    if (found.args.text)
        CopyTextPart(ArgsText, CommandCapacity, found.args.text, found.args.length);
    if (found.automatic) AutoMode = true;
    if (found.overwrite) OverwriteSilently = true;
}
