#include "ui/copie.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool supprimerElement(const std::string& chemin) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(chemin, ec))) return !ec || ec == std::errc::no_such_file_or_directory;
    fs::remove_all(chemin, ec);
    if (ec) return false;
    return !fs::exists(fs::symlink_status(chemin, ec));
}

bool copierPaquet(const std::string& source, const std::string& destination) {
    std::error_code ec;
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}
