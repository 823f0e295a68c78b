// What the store needs of the layers around it: picture sizes, the corner stamp of captures, sound effects, the
// series-cache files and image scales. Each call sits behind one function here.
#pragma once

#include <string>

namespace storePlatform {

// Width and height of a PNG or JPEG picture, read from its header without
// decoding the pixels; false when it cannot be read.
bool pictureSize(const std::string& path, int& width, int& height);

// Pastes the overlay picture into the picture's bottom-right corner.
void stampCornerImage(const std::string& picture, bool sized, const std::string& overlay);

// Plays a short sound effect once.
void playEffect(const std::string& path);

// Removes the series cache files (".prebin" and ".raw") of a series folder.
void deleteSeriesCache(const std::string& seriesFolder);

// Width / height of a DICOM image in millimetres; 1 when the file cannot be
// read. (With the DICOM layer: dcmReadTag::getImageScale.)
float imageScale(const std::string& path);

}  // namespace storePlatform
