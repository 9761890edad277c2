# Sourced by bench/inflate/run and bench/ppmd/run: the three benchmark builds and how their
# programs run.  Each build holds only the decoders, the peers and the benchmarks
# (TARVEK_BENCH_ONLY), compiled from the same sources with the options of its platform:
#   build/bench-host  native Release, as build/host compiles the decoders
#   build/bench-i686  i686 Windows with the stub's toolchain file and options, run under Wine
#   build/bench-m32   32-bit Linux (-m32), only for callgrind's instruction counts of the 32-bit
#                     code; valgrind's 32-bit processor has no BMI2, and small memcpy calls there
#                     become byte copies that callgrind counts once per byte
# bench_build TIMER CORPUS sets the peers up (bench/setup-peers), builds the timing program TIMER
# in each build whose compiler is there and the corpus program CORPUS natively, and tells in
# have_i686 and have_m32 which of the 32-bit builds there are; bench_wine PROGRAM ARGS... runs an
# i686 program under Wine; bench_instructions FILE FUNCTION PROGRAM ARGS... writes to FILE the
# instructions that callgrind counts inside FUNCTION, in the background, with at most
# bench_jobs such runs at a time (`wait` for them all).
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
host_build=$top/build/bench-host
i686_build=$top/build/bench-i686
m32_build=$top/build/bench-m32
peers=$top/build/peers
have_i686=false
have_m32=false

bench_configure() { # FOLDER CMAKE-OPTIONS...
  local folder=$1
  shift
  if [ ! -f "$folder/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DTARVEK_BENCH_ONLY=ON \
      -DTARVEK_PEERS="$peers" "$@" >/dev/null
  fi
}

bench_build() {
  local timer=$1 corpus=$2
  echo "peers:" $("$top/bench/setup-peers" | xargs -n1 basename)
  bench_configure "$host_build"
  cmake --build "$host_build" -j4 --target "$timer" "$corpus" >/dev/null
  local probe=$peers/probe-32bit
  if echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o "$probe" 2>/dev/null; then
    # The kernel of some virtual machines cannot run 32-bit programs (and so no i686 program
    # under Wine either).
    if ! "$probe" 2>/dev/null; then
      echo "this machine cannot run 32-bit programs: no i686 or 32-bit figures" >&2
      return 0
    fi
    # Without position-independent code, as the i686 Windows build: on i686 that would hold a
    # register for the global offset table.
    bench_configure "$m32_build" -DCMAKE_C_FLAGS="-m32 -fno-pie" -DCMAKE_CXX_FLAGS="-m32 -fno-pie" \
      -DCMAKE_EXE_LINKER_FLAGS=-no-pie
    cmake --build "$m32_build" -j4 --target "$timer" >/dev/null
    have_m32=true
  fi
  if command -v i686-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
    bench_configure "$i686_build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake"
    cmake --build "$i686_build" -j4 --target "$timer" >/dev/null
    have_i686=true
  fi
}

bench_wine() {
  local wine_dir=$top/build/bench-wine
  mkdir -p "$wine_dir/home"
  WINEPREFIX="$wine_dir/prefix" WINEARCH=win32 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" HOME="$wine_dir/home" \
    wine "$@" 2>/dev/null
}

bench_jobs=$(($(nproc) / 3 > 0 ? $(nproc) / 3 : 1))
bench_instructions() {
  local file=$1 function=$2
  shift 2
  while (($(jobs -rp | wc -l) >= bench_jobs)); do wait -n; done
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="*$function*" "$@" \
    2>&1 | grep -o 'Collected : [0-9]*' | grep -o '[0-9]*$' >"$file" &
}
