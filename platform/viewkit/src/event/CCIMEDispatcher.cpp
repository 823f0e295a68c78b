#include "CCIMEDispatcher.h"
#include <algorithm>

NS_CC_BEGIN

IMEDelegate::IMEDelegate()
{
    IMEDispatcher::sharedDispatcher()->addDelegate(this);
}

IMEDelegate::~IMEDelegate()
{
    IMEDispatcher::sharedDispatcher()->removeDelegate(this);
}

bool IMEDelegate::attachWithIME()
{
    return IMEDispatcher::sharedDispatcher()->attachDelegateWithIME(this);
}

bool IMEDelegate::detachWithIME()
{
    return IMEDispatcher::sharedDispatcher()->detachDelegateWithIME(this);
}

const std::string& IMEDelegate::getContentText()
{
    static const std::string empty;
    return empty;
}

IMEDispatcher* IMEDispatcher::sharedDispatcher()
{
    static IMEDispatcher s_dispatcher;
    return &s_dispatcher;
}

void IMEDispatcher::addDelegate(IMEDelegate* d)
{
    if (d && std::find(_delegates.begin(), _delegates.end(), d) == _delegates.end())
        _delegates.push_back(d);
}

void IMEDispatcher::removeDelegate(IMEDelegate* d)
{
    _delegates.erase(std::remove(_delegates.begin(), _delegates.end(), d), _delegates.end());
    if (_attached == d)
        _attached = nullptr;
}

bool IMEDispatcher::attachDelegateWithIME(IMEDelegate* d)
{
    if (!d || std::find(_delegates.begin(), _delegates.end(), d) == _delegates.end())
        return false;
    if (_attached == d)
        return true;
    if (_attached) {
        if (!_attached->canDetachWithIME() || !d->canAttachWithIME())
            return false;
        IMEDelegate* old = _attached;
        _attached = nullptr;
        old->didDetachWithIME();
    } else if (!d->canAttachWithIME()) {
        return false;
    }
    _attached = d;
    d->didAttachWithIME();
    return true;
}

bool IMEDispatcher::detachDelegateWithIME(IMEDelegate* d)
{
    if (!d || _attached != d || !d->canDetachWithIME())
        return false;
    _attached = nullptr;
    d->didDetachWithIME();
    return true;
}

void IMEDispatcher::dispatchInsertText(const char* text, size_t len)
{
    if (_attached && text && len)
        _attached->insertText(text, len);
}

void IMEDispatcher::dispatchDeleteBackward()
{
    if (_attached)
        _attached->deleteBackward();
}

void IMEDispatcher::dispatchDeleteForward()
{
    if (_attached)
        _attached->deleteForward();
}

bool IMEDispatcher::dispatchKeyPressed(EventKeyboard::KeyCode code)
{
    return _attached && _attached->keyPressed(code, _modifiers);
}

const std::string& IMEDispatcher::getContentText()
{
    if (_attached)
        return _attached->getContentText();
    static const std::string empty;
    return empty;
}

NS_CC_END
