#pragma once
#include <string>
#include <vector>
#include "CCEvent.h"
#include "CCGeometry.h"
#include "CCPlatformMacros.h"

NS_CC_BEGIN

struct IMEKeyboardNotificationInfo
{
    Rect begin;
    Rect end;
    float duration = 0;
};

// Modifier keys held, as a bit set (the dispatcher's getModifiers).
enum KeyModifier { KEY_MOD_SHIFT = 1, KEY_MOD_CONTROL = 2, KEY_MOD_ALT = 4 };

// Something that takes typed text. At most one delegate is attached at a
// time; typed characters go to it as UTF-8, editing keys (arrows, Home, End,
// Ctrl+letter) through keyPressed.
class CC_DLL IMEDelegate
{
public:
    virtual ~IMEDelegate();
    virtual bool attachWithIME();
    virtual bool detachWithIME();

protected:
    friend class IMEDispatcher;
    IMEDelegate();
    virtual bool canAttachWithIME() { return false; }
    virtual void didAttachWithIME() {}
    virtual bool canDetachWithIME() { return false; }
    virtual void didDetachWithIME() {}
    virtual void insertText(const char* text, size_t len) {}
    virtual void deleteBackward() {}
    virtual void deleteForward() {}
    // A key went down (or repeats) while attached: true when the delegate
    // used it (the key then goes no further).
    virtual bool keyPressed(EventKeyboard::KeyCode code, int modifiers) { return false; }
    virtual const std::string& getContentText();
    virtual void keyboardWillShow(IMEKeyboardNotificationInfo& info) {}
    virtual void keyboardDidShow(IMEKeyboardNotificationInfo& info) {}
    virtual void keyboardWillHide(IMEKeyboardNotificationInfo& info) {}
    virtual void keyboardDidHide(IMEKeyboardNotificationInfo& info) {}
};

class CC_DLL IMEDispatcher
{
public:
    static IMEDispatcher* sharedDispatcher();

    void dispatchInsertText(const char* text, size_t len);
    void dispatchDeleteBackward();
    void dispatchDeleteForward();
    // Offers a key to the attached delegate; true when it used it.
    bool dispatchKeyPressed(EventKeyboard::KeyCode code);
    // The modifier keys held now (KeyModifier bits), kept by the view.
    int getModifiers() const { return _modifiers; }
    void setModifiers(int modifiers) { _modifiers = modifiers; }
    const std::string& getContentText();
    bool isAnyDelegateAttachedWithIME() const { return _attached != nullptr; }
    IMEDelegate* getAttachedDelegate() const { return _attached; }

protected:
    friend class IMEDelegate;
    void addDelegate(IMEDelegate* delegate);
    void removeDelegate(IMEDelegate* delegate);
    bool attachDelegateWithIME(IMEDelegate* delegate);
    bool detachDelegateWithIME(IMEDelegate* delegate);

private:
    std::vector<IMEDelegate*> _delegates;
    IMEDelegate* _attached = nullptr;
    int _modifiers = 0;
};

NS_CC_END
