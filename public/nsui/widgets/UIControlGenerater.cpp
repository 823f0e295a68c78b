#include "nsui/widgets/UIControlGenerater.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "CCAction.h"
#include "CCDirector.h"
#include "CCScheduler.h"
#include "CCTexture2D.h"
#include "nsui/io/platform/NSScreen.h"

namespace NSUI {

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr const char* kFallbackFrame = "uitoolres/notexist.png";
constexpr const char* kCallbackKey = "UIControlGeneraterThread";
constexpr const char* kWaitNodeName = "_waitnode";

std::atomic<int> ownerCounter{1};

struct Job {
    int ownerId = 0;
    std::string path;
    cocos2d::Node* target = nullptr;  // retained while the job lives
    bool isImageView = false;
    int fitMode = 0;
    Size box;
    float xScaleFactor = 1.0f;
    bool superseded = false;  // another picture was asked for its target since
};

float fitScale(const Size& box, const Size& picture)
{
    if (picture.width <= 0 || picture.height <= 0) return 1.0f;
    return std::min(box.width / picture.width, box.height / picture.height);
}

// Applies a loaded texture (or the fallback when there is none) to the
// job's target. Engine thread.
void apply(const Job& job, cocos2d::Texture2D* texture)
{
    if (!job.target) return;
    if (job.isImageView) {
        auto* view = static_cast<cocos2d::ui::ImageView*>(job.target);
        if (texture) {
            view->loadTexture(job.path, cocos2d::ui::Widget::TextureResType::LOCAL);
            if (job.fitMode == 1) view->setScale(fitScale(job.box, view->getVirtualRendererSize()));
        } else {
            view->loadTexture(kFallbackFrame, cocos2d::ui::Widget::TextureResType::PLIST);
            if (job.fitMode == 1) view->setScale(std::min(1.0f, fitScale(job.box, view->getVirtualRendererSize())));
        }
    } else {
        auto* sprite = static_cast<cocos2d::Sprite*>(job.target);
        float s = 1.0f;
        if (texture) {
            sprite->setTexture(job.path);
            s = fitScale(job.box, sprite->getTextureRect().size);
        } else {
            sprite->setSpriteFrame(kFallbackFrame);
            s = std::min(1.0f, fitScale(job.box, sprite->getTextureRect().size));
        }
        if (job.fitMode == 1) {
            sprite->setScaleX(s * job.xScaleFactor);
            sprite->setScaleY(s);
        }
    }
}

// The one loader thread: takes a job when none is with the texture cache
// and hands it to the engine thread, which asks the texture cache.
class Loader {
public:
    static Loader& get()
    {
        static Loader* loader = new Loader();  // lives as long as the process
        return *loader;
    }

    void start()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (running || stopped) return;
        running = true;
        thread = std::thread([this] { loop(); });
    }

    // Engine thread.
    void add(Job* job)
    {
        start();
        std::unique_lock<std::recursive_mutex> lock(mutex);
        if (stopped || !cocos2d::Director::hasInstance()) {
            lock.unlock();
            if (job->target) job->target->release();
            delete job;
            return;
        }
        scheduler = cocos2d::Director::getInstance()->getScheduler();
        jobs.push_back(job);
        wake.notify_all();
    }

    void cancel(int owner)
    {
        std::vector<Job*> dropped;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            dropped = takeQueued([owner](const Job& job) { return job.ownerId == owner; });
        }
        releaseJobs(dropped);
    }

    // Engine thread: another picture is asked for a target. Its queued jobs
    // go; the one with the texture cache is let run but not applied.
    void supersede(cocos2d::Node* target)
    {
        std::vector<Job*> dropped;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            dropped = takeQueued([target](const Job& job) { return job.target == target; });
            if (current && current->target == target) current->superseded = true;
        }
        releaseJobs(dropped);
    }

    // Engine thread: the texture cache's answer for the current job.
    void complete(cocos2d::Texture2D* texture)
    {
        Job* job = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            job = current;
        }
        if (!job) return;
        if (!job->superseded) apply(*job, texture);
        if (job->target) job->target->release();
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            current = nullptr;
        }
        delete job;
        wake.notify_all();
    }

    void stop()
    {
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (stopped) return;
            stopped = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
        if (cocos2d::Director::hasInstance()) {
            // Only the running director's scheduler: the one a purged
            // director had is gone with it, whatever director came after.
            cocos2d::Scheduler* running = cocos2d::Director::getInstance()->getScheduler();
            if (scheduler && scheduler == running) scheduler->removeFunctionInCocosThread(this);
            cocos2d::TextureCache::getInstance()->unbindImageAsync(kCallbackKey);
        }
        scheduler = nullptr;
        std::deque<Job*> dropped;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            dropped.swap(jobs);
            if (current) dropped.push_back(current);
            current = nullptr;
        }
        for (Job* job : dropped) {
            if (job->target) job->target->release();
            delete job;
        }
    }

    bool busy()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return current != nullptr;
    }

    size_t queued()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return jobs.size();
    }

private:
    // The queued jobs that match, taken out of the queue. Under the lock.
    template <typename Match>
    std::vector<Job*> takeQueued(Match matches)
    {
        std::vector<Job*> taken;
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (matches(**it)) {
                taken.push_back(*it);
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }
    // Releases taken jobs' targets: outside the lock.
    static void releaseJobs(const std::vector<Job*>& taken)
    {
        for (Job* job : taken) {
            if (job->target) job->target->release();
            delete job;
        }
    }

    void loop()
    {
        for (;;) {
            std::string path;
            cocos2d::Scheduler* target = nullptr;
            {
                std::unique_lock<std::recursive_mutex> lock(mutex);
                // Every change of what this waits for notifies: a new job,
                // a finished one, the stop. No time-out: at rest it sleeps.
                wake.wait(lock, [this] { return stopped || (!jobs.empty() && !current); });
                if (stopped) return;
                if (jobs.empty() || current) continue;
                current = jobs.front();
                jobs.pop_front();
                path = current->path;
                target = scheduler;
            }
            // The texture cache is the engine thread's: the request is made
            // there, under this loader's key so that a stop can drop it.
            target->performFunctionInCocosThread(this, [this, path] {
                cocos2d::TextureCache::getInstance()->addImageAsync(
                    path, [this](cocos2d::Texture2D* texture) { complete(texture); }, kCallbackKey);
            });
        }
    }

    std::recursive_mutex mutex;
    std::condition_variable_any wake;
    std::deque<Job*> jobs;
    Job* current = nullptr;
    cocos2d::Scheduler* scheduler = nullptr;
    std::thread thread;
    bool running = false;
    bool stopped = false;
};

}  // namespace

UIControlGenerater::UIControlGenerater() : ownerId(ownerCounter.fetch_add(1) + 1) { Loader::get().start(); }

UIControlGenerater::~UIControlGenerater() { cancelJobs(ownerId); }

void UIControlGenerater::cancelJobs(int owner) { Loader::get().cancel(owner); }

void UIControlGenerater::forgetPictureJobs(cocos2d::Node* target)
{
    if (target) Loader::get().supersede(target);
}

void UIControlGenerater::loadImageFitted(cocos2d::ui::ImageView* view, const std::string& path, const Size& box)
{
    if (!view) return;
    forgetPictureJobs(view);
    if (cocos2d::TextureCache::getInstance()->getTextureForKey(path)) {
        view->loadTexture(path, cocos2d::ui::Widget::TextureResType::LOCAL);
        view->setScale(fitScale(box, view->getVirtualRendererSize()));
        return;
    }
    view->retain();
    Loader::get().add(new Job{ownerId, path, view, true, 1, box, 1.0f});
}

void UIControlGenerater::loadSpriteFitted(cocos2d::Sprite* sprite, const std::string& path, const Size& box,
                                          float xScaleFactor)
{
    if (!sprite) return;
    forgetPictureJobs(sprite);
    if (cocos2d::TextureCache::getInstance()->getTextureForKey(path)) {
        sprite->setTexture(path);
        const float s = fitScale(box, sprite->getTextureRect().size);
        sprite->setScaleX(s * xScaleFactor);
        sprite->setScaleY(s);
        return;
    }
    sprite->retain();
    Loader::get().add(new Job{ownerId, path, sprite, false, 1, box, xScaleFactor});
}

void UIControlGenerater::loadSpriteFitted(UIControlGenerater* owner, cocos2d::Sprite* sprite, const std::string& path,
                                          const Size& box, float xScaleFactor)
{
    if (owner) owner->loadSpriteFitted(sprite, path, box, xScaleFactor);
}

void UIControlGenerater::loadImage(cocos2d::ui::ImageView* view, const std::string& path)
{
    if (!view) return;
    forgetPictureJobs(view);
    view->retain();
    Loader::get().add(new Job{ownerId, path, view, true, 0, Size::ZERO, 1.0f});
}

cocos2d::Node* UIControlGenerater::showWaitNode(cocos2d::Node* node, const Vec2& position)
{
    if (!node) return nullptr;
    cocos2d::Node* spinner = node->getChildByName(kWaitNodeName);
    if (!spinner) {
        cocos2d::Sprite* sprite = useWidgetSpriteSheet
                                      ? cocos2d::Sprite::createWithSpriteFrameName("uitoolres/rotation.png")
                                      : cocos2d::Sprite::create("UIRes/rotation.png");
        if (!sprite) return nullptr;
        node->addChild(sprite);
        sprite->setLocalZOrder(node->getLocalZOrder() + 100);
        sprite->setName(kWaitNodeName);
        sprite->setAnchorPoint(Vec2(0.5f, 0.5f));
        sprite->setScale(0.3f);
        sprite->runAction(cocos2d::RepeatForever::create(cocos2d::RotateBy::create(2.0f, 360.0f)));
        spinner = sprite;
    }
    spinner->setPosition(position);
    spinner->setVisible(true);
    return spinner;
}

void UIControlGenerater::hideWaitNode(cocos2d::Node* node)
{
    if (cocos2d::Node* spinner = getWaitNode(node)) spinner->setVisible(false);
}

cocos2d::Node* UIControlGenerater::getWaitNode(cocos2d::Node* node)
{
    return node ? node->getChildByName(kWaitNodeName) : nullptr;
}

cocos2d::Node* UIControlGenerater::showWaitNode(const Vec2& position)
{
    return showWaitNode(dynamic_cast<cocos2d::Node*>(this), position);
}

void UIControlGenerater::hideWaitNode() { hideWaitNode(dynamic_cast<cocos2d::Node*>(this)); }

void stopImageLoader() { Loader::get().stop(); }

bool imageLoaderBusy() { return Loader::get().busy(); }

size_t imageLoaderQueued() { return Loader::get().queued(); }

}  // namespace NSUI
