#pragma once

#include <memory>

class SmartPDFPage;

// Told by a document manager of its changes; called on the main queue.
class SmartPDFDocumentManagerDelegate {
public:
    virtual ~SmartPDFDocumentManagerDelegate() = default;

    // The pages of the managed document changed (once per announced change).
    virtual void documentManagerDidChangeContent() = 0;
    // A page was built from a page record.
    virtual void documentManagerDidMakePage(const std::shared_ptr<SmartPDFPage>& page) = 0;
};
