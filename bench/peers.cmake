# The peers, compiled from their distribution source packages with the options our decoders get
# in the same build (for i686 Windows those of the stub, see the top CMakeLists.txt): the build
# type's, then -O2.  Their own warnings are not ours to fix, so they are silenced.
function(peer_folder variable package)
  file(GLOB found LIST_DIRECTORIES true "${TARVEK_PEERS}/${package}-[0-9]*")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${package} source folder in ${TARVEK_PEERS}: ${found}")
  endif()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

function(add_peer name folder)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC ${folder})
  target_compile_options(${name} PRIVATE -O2 -w)
endfunction()

# zlib: the whole library (the inflate corpus is made with its deflate).
peer_folder(zlib_dir zlib)
set(zlib_files adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
list(TRANSFORM zlib_files PREPEND ${zlib_dir}/)
list(TRANSFORM zlib_files APPEND .c)
add_peer(peer_zlib ${zlib_dir} ${zlib_files})

# libdeflate with its run-time choice of the processor's best decoder (lib/x86/cpu_features.c).
peer_folder(libdeflate_dir libdeflate)
file(GLOB libdeflate_files ${libdeflate_dir}/lib/*.c ${libdeflate_dir}/lib/x86/*.c)
add_peer(peer_libdeflate ${libdeflate_dir} ${libdeflate_files})

# 7-Zip's PPMd variant I decoder: the model and the range decoder.
peer_folder(sevenzip_dir 7zip)
add_peer(peer_ppmd8 ${sevenzip_dir}/C ${sevenzip_dir}/C/Ppmd8.c ${sevenzip_dir}/C/Ppmd8Dec.c)
