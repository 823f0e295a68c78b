// Where Debian's python3-pydicom keeps its sample files, read by the
// medlink tests.
#pragma once

#include <string>

namespace medlinktest {

inline const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
inline const std::string kCharsets = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/";

}  // namespace medlinktest
