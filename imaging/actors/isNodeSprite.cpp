#include "imaging/actors/isNodeSprite.h"

#include <new>

#include "imaging/geometry/GeometryHelpers.h"

namespace isImageSDK {

using cocos2d::Mat4;
using cocos2d::Vec3;

isNodeSprite* isNodeSprite::create()
{
    auto* sprite = new (std::nothrow) isNodeSprite();
    if (sprite && sprite->init()) {
        sprite->autorelease();
        return sprite;
    }
    delete sprite;
    return nullptr;
}

bool isNodeSprite::init()
{
    if (!cocos2d::Sprite::init()) return false;
    setClippingEnabled(false);
    setDepthTestEnabled(true);
    removeCameraMask(1, true);
    blendLayer = false;
    return true;
}

void isNodeSprite::setTexture(const std::string& fileName)
{
    cocos2d::Sprite::setTexture(fileName);
    setMatrix(Mat4::IDENTITY);
}

void isNodeSprite::setMatrix(const Mat4& value)
{
    matrix = value;
    setPosition3D(Vec3(value.m[12], value.m[13], value.m[14]));
    double x = 0, y = 0, z = 0;
    matrixToEulerAngles(value, x, y, z);
    setRotation3D(Vec3(float(x), float(y), float(z)));
    setGlobalZOrder(0);
}

Mat4 isNodeSprite::getNodeToParentTransform() const
{
    const Vec3 angles = getRotation3D();
    Mat4 t;
    eulerToMatrix(getPosition3D(), angles.x, angles.y, angles.z, t);
    t.scale(getScaleX(), getScaleY(), 1);
    if (_useAdditionalTransform) t = t * _additionalTransform;
    return t;
}

void isNodeSprite::draw(cocos2d::Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    _command.set3D(isDepthTestEnabled());
    cocos2d::Sprite::draw(renderer, transform, flags);
}

void isNodeSprite::setNotificationTarget(cocos2d::Ref* target) { notificationTarget = target; }

}  // namespace isImageSDK
