#!/usr/bin/env bash
# The installed suite as a host sees it:
#   install_test.sh prefix      cmake --install into a temporary prefix, then the tree check
#   install_test.sh deb         cpack -G DEB, each package unpacked into a fresh root, then the tree check
#   install_test.sh c-session   a C program built against the installed header with pkg-config's flags
#                               runs a session with the simulated token through pcscd
#   install_test.sh c-winapi    the same for the helper library: a few calls with known answers
# The tree check loads every row of the deliverables table by absolute path in a fresh process with no
# LD_LIBRARY_PATH and compares each library's dynamic exports with its list.
# Settings come from the environment the test registration gives (see packaging/CMakeLists.txt).
set -euo pipefail
unset LD_LIBRARY_PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TOKENSUITE_ROOT=$work/config
mkdir -p "$TOKENSUITE_ROOT"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Names a library defines in its dynamic symbol table (version nodes left out), C++ names demangled.
dynamic_exports() {
  nm -DC --defined-only "$1" | awk '$2 != "A"' | cut -d' ' -f3- | sort -u
}

# check_tree ROOT: ROOT holds bin/, lib/..., include/ as installed.
check_tree() {
  local root=$1 libdir=$1/$INSTALL_LIBDIR
  local target kind file list path
  local listed=()
  while IFS=$'\t' read -r target kind file list; do
    case $kind in
      program) path=$root/$INSTALL_BINDIR/$file ;;
      *) path=$libdir/$file ;;
    esac
    listed+=("$(realpath -m "$path")")
    if [[ ! -e $path ]]; then
      fail "$target: $path is not installed"
      continue
    fi
    if [[ $kind == program ]]; then
      if "$DYNAMIC_LOADER" --list "$path" | grep -q 'not found'; then
        fail "$target: a library of $path is not found"
        "$DYNAMIC_LOADER" --list "$path" >&2
      fi
    elif ! "$LOAD_LIBRARY" "$path"; then
      fail "$target: $path does not load"
    fi
    if [[ $list != - ]]; then
      if ! diff <(sort -u "$list") <(dynamic_exports "$path") >"$work/exports.diff"; then
        fail "$target: exports differ from $list (< missing, > not in the list)"
        cat "$work/exports.diff" >&2
      fi
    fi
    case $kind in
      library)
        [[ -f $libdir/pkgconfig/$target.pc ]] || fail "$target: no pkg-config file" ;;
      module)
        [[ ! -e $libdir/pkgconfig/$target.pc ]] || fail "$target: a module has a pkg-config file" ;;
      private)
        [[ ! -e $libdir/pkgconfig/$target.pc ]] || fail "$target: a private library has a pkg-config file"
        [[ ! -e $libdir/${file%%.so*}.so ]] || fail "$target: a private library has a link name" ;;
    esac
  done <"$INSTALL_TABLE"
  # Every installed shared object has its row.
  local lib
  while IFS= read -r lib; do
    local real
    real=$(realpath -m "$lib")
    local found=0 p
    for p in "${listed[@]}"; do
      [[ $(realpath -m "$p") == "$real" ]] && found=1
    done
    ((found)) || fail "$lib is installed but has no row in the deliverables table"
  done < <(find "$libdir" -maxdepth 1 -name '*.so*' -type f)
  echo "checked $(wc -l <"$INSTALL_TABLE") rows under $root"
}

# build_c_host PACKAGE SOURCE OUTPUT: installs into a temporary prefix and builds a C99 host program
# against the installed header with pkg-config's flags for PACKAGE.
build_c_host() {
  local package=$1 source=$2 output=$3 flags sanitize libdir
  cmake --install "$SUITE_BINARY_DIR" --prefix "$work/prefix" >"$work/install.log"
  export PKG_CONFIG_PATH=$work/prefix/$INSTALL_LIBDIR/pkgconfig
  read -r -a flags <<<"$(pkg-config --cflags --libs "$package")"
  read -r -a sanitize <<<"${SANITIZE_FLAGS:-}"
  libdir=$(pkg-config --variable=libdir "$package")
  "$C_COMPILER" -std=c99 -Wall -Wextra -Werror "${sanitize[@]}" "$source" "${flags[@]}" \
    -Wl,-rpath,"$libdir" -o "$output"
}

case ${1:-} in
  prefix)
    cmake --install "$SUITE_BINARY_DIR" --prefix "$work/prefix" >"$work/install.log"
    check_tree "$work/prefix"
    ;;
  deb)
    cpack -G DEB --config "$SUITE_BINARY_DIR/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" ||
      { cat "$work/cpack.log" >&2; exit 1; }
    mkdir -p "$work/root"
    shopt -s nullglob
    packages=("$work"/packages/*.deb)
    ((${#packages[@]} == 2)) || fail "expected a runtime and a development package, got ${#packages[@]}"
    for deb in "${packages[@]}"; do
      echo "$(dpkg-deb -f "$deb" Package): Depends: $(dpkg-deb -f "$deb" Depends)"
      dpkg -x "$deb" "$work/root"
    done
    runtime=$(for deb in "${packages[@]}"; do [[ $(dpkg-deb -f "$deb" Package) == "$RUNTIME_PACKAGE" ]] && echo "$deb"; done)
    depends=$(dpkg-deb -f "$runtime" Depends)
    for needed in libc6 libmbedcrypto; do
      [[ $depends == *"$needed"* ]] || fail "the runtime package does not depend on $needed"
    done
    check_tree "$work/root$PACKAGE_PREFIX"
    ;;
  c-session)
    build_c_host velka_brio_pcsc "$SESSION_SOURCE" "$work/skf_session"
    "$PCSCD_HARNESS" --token "$SIM_PROFILE" -- "$work/skf_session" | tee "$work/session.log"
    grep -q 'label Velka Sim serial VB0000000001' "$work/session.log" || fail "the session did not read the token's label"
    ;;
  c-winapi)
    build_c_host Tarn_WinApi "$WINAPI_SOURCE" "$work/winapi_calls"
    "$work/winapi_calls" | tee "$work/winapi.log"
    grep -q '^calls done$' "$work/winapi.log" || fail "the helper library's calls did not finish"
    ;;
  *)
    echo "usage: install_test.sh prefix|deb|c-session|c-winapi" >&2
    exit 2
    ;;
esac

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo PASS
