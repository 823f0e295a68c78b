// Window captures, the corner stamp of saved pictures and the RGB PNG writer.
#pragma once

#include <string>

#include "nsui/NSNotificationIds.h"

namespace NSUI {

// The folder "vo/tmp/capture/" under the engine's writable path.
std::string captureFolder();

// Captures the window rectangle (design points, origin bottom-left; all
// zero for the whole window) into the file after the next frame and posts
// NOTIFY_CAPTURE_SAVED with the written path when the file was written.
// An empty path means the capture folder + timestampText() + ".jpg".
// Engine thread.
void captureScreenToFile(int x, int y, int width, int height, const std::string& path);

// Posts NOTIFY_CAPTURE_SAVED with the path as text: no poster, no
// addressee, one delivery per dispatch. Any thread.
void postCaptureSaved(const std::string& path);

// Paints the overlay (a 4-byte RGBA picture; its alpha is not used) into
// the bottom-right corner of the picture (a 3-byte RGB picture) and saves the
// picture under its path. sized: a stamp of 100, 150 or 300 pixels by the
// picture's size (sampling a 300 x 300 overlay); else the overlay at full
// size. Leaves the picture as it was when either cannot be loaded, when the
// channel counts differ from these, or when the picture is too small.
// Overlay pixels outside a smaller overlay are not read. Any thread.
void stampCornerImage(const std::string& picturePath, bool sized, const std::string& overlayPath);

// Writes width x height pixels of 3 bytes (rows from the top, packed) as an
// 8-bit RGB PNG. False on any failure (a partly written file may remain).
// fast favours encoding speed over file size. Any thread.
bool saveRgbToPng(int width, int height, const unsigned char* pixels, const std::string& path, bool fast = false);

}  // namespace NSUI
