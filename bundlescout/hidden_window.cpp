#include "bundlescout/hidden_window.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

// Types and prototypes only: libX11 is never linked, every call goes through
// a pointer looked up with dlsym.
#include <X11/Xlib.h>

namespace {

template <typename Function>
Function* symbol_look_up(void* library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library, name));
}

void display_close_at_exit() {
  HiddenWindow::instance().display_close();
}

}  // namespace

HiddenWindow& HiddenWindow::instance() {
  // Magic statics make the first use thread-safe.
  static HiddenWindow* holder = [] {
    auto* created = new HiddenWindow;
    created->create();
    std::atexit(display_close_at_exit);
    return created;
  }();
  return *holder;
}

void HiddenWindow::create() {
  library_ = dlopen("libX11.so.6", RTLD_LAZY);
  if (library_ == nullptr) return;

  auto* init_threads = symbol_look_up<decltype(XInitThreads)>(library_, "XInitThreads");
  if (init_threads != nullptr) init_threads();

  auto* open_display = symbol_look_up<decltype(XOpenDisplay)>(library_, "XOpenDisplay");
  auto* create_window = symbol_look_up<decltype(XCreateWindow)>(library_, "XCreateWindow");
  auto* create_gc = symbol_look_up<decltype(XCreateGC)>(library_, "XCreateGC");
  auto* select_input = symbol_look_up<decltype(XSelectInput)>(library_, "XSelectInput");
  auto* map_window = symbol_look_up<decltype(XMapWindow)>(library_, "XMapWindow");
  auto* sync = symbol_look_up<decltype(XSync)>(library_, "XSync");
  auto* intern_atom = symbol_look_up<decltype(XInternAtom)>(library_, "XInternAtom");
  auto* change_property = symbol_look_up<decltype(XChangeProperty)>(library_, "XChangeProperty");
  if (open_display == nullptr || create_window == nullptr || create_gc == nullptr ||
      select_input == nullptr || map_window == nullptr || sync == nullptr ||
      intern_atom == nullptr || change_property == nullptr) {
    return;
  }

  Display* x = open_display(nullptr);
  if (x == nullptr) return;  // no or unreachable DISPLAY: run without a window
  display_ = x;

  XSetWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.override_redirect = True;
  const Window root = RootWindow(x, DefaultScreen(x));
  const Window window = create_window(x, root, 0, 0, 1, 1, 0, 0, InputOutput, nullptr,
                                      CWOverrideRedirect, &attributes);
  gc_ = create_gc(x, window, 0, nullptr);
  select_input(x, window,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | ExposureMask);
  map_window(x, window);
  sync(x, False);

  // Only an atom that some client already created; a None atom would make
  // the server answer BadAtom, which Xlib's default handler turns into an exit.
  const Atom hints_atom = intern_atom(x, "_MOTIF_WM_HINTS", True);
  if (hints_atom != None) {
    long hints[5] = {2, 0, 0, 0, 0};  // flags: decorations given; decorations: none
    change_property(x, window, hints_atom, hints_atom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
  }
  map_window(x, window);
  // Send the property and the map now: the process usually ends with _Exit,
  // which would drop whatever still sits in Xlib's output buffer.
  sync(x, False);
}

void HiddenWindow::display_close() {
  if (library_ == nullptr) return;
  auto* close_display = symbol_look_up<decltype(XCloseDisplay)>(library_, "XCloseDisplay");
  if (close_display != nullptr && display_ != nullptr) {
    close_display(static_cast<Display*>(display_));
  }
}
