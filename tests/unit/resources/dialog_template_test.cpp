// Both dialog templates, inflated from the generated data and parsed back field by field: the
// header, every control (id, class, text, style, position and size), the 4-byte alignment of
// the items and the 8 zero bytes after each template.
#include <gtest/gtest.h>

#include "base/resource_data.h"
#include "tests/unit/resources/resource_fixture.h"

namespace {

struct ExpectedItem {
    uint16_t id;
    uint16_t classAtom;    // 0 when the class is given by name
    const char *className; // the name, when classAtom is 0
    const char *text;
    uint32_t style;
    int16_t x, y, width, height;
};

struct ExpectedTemplate {
    uint32_t style;
    int16_t x, y, width, height;
    const char *title;
    const ExpectedItem *items;
    size_t itemCount;
    size_t size; // bytes, the trailer included
};

constexpr uint32_t ModalStyle = 0x90C800CC; // popup, visible, caption, system menu, modal frame,
                                            // set font, fixed system font, 3D look
constexpr uint16_t Button = 0x0080, Edit = 0x0081, Static = 0x0082;

const ExpectedItem MainItems[] = {
    {101, Static, "", "", 0x50020080, 6, 6, 162, 24},
    {105, Static, "", "Unzip to &folder: ", 0x50020000, 6, 34, 74, 8},
    {106, Edit, "", "", 0x50810080, 6, 43, 108, 12},
    {115, Button, "", "&Browse...", 0x50010000, 118, 42, 50, 14},
    {102, Button, "", "&Overwrite files without prompting", 0x50010003, 6, 59, 161, 10},
    {111, Button, "", "", 0x50010003, 6, 73, 166, 10},
    {1, Button, "", "&Unzip", 0x50010001, 174, 6, 50, 14},
    {113, Button, "", "Run &Tarvek", 0x50010000, 174, 24, 50, 14},
    {2, Button, "", "&Close", 0x50010000, 174, 42, 50, 14},
    {112, Button, "", "&About", 0x50010000, 174, 60, 50, 14},
    {104, Button, "", "&Help", 0x50010000, 174, 78, 50, 14},
    {103, Static, "", "", 0x50020080, 17, 85, 153, 8},
    {109, Static, "", "", 0x50020081, 0, 104, 230, 8},
    {201, 0, "meter", "", 0x50800000, 6, 101, 218, 12},
};

const ExpectedItem PasswordItems[] = {
    {401, Static, "",
     "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
     0x50020000, 6, 6, 174, 24},
    {402, Edit, "", "", 0x508100A0, 6, 38, 174, 12},
    {1, Button, "", "OK", 0x50010001, 35, 56, 50, 14},
    {2, Button, "", "Cancel", 0x50010000, 101, 56, 50, 14},
};

const ExpectedTemplate MainTemplate = {ModalStyle, 94, 23, 230, 117, "", MainItems, 14, 646};
const ExpectedTemplate PasswordTemplate = {
    ModalStyle, 71, 71, 186, 76, "Tarvek Self-Extractor - Password", PasswordItems, 4, 410};

// Compares a parsed template with the expected one, field by field.
void ExpectTemplate(const ParsedTemplate &parsed, const ExpectedTemplate &expected,
                    size_t available) {
    EXPECT_EQ(parsed.style, expected.style);
    EXPECT_EQ(parsed.extendedStyle, 0u);
    EXPECT_EQ(parsed.x, expected.x);
    EXPECT_EQ(parsed.y, expected.y);
    EXPECT_EQ(parsed.width, expected.width);
    EXPECT_EQ(parsed.height, expected.height);
    EXPECT_EQ(parsed.menu, 0) << "no menu";
    EXPECT_EQ(parsed.windowClass, 0) << "default dialog class";
    EXPECT_EQ(parsed.title, expected.title);
    EXPECT_EQ(parsed.pointSize, 8);
    EXPECT_EQ(parsed.fontFace, "MS Shell Dlg");
    EXPECT_FALSE(parsed.nonZeroPadding);
    EXPECT_FALSE(parsed.nonAsciiCharacter);
    ASSERT_EQ(parsed.items.size(), expected.itemCount);
    for (size_t i = 0; i < expected.itemCount; ++i) {
        const ParsedItem &item = parsed.items[i];
        const ExpectedItem &want = expected.items[i];
        SCOPED_TRACE("control " + std::to_string(want.id));
        EXPECT_EQ(item.offset % TemplateItemAlignment, 0u) << "item at " << item.offset;
        EXPECT_EQ(item.id, want.id);
        EXPECT_EQ(item.classAtom, want.classAtom);
        EXPECT_EQ(item.className, want.className);
        EXPECT_EQ(item.text, want.text);
        EXPECT_EQ(item.style, want.style);
        EXPECT_EQ(item.extendedStyle, 0u);
        EXPECT_EQ(item.x, want.x);
        EXPECT_EQ(item.y, want.y);
        EXPECT_EQ(item.width, want.width);
        EXPECT_EQ(item.height, want.height);
        EXPECT_EQ(item.creationDataCount, 0);
    }
    // The trailer: 8 zero bytes, and nothing after them.
    EXPECT_EQ(parsed.end + TemplateTrailerSize, expected.size);
    EXPECT_EQ(available, expected.size);
}

TEST(MainDialogTemplate, ParsesBackToTheDialogLayout) {
    bool complete;
    size_t length;
    std::vector<uint8_t> block =
        InflateRaw(ResourceStream, ResourceStreamSize, ResourceUsableSize, &complete, &length);
    ASSERT_TRUE(complete);
    // The template is parsed from a copy, as start-up hands a copy to the dialog manager: the
    // items' alignment counts from the template's own start, not from the block's.
    uint32_t start = StringOffsets[MainTemplateEntry];
    ASSERT_LT(start, length);
    std::vector<uint8_t> copy(block.begin() + start, block.begin() + length);
    ParsedTemplate parsed;
    std::string error;
    ASSERT_TRUE(ParseTemplate(copy.data(), copy.size(), &parsed, &error)) << error;
    ExpectTemplate(parsed, MainTemplate, copy.size());
    for (size_t i = parsed.end; i < copy.size(); ++i) EXPECT_EQ(copy[i], 0) << "trailer " << i;
}

TEST(PasswordDialogTemplate, ParsesBackToTheDialogLayoutAndFitsItsArea) {
    bool complete;
    size_t length;
    std::vector<uint8_t> area = InflateRaw(PasswordTemplateStream, PasswordTemplateStreamSize,
                                           PasswordTemplateAreaSize, &complete, &length);
    ASSERT_TRUE(complete) << "the template must inflate completely into its area";
    ParsedTemplate parsed;
    std::string error;
    ASSERT_TRUE(ParseTemplate(area.data(), length, &parsed, &error)) << error;
    ExpectTemplate(parsed, PasswordTemplate, length);
    for (size_t i = parsed.end; i < length; ++i) EXPECT_EQ(area[i], 0) << "trailer " << i;
}

} // namespace
