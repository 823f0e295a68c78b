#include "low/contract.h"
#include "high/window.h"
