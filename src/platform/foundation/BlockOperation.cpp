#include "platform/foundation/BlockOperation.h"

BlockOperation::BlockOperation(std::function<void()> block)
    : m_block([block = std::move(block)](BlockOperation&) {
          if (block)
              block();
      })
{
}

BlockOperation::BlockOperation(std::function<void(BlockOperation& self)> block) : m_block(std::move(block)) {}

BlockOperation::~BlockOperation() = default;

void BlockOperation::main()
{
    // The block is let go once it has run, so what it captured (often the operation's owner) is not
    // kept alive by a finished operation.
    auto block = std::move(m_block);
    m_block = nullptr;
    if (block)
        block(*this);
}
