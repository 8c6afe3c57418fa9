// Shows its first argument in the X11 message window, titled with the second
// ("velmor tessel" without one); exits with the result.
#include <cstring>

#include "hostaudit/windows/x11_message.h"

int main(int argc, char* argv[]) {
  const char* text = argc > 1 ? argv[1] : "";
  return x11_message_show(text, std::strlen(text), argc > 2 ? argv[2] : "velmor tessel");
}
