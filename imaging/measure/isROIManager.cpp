#include "imaging/measure/isROIManager.h"

#include <algorithm>

namespace isImageSDK {

namespace {
isROIManager* gManager = nullptr;
}

isROIManager* isROIManager::getInstance()
{
    if (!gManager) gManager = new isROIManager();
    return gManager;
}

isROIManager* isROIManager::existingInstance() { return gManager; }

void isROIManager::destroyInstance()
{
    if (!gManager) return;
    isROIManager* m = gManager;
    gManager = nullptr;
    m->clear();
    m->release();
}

isROIManager::~isROIManager() { clear(); }

void isROIManager::addROI(ROIData* record)
{
    if (!record) return;
    for (ROIData* r : records)
        if (r->equal(record)) return;
    record->retain();
    records.push_back(record);
}

void isROIManager::getROIsByKey(std::vector<ROIData*>& out, uint32_t key) const
{
    for (ROIData* r : records)
        if (r->key == key) out.push_back(r);
}

void isROIManager::removeROI(ROIData* record)
{
    auto it = std::find_if(records.begin(), records.end(), [record](ROIData* r) { return r->equal(record); });
    if (it == records.end()) return;
    ROIData* r = *it;
    records.erase(it);
    r->release();
}

void isROIManager::clear()
{
    std::vector<ROIData*> old;
    old.swap(records);
    for (ROIData* r : old) r->release();
}

}  // namespace isImageSDK
