// The finished program's identity, written into the stub's resources: its icon, its version
// resource, and the execution level its manifest asks for.
#pragma once

#include <string>

#include "tools/mksfx/version_info.h"

struct ProgramIdentity {
    std::string iconPath;    // --icon: an icon file for the icon group, empty to keep the stub's
    bool admin = false;      // --admin: the manifest asks for administrator rights
    bool hasVersion = false; // a version resource is written
    VersionInfo version;     // its texts
};

// Gives the loaded stub (LoadStubImage) the identity; leaves it as it is when `identity` asks
// for nothing.  False, with a message, when the icon file is bad or the stub's resources cannot
// be edited.
bool ApplyIdentity(const ProgramIdentity &identity);
