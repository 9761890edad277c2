#include "tools/mksfx/icon_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/mksfx/bytes.h"
#include "tools/mksfx/report.h"

namespace {

// An icon file (and an icon group resource) starts with a 6-byte directory: reserved 0, type 1,
// the image count.  Each image then has a 16-byte entry in the file: width, height, colour
// count, reserved, planes, bits per pixel, the image's size and its offset in the file.  An icon
// group lists the images with 14-byte entries: the same fields, with the image's resource id
// instead of its offset.  A width or height of 0 means 256.
constexpr uint32_t IconDirectorySize = 6;
constexpr uint32_t IconFileEntrySize = 16;
constexpr uint32_t IconGroupEntrySize = 14;
constexpr uint32_t IconType = 1;
constexpr uint32_t MaxIconImages = 255;

// An image is a PNG file, or a bitmap without its file header: a BITMAPINFOHEADER (40 bytes)
// whose height counts the colour bitmap and the transparency mask, then the colour table, the
// colour bitmap and the 1-bit mask, each row padded to 4 bytes.
constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t PngHeaderEnd = 24; // signature, IHDR length and type, width, height
constexpr uint32_t BitmapHeaderSize = 40;

struct IconImage {
    uint8_t entry[IconGroupEntrySize]; // its entry in the group, id still 0
    std::vector<uint8_t> data;
};

struct IconState {
    std::string path;
    std::vector<IconImage> images;
};
IconState Icon;

bool Refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool Refuse(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ReportFileError(Icon.path, "; give an icon file (.ico) as icon editors save it", format, args);
    va_end(args);
    return false;
}

uint32_t GetBig32(const uint8_t *at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

uint32_t RowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// Checks that the image is a PNG or a bitmap of width x height pixels and fills in the planes
// and bits per pixel of its group entry where the file's entry left them 0.
bool CheckImage(uint32_t number, uint32_t width, uint32_t height, IconImage *image) {
    const std::vector<uint8_t> &data = image->data;
    if (data.size() >= PngHeaderEnd && std::equal(PngSignature, PngSignature + 8, data.begin())) {
        if (std::memcmp(&data[12], "IHDR", 4) != 0 || GetBig32(&data[16]) != width ||
            GetBig32(&data[20]) != height)
            return Refuse("image %u is a PNG whose header does not give the %ux%u pixels of its "
                          "entry",
                          number, width, height);
        if (Get16(image->entry + 4) == 0) Put16(image->entry + 4, 1);
        if (Get16(image->entry + 6) == 0) Put16(image->entry + 6, 32);
        return true;
    }
    if (data.size() < BitmapHeaderSize || Get32(&data[0]) != BitmapHeaderSize)
        return Refuse("image %u is neither a PNG nor a bitmap", number);
    uint32_t bitsPerPixel = Get16(&data[14]);
    if (Get32(&data[4]) != width || Get32(&data[8]) != 2 * height || Get16(&data[12]) != 1)
        return Refuse("image %u is a bitmap that is not the %ux%u pixels of its entry", number,
                      width, height);
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
        bitsPerPixel != 24 && bitsPerPixel != 32)
        return Refuse("image %u has %u bits per pixel", number, bitsPerPixel);
    uint64_t colours = Get32(&data[32]);
    if (colours == 0 && bitsPerPixel <= 8) colours = 1u << bitsPerPixel;
    uint64_t needed = BitmapHeaderSize + 4 * colours +
                      uint64_t(RowBytes(width, bitsPerPixel) + RowBytes(width, 1)) * height;
    if (data.size() < needed)
        return Refuse("image %u is a bitmap cut short (%zu bytes of %llu)", number, data.size(),
                      static_cast<unsigned long long>(needed));
    Put16(image->entry + 4, 1);
    Put16(image->entry + 6, bitsPerPixel);
    return true;
}

} // namespace

bool ReadIconFile(const std::string &path) {
    Icon = IconState();
    Icon.path = path;
    std::vector<uint8_t> file;
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (!stream) {
        ReportError("%s: cannot read the icon: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    uint8_t chunk[65536];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        file.insert(file.end(), chunk, chunk + count);
    std::fclose(stream);

    if (file.size() < IconDirectorySize || Get16(&file[0]) != 0 || Get16(&file[2]) != IconType)
        return Refuse("not an icon file (no icon directory at its start)");
    uint32_t imageCount = Get16(&file[4]);
    if (imageCount == 0 || imageCount > MaxIconImages)
        return Refuse("an icon directory of %u images (1 to %u are possible)", imageCount,
                      MaxIconImages);
    uint64_t entriesEnd = IconDirectorySize + uint64_t(imageCount) * IconFileEntrySize;
    if (entriesEnd > file.size()) return Refuse("the icon directory is cut short");
    for (uint32_t i = 0; i < imageCount; ++i) {
        const uint8_t *entry = &file[IconDirectorySize + i * IconFileEntrySize];
        uint32_t size = Get32(entry + 8), offset = Get32(entry + 12);
        if (size == 0 || offset < entriesEnd || uint64_t(offset) + size > file.size())
            return Refuse("image %u of %u lies outside the file", i + 1, imageCount);
        IconImage image;
        std::memcpy(image.entry, entry, 12); // up to and including the size; the id follows
        Put16(image.entry + 12, 0);
        image.data.assign(file.begin() + offset, file.begin() + offset + size);
        uint32_t width = entry[0] ? entry[0] : 256, height = entry[1] ? entry[1] : 256;
        if (!CheckImage(i + 1, width, height, &image)) return false;
        Icon.images.push_back(std::move(image));
    }
    return true;
}

void ReplaceIconGroup(std::vector<Resource> *resources, uint32_t language) {
    auto isGroup = [](const Resource &r) { return r.type == ResourceIconGroup; };
    auto group = std::find_if(resources->begin(), resources->end(), isGroup);
    uint32_t groupId = 1;
    if (group != resources->end()) {
        groupId = group->id;
        language = group->language;
        // The images the old group lists go with it.
        std::vector<uint32_t> listed;
        const std::vector<uint8_t> &data = group->data;
        for (size_t at = IconDirectorySize; at + IconGroupEntrySize <= data.size();
             at += IconGroupEntrySize)
            listed.push_back(Get16(&data[at + 12]));
        resources->erase(group);
        resources->erase(std::remove_if(resources->begin(), resources->end(),
                                        [&](const Resource &r) {
                                            return r.type == ResourceIcon &&
                                                   std::count(listed.begin(), listed.end(), r.id);
                                        }),
                         resources->end());
    }
    uint32_t nextId = 1;
    for (const Resource &r : *resources)
        if (r.type == ResourceIcon) nextId = std::max(nextId, r.id + 1);
    Resource newGroup{ResourceIconGroup, groupId, language, 0, {}};
    Append16(&newGroup.data, 0);
    Append16(&newGroup.data, IconType);
    Append16(&newGroup.data, uint32_t(Icon.images.size()));
    for (IconImage &image : Icon.images) {
        Put16(image.entry + 12, nextId);
        newGroup.data.insert(newGroup.data.end(), image.entry, image.entry + IconGroupEntrySize);
        resources->push_back(Resource{ResourceIcon, nextId++, language, 0, image.data});
    }
    resources->push_back(std::move(newGroup));
}
