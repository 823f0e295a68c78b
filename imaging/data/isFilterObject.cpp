#include "imaging/data/isFilterObject.h"

#include <algorithm>

namespace isImageSDK {

isFilterObject* isFilterObject::create()
{
    auto* object = new (std::nothrow) isFilterObject();
    if (object != nullptr && !object->init()) {
        delete object;
        return nullptr;
    }
    return object;
}

isFilterObject::~isFilterObject()
{
    // Derived destructors run their own clean-up first; this one is safe to
    // run again.
    isFilterObject::cleanup();
}

void isFilterObject::cleanup()
{
    if (input != nullptr) {
        isFilterObject* oldInput = input;
        input = nullptr;
        oldInput->removeConsumer(this);
        if (oldInput->output != this) {
            oldInput->release();
        }
    }
    if (output != nullptr) {
        isFilterObject* oldOutput = output;
        oldOutput->setInput(nullptr);
        output = nullptr;
        oldOutput->release();
    }
    modified = false;
    informationModified = false;
    consumers.clear();
}

isFilterObject* isFilterObject::getOutput()
{
    if (output == nullptr) {
        createOutput();
    }
    return output;
}

void isFilterObject::setInput(isFilterObject* newInput)
{
    if (input != nullptr && input->equal(newInput)) {
        return;
    }
    if (input != nullptr) {
        isFilterObject* oldInput = input;
        oldInput->removeConsumer(this);
        if (oldInput->getOutput() != this) {
            input = nullptr;
            oldInput->release();
        }
    }
    if (newInput != nullptr && newInput->getOutput() != this) {
        newInput->retain();
    }
    input = newInput;
    modified = true;
    informationModified = true;
    if (newInput != nullptr) {
        newInput->addConsumer(this);
    }
}

void isFilterObject::execute()
{
    if (!isModified()) {
        return;
    }
    if (input != nullptr) {
        input->execute();
    }
    modified = false;
    flagConsumersModified();
}

void isFilterObject::executeInformation()
{
    if (!isInformationModified()) {
        return;
    }
    if (input != nullptr) {
        input->executeInformation();
    }
    getOutput();
    informationModified = false;
    flagConsumersInformationModified();
}

void isFilterObject::createOutput()
{
    if (output != nullptr) {
        return;
    }
    isFilterObject* made = isFilterObject::create();
    if (made == nullptr) {
        return;
    }
    output = made;
    made->setInput(this);
}

bool isFilterObject::isModified() const
{
    for (const isFilterObject* o = this; o != nullptr; o = o->input) {
        if (o->modified) {
            return true;
        }
    }
    return false;
}

bool isFilterObject::isInformationModified() const
{
    for (const isFilterObject* o = this; o != nullptr; o = o->input) {
        if (o->informationModified) {
            return true;
        }
    }
    return false;
}

void isFilterObject::update()
{
    const bool dataChanged = isModified();
    const bool informationChanged = isInformationModified();
    if (input != nullptr) {
        input->update();
    }
    getOutput();
    // The input's update has cleared the upstream flags, and the stages
    // test them: flag this object itself.
    if (dataChanged) {
        modified = true;
        execute();
    }
    if (informationChanged) {
        informationModified = true;
        executeInformation();
    }
}

void isFilterObject::addConsumer(isFilterObject* consumer)
{
    if (consumer == output) {
        return;
    }
    if (std::find(consumers.begin(), consumers.end(), consumer) != consumers.end()) {
        return;
    }
    consumers.push_back(consumer);
}

void isFilterObject::removeConsumer(isFilterObject* consumer)
{
    auto it = std::find(consumers.begin(), consumers.end(), consumer);
    if (it != consumers.end()) {
        consumers.erase(it);
    }
}

void isFilterObject::flagConsumersModified()
{
    for (isFilterObject* consumer : consumers) {
        consumer->modified = true;
    }
}

void isFilterObject::flagConsumersInformationModified()
{
    for (isFilterObject* consumer : consumers) {
        consumer->informationModified = true;
    }
}

}  // namespace isImageSDK
