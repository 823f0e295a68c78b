// The places where the patient list reaches screens and services that are
// built elsewhere (the embedded study list, usage statistics). Each is one
// replaceable function; until its owner fills it, it logs one line and does
// nothing (a site that makes a panel answers null).
#pragma once

#include <functional>
#include <string>

class dicomDB;
namespace cocos2d {
class Node;
}

namespace browseSites {

struct StudyListSite {
    // Makes the study list panel (not yet sized, built or added); null when
    // there is none.
    std::function<cocos2d::Node*()> create;
    std::function<void(cocos2d::Node* panel)> buildUI;
    // Shows the patient of that database id.
    std::function<void(cocos2d::Node* panel, const std::string& patientId)> setPatient;
};

// The sites in use; tests replace members with recording doubles.
StudyListSite& studyList();
// One usage-statistics event with its value text.
std::function<void(int type, const std::string& value)>& recordUsage();
// The study database the scenes read: the data service's, null without one.
std::function<dicomDB*()>& studyStore();
// Restores every site to its logging default.
void resetSites();

}  // namespace browseSites
