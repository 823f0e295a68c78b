// The phone-layout switch for tests. The program never turns the phone layout
// on, so its setter is declared here only (it is defined beside
// NSUI::isPhoneLayout in nsui_io). PhoneLayoutOn turns it on for a scope.
#pragma once

namespace NSUI {
void setPhoneLayoutFlag(bool on);
}  // namespace NSUI

class PhoneLayoutOn {
public:
    PhoneLayoutOn() { NSUI::setPhoneLayoutFlag(true); }
    ~PhoneLayoutOn() { NSUI::setPhoneLayoutFlag(false); }
    PhoneLayoutOn(const PhoneLayoutOn&) = delete;
    PhoneLayoutOn& operator=(const PhoneLayoutOn&) = delete;
};
