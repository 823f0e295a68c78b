#include "voxelry/controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "geometry.h"
#include "transfer_function.h"
#include "view.h"
#include "volume.h"
#include "worker_pool.h"

namespace DUZEVORAROVUZUZ {

using voxelry::View;
using voxelry::VolumeData;

namespace {
std::mutex gInstanceMutex;
CImageViewerController* gInstance = nullptr;
} // namespace

struct CImageViewerController::Impl {
    std::mutex mutex; // views, volumes and every view's state
    std::map<int, std::unique_ptr<View>> views;
    std::vector<std::shared_ptr<VolumeData>> volumes; // blocks shown by some view
    int nextId = 1;
    std::set<std::thread::id> holders; // guarded by gInstanceMutex
    std::map<std::thread::id, parentViewInfo> windows;
    voxelry::WorkerPool pool{voxelry::WorkerPool::defaultSize()};

    View* find(int id) {
        auto it = views.find(id);
        return it == views.end() ? nullptr : it->second.get();
    }

    void attachVolume(View& v) {
        voxelry::VolumeKey key = voxelry::VolumeData(v.geometry).key();
        for (auto& vol : volumes) {
            if (vol->key() == key) {
                v.volume = vol;
                ++vol->viewRefs;
                return;
            }
        }
        auto vol = std::make_shared<VolumeData>(v.geometry);
        vol->viewRefs = 1;
        volumes.push_back(vol);
        v.volume = vol;
        vol->startPreprocessing(pool);
    }

    // Stops the view's frame, lets go of its block and frees its records.
    void releaseSeries(View& v) {
        v.cancelFrame();
        if (v.volume) {
            if (--v.volume->viewRefs == 0) {
                v.volume->cancelAndWait();
                volumes.erase(std::remove(volumes.begin(), volumes.end(), v.volume), volumes.end());
            }
            v.volume.reset();
        }
        if (v.head) {
            uint64_t records;
            std::memcpy(&records, reinterpret_cast<const char*>(v.head) + offsetof(MED_STRUCT_SERIES, slices),
                        sizeof records);
            delete[] reinterpret_cast<MED_STRUCT_SLICE*>(static_cast<uintptr_t>(records));
            delete v.head;
            v.head = nullptr;
        }
        v.geometry = voxelry::SeriesGeometry();
    }

    ~Impl() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : views) releaseSeries(*entry.second);
        views.clear();
    }
};

CImageViewerController::CImageViewerController() : impl_(new Impl) {}

CImageViewerController::~CImageViewerController() { delete impl_; }

CImageViewerController* CImageViewerController::getInstance() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance) gInstance = new CImageViewerController();
    return gInstance;
}

void CImageViewerController::destroyInstance() {
    CImageViewerController* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        if (!gInstance) return;
        auto& holders = gInstance->impl_->holders;
        if (holders.erase(std::this_thread::get_id()) == 0 || !holders.empty()) return;
        doomed = gInstance;
        gInstance = nullptr;
    }
    delete doomed;
}

bool CImageViewerController::InitializeView(const parentViewInfo* info) {
    // Finding (or making) the instance and taking the calling thread's
    // reference happen under one lock: between a separate getInstance and
    // the hold, another thread's destroyInstance could free the instance.
    // Once held, the instance stays until this thread's destroyInstance.
    CImageViewerController* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        if (!gInstance) gInstance = new CImageViewerController();
        self = gInstance;
        self->impl_->holders.insert(std::this_thread::get_id());
    }
    std::lock_guard<std::mutex> lock(self->impl_->mutex);
    parentViewInfo p{};
    if (info) std::memcpy(&p, info, sizeof p);
    self->impl_->windows[std::this_thread::get_id()] = p;
    return true;
}

int CImageViewerController::CreateSingleVRView(const parentViewInfo* info) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto v = std::make_unique<View>();
    v->id = impl_->nextId++;
    v->owner = std::this_thread::get_id();
    if (info) std::memcpy(&v->parent, info, sizeof v->parent);
    int id = v->id;
    impl_->views[id] = std::move(v);
    return id;
}

void CImageViewerController::MoveView(int view, int x, int y, int width, int height) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v) return;
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == v->width && height == v->height) return;
    v->width = width;
    v->height = height;
    v->touch();
}

void CImageViewerController::RemoveView(int view, bool destroy) {
    std::unique_ptr<View> doomed;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->views.find(view);
    if (it == impl_->views.end()) return;
    impl_->releaseSeries(*it->second);
    doomed = std::move(it->second);
    impl_->views.erase(it);
}

void CImageViewerController::SetViewData(int view, MED_STRUCT_SERIES* series) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v) return;
    if (series == v->head) {
        v->touch();
        return;
    }
    impl_->releaseSeries(*v);
    v->head = series;
    if (series) {
        v->geometry = voxelry::readSeries(series);
        if (v->geometry.valid) impl_->attachVolume(*v);
    }
    v->touch();
}

void CImageViewerController::RegisterVRResultCallBack(int view, IVSDK::CCallbackBase* callback) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (View* v = impl_->find(view)) v->callback = callback;
}

void CImageViewerController::SetMouseAction(int view, KIE_MouseButton button, KIE_BrowserMouseAction action) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (v && button >= 0 && button < 3) v->mouseActions[button] = action;
}

void CImageViewerController::SetVRConfig(int view, int table, const KIS_VOLRENDER_CONFIG* config) {
    if (!config) return;
    // The record is large and packed: read it from a private copy.
    auto copy = std::make_unique<KIS_VOLRENDER_CONFIG>();
    std::memcpy(copy.get(), config, sizeof *copy);
    voxelry::RenderConfig parsed = voxelry::readConfig(*copy);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v) return;
    if (table == 0) {
        v->config = std::move(parsed);
        v->windowOverride = false;
        v->touch();
    } else if (table == 1) {
        v->config2 = std::move(parsed);
    }
}

void CImageViewerController::ClearRenderStatus(int view) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v) return;
    v->windowOverride = false;
    v->clutOverride = false;
    v->touch();
}

void CImageViewerController::GetWWWL(int view, int* width, int* level) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    voxelry::WindowState w = v ? v->window() : voxelry::WindowState();
    auto toInt = [](double d) {
        if (!std::isfinite(d)) return 0;
        return static_cast<int>(std::lround(std::clamp(d, -2e9, 2e9)));
    };
    if (width) *width = toInt(w.width);
    if (level) *level = toInt(w.level);
}

void CImageViewerController::SetWWWL(int view, int width, int level) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v) return;
    v->windowOverride = true;
    v->overrideWidth = width;
    v->overrideLevel = level;
    v->touch();
}

void CImageViewerController::SetVRClut(int view, const unsigned char* rgbTable768) {
    if (!rgbTable768) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v) return;
    std::memcpy(v->clut.data(), rgbTable768, v->clut.size());
    v->clutOverride = true;
    v->touch();
}

void CImageViewerController::SetCamera(int view, const KIS_Status_CameraProperty* camera) {
    if (!camera) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v) return;
    std::memcpy(&v->camera, camera, sizeof v->camera);
    v->hasCamera = true;
    v->touch();
}

void CImageViewerController::SetVRLOD(int view, double lod) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v || !std::isfinite(lod) || lod == v->lod) return;
    v->lod = lod;
    v->touch();
}

void CImageViewerController::executeEvent() {
    std::vector<std::pair<IVSDK::CCallbackBase*, VRResultImage*>> out;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const auto self = std::this_thread::get_id();
        for (auto& entry : impl_->views) {
            View& v = *entry.second;
            if (v.owner != self) continue;
            if (VRResultImage* img = v.poll(impl_->pool, false)) out.emplace_back(v.callback, img);
        }
    }
    for (auto& [cb, img] : out) {
        if (cb) {
            cb->onRenderResult(0, img);
        } else {
            delete[] img->pixels;
            delete img;
        }
    }
}

void CImageViewerController::Render(int view) {
    IVSDK::CCallbackBase* cb = nullptr;
    VRResultImage* img = nullptr;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        View* v = impl_->find(view);
        if (!v) return;
        img = v->poll(impl_->pool, true);
        cb = v->callback;
    }
    if (!img) return;
    if (cb) {
        cb->onRenderResult(0, img);
    } else {
        delete[] img->pixels;
        delete img;
    }
}

uint32_t CImageViewerController::GetRenderGeneration(int view) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    return v ? v->generation() : 0;
}

bool CImageViewerController::GetLastFrameInfo(int view, VRFrameInfo* info) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    View* v = impl_->find(view);
    if (!v || !info) return false;
    *info = v->lastFrame;
    return true;
}

} // namespace DUZEVORAROVUZUZ
