// Path texts of the study store: joining root, series folder and file with
// exactly one "/" between the parts, and the checks that keep removals and
// cache clean-ups inside the store root.
#pragma once

#include <string>

namespace storePaths {

// a + "/" + b with exactly one "/" at the seam; an empty part adds nothing.
std::string join(const std::string& a, const std::string& b);
std::string join(const std::string& a, const std::string& b, const std::string& c);

// The folder text with runs of "/" collapsed and exactly one "/" at its end.
std::string asFolder(const std::string& folder);

// Number of path components of folder below root when folder, resolved on
// disk, lies strictly inside root (also resolved); -1 otherwise, also when
// either does not exist.
int depthInside(const std::string& root, const std::string& folder);

// Number of components of a relative folder path below root when every
// component is a plain name (not empty, "." or "..") and an existing folder,
// not a symbolic link; -1 otherwise. Root itself is not resolved. Cheaper
// than depthInside for paths the store made itself.
int plainDepthInside(const std::string& root, const std::string& relative);

// Removes the folder when it lies inside root at exactly `depth` components.
bool removeFolderInside(const std::string& root, const std::string& folder, int depth);

// A deleted series' folder is renamed aside in its study folder, to a name
// starting with this prefix, and removed from there: a removal that the end
// of a run cuts short (a crash, a kill) leaves a folder that the next start
// removes, never files of a deleted series under the series' own folder name
// (which the start would record again as files found without rows).
extern const char* const kDeletedSeriesPrefix;  // ".deleted."
// Removes a series folder lying inside root at 3 components that way (in
// place when it cannot be renamed).
bool removeSeriesFolderInside(const std::string& root, const std::string& folder);

// The text without trailing separators and without its last component.
std::string parentPath(const std::string& path);

}  // namespace storePaths
