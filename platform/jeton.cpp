#include "platform/jeton.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Linux 6.5 and later; the C library headers here predate it.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

std::optional<Jeton> jetonPair(int socket) {
    ucred cred{};
    socklen_t longueur = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &longueur) != 0 ||
        longueur != sizeof cred || cred.pid <= 0)
        return std::nullopt;

    int brut = -1;
    longueur = sizeof brut;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &brut, &longueur) != 0) return std::nullopt;
    // The kernel creates it close-on-exec; wrap it before anything can return.
    Fd pidfd(brut);
    if (longueur != sizeof brut || !pidfd) return std::nullopt;

    Jeton jeton;
    jeton.uid = cred.uid;
    jeton.gid = cred.gid;
    jeton.pid = cred.pid;
    jeton.pidfd = std::move(pidfd);
    return jeton;
}

int pidfdVivant(int pidfd) {
    if (pidfd < 0) return EBADF;
    if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) return 0;
    return errno ? errno : ESRCH;
}

int jetonVivant(const Jeton& jeton) { return pidfdVivant(jeton.pidfd.get()); }

namespace {

// The inode of the other end of a connected Unix socket, from the kernel's
// socket table: nothing else names it from this side.
std::optional<ino_t> inodePair(int socket) {
    struct stat st{};
    if (::fstat(socket, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return std::nullopt;
    struct {
        nlmsghdr entete;
        unix_diag_req demande;
    } requete{};
    requete.entete.nlmsg_len = sizeof requete;
    requete.entete.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    requete.entete.nlmsg_flags = NLM_F_REQUEST;
    requete.demande.sdiag_family = AF_UNIX;
    requete.demande.udiag_states = ~0u;
    requete.demande.udiag_ino = std::uint32_t(st.st_ino);
    requete.demande.udiag_show = UDIAG_SHOW_PEER;
    // The "no cookie" value: the socket is named by its inode alone.
    requete.demande.udiag_cookie[0] = requete.demande.udiag_cookie[1] = ~0u;
    sockaddr_nl noyau{};
    noyau.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &requete, sizeof requete, 0, reinterpret_cast<sockaddr*>(&noyau), sizeof noyau) !=
        ssize_t(sizeof requete))
        return std::nullopt;
    alignas(nlmsghdr) char reponse[1024];
    ssize_t n;
    do {
        n = ::recv(diag.get(), reponse, sizeof reponse, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    auto* h = reinterpret_cast<nlmsghdr*>(reponse);
    if (!NLMSG_OK(h, std::uint32_t(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        return std::nullopt;
    auto* msg = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
    if (msg->udiag_ino != std::uint32_t(st.st_ino)) return std::nullopt;
    // The attributes follow the message, each aligned to 4 bytes.
    std::size_t pos = NLMSG_LENGTH(sizeof(unix_diag_msg));
    while (pos + sizeof(nlattr) <= h->nlmsg_len) {
        nlattr a;
        std::memcpy(&a, reponse + pos, sizeof a);
        if (a.nla_len < sizeof a || pos + a.nla_len > h->nlmsg_len) return std::nullopt;
        if ((a.nla_type & NLA_TYPE_MASK) == UNIX_DIAG_PEER && a.nla_len >= sizeof a + sizeof(std::uint32_t)) {
            std::uint32_t pair;
            std::memcpy(&pair, reponse + pos + sizeof a, sizeof pair);
            return pair != 0 ? std::optional<ino_t>(pair) : std::nullopt;
        }
        pos += NLA_ALIGN(a.nla_len);
    }
    return std::nullopt;
}

// The open flags of one descriptor, from its fdinfo ("flags:\t<octal>").
std::optional<unsigned> drapeauxDescripteur(const std::string& chemin) {
    Fd info(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
    if (!info) return std::nullopt;
    char texte[512];
    ssize_t n;
    do {
        n = ::read(info.get(), texte, sizeof texte);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    std::string_view vue(texte, std::size_t(n));
    const auto debut = vue.find("flags:\t");
    if (debut == std::string_view::npos) return std::nullopt;
    vue.remove_prefix(debut + 7);
    unsigned drapeaux = 0;
    auto [fin, erreur] = std::from_chars(vue.data(), vue.data() + vue.size(), drapeaux, 8);
    if (erreur != std::errc() || fin == vue.data()) return std::nullopt;
    return drapeaux;
}

}  // namespace

Tenue tenueSocket(const Jeton& jeton, int socket) {
    const auto pair = inodePair(socket);
    if (!pair) return Tenue::illisible;
    // Every connect pays for this walk: the listing is read straight into a
    // buffer on the stack, and only the descriptor found has its flags read.
    const std::string dossier = "/proc/" + std::to_string(jeton.pid) + "/";
    Fd fds(::open((dossier + "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds) return Tenue::illisible;
    const std::string attendu = "socket:[" + std::to_string(*pair) + "]";
    Tenue tenue = Tenue::absente;
    alignas(dirent64) char entrees[4096];
    for (bool fini = false; !fini;) {
        const ssize_t n = ::getdents64(fds.get(), entrees, sizeof entrees);
        if (n < 0) return Tenue::illisible;
        if (n == 0) break;
        for (ssize_t pos = 0; pos < n && !fini;) {
            const auto* e = reinterpret_cast<const dirent64*>(entrees + pos);
            pos += e->d_reclen;
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            char cible[64];
            const ssize_t l = ::readlinkat(fds.get(), e->d_name, cible, sizeof cible);
            if (l <= 0 || std::string_view(cible, std::size_t(l)) != attendu) continue;
            const auto drapeaux = drapeauxDescripteur(dossier + "fdinfo/" + e->d_name);
            if (!drapeaux) return Tenue::illisible;
            if (*drapeaux & O_CLOEXEC) {
                tenue = Tenue::fermeeALExec;
                fini = true;
            } else {
                tenue = Tenue::sansFermetureALExec;
            }
        }
    }
    // Read through the pid's folder: it was that process's only while the
    // process still lives.
    return jetonVivant(jeton) == 0 ? tenue : Tenue::illisible;
}
