// The list every screen creates: a vertical table filled from the top down.
#pragma once

#include "nsui/widgets/NSTableView.h"

namespace NSUI {

class NSListView : public NSTableView {
public:
    static NSListView* create();
    bool init() override;

    void pushBackItem(cocos2d::Ref* object) { insertRow(rowCount, object); }
    void insertItem(int64_t row, cocos2d::Ref* object) { insertRow(row, object); }
    void removeItem(int64_t row) { removeRow(row); }
    void removeItemByData(cocos2d::Ref* object);
    // The visible cell of a row, else a cell the delegate makes for it that
    // the table neither places nor keeps; null out of range or without a
    // delegate.
    NSTableViewCell* cellForRow(int64_t row);

protected:
    NSListView() = default;
    ~NSListView() override = default;
};

}  // namespace NSUI
