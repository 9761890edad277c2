// mksfx: builds a finished self-extractor from the stub and a Zip file or a folder.
//
//   mksfx [options] -o OUT.exe INPUT
//
// The finished file is the stub with one more PE section, `_tarvek_`, holding the compressed
// customization block and the Zip archive, laid out again so that every offset in it is an
// absolute offset of the finished file; the stub's StubHeader tells the program where
// everything is.  With --span the archive is spread over the volume files of a spanned set, one
// folder per disk (see span_volumes.h).  Exit code 0 on success, 1 on bad input (also a stub or
// output that cannot be used), 2 on bad usage.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/stub_header.h"
#include "tools/mksfx/build.h"
#include "tools/mksfx/check.h"
#include "tools/mksfx/version_info.h"

namespace {

// main returns ExitBadUsage before a check or a build begins, and ExitBadInput when
// CheckFinishedFile or BuildFinishedFile fails.
constexpr int ExitSuccess = 0;
constexpr int ExitBadInput = 1;
constexpr int ExitBadUsage = 2;

// Kept by hand beside the Options table; nothing derives one from the other, so a new or renamed
// option has to be entered in both.
const char UsageText[] =
    "Usage: mksfx [options] -o OUT.exe INPUT\n"
    "       mksfx --check OUT.exe [--password TEXT]\n"
    "Builds a self-extractor from INPUT, a Zip file or a folder (zipped with Deflate); or checks\n"
    "a finished one with the self-extractor's own decoders and lists its entries.\n"
    "\n"
    "  -o OUT.exe            the self-extractor to write (replaced when it exists)\n"
    "  --stub PATH           another stub program than the one built into mksfx\n"
    "  --folder TEXT         default unzip folder (\".\" = the program's own folder)\n"
    "  --command TEXT        program or document to open after unzipping\n"
    "  --args TEXT           arguments of that command\n"
    "  --message TEXT        message shown before the dialog\n"
    "  --ask yesno|okcancel  the message asks a question with Yes/No or OK/Cancel\n"
    "  --title TEXT          title of the message (and of the dialog with --title-caption)\n"
    "  --title-caption       caption the dialog with the title (or \"Setup\")\n"
    "  --about TEXT          text of the About box\n"
    "  --info TEXT           build information shown by the program's -info switch\n"
    "  --overwrite           overwrite files without asking, by default\n"
    "  --auto                unzip at once and close afterwards\n"
    "  --hidden              unzip at once without showing anything\n"
    "  --install-verb        open the command with the verb \"Install\"\n"
    "  --no-crc              store no CRC (the program skips its self-check)\n"
    "  --check-whole-file    let the self-check cover the MS-DOS and NT headers too: the file\n"
    "                        then cannot be signed (signing changes them) and carries no PE\n"
    "                        checksum (the self-check covers it)\n"
    "  --crc-from-sections   the default: the self-check leaves the MS-DOS and NT headers out,\n"
    "                        so that the file can be signed\n"
    "  --follow-links        pack a symbolic link in the folder as what it points to, when that\n"
    "                        lies inside the folder (without it, a link is refused)\n"
    "  --allow-any-method    accept compression methods the self-extractor cannot decode\n"
    "  --allow-empty         accept an input without files (for tests)\n"
    "  --allow-bad-names     accept names that Windows takes for one, and names that make\n"
    "                        output paths in --folder longer than the self-extractor takes\n"
    "                        (for tests)\n"
    "  --allow-full-fields   accept texts that fill their whole field (the self-extractor then\n"
    "                        stops with an internal error; for tests)\n"
    "  --span BYTES          write a set spanned over disks of BYTES bytes each (file bytes;\n"
    "                        leave room for the file system): OUT.exe's folder gets one folder\n"
    "                        per disk, disk1/, disk2/, ...  disk1/ holds OUT.exe and OUT.ZIP,\n"
    "                        every later disk the next OUT.ZIP; label the disks \"PKBACK# 001\",\n"
    "                        \"PKBACK# 002\", ... and start OUT.exe from the drive\n"
    "  --exe-volumes         with --span: the volumes are OUT.EXE files, the first being OUT.exe\n"
    "                        itself (no OUT.ZIP)\n"
    "\n"
    "The program's identity (what Windows shows under Properties, Details):\n"
    "  --icon FILE.ico       the program's icon (all of its images replace the stub's)\n"
    "  --product-name TEXT   product name\n"
    "  --product-version V   product version, one to four numbers: 1, 1.2, 1.2.3 or 1.2.3.4\n"
    "  --file-version V      file version (each version defaults to the other)\n"
    "  --company TEXT        company name\n"
    "  --description TEXT    file description\n"
    "  --copyright TEXT      copyright notice\n"
    "  --original-name NAME  original file name (default: the name of OUT.exe)\n"
    "  --admin               ask for administrator rights when started (the manifest's\n"
    "                        requireAdministrator); by default it runs as the user (asInvoker)\n"
    "\n"
    "  --check OUT.exe       check a finished self-extractor: its self-check, its records and\n"
    "                        every entry decoded; exit code 0 when it is good, 1 when not\n"
    "  --password TEXT       with --check: decode encrypted entries with this password\n"
    "  --help                show this text\n"
    "\n"
    "Texts are taken byte for byte (the ANSI code page of the target system); \\n and other\n"
    "escapes are not interpreted.  The identity's texts are UTF-8.\n";

// What each option does.
enum class OptionEffect {
    // Field, TitleField, Flag, Version and VersionNumber take their target from the table row; the
    // other effects name theirs in ApplyOption, and their rows hold 0 in both columns.
    Output,          // -o: the output path
    Stub,            // --stub: the stub path
    Field,           // sets a customization field
    TitleField,      // sets the title field and SfxTitle
    Ask,             // --ask: question buttons
    Flag,            // sets SfxFlags bits
    NoCrc,           // --no-crc
    WholeFileCheck,  // --check-whole-file
    AllowAnyMethod,  // --allow-any-method
    AllowFullFields, // --allow-full-fields
    AllowEmpty,      // --allow-empty
    AllowBadNames,   // --allow-bad-names
    FollowLinks,     // --follow-links
    Span,            // --span: disk capacity
    ExeVolumes,      // --exe-volumes
    Icon,            // --icon: the icon file
    Admin,           // --admin
    Version,         // sets a text of the version resource
    VersionNumber,   // sets a version of the version resource
    Check,           // --check: the finished file to check
    Password,        // --password
    Help,            // --help
};

// ApplyOption uses field as an array index without a range test, into fields.text or
// identity.version.text depending on the effect, so a new row must pair its effect with an index
// of the right array.
struct OptionInfo {
    const char *name;    // as typed
    bool takesValue;     // followed by a value (separate, or after "=")
    OptionEffect effect; // what it does
    int field;           // customization field index (0 = field 1) for Field and TitleField,
                         // VersionText for Version and VersionNumber
    uint32_t flags;      // SfxFlags bits for Flag
};

// Searched for an exact match, so abbreviations are refused. A name is a dash and one letter or
// begins with two dashes, because ParseCommandLine splits off inline values by these two shapes.
// Field indexes count from 0: --message with 4 sets the fifth customization field.
constexpr OptionInfo Options[] = {
    {"-o", true, OptionEffect::Output, 0, 0},
    {"--stub", true, OptionEffect::Stub, 0, 0},
    {"--folder", true, OptionEffect::Field, UnzipFolderField, 0},
    {"--command", true, OptionEffect::Field, 1, 0},
    {"--args", true, OptionEffect::Field, 2, 0},
    {"--message", true, OptionEffect::Field, 4, 0},
    {"--title", true, OptionEffect::TitleField, 5, 0},
    {"--about", true, OptionEffect::Field, 6, 0},
    {"--info", true, OptionEffect::Field, 7, 0},
    {"--ask", true, OptionEffect::Ask, 0, 0},
    {"--title-caption", false, OptionEffect::Flag, 0, SfxTitleCaption},
    {"--overwrite", false, OptionEffect::Flag, 0, SfxOverwrite},
    {"--auto", false, OptionEffect::Flag, 0, SfxAuto},
    {"--hidden", false, OptionEffect::Flag, 0, SfxHidden},
    {"--install-verb", false, OptionEffect::Flag, 0, SfxInstallVerb},
    {"--crc-from-sections", false, OptionEffect::Flag, 0, SfxCrcFromSections},
    {"--no-crc", false, OptionEffect::NoCrc, 0, 0},
    {"--check-whole-file", false, OptionEffect::WholeFileCheck, 0, 0},
    {"--allow-any-method", false, OptionEffect::AllowAnyMethod, 0, 0},
    {"--allow-full-fields", false, OptionEffect::AllowFullFields, 0, 0},
    {"--allow-empty", false, OptionEffect::AllowEmpty, 0, 0},
    {"--allow-bad-names", false, OptionEffect::AllowBadNames, 0, 0},
    {"--follow-links", false, OptionEffect::FollowLinks, 0, 0},
    {"--span", true, OptionEffect::Span, 0, 0},
    {"--exe-volumes", false, OptionEffect::ExeVolumes, 0, 0},
    {"--icon", true, OptionEffect::Icon, 0, 0},
    {"--admin", false, OptionEffect::Admin, 0, 0},
    {"--product-name", true, OptionEffect::Version, VersionProductName, 0},
    {"--product-version", true, OptionEffect::VersionNumber, VersionProductVersion, 0},
    {"--file-version", true, OptionEffect::VersionNumber, VersionFileVersion, 0},
    {"--company", true, OptionEffect::Version, VersionCompanyName, 0},
    {"--description", true, OptionEffect::Version, VersionFileDescription, 0},
    {"--copyright", true, OptionEffect::Version, VersionLegalCopyright, 0},
    {"--original-name", true, OptionEffect::Version, VersionOriginalFilename, 0},
    {"--check", true, OptionEffect::Check, 0, 0},
    {"--password", true, OptionEffect::Password, 0, 0},
    {"--help", false, OptionEffect::Help, 0, 0},
};
constexpr size_t OptionCount = sizeof Options / sizeof Options[0];

// Returns false every time, so a caller can report and fail in one return statement.
bool UsageError(const std::string &message) {
    std::fprintf(stderr, "mksfx: %s\nTry 'mksfx --help'.\n", message.c_str());
    return false;
}

// Stores one matched option in *options. The value is null for a row whose takesValue is false, so
// the cases of such rows must not read it; otherwise it is a string, possibly empty. Rules that
// involve two options are left to ParseCommandLine, because options come in any order. The switch
// has no default, which lets a compiler warn about an effect without a case.
bool ApplyOption(const OptionInfo &option, const char *value, BuildOptions *options) {
    switch (option.effect) {
    case OptionEffect::Output:
        options->output = value;
        break;
    case OptionEffect::Stub:
        options->stub = value;
        break;
    case OptionEffect::Field:
        options->fields.text[option.field] = value;
        break;
    case OptionEffect::TitleField:
        options->fields.text[option.field] = value;
        options->flags |= SfxTitle;
        break;
    case OptionEffect::Ask:
        // SfxAskOkCancel is set only together with SfxAskQuestion: yesno sets one bit, okcancel
        // both. The comparison is exact, so 'YesNo' is refused.
        if (std::strcmp(value, "yesno") == 0)
            options->flags |= SfxAskQuestion;
        else if (std::strcmp(value, "okcancel") == 0)
            options->flags |= SfxAskQuestion | SfxAskOkCancel;
        else
            return UsageError("--ask takes yesno or okcancel, not '" + std::string(value) + "'");
        break;
    case OptionEffect::Flag:
        options->flags |= option.flags;
        break;
    case OptionEffect::NoCrc:
        options->storeCrc = false;
        break;
    case OptionEffect::WholeFileCheck:
        options->wholeFileCheck = true;
        break;
    case OptionEffect::AllowAnyMethod:
        options->allowAnyMethod = true;
        break;
    case OptionEffect::AllowFullFields:
        options->allowFullFields = true;
        break;
    case OptionEffect::AllowEmpty:
        options->allowEmpty = true;
        break;
    case OptionEffect::AllowBadNames:
        options->allowBadNames = true;
        break;
    case OptionEffect::FollowLinks:
        options->followLinks = true;
        break;
    case OptionEffect::Span: {
        char *end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so a value left from
        // earlier would make a good number look bad.
        errno = 0;
        unsigned long long bytes = std::strtoull(value, &end, 10);
        // Each test stops something strtoull lets through. It skips blanks and takes a sign,
        // turning '-1' into the largest value, hence the digit test, which also refuses an empty
        // text. *end catches a tail, as in '1440k', where parsing stops at the k, and errno a
        // number too big for the type. The cast keeps isdigit defined for bytes above 127, which
        // can be negative as plain char.
        if (!std::isdigit(static_cast<unsigned char>(value[0])) || *end || errno || bytes == 0)
            return UsageError("--span takes a number of bytes, not '" + std::string(value) + "'");
        options->spanBytes = bytes;
        break;
    }
    case OptionEffect::ExeVolumes:
        options->exeVolumes = true;
        break;
    case OptionEffect::Icon:
        options->identity.iconPath = value;
        break;
    case OptionEffect::Admin:
        options->identity.admin = true;
        break;
    case OptionEffect::Version:
    case OptionEffect::VersionNumber: {
        // The two effects share this case and differ only in the last argument. A non-empty answer
        // is the message to show; an empty one means that the text is accepted.
        std::string problem =
            CheckVersionText(option.name, value, option.effect == OptionEffect::VersionNumber);
        if (!problem.empty()) return UsageError(problem);
        options->identity.version.text[option.field] = value;
        // An empty text does not ask for a version resource by itself, and |= keeps a true set by
        // an earlier option: '--company=X --description=' leaves it true, while '--company=' alone
        // does not set it.
        options->identity.hasVersion |= *value != '\0';
        break;
    }
    case OptionEffect::Check:
        options->check = value;
        break;
    case OptionEffect::Password:
        options->password = value;
        break;
    case OptionEffect::Help:
        // Only noted here: parsing goes on, so a bad option later on the line still ends in a
        // usage error.
        options->help = true;
        break;
    }
    return true;
}

// Parses the command line into *options.  False, with a message, on bad usage.  Every option
// may be given once; "--" ends the options; "--name=value" and "-oPATH" are accepted too.
bool ParseCommandLine(int argc, char **argv, BuildOptions *options) {
    // One mark per table row, not per spelling, so '-oA.exe' followed by '-o B.exe' counts as a
    // repeat.
    bool seen[OptionCount] = {};
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone '-' is shorter than two characters and so counts as an INPUT, not an option.
        // INPUT may stand before, between or after the options.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (!options->input.empty()) return UsageError("more than one INPUT: '" + arg + "'");
            options->input = arg;
            continue;
        }
        if (arg == "--") {
            // Lets an INPUT begin with a dash, as in '-- -data'. A second '--' is then itself
            // taken as INPUT.
            optionsEnded = true;
            continue;
        }
        // "--name=value" and "-oVALUE" carry their value in the same argument.
        std::string name = arg;
        const char *inlineValue = nullptr;
        size_t equals = arg.find('=');
        // Only the first '=' splits, so '--title=a=b' gives the value 'a=b'. '--title=' gives an
        // empty but non-null value, which counts as given and does not use up the next argument.
        if (arg[1] == '-' && equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = argv[i] + equals + 1;
        } else if (arg[1] != '-' && arg.size() > 2) {
            // The short form has no '=' of its own: '-oout.exe' gives 'out.exe', but '-o=out.exe'
            // gives '=out.exe'.
            name = arg.substr(0, 2);
            inlineValue = argv[i] + 2;
        }
        size_t index = 0;
        while (index < OptionCount && name != Options[index].name) ++index;
        if (index == OptionCount) return UsageError("unknown option '" + arg + "'");
        const OptionInfo &option = Options[index];
        if (seen[index]) return UsageError(std::string(option.name) + " given more than once");
        seen[index] = true;
        if (!option.takesValue && inlineValue)
            return UsageError(std::string(option.name) + " takes no value");
        const char *value = inlineValue;
        if (option.takesValue && !value) {
            // Without this test an option at the end of the line would take argv[argc], the null
            // pointer that closes argv, as its value.
            if (i + 1 == argc) return UsageError(std::string(option.name) + " needs a value");
            // The next argument is taken whatever it looks like, so '--title --auto' sets the
            // title to '--auto'; ++i keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        if (!ApplyOption(option, value, options)) return false;
    }
    // Has to come before the checks below, which would refuse a bare 'mksfx --help' for having no
    // output file.
    if (options->help) return true;
    // A check leaves before the rules of a build are applied: --check itself names the file, and
    // main passes on only that path and the password.
    if (!options->check.empty()) {
        if (!options->input.empty() || !options->output.empty())
            return UsageError("--check takes the file to check and no -o or INPUT");
        return true;
    }
    if (!options->password.empty()) return UsageError("--password goes with --check");
    if (options->output.empty()) return UsageError("no output file (-o OUT.exe)");
    if (options->input.empty()) return UsageError("no INPUT (a Zip file or a folder)");
    // Relies on --span refusing 0, so that a zero here means no size was given.
    if (options->exeVolumes && !options->spanBytes) return UsageError("--exe-volumes needs --span");
    // The first conflict leaves no CRC to check with, the second asks for two different ranges.
    // Since --crc-from-sections is the default anyway, its bit serves here to show that it was
    // asked for by name. The test waits for the end of parsing because either option may come
    // first.
    if (options->wholeFileCheck && (!options->storeCrc || options->flags & SfxCrcFromSections))
        return UsageError("--check-whole-file goes with neither --no-crc nor --crc-from-sections");
    std::string &originalName = options->identity.version.text[VersionOriginalFilename];
    // Filled in only when a version resource is wanted, and only now, when -o is known wherever it
    // stood on the line. For 'out/setup.exe' rfind gives 3 and substr(4) gives 'setup.exe';
    // without a slash npos + 1 wraps to 0 and the whole path is taken.
    if (options->identity.hasVersion && originalName.empty())
        originalName = options->output.substr(options->output.rfind('/') + 1);
    // A name derived from -o has not been through ApplyOption, so it is checked here, as a plain
    // text and not a version number. One given with --original-name is checked a second time.
    std::string problem = CheckVersionText("--original-name", originalName, false);
    if (!problem.empty()) return UsageError(problem + " (it defaults to the name of OUT.exe)");
    return true;
}

} // namespace

// Nothing runs until the whole command line has been accepted. Help wins over --check, and --check
// over a build, so '--check X.exe --help' only prints the text.
int main(int argc, char **argv) {
    BuildOptions options;
    if (!ParseCommandLine(argc, argv, &options)) return ExitBadUsage;
    if (options.help) {
        std::fputs(UsageText, stdout);
        return ExitSuccess;
    }
    if (!options.check.empty())
        return CheckFinishedFile(options.check, options.password) ? ExitSuccess : ExitBadInput;
    return BuildFinishedFile(options) ? ExitSuccess : ExitBadInput;
}
