#pragma once
// How pictures reach the screen: converted and scaled on the CPU into gtksink (software,
// the default), or uploaded and scaled on the GPU by glsinkbin with gtkglsink (GL), where
// a hardware OpenGL renderer is there. Display-free, so it is tested without a window.

#include <string>

namespace picture_path {

enum class Path { SOFTWARE, GL };

// The environment variable that forces a path: "gl" or "software" (anything else, or
// unset, lets the machine decide).
inline constexpr const char* FORCE_VARIABLE = "VELMORA_PICTURE";

// True for the names of renderers that draw on the CPU (Mesa's llvmpipe, softpipe,
// swrast): GL through them costs several times the software path.
bool is_software_renderer(const std::string& renderer);

// What a forced value asks; SOFTWARE or GL, or false when it decides nothing.
bool forced(const char* value, Path& path);

// The path for this process, decided once (any thread): forced by the variable, else GL
// only with glsinkbin and gtkglsink installed, a GPU's render node, and an OpenGL
// renderer that is not a software one. Logs what it chose and why.
Path chosen();

// After the GL path failed: software for the rest of the process.
void give_up_gl(const std::string& why);

}  // namespace picture_path
