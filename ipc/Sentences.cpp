/*
 * Reads command and start sentences out of datagram bytes, hands tagged datagrams to a state
 * machine as signals, and builds and sends sentences over UDP. A command's text must begin with
 * "$VTORM" and carry a sentence number in its second comma field, and its signal id is that number
 * plus sig::VTORM_BASE. ForwardDatagrams works in parts of 64 buffers. For each part it counts the
 * tagged datagrams as received, lets the pool admit them, and hands the admitted ones on as one
 * run signal. The rest follow the run as a tally of refused datagrams. SendDatagram accepts
 * numeric addresses only and opens a fresh socket for each send.
 */
#include "ipc/Sentences.h"

#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "ipc/TextFields.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// The datagram's text: its bytes up to the first zero byte, or all of them.
std::string TextOf(const unsigned char* data, std::size_t count) {
    // strnlen stops at the first zero byte or at count, whichever comes first.
    const char* chars = reinterpret_cast<const char*>(data);
    return std::string(chars, ::strnlen(chars, count));
}

// Why a command datagram cannot become a signal, or "" with id set when it can.
std::string SentenceSignalId(const std::string& text, int32_t& id) {
    // On text shorter than 6 characters, compare weighs the whole text against "$VTORM" and fails,
    // so "$VT" is refused here.
    if (text.compare(0, 6, "$VTORM") != 0)
        return "it does not begin with \"$VTORM\"";
    const std::vector<std::string> fields = ipc::SplitFields(text, ',');
    // "$VTORM" alone, or "$VTORM180" with no comma, splits into a single field.
    if (fields.size() < 2)
        return "it has no sentence number";
    int32_t number = 0;
    std::string error;
    // The parser's own error text becomes the reason.
    if (!ipc::ReadInt32(fields[1], number, &error))
        return error;
    // Ids at or below 0 belong to the framework (wake-up, timer entry, table end) and
    // 50000 + number must not wrap.
    const int64_t wide = int64_t{sig::VTORM_BASE} + number;
    // A number of -VTORM_BASE or lower gives an id at or below 0, and is refused.
    if (wide <= 0 || wide > std::numeric_limits<int32_t>::max())
        return "sentence number " + std::to_string(number) + " is out of range";
    id = static_cast<int32_t>(wide);
    return "";
}

} // namespace

int32_t CommandSignalId(const unsigned char* data, std::size_t count) {
    int32_t id = 0;
    // Every failure yields 0, which no accepted id can be, since ids are above 0.
    if (!data || count == 0 || !SentenceSignalId(TextOf(data, count), id).empty())
        return 0;
    return id;
}

bool ReadSentence(CFsmBase& controller, const unsigned char* data, std::size_t count,
                  const TextCallback& trace, const SDropBracket* drops) {
    if (!data || count == 0)
        return false;
    int32_t id = 0;
    const std::string reason = SentenceSignalId(TextOf(data, count), id);
    if (!reason.empty()) {
        if (trace)
            trace("\n\tWARNING: Command datagram of " + std::to_string(count) +
                  " bytes dropped: " + reason);
        return false;
    }
    // Unlike the ring path, the bytes are copied with CopyData, so the caller keeps its buffer.
    CORMSignal* signal = new CORMSignal(id, &controller, CORMSignal::CopyData(data, count),
                                        static_cast<int32_t>(count));
    // Without a drop bracket the mark is 0.
    signal->m_count = drops ? CommandDropMark(DropsForCommand(id, *drops)) : 0;
    controller.Input(signal, true);
    return true;
}

void ForwardDatagram(CFsmBase& controller, const unsigned char* data, std::size_t count) {
    // Only datagrams of at least 8 bytes with "#DAX" in bytes 4 to 7 are forwarded; others are
    // ignored without a word.
    if (!data || count < 8 || std::memcmp(data + 4, "#DAX", 4) != 0)
        return;
    CORMSignal* signal =
        new CORMSignal(sig::SNX_POSITION, &controller, CORMSignal::CopyData(data, count),
                       static_cast<int32_t>(count));
    controller.Input(signal, true);
}

namespace {

bool Tagged(const unsigned char* data, std::size_t count) {
    return data && count >= 8 && std::memcmp(data + 4, "#DAX", 4) == 0;
}

} // namespace

namespace {

// Hands the buffers left set among the part's on as one run, which owns them from then on
// (admitted of them); how many went. Those no memory was left for go back to the pool, refused.
std::size_t HandOnRun(CFsmBase& controller, CDatagramPool& pool, unsigned char** buffers,
                      const std::size_t* lengths, const int64_t* times, std::size_t part,
                      std::size_t admitted) {
    // The run is sized for the admitted datagrams. Buffers the pool did not admit are already null
    // and are skipped.
    std::unique_ptr<CDatagramRun> run = CDatagramRun::Make(&pool, admitted);
    for (std::size_t i = 0; i < part; ++i) {
        if (!buffers[i])
            continue;
        // A buffer goes back to the pool when there is no run or the run will not take it. Each
        // pointer is cleared either way, so the caller's array no longer owns any of them.
        if (!run || !run->Add(buffers[i], static_cast<int32_t>(lengths[i]), times ? times[i] : 0))
            pool.ReturnData(&buffers[i], 1);
        buffers[i] = nullptr;
    }
    CORMSignal* signal =
        run ? new (std::nothrow) CORMSignal(sig::SNX_POSITION, &controller, std::move(run))
            : nullptr; // a run not made into a signal gives its buffers back as it goes
    // went is how many the signal carries. With 10 admitted and 8 in the run, 2 are counted
    // refused.
    const std::size_t went = signal ? signal->RunLeft() : 0;
    if (went != admitted)
        pool.CountRefused(admitted - went);
    if (signal)
        controller.Input(signal, true);
    return went;
}

} // namespace

void ForwardDatagrams(CFsmBase& controller, CDatagramPool& pool, unsigned char** buffers,
                      const std::size_t* lengths, std::size_t count, bool pooled,
                      const int64_t* times) {
    // Parts of 64 let the wanted flags live in a fixed array on the stack.
    constexpr std::size_t kPart = 64;
    while (count > 0) {
        const std::size_t part = count < kPart ? count : kPart;
        bool wanted[kPart];
        std::size_t tagged = 0;
        for (std::size_t i = 0; i < part; ++i) {
            wanted[i] = Tagged(buffers[i], lengths[i]);
            tagged += wanted[i];
        }
        // refused starts at all tagged datagrams and loses those handed on. Untagged datagrams are
        // counted nowhere.
        std::size_t refused = tagged;
        if (tagged != 0)
            pool.CountReceived(tagged);
        // When not pooled, every tagged datagram is counted refused and reported in the tally
        // below.
        if (!pooled) {
            pool.CountRefused(tagged);
        } else if (tagged != 0) {
            const std::size_t admitted = pool.Admit(buffers, lengths, wanted, part);
            if (admitted != 0)
                refused -= HandOnRun(controller, pool, buffers, lengths, times, part, admitted);
        }
        // Behind the run: whether these were lost is for the state they meet.
        if (refused != 0)
            controller.InputTally(sig::DATAGRAMS_REFUSED, static_cast<uint32_t>(refused));
        // Steps every parallel array past this part. times may be null and then stays null.
        buffers += part;
        lengths += part;
        if (times)
            times += part;
        count -= part;
    }
}

SStartFields ReadStartFields(const unsigned char* data, std::size_t count) {
    SStartFields start;
    if (!data || count == 0)
        return start;
    std::string text = TextOf(data, count);
    // The terminator ends the sentence; no field may carry its line feed or carriage return.
    text = text.substr(0, text.find_first_of("\n\r"));

    // Empty fields are kept, so "$VTORM,180,,x" leaves directory unset. "$VTORM,180,/d,*.log,60"
    // gives directory "/d", pattern "*.log" and interval 60.
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // When no comma is left, substr with npos takes the rest of the text.
        fields.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (fields.size() > 2 && !fields[2].empty()) {
        start.hasDirectory = true;
        start.directory = fields[2];
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        start.hasPattern = true;
        start.pattern = fields[3];
    }
    if (fields.size() > 4 && !fields[4].empty()) {
        start.hasInterval = true;
        start.interval = ipc::ReadInt32OrZero(fields[4]);
    }
    return start;
}

std::string BuildStartSentence(const std::string& dir, const std::string& pattern,
                               const std::string& interval, const std::string& port) {
    // Fields are joined as given, with nothing escaped, and end with "\n\r".
    return "$VTORM,180," + dir + "," + pattern + "," + interval + "," + port + "\n\r";
}

std::string BuildStatusSentence(const std::string& word) {
    return "$VTORM,183," + word + "\n\r";
}

bool SendDatagram(const std::string& message, const std::string& endpoint, uint16_t port) {
    std::string host = endpoint;
    uint16_t targetPort = port;
    // A port of 0 means the endpoint carries its own port after a colon. Any other port leaves the
    // whole endpoint as the host.
    if (port == 0 && endpoint.find(':') != std::string::npos) {
        const std::vector<std::string> fields = ipc::SplitFields(endpoint, ':');
        if (fields.size() < 2)
            return false;
        host = ipc::Trimmed(fields[0]);
        int32_t number = 0;
        if (!ipc::ReadInt32(ipc::Trimmed(fields[1]), number))
            return false;
        targetPort = static_cast<uint16_t>(number);
    }

    boost::system::error_code ec;
    // Numeric only: the IPv6 form first, then dotted IPv4; names are not resolved.
    const boost::asio::ip::address address = boost::asio::ip::make_address(host, ec);
    if (ec)
        return false;
    const boost::asio::ip::udp::endpoint target(address, targetPort);

    // Each call makes its own io_context and socket, which are closed when they go out of scope.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io);
    socket.open(target.protocol(), ec);
    if (ec)
        return false;
    // A synchronous send, so true means the datagram was handed to the kernel, not that it
    // arrived.
    socket.send_to(boost::asio::buffer(message), target, 0, ec);
    return !ec;
}

void SendSentence(const std::string& sentence, const std::string& endpoint) {
    // Port 0 makes the endpoint supply its port after a colon. The result is not used.
    SendDatagram(sentence, endpoint, 0);
}
