#!/usr/bin/env bash
# Builds the Debian package from this build with CPack and checks it as a user would get it: its
# control fields, dependencies read from the shared libraries, the files it holds, and that the
# program unpacked from it (dpkg -x into a temporary root) runs headless on a real file.
#   test_package.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 id=$2 version=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$work/out/bytedist_${version}_amd64.deb
[[ -f $deb ]] || fail "no $(basename "$deb"): $(ls "$work/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == bytedist ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == amd64 ]] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) == 'bytedist developers <bytedist@example.org>' ]] ||
    fail "Maintainer: $(field Maintainer)"
# dpkg-shlibdeps found the libraries: Qt's and the C and C++ runtimes, with versions.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    [[ $depends =~ (^|, )"$library"\ \(\>=\ [^\)]+\) ]] || fail "Depends lacks $library: $depends"
done

# The files, under /usr as Debian installs them.
expected=(
    ./usr/bin/bytedist
    "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml"
    ./usr/share/man/man1/bytedist.1
    ./usr/share/doc/bytedist/LICENSE
)
for size in 16 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) \
    <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort) ||
    fail "the package's files differ from the expected ones (< expected, > in the package)"

# Unpacked, without any display, the program writes a PNG and the tables of a real file.
root=$work/root
dpkg -x "$deb" "$root"
input=$work/input
head -c 200000 "$root/usr/bin/bytedist" >"$input"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$root/usr/bin/bytedist" --output "$work/d.png" --tables "$work/t.csv" "$input" ||
    fail "the unpacked bytedist failed"
[[ $(od -An -tx1 -N8 "$work/d.png" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "no PNG written"
[[ $(head -n 1 "$work/t.csv") == file,table,index,bytes,count,percent,accumulated ]] || fail "no tables written"
echo "package $(basename "$deb"): fields, Depends, files, headless run: OK"
