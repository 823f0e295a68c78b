// What the data service needs of the application shell, behind replaceable
// functions: the transient message box and the installation identifier. The
// shell points them at its own at start-up; tests record what would be shown.
// Texts come from the text table (shell/config/NSLanguage.h).
#pragma once

#include <functional>
#include <string>

namespace serviceHooks {

// Shows a text in the running scene's transient message box for a while;
// written to the log until the shell sets it.
void showMessage(const std::string& text, float seconds);
void setMessageBox(std::function<void(const std::string&, float)> show);

// The installation identifier (the setting "app_identifier" unless set).
std::string appIdentifier();
void setAppIdentifier(std::function<std::string()> identity);

}  // namespace serviceHooks
