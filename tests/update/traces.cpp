/*
 * Gives the leftover checks the mount points read from /proc/self/mountinfo and the names in a
 * folder, and records names created in a folder through inotify.
 */
#include "tests/update/traces.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

namespace Traces {

namespace {

// Turns mountinfo escapes back into bytes: a backslash and three octal digits become one byte, so
// "\040" gives 4*8 = 32, a space.
std::string decoder(const std::string& champ) {
    std::string r;
    for (std::size_t i = 0; i < champ.size(); ++i) {
        if (champ[i] == '\\' && i + 3 < champ.size()) {
            r.push_back(char((champ[i + 1] - '0') * 64 + (champ[i + 2] - '0') * 8 + (champ[i + 3] - '0')));
            i += 3;
        } else {
            r.push_back(champ[i]);
        }
    }
    return r;
}

}  // namespace

std::vector<std::string> montagesSous(const std::string& prefixe) {
    std::vector<std::string> r;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string ligne; std::getline(table, ligne);) {
        std::istringstream champs(ligne);
        std::string mot, point;
        // The fifth field of a line is the mount point; a shorter line keeps the last field it
        // read.
        for (int i = 0; i < 5 && champs >> mot; ++i) point = mot;
        point = decoder(point);
        if (point.rfind(prefixe, 0) == 0) r.push_back(point);
    }
    return r;
}

std::vector<std::string> entrees(const std::string& dossier, const std::string& prefixe) {
    std::vector<std::string> r;
    // A folder that cannot be opened yields an empty list.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dossier.c_str()), ::closedir);
    if (!d) return r;
    while (dirent* e = ::readdir(d.get())) {
        std::string nom = e->d_name;
        if (nom == "." || nom == "..") continue;
        if (nom.rfind(prefixe, 0) == 0) r.push_back(nom);
    }
    return r;
}

Temoin::Temoin(const std::string& dossier) : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    // The descriptor does not block, so crees() reads only the events already queued.
    if (inotify_) ::inotify_add_watch(inotify_.get(), dossier.c_str(), IN_CREATE | IN_MOVED_TO);
}

std::vector<std::string> Temoin::crees() {
    alignas(inotify_event) char tampon[64 * 1024];
    for (;;) {
        ssize_t n = ::read(inotify_.get(), tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        // On an empty queue, read fails with EAGAIN and the loop ends; names accumulate in noms_
        // across calls.
        if (n <= 0) break;
        for (char* p = tampon; p < tampon + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len) noms_.emplace_back(e->name);
            // Each event is followed by len bytes holding its padded name.
            p += sizeof(inotify_event) + e->len;
        }
    }
    return noms_;
}

}  // namespace Traces
