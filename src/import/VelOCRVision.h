#pragma once

// One text recognition of one page image: every recognised line becomes a found item with
// its box in the image's point units (origin top left), its text and its confidence.

#include "pdf/SmartFoundPage.h"
#include "pdf/SmartImage.h"

#include <functional>

class VelOCRVision {
public:
    VelOCRVision() = delete;

    // Recognises the image on the calling thread (German and English, the accurate engine, the
    // language of each word chosen between them). True when the recognition ran: the completion
    // has then been called exactly once, before the return. False, without calling it, when the
    // image has no bitmap or the recognition failed.
    static bool perform(const SmartImage& image, const std::function<void(SmartFoundPage)>& completionBlock);
};
