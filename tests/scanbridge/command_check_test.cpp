// The client connections' check of the command sets a peer sends, byte for
// byte as the viewer's network library checks them.
#include <gtest/gtest.h>

#include "command_check.h"
#include "command_set_cases.h"

TEST(SbCommandChecker, RefusesOnlyCommandSetsDcmtkMustNotParse) {
  commandSetCases::expectRefusalsAsDcmtkNeeds<SbCommandChecker>();
}
