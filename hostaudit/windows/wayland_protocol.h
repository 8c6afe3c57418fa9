#pragma once
// Opcodes of the Wayland requests this window sends and of the events it
// reads, named as the protocol's interfaces name them; requests and events of
// one interface are numbered separately. No libwayland header is used, so the
// interface names are free for these namespaces.

#include <cstdint>

namespace wl_display {
constexpr uint16_t get_registry = 1;  // request
constexpr uint16_t error = 0;         // event
constexpr uint16_t delete_id = 1;     // event
}  // namespace wl_display

namespace wl_registry {
constexpr uint16_t bind = 0;    // request
constexpr uint16_t global = 0;  // event
}  // namespace wl_registry

namespace wl_compositor {
constexpr uint16_t create_surface = 0;  // request
}  // namespace wl_compositor

namespace wl_shm {
constexpr uint16_t create_pool = 0;      // request
constexpr uint32_t format_xrgb8888 = 1;  // the pixel format of the buffer
}  // namespace wl_shm

namespace wl_shm_pool {
constexpr uint16_t create_buffer = 0;  // request
}  // namespace wl_shm_pool

namespace wl_surface {
constexpr uint16_t attach = 1;  // request
constexpr uint16_t commit = 6;  // request
}  // namespace wl_surface

namespace wl_seat {
constexpr uint16_t get_pointer = 0;   // request
constexpr uint16_t get_keyboard = 1;  // request
constexpr uint16_t capabilities = 0;  // event
constexpr uint32_t capability_pointer = 1;
constexpr uint32_t capability_keyboard = 2;
}  // namespace wl_seat

namespace wl_pointer {
constexpr uint16_t button = 3;  // event
constexpr uint32_t button_state_pressed = 1;
}  // namespace wl_pointer

namespace wl_keyboard {
constexpr uint16_t key = 3;  // event
constexpr uint32_t key_state_pressed = 1;
}  // namespace wl_keyboard

namespace xdg_wm_base {
constexpr uint16_t get_xdg_surface = 2;  // request
constexpr uint16_t pong = 3;             // request
constexpr uint16_t ping = 0;             // event
}  // namespace xdg_wm_base

namespace xdg_surface {
constexpr uint16_t get_toplevel = 1;   // request
constexpr uint16_t ack_configure = 4;  // request
constexpr uint16_t configure = 0;      // event
}  // namespace xdg_surface

namespace xdg_toplevel {
constexpr uint16_t configure = 0;  // event
constexpr uint16_t close = 1;      // event
}  // namespace xdg_toplevel
