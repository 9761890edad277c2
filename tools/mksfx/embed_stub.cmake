# Writes OUTPUT, a C++ source that holds the bytes of the stub STUB as the array EmbeddedStub
# (tools/mksfx/embedded_stub.h).  Run at build time by tools/mksfx/CMakeLists.txt; the source is
# rewritten only when the stub has changed, so that mksfx is relinked only then.
if(NOT EXISTS "${STUB}")
  message(FATAL_ERROR "mksfx: the stub to build in, ${STUB}, does not exist.  Build the stub "
                      "first (scripts/build builds respack, then the stub, then mksfx), or name "
                      "another one with -DTARVEK_EMBEDDED_STUB=PATH.")
endif()
file(SHA256 "${STUB}" digest)
set(first_line "// Generated from the stub with SHA-256 ${digest}; do not edit.")
if(EXISTS "${OUTPUT}")
  file(STRINGS "${OUTPUT}" existing LIMIT_COUNT 1)
  if(existing STREQUAL first_line)
    return()
  endif()
endif()
file(READ "${STUB}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
     "${first_line}\n"
     "#include \"tools/mksfx/embedded_stub.h\"\n\n"
     "const uint8_t EmbeddedStub[] = {${bytes}};\n"
     "const size_t EmbeddedStubSize = sizeof EmbeddedStub;\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
