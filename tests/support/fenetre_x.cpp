// The one Xlib call of the window fixtures, in a file of its own: Xlib's
// macros (None, Bool, Status) clash with the test framework's names.

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <string>

#include "tests/support/fenetre.h"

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

namespace {
constexpr auto intervallePouls = std::chrono::milliseconds(5);

// The window goes away while it is still pinged (the moved copy quits):
// Xlib's default handler would end the whole test for it.
int ignorerErreurX(Display*, XErrorEvent*) { return 0; }
}

Pouls::Pouls(const std::string& display, unsigned long fenetre) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    XCloseDisplay(d);
    pret_ = true;
    fil_ = std::thread([this, display, fenetre] { battre(display, fenetre); });
}

Pouls::~Pouls() {
    fin_ = true;
    if (fil_.joinable()) fil_.join();
}

void Pouls::battre(const std::string& display, unsigned long fenetre) {
    // One connection, used by this thread alone.
    XSetErrorHandler(ignorerErreurX);
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    const Window racine = DefaultRootWindow(d);
    // The toolkit sends its answer to the root window.
    XSelectInput(d, racine, SubstructureNotifyMask);
    const Atom protocoles = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    long numero = 0;
    auto prochain = std::chrono::steady_clock::now();
    while (!fin_) {
        const auto maintenant = std::chrono::steady_clock::now();
        if (maintenant >= prochain) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = fenetre;
            e.xclient.message_type = protocoles;
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(ping);
            e.xclient.data.l[1] = ++numero;
            e.xclient.data.l[2] = long(fenetre);
            XSendEvent(d, fenetre, False, NoEventMask, &e);
            XFlush(d);
            prochain = maintenant + intervallePouls;
        }
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == protocoles &&
                Atom(e.xclient.data.l[0]) == ping) {
                std::lock_guard<std::mutex> l(verrou_);
                reponses_.push_back(std::chrono::steady_clock::now());
            }
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    XCloseDisplay(d);
}

std::vector<Pouls::Instant> Pouls::reponses(Instant debut, Instant fin) const {
    std::lock_guard<std::mutex> l(verrou_);
    std::vector<Instant> r;
    for (auto t : reponses_)
        if (t >= debut && t <= fin) r.push_back(t);
    return r;
}

std::chrono::milliseconds Pouls::plusLongSilence(Instant debut, Instant fin) const {
    auto r = reponses(debut, fin);
    Instant avant = debut;
    std::chrono::steady_clock::duration pire{};
    for (auto t : r) {
        pire = std::max(pire, t - avant);
        avant = t;
    }
    pire = std::max(pire, fin - avant);
    return std::chrono::duration_cast<std::chrono::milliseconds>(pire);
}

}  // namespace essai
