#pragma once
// The window's one question to the running relay: its version, by PING.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Each read of the reply waits at most this long for data.
inline constexpr std::chrono::seconds delaiSonde{1};

// The version in a reply line (without its line feed): the text after "OK ",
// possibly empty; nothing for any other reply or for invalid UTF-8.
std::optional<std::string> versionDeReponse(std::string_view ligne);

// Sends "ORVANE-AGENT/1 PING" on a fresh connection to the socket and reads
// one reply line of at most 2048 bytes. Every failure (no socket, nobody
// listening, write failure, time-out, refused or malformed reply) is nothing.
// Blocks the caller for at most one read time-out after the last byte.
std::optional<std::string> versionDuService(const std::string& cheminSocket);

// The same probe, driven by the readiness callbacks of the default GLib main
// context instead of blocking reads: same request, same time-out for each
// wait, same outcome. fin runs once, on that loop, never inside this call.
void sonderService(const std::string& cheminSocket, std::function<void(std::optional<std::string>)> fin);
