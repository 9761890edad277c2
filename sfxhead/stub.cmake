# The stub, the Windows program on top of every other module (base/, inflate/, crypt/, ppmddec/,
# meter/, the generated resources): a PE32 GUI program for i386, statically linked and stripped, at
# <build>/tarvek-sfx.exe.  A second build of it, tarvek-sfx-unhardened.exe, searches for DLLs
# the platform's default way; it exists only so that a test can show what the hardening prevents.
set(stub_dir ${PROJECT_SOURCE_DIR}/sfxhead)
add_library(tarvek_stub_parts OBJECT
  ${stub_dir}/entry.cpp ${stub_dir}/main.cpp ${stub_dir}/loadstub.cpp ${stub_dir}/resources.cpp
  ${stub_dir}/cmdline.cpp ${stub_dir}/reader.cpp ${stub_dir}/volume.cpp
  ${stub_dir}/records.cpp ${stub_dir}/walk.cpp ${stub_dir}/extract.cpp ${stub_dir}/paths.cpp
  ${stub_dir}/archive_file.cpp
  ${stub_dir}/output.cpp ${stub_dir}/dialog.cpp ${stub_dir}/password.cpp
  ${stub_dir}/launch.cpp ${stub_dir}/busy.cpp ${stub_dir}/tempdir.cpp
  ${stub_dir}/failure.cpp ${stub_dir}/log.cpp ${stub_dir}/writer.cpp ${stub_dir}/openers.cpp
  ${stub_dir}/wide.cpp ${stub_dir}/folder_times.cpp ${stub_dir}/startup_parse.cpp)
target_link_libraries(tarvek_stub_parts PUBLIC tarvek_base tarvek_warnings)
# Size matters more than speed everywhere but on the paths every output byte takes.
target_compile_options(tarvek_stub_parts PRIVATE -Os)
set_source_files_properties(${stub_dir}/reader.cpp ${stub_dir}/output.cpp
                            PROPERTIES COMPILE_OPTIONS -O2)
# The base's text, UTF-8 and name routines and command-line scanner run a few times per entry at
# most.  Their target belongs to base/'s folder, whose own view of the source files the property
# must name.
set_source_files_properties(${PROJECT_SOURCE_DIR}/base/text.cpp
                            ${PROJECT_SOURCE_DIR}/base/switches.cpp
                            ${PROJECT_SOURCE_DIR}/base/utf8.cpp
                            ${PROJECT_SOURCE_DIR}/base/names.cpp
                            ${PROJECT_SOURCE_DIR}/base/extra_field.cpp
                            DIRECTORY ${PROJECT_SOURCE_DIR}/base PROPERTIES COMPILE_OPTIONS -Os)

foreach(variant IN ITEMS hardened unhardened)
  if(variant STREQUAL hardened)
    set(stub tarvek-sfx)
  else()
    set(stub tarvek-sfx-unhardened)
  endif()
  add_executable(${stub} WIN32 ${stub_dir}/dll.cpp $<TARGET_OBJECTS:tarvek_stub_parts>
                 $<TARGET_OBJECTS:tarvek_stub_rc>)
  if(variant STREQUAL unhardened)
    target_compile_definitions(${stub} PRIVATE TARVEK_UNHARDENED_DLL_SEARCH)
  endif()
  target_compile_options(${stub} PRIVATE -Os)
  target_link_libraries(${stub} PRIVATE tarvek_meter tarvek_inflate tarvek_crypt tarvek_ppmd
                        tarvek_resources tarvek_base tarvek_warnings)
  # No C runtime start-up code: the program starts at StubEntry (entry.cpp).  Large-address-aware:
  # on a 64-bit system the process gets 4 GiB of address space instead of 2, room for a 256 MiB
  # PPMd model next to everything else.
  target_link_options(${stub} PRIVATE -s -nostartfiles -Wl,--entry=_StubEntry@0
                      -Wl,--large-address-aware)
  set_target_properties(${stub} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endforeach()
