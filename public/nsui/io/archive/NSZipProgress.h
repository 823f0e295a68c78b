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

}  // namespace NSUI
