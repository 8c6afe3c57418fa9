#include "hostaudit/package_table.h"

#include <cstddef>

namespace {

// One line of the table before it is indexed. The nine names are matched to families by position
// alone: a row with too few still compiles and leaves its last columns empty, and a swapped pair
// goes unnoticed, so a new row needs its names counted and ordered against the column list below.
struct TableRow {
  // Compared as a whole and with case, so it has to be spelled exactly as the soname, version
  // suffix included: "libz.so" would not find "libz.so.1".
  std::string_view key;
  PackageRow packages;
};

// Columns: the families kDebianOlder to kVoid in order (Debian/Ubuntu older,
// Debian/Ubuntu newer, Fedora/Red Hat, Arch, Nix, openSUSE/SLES, Gentoo,
// Alpine, Void). The last three keys are programs.
constexpr TableRow kRows[] = {
    {"libz.so.1",
     {"zlib1g", "zlib1g", "zlib", "zlib", "zlib", "libz1", "sys-libs/zlib", "zlib", "zlib"}},
    {"libudev.so.1",
     {"libudev1", "libudev1", "systemd-libs", "systemd-libs", "systemd", "libudev1",
      "virtual/libudev", "eudev-libs", "eudev-libudev"}},
    {"libv4l2.so.0",
     {"libv4l-0", "libv4l-0", "libv4l", "v4l-utils", "libv4l", "libv4l2-0", "media-tv/v4l-utils",
      "v4l-utils", "v4l-utils"}},
    {"libasound.so.2",
     {"libasound2", "libasound2t64", "alsa-lib", "alsa-lib", "alsa-lib", "libasound2",
      "media-libs/alsa-lib", "alsa-lib", "alsa-lib"}},
    {"libdbus-1.so.3",
     {"libdbus-1-3", "libdbus-1-3", "dbus-libs", "dbus", "dbus", "libdbus-1-3", "sys-apps/dbus",
      "dbus-libs", "dbus"}},
    {"libbluetooth.so.3",
     {"libbluetooth3", "libbluetooth3", "bluez-libs", "bluez-libs", "bluez", "libbluetooth3",
      "net-wireless/bluez", "bluez-libs", "bluez"}},
    {"libwayland-egl.so.1",
     {"libwayland-egl1", "libwayland-egl1", "libwayland-egl", "wayland", "wayland",
      "libwayland-egl1", "dev-libs/wayland", "wayland-egl", "wayland"}},
    {"libwayland-cursor.so.0",
     {"libwayland-cursor0", "libwayland-cursor0", "libwayland-cursor", "wayland", "wayland",
      "libwayland-cursor0", "dev-libs/wayland", "wayland-libs-cursor", "wayland"}},
    {"libwayland-client.so.0",
     {"libwayland-client0", "libwayland-client0", "libwayland-client", "wayland", "wayland",
      "libwayland-client0", "dev-libs/wayland", "wayland-libs-client", "wayland"}},
    {"libGLX.so.0",
     {"libglx0", "libglx0", "libglvnd-glx", "libglvnd", "libglvnd", "libglvnd",
      "media-libs/libglvnd", "libglvnd", "libglvnd"}},
    {"libOpenGL.so.0",
     {"libopengl0", "libopengl0", "libglvnd-opengl", "libglvnd", "libglvnd", "libglvnd",
      "media-libs/libglvnd", "libglvnd", "libglvnd"}},
    {"libEGL.so.1",
     {"libegl1", "libegl1", "libglvnd-egl", "libglvnd", "libglvnd", "libglvnd",
      "media-libs/libglvnd", "libglvnd", "libglvnd"}},
    {"libdrm.so.2",
     {"libdrm2", "libdrm2", "libdrm", "libdrm", "libdrm", "libdrm2", "x11-libs/libdrm", "libdrm",
      "libdrm"}},
    {"libgbm.so.1",
     {"libgbm1", "libgbm1", "mesa-libgbm", "mesa", "mesa", "libgbm1", "media-libs/mesa", "mesa-gbm",
      "mesa"}},
    {"libX11.so.6",
     {"libx11-6", "libx11-6", "libX11", "libx11", "xorg.libX11", "libX11-6", "x11-libs/libX11",
      "libx11", "libX11"}},
    {"libX11-xcb.so.1",
     {"libx11-xcb1", "libx11-xcb1", "libX11-xcb", "libx11", "xorg.libX11", "libX11-xcb1",
      "x11-libs/libX11", "libx11", "libX11"}},
    {"libxkbcommon.so.0",
     {"libxkbcommon0", "libxkbcommon0", "libxkbcommon", "libxkbcommon", "libxkbcommon",
      "libxkbcommon0", "x11-libs/libxkbcommon", "libxkbcommon", "libxkbcommon"}},
    {"libxkbcommon-x11.so.0",
     {"libxkbcommon-x11-0", "libxkbcommon-x11-0", "libxkbcommon-x11", "libxkbcommon-x11",
      "libxkbcommon", "libxkbcommon-x11-0", "x11-libs/libxkbcommon", "libxkbcommon",
      "libxkbcommon-x11"}},
    {"libXext.so.6",
     {"libxext6", "libxext6", "libXext", "libxext", "xorg.libXext", "libXext6", "x11-libs/libXext",
      "libxext", "libXext"}},
    {"libXcomposite.so.1",
     {"libxcomposite1", "libxcomposite1", "libXcomposite", "libxcomposite", "xorg.libXcomposite",
      "libXcomposite1", "x11-libs/libXcomposite", "libxcomposite", "libXcomposite"}},
    {"libXrandr.so.2",
     {"libxrandr2", "libxrandr2", "libXrandr", "libxrandr", "xorg.libXrandr", "libXrandr2",
      "x11-libs/libXrandr", "libxrandr", "libXrandr"}},
    {"libsystemd.so.0",
     {"libsystemd0", "libsystemd0", "systemd-libs", "systemd-libs", "systemd", "libsystemd0",
      "sys-apps/systemd", "elogind", "elogind"}},
    {"libxcb.so.1",
     {"libxcb1", "libxcb1", "libxcb", "libxcb", "xorg.libxcb", "libxcb1", "x11-libs/libxcb",
      "libxcb", "libxcb"}},
    {"libxcb-glx.so.0",
     {"libxcb-glx0", "libxcb-glx0", "libxcb", "libxcb", "xorg.libxcb", "libxcb-glx0",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-randr.so.0",
     {"libxcb-randr0", "libxcb-randr0", "libxcb", "libxcb", "xorg.libxcb", "libxcb-randr0",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-shm.so.0",
     {"libxcb-shm0", "libxcb-shm0", "libxcb", "libxcb", "xorg.libxcb", "libxcb-shm0",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-sync.so.1",
     {"libxcb-sync1", "libxcb-sync1", "libxcb", "libxcb", "xorg.libxcb", "libxcb-sync1",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-xfixes.so.0",
     {"libxcb-xfixes0", "libxcb-xfixes0", "libxcb", "libxcb", "xorg.libxcb", "libxcb-xfixes0",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-render.so.0",
     {"libxcb-render0", "libxcb-render0", "libxcb", "libxcb", "xorg.libxcb", "libxcb-render0",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-shape.so.0",
     {"libxcb-shape0", "libxcb-shape0", "libxcb", "libxcb", "xorg.libxcb", "libxcb-shape0",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-xkb.so.1",
     {"libxcb-xkb1", "libxcb-xkb1", "libxcb", "libxcb", "xorg.libxcb", "libxcb-xkb1",
      "x11-libs/libxcb", "libxcb", "libxcb"}},
    {"libxcb-cursor.so.0",
     {"libxcb-cursor0", "libxcb-cursor0", "xcb-util-cursor", "xcb-util-cursor",
      "xorg.xcbutilcursor", "libxcb-cursor0", "x11-libs/xcb-util-cursor", "xcb-util-cursor",
      "xcb-util-cursor"}},
    {"libxcb-icccm.so.4",
     {"libxcb-icccm4", "libxcb-icccm4", "xcb-util-wm", "xcb-util-wm", "xorg.xcbutilwm",
      "libxcb-icccm4", "x11-libs/xcb-util-wm", "xcb-util-wm", "xcb-util-wm"}},
    {"libxcb-util.so.1",
     {"libxcb-util1", "libxcb-util1", "xcb-util", "xcb-util", "xorg.xcbutil", "libxcb-util1",
      "x11-libs/xcb-util", "xcb-util", "xcb-util"}},
    {"libxcb-image.so.0",
     {"libxcb-image0", "libxcb-image0", "xcb-util-image", "xcb-util-image", "xorg.xcbutilimage",
      "libxcb-image0", "x11-libs/xcb-util-image", "xcb-util-image", "xcb-util-image"}},
    {"libxcb-keysyms.so.1",
     {"libxcb-keysyms1", "libxcb-keysyms1", "xcb-util-keysyms", "xcb-util-keysyms",
      "xorg.xcbutilkeysyms", "libxcb-keysyms1", "x11-libs/xcb-util-keysyms", "xcb-util-keysyms",
      "xcb-util-keysyms"}},
    {"libxcb-render-util.so.0",
     {"libxcb-render-util0", "libxcb-render-util0", "xcb-util-renderutil", "xcb-util-renderutil",
      "xorg.xcbutilrenderutil", "libxcb-render-util0", "x11-libs/xcb-util-renderutil",
      "xcb-util-renderutil", "xcb-util-renderutil"}},
    {"libavahi-client.so.3",
     {"libavahi-client3", "libavahi-client3", "avahi-libs", "avahi", "avahi", "libavahi-client3",
      "net-dns/avahi", "avahi-libs", "avahi"}},
    {"avahi-daemon",
     {"avahi-daemon", "avahi-daemon", "avahi", "avahi", "avahi", "avahi", "net-dns/avahi", "avahi",
      "avahi"}},
    {"dbus-broker",
     {"dbus-broker", "dbus-broker", "dbus-broker", "dbus-broker", "dbus-broker", "dbus-broker",
      "sys-apps/dbus-broker", "dbus-broker", "dbus-broker"}},
    {"jackd",
     {"jackd2", "jackd2", "jack-audio-connection-kit", "jack2", "jack2", "jack",
      "media-sound/jack2", "jack", "jack"}},
};

}  // namespace

// The map lives in a function-local static, so it is filled once, on the first call, and the
// language makes that safe when several threads arrive together. The reference stays valid until
// the statics are destroyed at program exit, and callers may keep views taken from it even longer,
// because the characters belong to string literals.
const std::unordered_map<std::string_view, PackageRow>& package_table() {
  static const std::unordered_map<std::string_view, PackageRow> table = [] {
    std::unordered_map<std::string_view, PackageRow> built;
    // Copies only views, not characters. emplace leaves an existing key alone, so if two rows had
    // the same key the first would win and the later one would be ignored without any error.
    for (const TableRow& row : kRows) built.emplace(row.key, row.packages);
    return built;
  }();
  return table;
}

std::string_view package_lookup(std::string_view entry, DistroFamily family) {
  const std::string_view key = entry.substr(0, entry.find('|'));
  const int column = static_cast<int>(family) - 1;
  if (column < 0 || column >= static_cast<int>(PackageRow().size())) return {};
  const auto& table = package_table();
  const auto found = table.find(key);
  if (found == table.end()) return {};
  return found->second[static_cast<std::size_t>(column)];
}
