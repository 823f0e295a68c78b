// What the higher folder implements; a comment that names
// #include "high/window.h" is not an include.
#pragma once
#include "low/node.h"
