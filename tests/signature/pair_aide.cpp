// A peer for the running-code tests: connects to the abstract Unix socket
// named by argv[1], says one byte, and stays until the other side closes.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 1;
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::size_t n = std::strlen(argv[1]);
    if (n + 1 > sizeof adresse.sun_path) return 2;
    std::memcpy(adresse.sun_path + 1, argv[1], n);
    socklen_t longueur = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), longueur) != 0) return 1;
    char c = 'x';
    if (::write(s, &c, 1) != 1) return 1;
    while (::read(s, &c, 1) > 0) {
    }
    return 0;
}
