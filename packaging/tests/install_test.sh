#!/usr/bin/env bash
# The installed suite as a host sees it:
#   install_test.sh prefix      cmake --install into a temporary prefix, then the tree check
#   install_test.sh deb         cpack -G DEB, each package unpacked into a fresh root, then the tree check
#   install_test.sh c-session   a C program built against the installed header with pkg-config's flags
#                               runs a session with the simulated token through pcscd
#   install_test.sh c-winapi    the same for the helper library: a few calls with known answers
#   install_test.sh pkcs11-module  the PKCS#11 module as Debian hosts find it: its link in pkcs11/, one
#                               p11-kit module file, pkg-config's module path and header, p11-kit and
#                               its proxy reaching the simulated token through pcscd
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

# Names a list holds, comments left out; a C name may be followed by one word of notes.
listed_names() {
  grep -v '^[[:space:]]*#' "$1" | sed -E 's/^([A-Za-z_][A-Za-z0-9_]*)[[:space:]]+[^[:space:]]+$/\1/' | sort -u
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
      if ! diff <(listed_names "$list") <(dynamic_exports "$path") >"$work/exports.diff"; then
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

# The runtime package's postinst, run as dpkg runs it for a root of its own (DPKG_ROOT), makes the shared
# lock file of the named objects as the tmpfiles entry says: with systemd-tmpfiles, and without it.
check_table_at_install() {
  local control=$work/control ways=with-systemd-tmpfiles scratch table tools
  dpkg-deb -e "$1" "$control"
  [[ -x $control/postinst ]] || { fail "the runtime package has no postinst"; return; }
  command -v systemd-tmpfiles >/dev/null || ways=""
  tools=$work/tools-without-systemd
  mkdir -p "$tools"
  for tool in sh chown chmod ldconfig; do ln -sf "$(command -v "$tool")" "$tools/$tool"; done
  for way in $ways without-systemd-tmpfiles; do
    scratch=$work/scratch-$way
    mkdir -p "$scratch/run/lock"
    chmod 1777 "$scratch/run/lock"
    dpkg -x "$1" "$scratch"
    if [[ $way == with-systemd-tmpfiles ]]; then
      DPKG_ROOT=$scratch "$control/postinst" configure || fail "$way: postinst configure failed"
    else
      DPKG_ROOT=$scratch PATH=$tools "$control/postinst" configure || fail "$way: postinst configure failed"
    fi
    table=$scratch/run/lock/tokensuite.locks
    if [[ ! -f $table || -L $table ]]; then
      fail "$way: the install made no shared lock file"
    elif [[ $(id -u) -eq 0 && $(stat -c '%u %a %s' "$table") != "0 622 0" ]]; then
      fail "$way: the shared lock file is $(stat -c 'owner %u mode %a size %s' "$table")"
    else
      echo "$way: $(stat -c '%n owner %u mode %a' "$table")"
    fi
  done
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
    check_table_at_install "$runtime"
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
  pkcs11-module)
    build_c_host brio_pcsc_pkcs11 "$MODULE_SOURCE" "$work/pkcs11_module"
    libdir=$work/prefix/$INSTALL_LIBDIR
    link=$libdir/pkcs11/libbrio_pcsc_pkcs11.so
    [[ -L $link && $(readlink "$link") == ../libbrio_pcsc_pkcs11.so.[0-9]* ]] || fail "no link in $libdir/pkcs11"
    soname=$(objdump -p "$link" | awk '/SONAME/ {print $2}')
    [[ -e $libdir/$soname && $(readlink "$link") == ../$soname ]] || fail "the link does not name the SONAME $soname"
    modules=("$work"/prefix/share/p11-kit/modules/*.module)
    ((${#modules[@]} == 1)) || fail "expected one p11-kit module file, got ${#modules[@]}"
    grep -qx "module: $work/prefix/$INSTALL_LIBDIR/pkcs11/libbrio_pcsc_pkcs11.so" "${modules[0]}" ||
      fail "the module file does not name the link: $(cat "${modules[0]}")"
    module=$(pkg-config --variable=module brio_pcsc_pkcs11)
    [[ $module -ef $link ]] || fail "pkg-config's module path $module is not the link"
    "$work/pkcs11_module" "$module" | tee "$work/module.log"
    grep -q 'all vendor functions, mechanisms 83000000..83000403' "$work/module.log" || fail "the header's host"
    # p11-kit reads a user's module files only for a user other than root.
    mkdir -p "$work/home/.config/pkcs11/modules"
    cp "${modules[0]}" "$work/home/.config/pkcs11/modules/"
    chmod -R a+rX "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home" LD_PRELOAD="${MODULE_PRELOAD:-}"
             ASAN_OPTIONS=detect_leaks=0)
    user=$(printf '%q ' "${as_user[@]}")
    cat >"$work/consumers.sh" <<SCRIPT
$user p11-kit list-modules > "$work/modules.log" 2>&1
$user pkcs11-tool --module /usr/lib/x86_64-linux-gnu/p11-kit-proxy.so -L > "$work/proxy.log" 2>&1
true
SCRIPT
    chmod a+rwx "$work" "$TOKENSUITE_ROOT"
    "$PCSCD_HARNESS" --token "$MODULE_PROFILE" -- bash "$work/consumers.sh"
    grep -A8 "^brio_pcsc_pkcs11: $link" "$work/modules.log" | grep -q "token: Brio Test" ||
      fail "p11-kit list-modules: $(cat "$work/modules.log")"
    grep -q "token label *: Brio Test" "$work/proxy.log" || fail "pkcs11-tool through the proxy: $(cat "$work/proxy.log")"
    ;;
  *)
    echo "usage: install_test.sh prefix|deb|c-session|c-winapi|pkcs11-module" >&2
    exit 2
    ;;
esac

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo PASS
