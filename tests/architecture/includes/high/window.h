#pragma once
#include "low/contract.h"
