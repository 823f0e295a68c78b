// The login state that the account service keeps in two settings:
// `app_logined` ("1" while logged in) and `app_login_id` (the user's id).
// Every place that reads the state or takes a user id from outside uses
// these, so that one check decides what a user id may be.
#pragma once

#include <string>

// The stored state ("0" when absent) and the stored id ("0" when absent).
void getLoginState(std::string& loggedIn, std::string& userId);
// The id of the logged-in user: empty while nobody is logged in, when no id
// is stored, or when the stored id is not a valid user id.
std::string currentLoginId();
// A user id is 1 to 64 of A-Z, a-z, 0-9, "_", ".", "@" and "-", and neither
// "." nor "..": it names folders and keys, so it must never leave them.
bool isValidUserId(const std::string& id);
