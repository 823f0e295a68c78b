#pragma once
#include <algorithm>
#include <functional>
#include <sys/types.h>
#include <type_traits>
#include <vector>
#include "CCRef.h"

NS_CC_BEGIN

// A list of pointers to reference-counted objects. The list holds one
// reference to each element it stores (once per occurrence).
template <class T>
class Vector
{
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;
    using reverse_iterator = typename std::vector<T>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<T>::const_reverse_iterator;

    Vector() = default;
    explicit Vector(ssize_t capacity) { reserve(capacity); }
    Vector(std::initializer_list<T> list)
    {
        for (T obj : list)
            pushBack(obj);
    }
    Vector(const Vector& other) : _data(other._data) { addRefForAll(); }
    Vector(Vector&& other) noexcept : _data(std::move(other._data)) {}
    ~Vector()
    {
        static_assert(std::is_convertible<T, Ref*>::value, "Vector holds pointers to Ref subclasses only");
        clear();
    }

    Vector& operator=(const Vector& other)
    {
        if (this != &other) {
            std::vector<T> copy = other._data;
            for (T obj : copy)
                obj->retain();
            clear();
            _data = std::move(copy);
        }
        return *this;
    }
    Vector& operator=(Vector&& other) noexcept
    {
        if (this != &other) {
            clear();
            _data = std::move(other._data);
            other._data.clear();
        }
        return *this;
    }

    iterator begin() { return _data.begin(); }
    const_iterator begin() const { return _data.begin(); }
    iterator end() { return _data.end(); }
    const_iterator end() const { return _data.end(); }
    const_iterator cbegin() const { return _data.cbegin(); }
    const_iterator cend() const { return _data.cend(); }
    reverse_iterator rbegin() { return _data.rbegin(); }
    const_reverse_iterator rbegin() const { return _data.rbegin(); }
    reverse_iterator rend() { return _data.rend(); }
    const_reverse_iterator rend() const { return _data.rend(); }

    void reserve(ssize_t n)
    {
        if (n > 0)
            _data.reserve(static_cast<size_t>(n));
    }
    ssize_t capacity() const { return static_cast<ssize_t>(_data.capacity()); }
    ssize_t size() const { return static_cast<ssize_t>(_data.size()); }
    bool empty() const { return _data.empty(); }
    ssize_t max_size() const { return static_cast<ssize_t>(_data.max_size()); }

    // Index of the first occurrence, or -1.
    ssize_t getIndex(T object) const
    {
        auto it = std::find(_data.begin(), _data.end(), object);
        return it == _data.end() ? -1 : static_cast<ssize_t>(it - _data.begin());
    }
    const_iterator find(T object) const { return std::find(_data.begin(), _data.end(), object); }
    iterator find(T object) { return std::find(_data.begin(), _data.end(), object); }

    // Null when the index is out of range.
    T at(ssize_t index) const
    {
        if (index < 0 || index >= size())
            return nullptr;
        return _data[static_cast<size_t>(index)];
    }
    T front() const { return _data.empty() ? nullptr : _data.front(); }
    T back() const { return _data.empty() ? nullptr : _data.back(); }
    bool contains(T object) const { return getIndex(object) >= 0; }
    bool equals(const Vector& other) const { return _data == other._data; }

    void pushBack(T object)
    {
        if (!object)
            return;
        _data.push_back(object);
        object->retain();
    }
    void pushBack(const Vector<T>& other)
    {
        std::vector<T> copy = other._data; // other may be this list
        for (T obj : copy)
            pushBack(obj);
    }
    // Inserts before index; index == size() appends.
    void insert(ssize_t index, T object)
    {
        if (!object || index < 0 || index > size())
            return;
        _data.insert(_data.begin() + index, object);
        object->retain();
    }
    void popBack()
    {
        if (_data.empty())
            return;
        T last = _data.back();
        _data.pop_back();
        last->release();
    }
    void eraseObject(T object, bool removeAll = false)
    {
        if (!object)
            return;
        if (removeAll) {
            size_t before = _data.size();
            _data.erase(std::remove(_data.begin(), _data.end(), object), _data.end());
            for (size_t i = _data.size(); i < before; ++i)
                object->release();
        } else {
            auto it = std::find(_data.begin(), _data.end(), object);
            if (it != _data.end()) {
                _data.erase(it);
                object->release();
            }
        }
    }
    iterator erase(iterator position)
    {
        T obj = *position;
        iterator next = _data.erase(position);
        obj->release();
        return next;
    }
    iterator erase(iterator first, iterator last)
    {
        std::vector<T> removed(first, last);
        iterator next = _data.erase(first, last);
        for (T obj : removed)
            obj->release();
        return next;
    }
    iterator erase(ssize_t index)
    {
        if (index < 0 || index >= size())
            return _data.end();
        return erase(_data.begin() + index);
    }
    void clear()
    {
        std::vector<T> old;
        old.swap(_data);
        for (T obj : old)
            obj->release();
    }
    void swap(T a, T b)
    {
        ssize_t ia = getIndex(a), ib = getIndex(b);
        if (ia >= 0 && ib >= 0)
            std::swap(_data[static_cast<size_t>(ia)], _data[static_cast<size_t>(ib)]);
    }
    void swap(ssize_t ia, ssize_t ib)
    {
        if (ia >= 0 && ia < size() && ib >= 0 && ib < size())
            std::swap(_data[static_cast<size_t>(ia)], _data[static_cast<size_t>(ib)]);
    }
    void replace(ssize_t index, T object)
    {
        if (!object || index < 0 || index >= size())
            return;
        object->retain();
        T old = _data[static_cast<size_t>(index)];
        _data[static_cast<size_t>(index)] = object;
        old->release();
    }
    void reverse() { std::reverse(_data.begin(), _data.end()); }
    void shrinkToFit() { _data.shrink_to_fit(); }

private:
    void addRefForAll()
    {
        for (T obj : _data)
            obj->retain();
    }
    std::vector<T> _data;
};

NS_CC_END
