// Icon files (.ico) as the source of the program's icon: the images and the icon group
// resource that lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mksfx/resource_tree.h"

// Reads the icon file at `path` and checks it: an icon directory of at least one image, every
// image inside the file and either a PNG or a bitmap of the size its entry gives.  False, with a
// message naming the file and saying what is wrong, otherwise.
bool ReadIconFile(const std::string &path);

// Replaces the first icon group of `resources` and every image it lists with the icon file's
// group and images (given the ids after the highest image id left).  New images and the group
// take the language of the old group, or `language` when there was none.
void ReplaceIconGroup(std::vector<Resource> *resources, uint32_t language);
