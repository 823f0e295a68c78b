// Helpers shared by the toolkit's tests (they build as one program, so a
// helper two files need lives here, not file-local in each).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace nsuitest {

// The whole content of a file (empty when it cannot be read).
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace nsuitest
