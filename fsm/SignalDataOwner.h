// Where a signal's data buffer goes back to when it did not come from the heap: buffers that a
// receiver filled straight from its socket belong to a pool and are returned, not deleted.
#pragma once

#include <cstddef>

class CSignalDataOwner {
  public:
    virtual ~CSignalDataOwner() = default;

    // Takes count buffers back; any thread.
    virtual void ReturnData(unsigned char* const* buffers, std::size_t count) = 0;
};
