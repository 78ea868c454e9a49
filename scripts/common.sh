# Shared by scripts/test and scripts/run: installs what is missing and configures/builds.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(
    cmake g++ make pkg-config clang-format googletest libgtest-dev
    libcurl4-openssl-dev
    qtbase5-dev libssl-dev openssl libhttp-parser-dev rapidjson-dev libquazip1-qt5-dev zlib1g-dev
    libpcsclite-dev pcscd vsmartcard-vpcd libqrencode-dev libxcb1-dev
    xvfb xauth trayer xdotool x11-utils fonts-dejavu-core fonts-liberation2 unzip zip zbar-tools imagemagick python3
)

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build <build dir> [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" --parallel "$JOBS"
}
