// The image of one 2-D view: the small pipeline that turns a series into the
// one slice shown (an orthogonal plane filter or an oblique reslice filter,
// followed by a slice filter whose output the image node draws), the view's
// navigation state (plane orientation or oblique matrix, slice index, slab
// thickness and projection, 4-D phase), the window and colour table, and the
// notifications that keep the window's overlay up to date. The shown slice
// is asked of the series reader first when its pixels are still missing; a
// plane or an oblique cut that read slices still loading is made again as
// each slice of its series arrives.
//
// Every post goes from the actor to its render window (the addressee); a
// second layer (the fused layer of a fusion actor) posts nothing, handles
// no notification and calls no slice-matrix hook. Engine thread only, except
// the region crop worker, which works on a snapshot taken on the engine
// thread.
#pragma once

#include <set>
#include <string>

#include "cocos2d.h"
#include "imaging/actors/isActorObject.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

class ROIData;
class isClut;
class isImageData;
class isImagePlane;
class isImageReslice2D;
class isImageSlice;
class isNodeImage;
class isSliceInfo;

class isActorImage : public isActorObject, public NSUI::NSNotificationKey {
public:
    static isActorImage* create();
    ~isActorImage() override;

    // The base's clean-up, the observers, then the filters, the node and
    // the image data.
    void cleanup() override;
    // Node (the processor image node), grey colour table, filters, and the
    // observer of the reader's slice-loaded answers addressed to the actor.
    bool init() override;
    // Attaches once; the window becomes the colour table's addressee and the
    // node's notification target.
    void setInput(isActorHost* window) override;
    // Shows the node for a non-zero state, hides it for 0.
    void set(int state) override;

    // New data (never null): plane mode, axial, the middle plane, the first
    // slice's window.
    virtual void setImageData(isImageData* data);
    virtual void onNotification(cocos2d::Ref* poster, int id, NSUI::NSNotificationData* payload);
    // Called with the world matrix of the slice shown after every slice or
    // plane change; the fusion actor makes its layer follow.
    virtual void onSliceMatrixChanged(const cocos2d::Mat4& matrix) {}
    virtual void onSliceMatrixChanged2(const cocos2d::Mat4& matrix) {}

    // Replaces the node by a new processor image node with the same table,
    // input filter and notification target.
    void useCpuNode();

    // Navigation.
    void setSliceIndex(int index);
    bool isSliceIndexValid();
    void setAxial();
    void setSagittal();
    void setCoronal();
    // setAxial, then the middle plane.
    void resetAxial();
    void setObliqueMatrix(const cocos2d::Mat4& matrix);
    // The orthogonal orientation nearest the matrix's normal, then the plane
    // through its origin.
    void moveToMatrix(const cocos2d::Mat4& matrix);
    void moveToPosition(float x, float y, float z);
    void setSliceThickness(float thickness);
    void setProjectionMode(int mode);
    void setPhaseIndex(int index);

    // The first slice of the slice filter's output; null without data.
    isSliceInfo* getSliceInfo();
    isSliceInfo* getCurrentSliceInfo() { return getSliceInfo(); }
    // World matrix of the slice the slice filter reads; identity without.
    cocos2d::Mat4 getSliceMatrix();
    cocos2d::Vec3 getSliceCenter();
    // (0, 0), (right, 0), (right, top), (0, top) of the slice, in world
    // millimetres; false without a slice.
    bool getSliceCorners(cocos2d::Vec3 corners[4]);

    // Window, curve and colour table.
    void setWindowLevel(float width, float level);
    // A window drag by (dx, dy) screen steps, scaled by the pixel type.
    void adjustWindowLevel(float dx, float dy);
    // 256 R, G, B triplets; entry i gets alpha i.
    void setClutTable(const unsigned char table[768]);
    // 0 linear, 1 log10, 2 inverse log10.
    void setWindowFunction(int curve);
    // Thickness, position and window texts to the window again.
    void postOverlayTexts();
    // The window text's payload ({"ww", "wl"}) as postOverlayTexts posts it.
    std::string windowLevelText() const;

    // Region crop: the rectangle spanned by four world points on the shown
    // slice, cut out of every plane of the current orientation on a one-shot
    // worker thread; each cut is posted as NOTIFY_REFORMAT_DATA. Everything
    // the worker needs is copied here, so the actor and its data may go
    // while it runs. False (nothing started) outside plane mode, without a
    // shown slice or when the rectangle misses the slice.
    bool startRegionCrop(const cocos2d::Vec3 corners[4]);
    // Engine thread, at the program's end (releaseImageSDK): the crop runs
    // under way stop after the plane they are cutting, and this returns once
    // each has ended, so none posts or reaches the director while they are
    // taken down. Crops may start again afterwards.
    static void stopRegionCrops();
    // The pixel rectangle x0..x1, y0..y1 of slice that four world points
    // span (each point to the pixel whose square holds it), cut to the
    // slice; false when nothing of it is left.
    static bool pixelRange(const isSliceInfo* slice, const cocos2d::Vec3 corners[4], int& x0, int& x1, int& y0,
                           int& y1);

    // Pixel probe and region statistics, on the first slice the slice
    // filter reads (isActorImageStats.cpp). The stored value of the pixel
    // under a world point; false without pixels (also while they are still
    // loading), for RGB or outside.
    bool sampleValueAt(const cocos2d::Vec3& world, float& value);
    // The text a point, circle or polygon record shows: the value or the
    // region's statistics. Empty when there is nothing to answer (no grey
    // pixels, another record type).
    std::string measureText(const ROIData* record);
    // The frame of slice that the node shows (0 for one frame): the frame the
    // probe, the statistics and the capture read.
    int probedFrame(const isSliceInfo* slice) const;

    isImageData* getImageData() const { return imageData; }
    isNodeImage* getNode() const { return node; }
    isClut* getClut() const { return clut; }
    isImagePlane* getPlaneFilter() const { return planeFilter; }
    isImageReslice2D* getResliceFilter() const { return resliceFilter; }
    int getSliceIndex() const { return sliceIndex; }
    int getOrientation() const { return orientation; }
    bool isPlaneMode() const { return planeMode; }
    float getThickness() const { return thickness; }
    int getProjectionMode() const { return projectionMode; }
    const std::string& getPositionText() const { return positionText; }

    // Stored for the 2-D viewer with an oblique matrix.
    float obliqueStep = 0.0f;
    // Set by the fusion actor on its second layer.
    bool asSecondLayer = false;

protected:
    isActorImage() = default;

    // The phase of the data the filters read (the data itself when single
    // phase).
    isImageData* currentPhase() const;
    void setOrientation(int value);
    // Text post: the actor's pending copy to the window cancelled first.
    void postText(int id, const std::string& text, bool nextDispatch);
    void post(int id, NSUI::NSNotificationData* payload, bool nextDispatch);
    // Asks the top of the pipeline for the slice's file, once per file.
    void prioritizeSlice(const isSliceInfo* slice);
    // Asks for the missing neighbours an axial slab combines with its
    // plane, and tells whether a slice that has just arrived is one of them.
    void prioritizeSlab();
    bool isInSlab(int32_t sliceKey) const;
    void updatePositionText(const isSliceInfo* slice);
    // A statistics request from a measurement actor: the answer goes back
    // to the window with the request's two integers.
    void answerStatistics(NSUI::NSNotificationData* request);
    // The slice whose pixels the probe reads; null without usable grey or
    // RGB pixels (or a buffer short of the shown frame), and while the slice
    // or plane still waits for pixels of the series.
    isSliceInfo* probedSlice();

    float thickness = 1.0f;
    int projectionMode = 2;
    int orientation = 0;
    bool planeMode = true;
    int sliceIndex = 0;
    isImageData* imageData = nullptr;  // retained
    isClut* clut = nullptr;            // held by the node
    isNodeImage* node = nullptr;       // retained
    isImageSlice* sliceFilter = nullptr;
    isImageReslice2D* resliceFilter = nullptr;
    isImagePlane* planeFilter = nullptr;
    std::string positionText;
    cocos2d::Vec4 cropCorners[4];
    // Files already asked of the reader for this data.
    std::set<std::string> prioritized;
};

}  // namespace isImageSDK
