#!/usr/bin/env bash
# Builds the Debian package pelko-tstr_<version>_<arch>.deb: installs what is
# missing, builds a Release program with Debian's hardening flags into
# build/package, writes the manual page from its --help, and packs everything
# with CPack's DEB generator (dependencies from dpkg-shlibdeps).
# The last line of output is the path of the package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh dpkg-dev file help2man

build=build/package
changelog=packaging/changelog

# The package's date stamps (manual page, archive members) are those of its
# changelog entry, so the same sources give the same package.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

# The changelog's version must be the one CMake builds: the package carries both.
project_version=$(sed -n 's/^project(pelko_bench VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l "$changelog" -S Version)
if [ "$project_version" != "$changelog_version" ]; then
    echo "package.sh: CMakeLists.txt says version '$project_version' but $changelog says" \
         "'$changelog_version'; add a changelog entry for the new version." >&2
    exit 1
fi

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPELKO_BUILD_TESTS=OFF -DPELKO_BUILD_GUI=ON -DPELKO_PACKAGE=ON \
      "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$build" -- -j2

rm -f "$build"/pelko-tstr_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }

debs=("$build"/pelko-tstr_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package.sh: cpack made no package; see $build/cpack.log" >&2
    exit 1
fi
realpath "${debs[0]}"
