// The favourite capture written as a DICOM file. The 2-D viewer crops the
// image it shows into a slice record (NOTIFY_FAVORITE_IMAGE_READY); the
// viewer scene plays the capture sound and starts the writer, which turns
// the record into a Secondary Capture file "favorite/<time stamp>.dcm" in
// the data folder and announces it with NOTIFY_FAVORITE_SAVED (9137), on
// which the study store records a type-2 favourite.
//
// Every capture gets new study, series and SOP Instance UIDs ("2.25."), so
// that favourites of different patients never share a study.
#pragma once

#include <string>

#include "imaging/data/isSliceInfo.h"

namespace viewerFavorite {

// The writer's thread body (the viewer scene's saveFavoriteDicom). Owns the
// request from the call on and frees it, pixels included, in every case.
// Writes dataFolder + "favorite/" + a time stamp + ".dcm" (the folder is
// made when missing) and, when the file is on disk, posts 9137 without
// poster or addressee: text = the path, float = spacing x / spacing y (1
// when either is not a positive length). The centre cannot be taken down
// while it posts; once it is gone (a capture that ends after the program's
// final clean-up) it logs the result instead of posting. Answers the path,
// "" when nothing was written.
std::string saveFavoriteDicom(isImageSDK::isSliceInfo* request, const std::string& dataFolder);

// Engine thread: runs saveFavoriteDicom on a detached thread of its own
// with the study store's data folder (the writable path + "vo/" when the
// data service has none).
void startFavoriteDicom(isImageSDK::isSliceInfo* request);

// The image scale stored with the favourite: spacing x / spacing y, or 1.
float imageScale(float spacingX, float spacingY);

}  // namespace viewerFavorite
