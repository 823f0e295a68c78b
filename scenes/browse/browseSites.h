// The places where the patient list reaches screens and services that are
// built elsewhere (the embedded study list, the pages it opens, the cloud
// service, usage statistics). Each is one replaceable function; until its
// owner fills it, it logs one line and does nothing (a site that makes a
// panel or scene answers null). The DICOM network pages (PACS query, local
// server settings, sending), the study list panel and the favourites scene
// are filled: their defaults open those pages and drive the real panel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class dicomDB;
namespace cocos2d {
class Node;
class Scene;
}  // namespace cocos2d

namespace browseSites {

struct StudyListSite {
    // Makes the study list panel (not yet sized, built or added); null when
    // there is none.
    std::function<cocos2d::Node*()> create;
    std::function<void(cocos2d::Node* panel)> buildUI;
    // The rows of a portrait or a landscape window, set before buildUI (the
    // patient list's window class, which a resize does not change).
    std::function<void(cocos2d::Node* panel, bool portrait)> setPortraitRows;
    // The panel was given a new size and place (the window was resized): it
    // lays itself out again, keeping its rows, selection and work under way.
    std::function<void(cocos2d::Node* panel)> layOut;
    // Shows the patient of that database id.
    std::function<void(cocos2d::Node* panel, const std::string& patientId)> setPatient;
    // Commands on the panel's selected series.
    std::function<void(cocos2d::Node* panel)> openSelectedSeries;
    std::function<void(cocos2d::Node* panel)> shareSeries;
    std::function<void(cocos2d::Node* panel)> uploadSeries;
    std::function<void(cocos2d::Node* panel)> sendSeries;
    // The selected row of the panel's table (-1 without one) and the
    // confirmation menu that deletes that row's series.
    std::function<int64_t(cocos2d::Node* panel)> selectedRow;
    std::function<void(cocos2d::Node* panel, int64_t row)> confirmDelete;
    // The table's selection mode (the patient list's multi-select box).
    std::function<void(cocos2d::Node* panel, bool multi)> setMultiSelect;
};

// Pages and scenes the patient list opens.
struct PageSites {
    std::function<cocos2d::Scene*()> favoritesScene;
    std::function<cocos2d::Scene*()> adviceScene;
    // The account page in a window over parent.
    std::function<void(cocos2d::Node* parent)> accountWindow;
    // The login page over the running scene.
    std::function<void()> loginPage;
    // Windows the caller adds: the cloud patients, the PACS query, the local
    // server settings, and the send page for a folder (empty: no patient)
    // under the name it shows.
    // A patient's folder comes with the patient's own series folders in it
    // (seriesFolders): only those are sent or shared, since the folder may
    // hold another patient's series too. An empty list: the whole folder
    // (a series).
    std::function<cocos2d::Node*()> cloudWindow;
    std::function<cocos2d::Node*()> finderWindow;
    std::function<cocos2d::Node*()> serverWindow;
    std::function<cocos2d::Node*(const std::string& folder, const std::string& name,
                                 const std::vector<std::string>& seriesFolders)>
        sendWindow;
    // The share page added to parent, sharing the folder under that name
    // (an empty folder: no patient).
    std::function<void(cocos2d::Node* parent, const std::string& folder, const std::string& name,
                       const std::vector<std::string>& seriesFolders)>
        share;
};

// The cloud service of a user.
struct CloudSites {
    // The cached space and traffic; 0 and 0 when nothing is cached.
    std::function<std::pair<int64_t, int64_t>(const std::string& userId)> cloudInfo;
    std::function<void(const std::string& userId)> queryCloudData;
    std::function<void(const std::string& userId, int64_t seriesId)> uploadSeries;
    std::function<void(const std::string& userId)> startSync;
};

// The sites in use; tests replace members with recording doubles.
StudyListSite& studyList();
PageSites& pages();
CloudSites& cloud();
// The study database the scenes read: the data service's, null without one.
std::function<dicomDB*()>& studyStore();
// Restores every site to its logging default.
void resetSites();

}  // namespace browseSites
