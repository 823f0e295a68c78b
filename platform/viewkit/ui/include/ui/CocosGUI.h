#pragma once
// Every widget of the UI layer in one include.
#include "cocos2d.h"
#include "ui/UIWidget.h"
#include "ui/UILayout.h"
#include "ui/UIScale9Sprite.h"
#include "ui/UIText.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UICheckBox.h"
#include "ui/UISlider.h"
#include "ui/UITextField.h"
#include "ui/UIEditBox.h"
