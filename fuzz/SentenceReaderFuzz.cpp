// Command datagrams as they reach the command port, and datagrams as they reach the data port.

#include "fsm/SignalNames.h"
#include "ipc/Sentences.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Stands in for the controller: checks what it is handed and frees it, as a job would.
class CCheckingTarget : public CFsmBase {
  public:
    void Input(CORMSignal*& signal, bool external) override {
        if (!signal || !external || signal->GetSignalId() <= 0 || signal->m_dataLength <= 0 ||
            !signal->m_data || signal->m_dataLength != m_expectedLength)
            std::abort();
        DiscardSignal(signal);
        signal = nullptr;
        ++m_signals;
    }
    int32_t m_expectedLength = 0; // every signal carries the whole datagram
    int m_signals = 0;            // signals handed in
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CCheckingTarget target;
    target.m_expectedLength = static_cast<int32_t>(size);
    std::size_t texts = 0;
    ReadSentence(target, data, size, [&](const std::string& text) {
        if (text.empty())
            std::abort();
        ++texts;
    });
    // A datagram becomes exactly one signal or one warning, never both (an empty one neither).
    if (size > 0 && target.m_signals + texts != 1)
        std::abort();

    target.m_signals = 0;
    ForwardDatagram(target, data, size);
    const bool tagged = size >= 8 && std::memcmp(data + 4, "#DAX", 4) == 0;
    if (target.m_signals != (tagged ? 1 : 0))
        std::abort();
    return 0;
}
