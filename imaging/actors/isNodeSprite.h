// The imaging SDK's sprite: an engine sprite placed by a 4 x 4 world matrix
// instead of position and anchor, drawn with the depth test and only by the
// render window's own cameras (the default camera never draws it).
#pragma once

#include "cocos2d.h"
#include "imaging/actors/isNodeObject.h"

namespace isImageSDK {

class isNodeSprite : public cocos2d::Sprite, public cocos2d::ClippingProtocol, public isNodeObject {
public:
    static isNodeSprite* create();

    bool init() override;
    // The engine's texture from the file, then the identity matrix.
    void setTexture(const std::string& fileName) override;
    using cocos2d::Sprite::setTexture;

    // Position from the matrix's translation, rotation angles from its 3 x 3
    // part; global Z 0.
    void setMatrix(const cocos2d::Mat4& matrix);
    const cocos2d::Mat4& getMatrix() const { return matrix; }

    // translation x Rz(z) Ry(y) Rx(x) (the composition matrixToEulerAngles
    // undoes) x scale(scale x, scale y, 1), times the additional transform.
    // Anchor and skew do not enter.
    cocos2d::Mat4 getNodeToParentTransform() const override;
    void draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags) override;

    // The image nodes address their notifications to the target and observe
    // theirs with it as the filter; here it is only stored.
    virtual void setNotificationTarget(cocos2d::Ref* target);
    cocos2d::Ref* getNotificationTarget() const { return notificationTarget; }

    // Textures with alpha, drawn blended (the fused second layer).
    bool blendLayer = false;

protected:
    isNodeSprite() = default;

    cocos2d::Mat4 matrix;
    cocos2d::Ref* notificationTarget = nullptr;  // not retained
};

}  // namespace isImageSDK
