// Sharing a folder of the study store (a series, or a whole patient) as a
// zip file at a place the user chooses.
//
// shareTo is an invisible node that the caller adds to its own tree before
// calling shareFolder. It asks for the target file with the save dialog,
// shows the busy overlay with a cancel button, and zips on a one-shot thread.
// The archive is written to a uniquely named temporary file beside the
// target and renamed onto the target only when the zip succeeded, so a
// failed or cancelled share never leaves a partial archive and never harms
// an earlier file of that name. A failure shows "compressFail" in the
// message box. The node removes itself when the dialog is cancelled, when
// the folder is refused, and when the zip has ended.
//
// Only a folder that lies (links resolved) inside the study store, at the
// depth of a series folder or of a patient folder, is shared; the archive
// takes the folder's regular files and follows no symbolic link. A patient
// folder can hold the series of more than one patient (two patients' folder
// names can map to one folder), so a patient is shared as its own series
// folders inside it: the archive then holds only those, under the names the
// whole folder's archive gives them.
//
// The worker shares only its job (texts and a cancel token) with the node;
// it reaches the node only as the addressee of NOTIFY_SHARE_ZIP_DONE.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CCNode.h"

namespace NSUI {
class NSNotificationData;
}

class shareTo : public cocos2d::Node {
public:
    // What one zip shares with the node that started it: copies of its texts
    // and its own cancel token, so that the node may go while the zip runs.
    struct Job {
        std::string source;              // the folder to zip, links resolved
        std::vector<std::string> parts;  // only these folders of it (links resolved); empty: all of it
        std::string zipPath;             // the target the user chose
        std::string tempPath;            // the worker's temporary file beside the target
        unsigned int nodeId = 0;         // the node's reference id: the addressee of the result
        std::atomic<bool> cancel{false};
        std::atomic<bool> ok{false};
    };

    // Depths below the store root that may be shared: a patient folder and a
    // series folder (patient / study / series).
    static constexpr int kPatientDepth = 1;
    static constexpr int kSeriesDepth = 3;

    static shareTo* create();
    bool init() override;
    void cleanup() override;

    // Asks for the target and starts the zip of folder (a series folder or a
    // patient folder inside the study store). name is kept for the caller.
    // With seriesFolders, only those series folders of folder are zipped
    // (those that are gone are left out); a list that names anything else,
    // or of which none is left, is refused as a wrong folder is.
    void shareFolder(const std::string& folder, const std::string& name,
                     const std::vector<std::string>& seriesFolders = {});

    // NOTIFY_SHARE_ZIP_DONE (its integer: 0 success, -1 failure) and
    // NOTIFY_ACTIVITY_CANCELLED (raises this share's own cancel token).
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    // The target the user chose, with ".zip" appended when it did not end so
    // (case-sensitive: "a.ZIP" becomes "a.ZIP.zip").
    static std::string zipPathFor(const std::string& chosen);

    const std::string& getSourceFolder() const { return sourceFolder; }
    const std::string& getName() const { return name; }
    const std::string& getZipPath() const { return zipPath; }
    // Whether a zip has started and not yet been reported.
    bool isZipping() const { return job != nullptr; }

    // The worker's whole work, run on its own thread: zips job's source into
    // a new temporary file beside the target, then renames it onto the
    // target. True on success; the temporary file never stays behind.
    static bool zipJob(Job& job);

protected:
    shareTo() = default;

private:
    void startZip();
    void finish(bool ok);
    // "compressFail" on the parent control, when it has a message box.
    void showFailure();
    void detachFromJob();
    void removeSelf();

    std::string sourceFolder;
    std::string name;
    std::string zipPath;
    std::shared_ptr<Job> job;
    bool observing = false;
};
