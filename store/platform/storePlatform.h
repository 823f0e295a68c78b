// What the store needs of layers that are still being written: the engine's
// current language, picture sizes, the corner stamp of captures, sound
// effects and the series-cache files. Each call sits behind one function here
// so that it can be pointed at its real home in one place.
#pragma once

#include <string>

namespace storePlatform {

// The engine's current language code (1 is Chinese).
// TODO(window layer): Application::getCurrentLanguage; English (0) until then.
int currentLanguage();

// Width and height of a PNG or JPEG picture; false when it cannot be read.
// TODO(window layer): the engine's image loader; read from the file header here.
bool pictureSize(const std::string& path, int& width, int& height);

// Pastes the overlay picture into the picture's bottom-right corner.
// TODO(capture): stampCornerImage of nsui/capture; nothing happens until then.
void stampCornerImage(const std::string& picture, bool sized, const std::string& overlay);

// Plays a short sound effect once.
// TODO(window layer): the engine's audio; silent until then.
void playEffect(const std::string& path);

// Removes the series cache files (".prebin" and ".raw") of a series folder.
void deleteSeriesCache(const std::string& seriesFolder);

// Width / height of a DICOM image in millimetres; 1 when the file cannot be
// read. (With the DICOM layer: dcmReadTag::getImageScale.)
float imageScale(const std::string& path);

}  // namespace storePlatform
