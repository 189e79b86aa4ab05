#include "platform/foundation/DispatchWorkItem.h"

DispatchWorkItem::DispatchWorkItem(std::function<void()> block) : m_block(std::move(block)) {}

DispatchWorkItem::~DispatchWorkItem() = default;

void DispatchWorkItem::perform()
{
    if (m_cancelled.load())
        return;
    State expected = State::Pending;
    if (!m_state.compare_exchange_strong(expected, State::Running))
        return;
    // This thread now owns m_block: cancel() can no longer touch it.
    std::function<void()> block = std::move(m_block);
    m_block = nullptr;
    struct Finish {
        std::atomic<State>& state;
        ~Finish() { state.store(State::Finished); }
    } finish{m_state};
    if (block)
        block();
}

void DispatchWorkItem::cancel()
{
    m_cancelled.store(true);
    State expected = State::Pending;
    if (m_state.compare_exchange_strong(expected, State::Dropped)) {
        // Never to run: let go of what the block captured now rather than when the last queue drops
        // the item.
        std::function<void()> dropped = std::move(m_block);
        m_block = nullptr;
    }
}

bool DispatchWorkItem::isCancelled() const
{
    return m_cancelled.load();
}

bool DispatchWorkItem::isFinished() const
{
    return m_state.load() == State::Finished;
}
