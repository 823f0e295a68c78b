// A grid that acts on nothing: it records every direct command with its
// payload's integer and text. Put in place of the area's grid with the
// scene's setCommandGrid; posts addressed to it are seen by a test's own
// observers.
#pragma once

#include <string>
#include <vector>

#include "imaging/viewers/isViewerMulti.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace viewerscene {

class RecordingGrid : public isImageSDK::isViewerMulti {
public:
    struct Command {
        unsigned id;
        bool payload;
        int value;
        std::string text;
    };
    static RecordingGrid* create()
    {
        auto* grid = new RecordingGrid();
        if (!grid->init()) {
            delete grid;
            return nullptr;
        }
        grid->autorelease();
        return grid;
    }
    void sendCommand(unsigned id, NSUI::NSNotificationData* data) override
    {
        commands.push_back({id, data != nullptr, data ? data->intValue : 0, data ? data->text : std::string()});
    }
    void addObservers() override {}
    std::vector<Command> commands;
};

}  // namespace viewerscene
