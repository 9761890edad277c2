# One set of warnings for every target of ours; warnings are errors in both builds.
add_library(tarvek_warnings INTERFACE)
target_compile_options(tarvek_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wundef -Wcast-align -Wformat=2
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
