#pragma once
// Unix-domain stream socket primitives shared by the relay and the window.
// Results are plain values; the caller decides what to report.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"

// A whole zero-filled address for a path of 1 to 103 bytes without a zero
// byte; nothing otherwise.
std::optional<sockaddr_un> adresseUnix(std::string_view chemin);

// 0 on success, else the errno of the single connect() call; ENAMETOOLONG
// without any system call when the path cannot be an address. Never closes fd.
int connecterUnix(int fd, std::string_view chemin);

// True when every byte was written. Interrupted writes are retried; sockets
// are written with MSG_NOSIGNAL so a departed peer gives EPIPE, not a signal.
bool ecrireTout(int fd, std::span<const std::uint8_t> octets);
bool ecrireTout(int fd, std::string_view octets);

// The text and one line feed, in a single buffer.
bool ecrireLigne(int fd, std::string_view texte);

// One look at what has arrived on a stream socket, and the taking of it up
// to and including the first line feed, the line's bytes appended to ligne
// until it holds max; nothing after the line feed is consumed (those bytes
// belong to whatever follows the line). drapeaux go to the look (MSG_DONTWAIT
// not to wait). ligne: the line feed came; partiel: bytes came, no line feed
// yet; rien: nothing to take now (a signal, or nothing arrived); fin: end of
// stream or a read error.
enum class Morceau { ligne, partiel, rien, fin };
Morceau prendreLigne(int fd, std::string& ligne, std::size_t max, int drapeaux);

// Passes descriptors over a connected Unix socket, up to descripteursParMessage
// in each message with one byte of payload. False when a send failed (the
// peer gone: EPIPE, never a signal); some messages may have gone before.
inline constexpr std::size_t descripteursParMessage = 200;  // the kernel takes at most 253
bool envoyerDescripteurs(int canal, std::span<const int> fds);

// The descriptors of one such message, owned and close-on-exec; empty on end
// of stream, a read error, or a wait for the message longer than delaiMs
// (-1: no limit).
std::vector<Fd> recevoirDescripteurs(int canal, int delaiMs = -1);

// Linux has no SO_NOSIGPIPE: ecrireTout() sends with MSG_NOSIGNAL instead.
void sansSigpipe(int fd);

// SO_RCVTIMEO of whole seconds; the result is ignored.
void delaiLecture(int fd, std::int64_t secondes);
// SO_SNDTIMEO of whole seconds, which on a Unix socket also bounds a connect
// to a listener whose backlog is full; the result is ignored.
void delaiEcriture(int fd, std::int64_t secondes);

// The symbolic name of one of the errors a client may be told, else "EIO".
std::string nomErrno(int numero);
// The symbolic name of any error, for log lines ("E" and its number when the
// system has no name for it).
std::string nomErreurSysteme(int numero);
