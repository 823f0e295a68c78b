// How zipMain hands its progress on. The default posts
// kZipProgressNotification through the notification centre; tests put a
// recorder in its place.
#pragma once

namespace cocos2d {
class Ref;
}

namespace NSUI {

using ZipProgressPoster = void (*)(cocos2d::Ref* addressee, int percent);

// Null restores the notification centre.
void setZipProgressPoster(ZipProgressPoster poster);

// Tests only: called on the zipping thread before each file of a zipMain
// with the number of files zipped so far, before the stop check, so a test
// can hold a zip at a known point (null: none).
using ZipFileHook = void (*)(int filesDone);
void setZipFileHookForTesting(ZipFileHook hook);

}  // namespace NSUI
