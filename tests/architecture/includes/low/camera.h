#pragma once
  #  include <high/window.h>
