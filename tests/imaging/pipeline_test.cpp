// The pull pipeline: linking, ownership, the two modified flags and the order
// in which update runs the stages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/data/isFilterObject.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isImageFilter.h"

using isImageSDK::isFilterObject;
using isImageSDK::isImageData;
using isImageSDK::isImageFilter;

namespace {

// Records every execute and requestData call in a shared log.
class CountingFilter : public isImageFilter {
public:
    CountingFilter(std::string label, std::vector<std::string>* log, bool reader = false)
        : label(std::move(label)), log(log), reader(reader)
    {
        init();
    }

    void execute() override
    {
        log->push_back(label);
        ++executeCalls;
        isImageFilter::execute();
    }
    void requestData(isImageData* in, isImageData* out) override
    {
        ++requestDataCalls;
        lastInput = in;
        lastOutput = out;
    }
    bool isReader() const override { return reader; }

    std::string label;
    std::vector<std::string>* log;
    bool reader;
    int executeCalls = 0;
    int requestDataCalls = 0;
    isImageData* lastInput = nullptr;
    isImageData* lastOutput = nullptr;
};

struct Chain {
    std::vector<std::string> log;
    CountingFilter* reader = new CountingFilter("reader", &log, true);
    CountingFilter* first = new CountingFilter("first", &log);
    CountingFilter* second = new CountingFilter("second", &log);

    Chain()
    {
        first->setInput(reader);
        second->setInput(first);
        second->update();
        log.clear();
    }
    ~Chain()
    {
        second->release();
        first->release();
        reader->release();
    }
};

bool contains(const std::vector<isFilterObject*>& list, const isFilterObject* o)
{
    for (const isFilterObject* e : list) {
        if (e == o) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(Pipeline, SettingTheCurrentInputAgainChangesNothing)
{
    Chain chain;
    ASSERT_FALSE(chain.second->modified);
    ASSERT_FALSE(chain.second->informationModified);
    const unsigned refs = chain.first->getReferenceCount();

    chain.second->setInput(chain.first);

    EXPECT_FALSE(chain.second->modified);
    EXPECT_FALSE(chain.second->informationModified);
    EXPECT_EQ(chain.first->getReferenceCount(), refs);
    EXPECT_EQ(chain.first->consumers.size(), 1u);
}

TEST(Pipeline, SettingANullInputReleasesAndUnlinks)
{
    Chain chain;
    const unsigned refs = chain.first->getReferenceCount();
    ASSERT_TRUE(contains(chain.first->consumers, chain.second));

    chain.second->setInput(nullptr);

    EXPECT_EQ(chain.first->getReferenceCount(), refs - 1);
    EXPECT_EQ(chain.second->input, nullptr);
    EXPECT_FALSE(contains(chain.first->consumers, chain.second));
    EXPECT_TRUE(chain.second->modified);
    EXPECT_TRUE(chain.second->informationModified);
}

TEST(Pipeline, UpdateRunsTheUpstreamStagesFirst)
{
    Chain chain;
    chain.reader->modified = true;
    EXPECT_TRUE(chain.second->isModified());

    chain.second->update();

    // The reader runs on its own update, and again (with its flags clear by
    // then) as the first step of the first filter's execute.
    const std::vector<std::string> expected = {"reader", "first", "reader", "second", "first"};
    EXPECT_EQ(chain.log, expected);
    EXPECT_FALSE(chain.reader->modified);
    EXPECT_FALSE(chain.first->modified);
    EXPECT_FALSE(chain.second->modified);
    EXPECT_FALSE(chain.second->isModified());
}

TEST(Pipeline, ModifiedIsSeenThroughALongChain)
{
    std::vector<std::string> log;
    std::vector<CountingFilter*> filters;
    for (int i = 0; i < 50; ++i) {
        filters.push_back(new CountingFilter("f" + std::to_string(i), &log));
        if (i > 0) {
            filters[i]->setInput(filters[i - 1]);
        }
    }
    filters.back()->update();
    EXPECT_FALSE(filters.back()->isModified());
    EXPECT_FALSE(filters.back()->isInformationModified());

    filters.front()->informationModified = true;
    EXPECT_TRUE(filters.back()->isInformationModified());
    EXPECT_FALSE(filters.back()->isModified());
    filters.front()->modified = true;
    EXPECT_TRUE(filters.back()->isModified());

    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        (*it)->release();
    }
}

TEST(Pipeline, InformationStageRunsRequestDataOnlyWhenFlagged)
{
    Chain chain;
    const int before = chain.second->requestDataCalls;

    // Both flags clear: nothing runs, not even requestData.
    chain.second->executeInformation();
    EXPECT_EQ(chain.second->requestDataCalls, before);

    // A flag upstream passes the test; requestData gets the filter's images.
    chain.reader->informationModified = true;
    chain.second->executeInformation();
    EXPECT_EQ(chain.second->requestDataCalls, before + 1);
    EXPECT_EQ(chain.second->lastOutput, chain.second->outputImage);
    EXPECT_FALSE(chain.reader->informationModified);
    EXPECT_FALSE(chain.first->informationModified);
}

TEST(Pipeline, ANewInputImageTriggersBothStagesOnce)
{
    std::vector<std::string> log;
    auto* filter = new CountingFilter("filter", &log);
    isImageData* image = isImageData::create();
    ASSERT_NE(image, nullptr);

    filter->setInputImage(image);
    EXPECT_EQ(image->getReferenceCount(), 2u);
    EXPECT_TRUE(filter->modified);
    EXPECT_TRUE(filter->informationModified);

    filter->update();
    EXPECT_EQ(filter->executeCalls, 1);
    EXPECT_EQ(filter->requestDataCalls, 1);
    EXPECT_EQ(filter->lastInput, image);
    EXPECT_EQ(filter->lastOutput, filter->getOutputImage());

    filter->update();
    EXPECT_EQ(filter->requestDataCalls, 1);

    filter->setInputImage(nullptr);
    EXPECT_EQ(filter->inputImage, nullptr);
    EXPECT_EQ(image->getReferenceCount(), 1u);
    image->release();
    filter->release();
}

TEST(Pipeline, OutputIsMadeOnceAndDoesNotOwnItsProducer)
{
    std::vector<std::string> log;
    auto* filter = new CountingFilter("filter", &log);
    const unsigned filterRefs = filter->getReferenceCount();

    filter->createOutput();
    isFilterObject* output = filter->output;
    ASSERT_NE(output, nullptr);
    filter->createOutput();
    EXPECT_EQ(filter->getOutput(), output);
    EXPECT_EQ(filter->getOutputImage(), output);

    EXPECT_EQ(output->input, filter);
    EXPECT_EQ(filter->getReferenceCount(), filterRefs);
    EXPECT_EQ(output->getReferenceCount(), 1u);
    EXPECT_TRUE(filter->consumers.empty());
    // The empty image data made for it.
    EXPECT_EQ(filter->outputImage->getSliceCount(), 0);

    // Destroying the producer detaches an output that lives on elsewhere.
    output->retain();
    filter->release();
    EXPECT_EQ(output->input, nullptr);
    EXPECT_EQ(output->getReferenceCount(), 1u);
    output->release();
}

TEST(Pipeline, PlainObjectsMakeAPlainOutput)
{
    isFilterObject* object = isFilterObject::create();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->id, -1);
    EXPECT_TRUE(object->getName().empty());
    EXPECT_FALSE(object->modified);
    EXPECT_EQ(object->output, nullptr);

    isFilterObject* output = object->getOutput();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->input, object);
    EXPECT_EQ(object->getReferenceCount(), 1u);

    // A consumer is referenced once and listed once; the output is never
    // listed.
    isFilterObject* consumer = isFilterObject::create();
    consumer->setInput(object);
    object->addConsumer(consumer);
    object->addConsumer(output);
    EXPECT_EQ(object->consumers.size(), 1u);
    EXPECT_EQ(object->getReferenceCount(), 2u);

    consumer->release();
    EXPECT_EQ(object->getReferenceCount(), 1u);
    EXPECT_TRUE(object->consumers.empty());
    object->release();
}

TEST(Pipeline, ImageDataHasNoOutputAndIsOwnedByItsConsumers)
{
    isImageData* image = isImageData::create();
    EXPECT_EQ(image->getOutput(), nullptr);
    isFilterObject* consumer = isFilterObject::create();
    consumer->setInput(image);
    EXPECT_EQ(image->getReferenceCount(), 2u);
    EXPECT_EQ(image->consumers.size(), 1u);
    consumer->release();
    EXPECT_EQ(image->getReferenceCount(), 1u);
    EXPECT_TRUE(image->consumers.empty());
    image->release();
}
