#pragma once
#include <boost/intrusive_ptr.hpp>
#include "host/Export.h"

namespace vlm {

// Base of the host objects shared through an intrusive reference count
// (bodies, motion items). Not thread-safe: the host lives on one thread.
class VLM_HOST_EXPORT Referenced {
public:
    Referenced() = default;
    Referenced(const Referenced&) : refCount_(0) {}
    Referenced& operator=(const Referenced&) { return *this; }
    virtual ~Referenced() = default;

    int refCount() const { return refCount_; }

private:
    friend void intrusive_ptr_add_ref(const Referenced* obj) { ++obj->refCount_; }
    friend void intrusive_ptr_release(const Referenced* obj)
    {
        if (--obj->refCount_ == 0) delete obj;
    }
    mutable int refCount_ = 0;
};

}  // namespace vlm
