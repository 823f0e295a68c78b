#pragma once
#include <sys/types.h>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

// An owned block of bytes (allocated with malloc).
class CC_DLL Data
{
public:
    static const Data Null;

    Data();
    Data(const Data& other);
    Data(Data&& other) noexcept;
    ~Data();
    Data& operator=(const Data& other);
    Data& operator=(Data&& other) noexcept;

    unsigned char* getBytes() const { return _bytes; }
    ssize_t getSize() const { return _size; }
    bool isNull() const { return _bytes == nullptr || _size == 0; }

    // Copies size bytes.
    void copy(const unsigned char* bytes, ssize_t size);
    // Takes ownership of a malloc'ed buffer without copying.
    void fastSet(unsigned char* bytes, ssize_t size);
    void clear();
    // Gives up the buffer to the caller, who frees it with free().
    unsigned char* takeBuffer(ssize_t* size = nullptr);

private:
    unsigned char* _bytes = nullptr;
    ssize_t _size = 0;
};

NS_CC_END
