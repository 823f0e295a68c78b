#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>
#include "CCArray.h"
#include "CCString.h"

NS_CC_BEGIN

// A dictionary of reference-counted objects keyed either by text or by
// integer (one kind per dictionary, fixed by the first entry). Entries keep
// their insertion order; storing another object under an existing key moves
// the key to the end. Each stored object is held with one reference.
class CC_DLL __Dictionary : public Ref, public Clonable
{
public:
    enum class DictType { UNKNOWN, STRING_KEY, INT_KEY };

    static __Dictionary* create();
    __Dictionary();
    ~__Dictionary() override;

    unsigned int count() const { return static_cast<unsigned int>(_entries.size()); }
    DictType getType() const { return _type; }

    // A dictionary keyed by text refuses integer keys and the other way round.
    void setObject(Ref* object, const std::string& key);
    void setObject(Ref* object, intptr_t key);
    Ref* objectForKey(const std::string& key) const;
    Ref* objectForKey(intptr_t key) const;
    void removeObjectForKey(const std::string& key);
    void removeObjectForKey(intptr_t key);
    void removeAllObjects();

    // Autoreleased array of the keys in insertion order: __String for text
    // keys, __Integer for integer keys.
    __Array* allKeys() const;
    // Text keys in insertion order (empty for an integer-keyed dictionary).
    std::vector<std::string> allStringKeys() const;

    // Clones every element that is Clonable; others are left out.
    __Dictionary* clone() const override;

private:
    struct Entry
    {
        std::string strKey;
        intptr_t intKey = 0;
        Ref* object = nullptr;
    };
    using List = std::list<Entry>;
    bool accept(DictType kind);
    void insertEntry(Entry e);
    template <class Key, class Index>
    void store(Ref* object, const Key& key, Index& index, DictType kind);

    DictType _type = DictType::UNKNOWN;
    List _entries;
    std::unordered_map<std::string, List::iterator> _byString;
    std::unordered_map<intptr_t, List::iterator> _byInt;
};

NS_CC_END
