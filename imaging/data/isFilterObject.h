// A node of the pull pipeline: one input, one output made on demand, the
// consumers fed by it, and two modified flags (data and information).
//
// Ownership: an object holds one reference to its input, except when it is
// that input's own output, so an output never owns its producer. A producer
// owns its output (the reference made at creation, dropped in cleanup).
// Consumers are not referenced, and an object's own output is never in its
// consumer list.
//
// Pipelines take no locks: one is built and updated on one thread at a time.
#pragma once

#include <vector>

#include "imaging/data/isObject.h"

namespace isImageSDK {

class isFilterObject : public isObject {
public:
    // A new plain object, init run; null when init fails. Not autoreleased:
    // the caller holds the only reference.
    static isFilterObject* create();

    isFilterObject() = default;
    // Runs cleanup.
    ~isFilterObject() override;

    // Unlinks from the input and from the output (whose input becomes null),
    // drops the output, clears both flags and the consumer list.
    void cleanup() override;

    // Makes the output on first use (createOutput) and returns it.
    virtual isFilterObject* getOutput();
    // Replaces the input; setting the current input again changes nothing.
    // A new input (null included) sets both modified flags.
    virtual void setInput(isFilterObject* newInput);
    // The data stage: brings the input's data up to date, clears modified
    // and flags the consumers. Runs only when this object or one upstream
    // is modified.
    virtual void execute();
    // True only for the series readers, the top of a pipeline.
    virtual bool isReader() const { return false; }
    // The information stage, the same as execute for informationModified.
    virtual void executeInformation();
    // Makes a plain isFilterObject as the output, with this object as its
    // input, when there is none yet.
    virtual void createOutput();

    // The flag of this object or of any object upstream.
    bool isModified() const;
    bool isInformationModified() const;

    // Brings this object and everything upstream up to date, upstream first.
    void update();

    // Appends a consumer unless it is already listed or is the output.
    void addConsumer(isFilterObject* consumer);

    bool modified = false;
    bool informationModified = false;
    isFilterObject* input = nullptr;
    isFilterObject* output = nullptr;
    std::vector<isFilterObject*> consumers;

protected:
    void removeConsumer(isFilterObject* consumer);
    void flagConsumersModified();
    void flagConsumersInformationModified();
};

}  // namespace isImageSDK
