# Sourced by the project's scripts: installs the Debian packages the build needs when they are
# missing (as root), or names them and stops.
vdat_require_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}" >&2
        apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2 || {
            echo "apt-get could not install: ${missing[*]}" >&2
            exit 1
        }
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

VDAT_BUILD_PACKAGES=(cmake make g++ zlib1g-dev)
VDAT_TEST_PACKAGES=(libgtest-dev dpkg-dev man-db clang-format)

vdat_jobs() { nproc 2>/dev/null || echo 2; }

# Configures (when needed) and builds one build folder: vdat_build DIR TYPE [cmake args...]
vdat_build() {
    local dir=$1 type=$2
    shift 2
    # Configuring again is quick when nothing changed, and makes the folder's settings these.
    cmake -S "$VDAT_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >&2 || exit 1
    cmake --build "$dir" -j "$(vdat_jobs)" "${VDAT_TARGETS[@]}" >&2 || exit 1
}
