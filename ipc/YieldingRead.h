// A read of ring bytes by a reader that yields its place: the producer may overwrite them while
// they are read once it told the reader to give up, and the reader then discards what it read
// (it checks CDatagramRing::GaveUp after the read, as with a sequence lock). No fault, so the
// thread sanitizer is told not to see these reads as a race.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

class CYieldingRead {
  public:
    CYieldingRead() {
#if defined(__SANITIZE_THREAD__)
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    }
    ~CYieldingRead() {
#if defined(__SANITIZE_THREAD__)
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    }
    CYieldingRead(const CYieldingRead&) = delete;
    CYieldingRead& operator=(const CYieldingRead&) = delete;
};
