#pragma once
// Running helper programs by absolute path, without a shell and without
// looking anything up in PATH.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace MiseAJour {

// Larger outputs than this are not ours to read (an attach prints a few hundred bytes).
inline constexpr std::size_t sortieMax = 1u << 20;

// Runs the program with the arguments (argv[0] is the path itself);
// standard output to a pipe, standard error to the null device, standard
// input inherited. The output is read to its end before waiting, so a large
// output cannot block the program. Gives the output when the program ran and
// exited with status 0, nothing otherwise (also beyond sortieMax).
std::optional<std::string> executer(const std::string& chemin, const std::vector<std::string>& arguments);

// Runs the program with every standard stream on the null device and gives
// its exit status, or -1 when it could not run or ended by a signal. For
// programs that leave a daemon behind, which could hold a pipe open for ever.
int lancerSilencieux(const std::string& chemin, const std::vector<std::string>& arguments);

}  // namespace MiseAJour
