// The shared-object registry: one reference per registered object, exact
// name matches, and registration on one thread while another looks up.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "imaging/data/isObject.h"
#include "imaging/data/isSharedObjects.h"

using isImageSDK::isObject;
using isImageSDK::isSharedObjects;

namespace {

// Counts its own destruction.
class Probe : public isObject {
public:
    Probe(const std::string& n, std::atomic<int>* destroyed) : destroyed(destroyed)
    {
        init();
        name = n;
    }
    ~Probe() override
    {
        if (destroyed != nullptr) {
            ++*destroyed;
        }
    }
    std::atomic<int>* destroyed;
};

class Registry : public ::testing::Test {
protected:
    void TearDown() override { isSharedObjects::destroyInstance(); }
};

}  // namespace

TEST_F(Registry, HoldsOneReferencePerObject)
{
    std::atomic<int> destroyed{0};
    isSharedObjects* registry = isSharedObjects::getInstance();
    EXPECT_EQ(isSharedObjects::getInstance(), registry);

    auto* probe = new Probe("123", &destroyed);
    registry->addObject(probe);
    registry->addObject(probe);
    EXPECT_EQ(registry->getObjectCount(), 1u);
    EXPECT_EQ(probe->getReferenceCount(), 2u);

    // Names match exactly, not by prefix.
    EXPECT_EQ(registry->findObject("123"), probe);
    EXPECT_EQ(registry->findObject("12"), nullptr);
    EXPECT_EQ(registry->findObject("1234"), nullptr);

    registry->removeObject("999");
    EXPECT_EQ(registry->getObjectCount(), 1u);
    EXPECT_EQ(probe->getReferenceCount(), 2u);

    // Removing the only other holder destroys it.
    probe->release();
    EXPECT_EQ(destroyed, 0);
    registry->removeObject("123");
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(registry->getObjectCount(), 0u);
}

TEST_F(Registry, SameNamesAreFoundAndRemovedInRegistrationOrder)
{
    std::atomic<int> destroyed{0};
    isSharedObjects* registry = isSharedObjects::getInstance();
    auto* first = new Probe("series", &destroyed);
    auto* second = new Probe("series", &destroyed);
    registry->addObject(first);
    registry->addObject(second);
    EXPECT_EQ(registry->getObjectCount(), 2u);
    EXPECT_EQ(registry->findObject("series"), first);

    registry->removeObject("series");
    EXPECT_EQ(registry->findObject("series"), second);
    EXPECT_EQ(first->getReferenceCount(), 1u);

    first->release();
    second->release();
    EXPECT_EQ(destroyed, 1);
    // Shutdown releases what is still registered and forgets the registry.
    isSharedObjects::destroyInstance();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), 0u);
}

TEST_F(Registry, LoaderThreadRegistersWhileTheEngineThreadLooksUp)
{
    std::atomic<int> destroyed{0};
    isSharedObjects* registry = isSharedObjects::getInstance();
    constexpr int kCount = 200;
    std::vector<Probe*> probes;
    for (int i = 0; i < kCount; ++i) {
        probes.push_back(new Probe("series" + std::to_string(i), &destroyed));
    }

    std::thread loader([&] {
        for (Probe* probe : probes) {
            registry->addObject(probe);
        }
    });
    int found = 0;
    while (found < kCount) {
        if (registry->findObject("series" + std::to_string(found)) != nullptr) {
            ++found;
        }
    }
    loader.join();
    EXPECT_EQ(registry->getObjectCount(), size_t(kCount));

    std::thread remover([&] {
        for (int i = 0; i < kCount; i += 2) {
            registry->removeObject("series" + std::to_string(i));
        }
    });
    for (int i = 1; i < kCount; i += 2) {
        EXPECT_NE(registry->findObject("series" + std::to_string(i)), nullptr);
    }
    remover.join();
    EXPECT_EQ(registry->getObjectCount(), size_t(kCount / 2));

    for (Probe* probe : probes) {
        probe->release();
    }
    EXPECT_EQ(destroyed, kCount / 2);
    // The counter lives on this stack: empty the registry while it does.
    isSharedObjects::destroyInstance();
    EXPECT_EQ(destroyed, kCount);
}
