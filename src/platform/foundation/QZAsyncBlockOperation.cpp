#include "platform/foundation/QZAsyncBlockOperation.h"

#include <QtDebug>

#include <atomic>
#include <memory>

namespace {

// Shared by every copy of one completion callback: the first call ends the operation; when the last
// copy goes away uncalled, the operation ends too, so its queue is never held forever.
class CompletionState {
public:
    explicit CompletionState(std::function<void()> finish) : m_finish(std::move(finish)) {}
    ~CompletionState()
    {
        if (!m_called.exchange(true)) {
            qWarning("QZAsyncBlockOperation: the completion callback was dropped without being called");
            m_finish();
        }
    }
    CompletionState(const CompletionState&) = delete;
    CompletionState& operator=(const CompletionState&) = delete;

    void complete()
    {
        if (!m_called.exchange(true))
            m_finish();
    }

private:
    std::function<void()> m_finish;
    std::atomic<bool> m_called{false};
};

}  // namespace

QZAsyncBlockOperation::QZAsyncBlockOperation(Block block) : m_block(std::move(block)) {}

QZAsyncBlockOperation::~QZAsyncBlockOperation() = default;

void QZAsyncBlockOperation::main()
{
    auto block = std::move(m_block);
    m_block = nullptr;
    if (!block) {
        finish();
        return;
    }
    std::weak_ptr<QZAsyncBlockOperation> weakSelf =
        std::static_pointer_cast<QZAsyncBlockOperation>(shared_from_this());
    auto state = std::make_shared<CompletionState>([weakSelf] {
        if (const auto self = weakSelf.lock())
            self->finish();
    });
    Completion completion = [state] { state->complete(); };
    state.reset();
    block(std::move(completion));
}
