#include "browse/browseSites.h"

#include "cocos2d.h"
#include "store/service/dataService.h"

namespace browseSites {

namespace {

StudyListSite defaultStudyList()
{
    StudyListSite site;
    site.create = [] {
        cocos2d::log("orvexa: browse: no study list panel yet");
        return static_cast<cocos2d::Node*>(nullptr);
    };
    site.buildUI = [](cocos2d::Node*) { cocos2d::log("orvexa: browse: study list build not available"); };
    site.setPatient = [](cocos2d::Node*, const std::string& id) {
        cocos2d::log("orvexa: browse: study list would show patient %s", id.c_str());
    };
    return site;
}

std::function<void(int, const std::string&)> defaultRecordUsage()
{
    return [](int type, const std::string& value) {
        cocos2d::log("orvexa: browse: usage event %d (%s) not recorded", type, value.c_str());
    };
}

std::function<dicomDB*()> defaultStudyStore()
{
    return []() -> dicomDB* { return dataService::hasInstance() ? dataService::getInstance()->getDicomDB() : nullptr; };
}

StudyListSite studyListSite = defaultStudyList();
std::function<dicomDB*()> studyStoreSite = defaultStudyStore();
std::function<void(int, const std::string&)> recordUsageSite = defaultRecordUsage();

}  // namespace

StudyListSite& studyList() { return studyListSite; }

std::function<void(int, const std::string&)>& recordUsage() { return recordUsageSite; }

std::function<dicomDB*()>& studyStore() { return studyStoreSite; }

void resetSites()
{
    studyStoreSite = defaultStudyStore();
    studyListSite = defaultStudyList();
    recordUsageSite = defaultRecordUsage();
}

}  // namespace browseSites
