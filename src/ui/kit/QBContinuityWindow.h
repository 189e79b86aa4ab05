#pragma once

// What the library window answers for its menu buttons: whether it accepts insertions from
// outside services right now. The kit's menu buttons switch it around their menus; the library
// window implements it.
class QBContinuityWindow {
public:
    virtual ~QBContinuityWindow() = default;
    virtual bool allowContinuity() const = 0;
    virtual void setAllowContinuity(bool allow) = 0;
};
