// One slice record shown as a sprite in a render window's 3-D scene. The
// slice's pixels become a texture on the processor through the window/level
// lookup of a colour table; the sprite is scaled by the pixel spacing and
// placed by the slice's matrix, every texel centred on the world position
// of its pixel. Multi-frame slices play as cine on the commands of the
// window the node belongs to (its notification target).
#pragma once

#include <vector>

#include "imaging/actors/isNodeSprite.h"

namespace isImageSDK {

class isClut;
class isImageFilter;
class isSliceInfo;

class isNodeImage : public isNodeSprite {
public:
    static isNodeImage* create();
    ~isNodeImage() override;

    // Flipped vertically (row 0 at local y 0), no slice, table or filter,
    // stopped at frame 0 with 60 ticks per frame, the engine's largest
    // texture size.
    bool init() override;
    void cleanup() override;
    // Takes the filter's first slice again when its input changed, and then
    // tells the target (NOTIFY_IMAGE_REMADE).
    void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t flags) override;
    // Shifted by half a texel in the slice plane, so that texel i is centred
    // on pixel i's position.
    cocos2d::Mat4 getNodeToParentTransform() const override;

    // Observes the cine commands addressed to the target (none without one).
    void setNotificationTarget(cocos2d::Ref* target) override;
    // Shows the slice's first frame (hidden at scale 0.0001 while its pixels
    // are missing), stops playback and tells the target which cine buttons
    // apply.
    virtual void setSliceInfo(isSliceInfo* slice);
    // Keeps the table (its automatic lookup rebuild switched off: the node
    // rebuilds it before each texture).
    virtual void setClut(isClut* table);
    virtual void windowChanged();
    virtual void clutChanged();
    // The texture of the current frame, set when one results.
    virtual void refreshFrame();

    // The filter whose output's first slice is shown (retained).
    void setInputFilter(isImageFilter* filter);
    isImageFilter* getInputFilter() const { return inputFilter; }
    // The record last taken. While inputChanged is set it may have been
    // deleted (see sliceToStep): the next visit or cine step takes the new one.
    isSliceInfo* getSliceInfo() const { return slice; }
    isClut* getClut() const { return clut; }

    // The current frame as an RGB888 (RGBA8888) texture, autoreleased; null
    // without a table or slice or for an empty slice. Sets the texel scale.
    cocos2d::Texture2D* buildRgbTexture();
    cocos2d::Texture2D* buildRgbaTexture();

    // Whether the slice's pixels can be read: loaded, present, and the
    // buffer (when its size is recorded) holding every frame.
    static bool pixelsReadable(const isSliceInfo* slice);

    int getFrame() const { return frame; }
    bool isPlaying() const { return playing; }
    int getTicksPerFrame() const { return ticksPerFrame; }
    int getMaxTextureSize() const { return maxTextureSize; }
    cocos2d::Vec2 getTexelScale() const { return texelScale; }

    bool textureDirty = false;
    bool inputChanged = false;

protected:
    isNodeImage() = default;

    // Takes the first slice of the filter's output (the filter brought up
    // to date first) and tells the target (NOTIFY_IMAGE_REMADE).
    void takeFilterOutput();
    // The slice a cine command or tick steps through. The image actor
    // brings the filter up to date outside the visit when it is asked for
    // the shown slice, and sets inputChanged: the filter's output may have
    // been rebuilt then, deleting the record this node held. The filter's
    // output is taken again here before any frame is read.
    isSliceInfo* sliceToStep();
    void onCineCommand(unsigned int id);
    void onTick();
    void stopPlayback();
    // Makes index the current frame, shows it and tells the target.
    void showFrame(int index);
    // A slice taken (again) is drawn from its first frame: frame 0 before
    // its texture is built, the target told when the frame moved.
    void showFirstFrame();
    // reuse: a texture to fill in place when its size and format fit.
    cocos2d::Texture2D* buildTexture(bool withAlpha, cocos2d::Texture2D* reuse);
    // The texture for the sprite (RGBA for a blend layer).
    cocos2d::Texture2D* buildShownTexture();
    void postToTarget(int id, int value);

    isSliceInfo* slice = nullptr;  // owned by the image data
    isClut* clut = nullptr;
    isImageFilter* inputFilter = nullptr;
    bool frameChanged = false;
    int frame = 0;
    bool playing = false;
    int tick = 0;
    int ticksPerFrame = 60;
    int maxTextureSize = 4096;
    cocos2d::Vec2 texelScale{1, 1};
    std::vector<unsigned char> textureBytes;    // the last texture's bytes, reused
    cocos2d::Texture2D* madeTexture = nullptr;  // retained: the last texture made here
};

}  // namespace isImageSDK
