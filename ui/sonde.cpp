#include "ui/sonde.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/commun.h"
#include "app/socket.h"
#include "app/utf8.h"
#include "platform/fd.h"

namespace {

constexpr std::string_view prefixeReponse = "OK ";

}  // namespace

std::optional<std::string> versionDeReponse(std::string_view ligne) {
    if (!utf8Valide(ligne)) return std::nullopt;
    if (!ligne.starts_with(prefixeReponse)) return std::nullopt;
    return std::string(ligne.substr(prefixeReponse.size()));
}

std::optional<std::string> versionDuService(const std::string& cheminSocket) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    sansSigpipe(fd.get());
    // The probe runs on the window's main loop: a wedged relay must not hold it.
    delaiLecture(fd.get(), delaiSonde.count());
    delaiEcriture(fd.get(), delaiSonde.count());
    if (connecterUnix(fd.get(), cheminSocket) != 0) return std::nullopt;
    const std::string requete = std::string(Commun::protocole) + std::string(Commun::versionProtocole) + " PING";
    if (!ecrireLigne(fd.get(), requete)) return std::nullopt;

    // One byte at a time: the reply ends at its line feed, and nothing after
    // it may be consumed.
    std::string ligne;
    while (std::int64_t(ligne.size()) < Commun::ligneMax) {
        char octet;
        const ssize_t n = ::read(fd.get(), &octet, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || octet == '\n') break;
        ligne.push_back(octet);
    }
    return versionDeReponse(ligne);
}
