// The generated resource stream, inflated with zlib as the loader inflates it: the string table
// by id, the offsets table, the place of the main template and the limits of the block.
#include <gtest/gtest.h>

#include <cstring>

#include "base/resource_data.h"
#include "tests/unit/resources/resource_fixture.h"

namespace {

// The block as start-up holds it after loading: the zero area with the guards, then the stream.
class ResourceBlock : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, so every test starts from a freshly inflated block and
    // can't see what another test did to it.
    void SetUp() override {
        // The call returns an area of ResourceUsableSize bytes however much the stream produces. A
        // stream that wants more room leaves `complete` false and doesn't write past the area.
        block =
            InflateRaw(ResourceStream, ResourceStreamSize, ResourceUsableSize, &complete, &length);
        // Must come before the guards are written: the inflated area has ResourceUsableSize bytes,
        // and the indexes below count within the whole block. Bytes added here are zero and the
        // inflated ones keep their place.
        block.resize(ResourceBlockSize, 0);
        block[ResourceGuard1Offset] = ResourceGuard1Value;
        block[ResourceGuard2Offset] = ResourceGuard2Value;
    }
    // Reads up to the first NUL from the string's offset, so a text with a NUL inside would come
    // back short. The offset check below catches that by comparing the size with the distance to
    // the next entry. The id isn't range-checked here.
    std::string Text(int id) const {
        return reinterpret_cast<const char *>(block.data() + StringOffsets[id]);
    }
    std::vector<uint8_t> block; // ResourceBlockSize bytes
    bool complete = false;      // the whole stream inflated to its end
    // May be less than the usable size; from this index on, the block holds the zeros of the area
    // and not stream output.
    size_t length = 0;          // bytes the stream produced
};

// The text is compared as a C string, so it can't contain a NUL.
struct ListedString {
    int id;
    const char *text;
};

// Every string whose text is fixed, as the program must show it (double and triple blanks
// included).
const ListedString ListedStrings[] = {
    {StrIncomplete,
     "This is an incomplete self-extractor;\nplease re-create the file and try again."},
    {StrInsertDisk, "Please insert disk %d in drive %s."},
    {StrInsertLastDisk, "Please insert last disk of set in drive %s."},
    {3, "No disk or invalid disk in drive.\nPlease insert disk number %d."},
    {StrWrongDisk, "The disk in the drive appears to be\nmissing or has an incorrect "
                   "label.\nInsert disk number %d."},
    {StrNoPassword, "No password specified"},
    {StrWrongPassword, "Incorrect password specified"},
    {7, "NOAUTO"},
    {StrSetupCaption, "Setup"},
    {9, "AUTO"},
    {StrNeedsWindows, "This 32-bit self-extracting Zip file requires Windows 95, 98, NT, or 2000."},
    {StrAbortQuestion, "Abort unzip operation?"},
    {12, "File %s is in use by the system.  Skipping ..."},
    {StrUnzipAborted, "Unzip Aborted"},
    {StrCommandError, "Error %d running command %s"},
    {StrFolderChangeError, "Error changing to \"Unzip To\" folder"},
    {StrOverwriteQuestion, "File %s already exists.  Overwrite file?"},
    {StrNoFolder, "No folder specified."},
    {18, "\\TEMP"},
    {19,
     "This file is intended for use under Windows 95, 98, NT, 2000 or a system with compatible "
     "long filename support.\nOn the version of Windows you are currently running, any long "
     "filenames will probably be truncated and improper operation may result.\n\nContinue anyway?"},
    {20, "TEMP="},
    {StrFilesUnzipped, "%d file(s) unzipped successfully"},
    {StrUnzipPrompt, "To unzip all files in %s to the specified folder press the Unzip button."},
    {23, "Tarvek"},
    {24, "extensions"},
    {StrRunAfterLabel, "When &done unzipping open: "},
    {StrCannotCreateFile, "Can't create output file: %s"},
    {StrUnsupportedMethod, "Unsupported compression method"},
    {StrBadCrc, "ZIP damaged: file %s: Bad CRC.  Possible cause: file transfer error."},
    {StrInvalidHeader, "Invalid ZIP header.  Possible cause: file transfer error."},
    {StrCannotCreateFolder, "Could not create \"%s\" - unzip operation cancelled."},
    {33, "Error in folder name specified on the command line."},
    {StrUnzipping, "Unzipping %s"},
    {StrWriteError, "Error writing to %s.  Possible cause: disk full."},
    {StrReadError, "Error reading %s.  Possible cause: bad disk or file transfer error."},
    {StrIoError, "I/O error on file.  Possible cause: file transfer error."},
    {StrHelpText,
     "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
     "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
     "exist.\n\nYou can also unzip this file with a standard zip utility like Tarvek."},
    {StrDamaged, "Zip file is damaged, truncated, or has been changed since it was created.   If "
                 "you downloaded this file, try downloading again."},
    {StrAboutFormat, "%s\n\n%s\n"},
    {StrInvalidDrive, "Drive %s is not a valid drive, unzip operation cancelled."},
    {StrNoAssociation,
     "Cannot use command file %s\nWindows does not have a program associated to run with it."},
    {47, "TMP="},
    {StrBrowseTitle, "Unzip to Folder:"},
    {StrTempVariable, "TEMP"},
    {StrNameTooLong, "Zip file contains filenames longer than are allowed by\nWindows. Tarvek "
                     "Self-Extractor cannot process this\nZip file."},
    {StrThisFile, "this self-extractor file"},
    {52, "The selected folder contains unsupported\ncharacters, please choose a different folder."},
    {StrPpmdError, "PPMd compression decode error %d detected; unzip operation cancelled."},
    {54, "Error writing to %s.  Possible cause: disk full or system limits exceeded"},
    {StrInvalidParameter, "Invalid command line parameter (%s)."},
};

// Ids that no operation uses and whose strings are empty.
const int EmptyIds[] = {26, 41, 42, 44};

TEST_F(ResourceBlock, StreamIsConsumedExactlyAndFitsBeforeTheGuards) {
    // The loader passes ResourceStreamSize as its input count: a stream that needs more input,
    // or leaves some, would load a cut or shifted table.
    EXPECT_TRUE(complete);
    EXPECT_LE(length, ResourceUsableSize);
    // A stream ending before the template's offset would leave the last strings as zeros of the
    // area, which read as empty texts.
    EXPECT_GE(length, StringOffsets[MainTemplateEntry]);
}

// The table needs StringCount + 1 offsets, since each length is the distance to the next entry.
// String 7, "NOAUTO", has 6 characters, so its offsets must differ by 7; an empty string still
// takes 1 byte.
TEST_F(ResourceBlock, StringsLieBackToBackInIdOrderWithTheTemplateAfterString55) {
    EXPECT_EQ(StringOffsets[0], 0u);
    for (int id = 0; id < StringCount; ++id) {
        // ASSERT ends the test at the first pair out of order, before the subtraction below uses
        // it.
        ASSERT_LT(StringOffsets[id], StringOffsets[id + 1]) << "offsets of " << id;
        // Each string ends with the one NUL right before the next entry's offset.
        EXPECT_EQ(Text(id).size() + 1, StringOffsets[id + 1] - StringOffsets[id]) << "id " << id;
    }
    EXPECT_EQ(block[StringOffsets[MainTemplateEntry] - 1], 0);
    // Ties the template to string 55 by number, which the loop doesn't do: another string placed
    // between them would move the template by at least its NUL and fail here.
    EXPECT_EQ(StringOffsets[MainTemplateEntry], StringOffsets[55] + Text(55).size() + 1);
}

// Whole strings are compared, so a stored text with extra characters at its end fails just as a
// shortened one does.
TEST_F(ResourceBlock, ListedStringsAreByteExact) {
    for (const ListedString &listed : ListedStrings) {
        EXPECT_EQ(Text(listed.id), listed.text) << "string " << listed.id;
    }
}

TEST_F(ResourceBlock, UnlistedIdsAreEmpty) {
    for (int id : EmptyIds) EXPECT_EQ(Text(id), "") << "string " << id;
}

// These strings carry values from product.conf, so they are checked piece by piece instead of
// being listed above. The settings are read when the test runs: changing the file without
// generating the stream again makes the test fail.
TEST_F(ResourceBlock, ProductTextsNameTheProductAndItsSettings) {
    const std::string notFound = Text(StrArchiverNotFound);
    const std::string prefix = "Tarvek not found on your system.\n\n";
    EXPECT_EQ(notFound.compare(0, prefix.size(), prefix), 0) << notFound;
    // The prefix has 34 characters, so the whole text must be longer than 74.
    EXPECT_GT(notFound.size(), prefix.size() + 40) << "the paragraph about the full archiver";
    EXPECT_NE(notFound.find(ProductSetting("web_site")), std::string::npos) << notFound;

    const std::string statement = Text(StrProductStatement);
    EXPECT_NE(statement.find("Tarvek Self-Extractor"), std::string::npos) << statement;
    // Searching for an empty string succeeds at position 0, so without this a missing version
    // setting would let the next check pass.
    ASSERT_FALSE(ProductSetting("version").empty());
    EXPECT_NE(statement.find(ProductSetting("version")), std::string::npos) << statement;
}

TEST_F(ResourceBlock, StringsArePlainAsciiSoTheCodePageConversionKeepsThem) {
    // Stops at the template, whose binary fields may hold any byte value.
    for (uint32_t i = 0; i < StringOffsets[MainTemplateEntry]; ++i) {
        uint8_t c = block[i];
        // Zero is the terminator and the newline the one control character accepted; a tab or a
        // carriage return fails.
        EXPECT_TRUE(c == 0 || c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << i;
    }
}

TEST_F(ResourceBlock, StartupCopyOfTheTemplateStaysInsideTheBlock) {
    // The copy has a fixed size and may take in bytes after the content, so its end is checked
    // against the block and not against `length`.
    EXPECT_LE(StringOffsets[MainTemplateEntry] + MainTemplateCopySize, ResourceBlockSize);
    // The copy must also be long enough for the whole template. Were `length` below the offset,
    // the unsigned difference would wrap to a huge value and fail too.
    EXPECT_LE(length - StringOffsets[MainTemplateEntry], MainTemplateCopySize);
    // Past the content the area stays zero up to the guards.
    for (size_t i = length; i < ResourceGuard1Offset; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
}

TEST(ClosingNotice, HoldsTheRequestAndTheThreeContactLines) {
    const std::string notice = ClosingNotice;
    // Starts with a newline, which is why the last check looks for the next one from index 1.
    const std::string start = "\nPlease save the file VIRID32.IVU";
    EXPECT_EQ(notice.compare(0, start.size(), start), 0) << notice;
    const std::string contacts = "\n\nInternet: " + ProductSetting("support_email") +
                                 "\nWeb: " + ProductSetting("web_site") +
                                 "\nPostal mail: " + ProductSetting("postal_address");
    // Must stop the test: with a shorter notice the subtraction below would wrap and substr would
    // throw.
    ASSERT_GT(notice.size(), contacts.size());
    EXPECT_EQ(notice.substr(notice.size() - contacts.size()), contacts);
    // Strictly less, so that a buffer of this capacity also has room for the terminating NUL.
    EXPECT_LT(notice.size(), ClosingNoticeCapacity);
    // The request is the only text between the file name and the contacts.
    EXPECT_EQ(notice.find("\n", 1), notice.size() - contacts.size());
}

} // namespace
