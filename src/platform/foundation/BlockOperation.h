#pragma once

#include "platform/foundation/Operation.h"

#include <functional>

// An operation that runs one block. The block may be given the operation itself, to test
// isCancelled() while it works:
//     auto op = std::make_shared<BlockOperation>([](BlockOperation& self) { if (self.isCancelled()) return; ... });
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block);
    explicit BlockOperation(std::function<void(BlockOperation& self)> block);
    ~BlockOperation() override;

protected:
    void main() override;

private:
    std::function<void(BlockOperation&)> m_block;
};
