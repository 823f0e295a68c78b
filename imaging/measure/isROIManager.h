// The process-wide list of measurement records, in the order they were added.
// Engine thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "CCRef.h"
#include "imaging/measure/ROIData.h"

namespace isImageSDK {

class isROIManager : public cocos2d::Ref {
public:
    // Created on first use; the process keeps one reference until
    // destroyInstance.
    static isROIManager* getInstance();
    // The manager if it exists, without creating it.
    static isROIManager* existingInstance();
    // Clears the list and releases the manager (imaging SDK shutdown).
    static void destroyInstance();

    // Appends and retains the record unless the same object is listed.
    void addROI(ROIData* record);
    // Appends every record with that key to out, in manager order, without
    // retaining them.
    void getROIsByKey(std::vector<ROIData*>& out, uint32_t key) const;
    // Erases and releases the record when it is listed.
    void removeROI(ROIData* record);
    void clear();

    size_t size() const { return records.size(); }
    const std::vector<ROIData*>& getRecords() const { return records; }

private:
    isROIManager() = default;
    ~isROIManager() override;

    std::vector<ROIData*> records;
};

}  // namespace isImageSDK
