#pragma once
// How pictures reach the screen: converted and scaled on the CPU into gtksink (software,
// the default), or uploaded and scaled on the GPU by glsinkbin with gtkglsink (GL), when
// asked for. Display-free, so it is tested without a window.

#include <string>

namespace picture_path {

enum class Path { SOFTWARE, GL };

// The environment variable that forces a path: "gl" or "software" (anything else, or
// unset: software).
inline constexpr const char* FORCE_VARIABLE = "VELMORA_PICTURE";

// What a forced value asks; SOFTWARE or GL, or false when it decides nothing.
bool forced(const char* value, Path& path);

// The path for this process, decided once (any thread): GL only when the variable asks
// for it and glsinkbin and gtkglsink are installed; software otherwise (the GL path is not
// chosen by itself yet: its picture goes black once the player moves between views).
// Logs what it chose.
Path chosen();

// After the GL path failed: software for the rest of the process.
void give_up_gl(const std::string& why);

}  // namespace picture_path
