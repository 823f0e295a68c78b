#pragma once
// Builds node trees from layout files ("X.ui.json"; a name "X.csb" is read
// from "X.ui.json" in the same folder). See docs/layouts.md for the format.
#include <map>
#include <memory>
#include <string>
#include "cocos2d.h"

NS_CC_BEGIN

class CC_DLL CSLoader
{
public:
    static CSLoader* getInstance();
    static void destroyInstance();

    // The tree of the layout file, or null when the file is missing or not
    // a valid layout. Each call builds new nodes.
    static Node* createNode(const std::string& filename);
    // fitToWindow: the root takes the window size after loading;
    // layout: ui::Helper::doLayout then runs on the root.
    static Node* createNode(const std::string& filename, bool fitToWindow, bool layout);

    // "X.csb" -> "X.ui.json"; other names unchanged.
    static std::string layoutFileName(const std::string& filename);

    // Bounds on what a layout file may hold.
    static constexpr long MAX_FILE_BYTES = 4L << 20;
    static constexpr int MAX_NODE_DEPTH = 32;
    static constexpr int MAX_NODES = 10000;
    static constexpr size_t MAX_CACHED_FILES = 64;

    // Forgets the parsed files.
    void purge();
    size_t getCachedFileCount() const { return _cache.size(); }

    struct Document;

private:
    CSLoader() = default;
    std::shared_ptr<const Document> load(const std::string& filename);
    std::map<std::string, std::shared_ptr<const Document>> _cache;
};

NS_CC_END
