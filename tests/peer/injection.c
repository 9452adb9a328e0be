/* A library of the user's making, loaded into the stand-in client by the
 * dynamic loader (LD_PRELOAD, LD_AUDIT): its constructor proves that it ran
 * inside the process by creating the file named in ORVANE_TEMOIN_INJECTION. */

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void injecter(void) {
    const char* temoin = getenv("ORVANE_TEMOIN_INJECTION");
    if (!temoin) return;
    int fd = open(temoin, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "injecte\n", 8);
        close(fd);
    }
}

/* What the loader asks of an audit library; any version it offers will do. */
unsigned int la_version(unsigned int version) { return version; }
