#pragma once

#include "platform/foundation/Operation.h"

#include <functional>

// An operation that stays executing until its asynchronous block reports completion, so the
// operation's completion and the operations depending on it follow the end of the asynchronous work,
// and a queue of width one runs such blocks strictly one after another.
//
// The block is started on the queue's worker thread and given a completion callback, which it (or
// any thread it hands the work to) calls once when done; further calls are ignored. The operation does
// not hold a worker thread while it waits. Should every copy of the completion callback be dropped
// without a call, the operation finishes then (with a warning) instead of holding its queue forever.
class QZAsyncBlockOperation : public Operation {
public:
    using Completion = std::function<void()>;
    using Block = std::function<void(Completion completion)>;

    explicit QZAsyncBlockOperation(Block block);
    ~QZAsyncBlockOperation() override;

    bool isAsynchronous() const override { return true; }

protected:
    void main() override;

private:
    Block m_block;
};
