// A dictionary of reference-counted engine objects under text keys, built
// from property lists. Entries keep their insertion order, which is the order
// of enumeration and of cloning.
#pragma once

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "CCRef.h"
#include "CCValue.h"

namespace NSUI {

class NSDictionary : public cocos2d::Ref, public cocos2d::Clonable {
public:
    // Keys longer than this are stored as their last kMaxKeyLength characters.
    static constexpr size_t kMaxKeyLength = 256;

    NSDictionary();
    ~NSDictionary() override;

    // An empty autoreleased dictionary.
    static NSDictionary* create();

    // A new dictionary from a property-list file; not autoreleased: the caller
    // holds its only reference. A missing or unreadable file gives an empty
    // dictionary, never null.
    static NSDictionary* createWithContentsOfFile(const char* path);

    // A new autoreleased dictionary from property-list text.
    static NSDictionary* createWithData(const std::string& plistText);

    // The object stored under exactly this key, or null.
    cocos2d::Ref* objectForKey(const std::string& key) const;

    // Stores the object (retained) under the key. Replacing another object
    // releases it and moves the key to the end of the order.
    void setObject(cocos2d::Ref* object, const std::string& key);

    // Removes the entry, releasing its object.
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();

    size_t count() const { return _entries.size(); }
    // Keys in insertion order.
    std::vector<std::string> allKeys() const;

    // A new autoreleased dictionary holding clones of the objects that can be
    // cloned, in insertion order; other objects are left out.
    NSDictionary* clone() const override;

private:
    // A new dictionary of the values: maps become nested dictionaries, arrays
    // __Array objects, every other value a __String of its text form.
    static NSDictionary* createWithValueMap(const cocos2d::ValueMap& map, bool autorelease);
    friend cocos2d::Ref* convertPlistValue(const cocos2d::Value& value);

    struct Entry {
        std::string key;
        cocos2d::Ref* object;
    };
    std::list<Entry> _entries;
    std::unordered_map<std::string, std::list<Entry>::iterator> _index;
};

}  // namespace NSUI
