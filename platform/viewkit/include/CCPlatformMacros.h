#pragma once
// Common macros of the engine layer.

#include <cassert>
#include <functional>

#define NS_CC_BEGIN namespace cocos2d {
#define NS_CC_END }
#define USING_NS_CC using namespace cocos2d

#define CC_DLL __attribute__((visibility("default")))

#define CC_SAFE_DELETE(p) do { delete (p); (p) = nullptr; } while (0)
#define CC_SAFE_DELETE_ARRAY(p) do { delete[] (p); (p) = nullptr; } while (0)
#define CC_SAFE_FREE(p) do { if (p) { free(p); (p) = nullptr; } } while (0)
#define CC_SAFE_RELEASE(p) do { if (p) { (p)->release(); } } while (0)
#define CC_SAFE_RELEASE_NULL(p) do { if (p) { (p)->release(); (p) = nullptr; } } while (0)
#define CC_SAFE_RETAIN(p) do { if (p) { (p)->retain(); } } while (0)
#define CC_BREAK_IF(cond) if (cond) break

#define CCASSERT(cond, msg) assert((cond) && msg)
#define CC_ASSERT(cond) assert(cond)

#define CC_UNUSED_PARAM(unusedparam) (void)(unusedparam)

// Two-phase creation: new, init, autorelease on success, delete on failure.
#define CREATE_FUNC(__TYPE__)                 \
    static __TYPE__* create()                 \
    {                                         \
        __TYPE__* pRet = new (std::nothrow) __TYPE__(); \
        if (pRet && pRet->init())             \
        {                                     \
            pRet->autorelease();              \
            return pRet;                      \
        }                                     \
        delete pRet;                          \
        pRet = nullptr;                       \
        return nullptr;                       \
    }

// Bind member functions as callbacks.
#define CC_CALLBACK_0(__selector__, __target__, ...) std::bind(&__selector__, __target__, ##__VA_ARGS__)
#define CC_CALLBACK_1(__selector__, __target__, ...) std::bind(&__selector__, __target__, std::placeholders::_1, ##__VA_ARGS__)
#define CC_CALLBACK_2(__selector__, __target__, ...) std::bind(&__selector__, __target__, std::placeholders::_1, std::placeholders::_2, ##__VA_ARGS__)
#define CC_CALLBACK_3(__selector__, __target__, ...) std::bind(&__selector__, __target__, std::placeholders::_1, std::placeholders::_2, std::placeholders::_3, ##__VA_ARGS__)

#define CC_FORMAT_PRINTF(fmtPos, argPos) __attribute__((format(printf, fmtPos, argPos)))
