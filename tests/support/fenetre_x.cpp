// The one Xlib call of the window fixtures, in a file of its own: Xlib's
// macros (None, Bool, Status) clash with the test framework's names.

#include <X11/Xlib.h>

#include <string>

namespace essai {

bool envoyerFermeture(const std::string& display, unsigned long fenetre) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // What a window manager sends when the user clicks the close button.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = fenetre;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const bool envoye = XSendEvent(d, fenetre, False, NoEventMask, &e) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return envoye;
}

}  // namespace essai
