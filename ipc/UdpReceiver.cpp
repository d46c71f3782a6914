/*
 * Each operation forwards to the shared core, which does the work under its own lock. The receiver
 * only holds the core through a shared pointer, so completions still queued on the I/O context
 * keep it alive after the receiver is gone.
 */
#include "ipc/UdpReceiver.h"

#include "ipc/UdpReceiverCore.h"

CUdpReceiver::CUdpReceiver(boost::asio::io_context& io) : m_core(std::make_shared<CCore>(io)) {}

// Stops without draining; what waits in the socket is not delivered.
CUdpReceiver::~CUdpReceiver() {
    m_core->Stop();
}

void CUdpReceiver::SetDatagramCallback(DatagramCallback cb) {
    m_core->SetDatagramCallback(std::move(cb));
}

void CUdpReceiver::SetBatchCallback(CDatagramPool* pool, BatchCallback cb, TakenCallback taken) {
    m_core->SetBatchCallback(pool, std::move(cb), std::move(taken));
}

// The core keeps a shared hold on the commands receiver's core, not on the receiver itself.
void CUdpReceiver::ServeInOrder(CUdpReceiver& commands) {
    m_core->SetServedInOrder(commands.m_core);
}

int64_t CUdpReceiver::HandedOnBefore() const {
    return m_core->HandedOnBefore();
}

uint64_t CUdpReceiver::ReaderBeats() const {
    return m_core->Beats();
}

void CUdpReceiver::SetTextCallback(TextCallback cb) {
    m_core->SetTextCallback(std::move(cb));
}

bool CUdpReceiver::StartOnPort(uint16_t port, std::string* error) {
    return m_core->StartOnPort(port, error);
}

bool CUdpReceiver::StartEndpoint(const std::string& text, bool freshSocket, std::string* error) {
    return m_core->StartEndpoint(text, freshSocket, error);
}

void CUdpReceiver::Stop(bool drain) {
    m_core->Stop(drain);
}

bool CUdpReceiver::Restart(uint16_t port) {
    return m_core->Restart(port);
}

// The current socket is closed first; if the descriptor cannot be assigned, it is closed and its
// drops before are not counted.
void CUdpReceiver::AdoptSocket(int fd, uint32_t dropsBefore) {
    m_core->Adopt(fd, dropsBefore);
}

void CUdpReceiver::AdoptOlder(std::vector<int> fds) {
    m_core->AdoptOlder(std::move(fds));
}

int CUdpReceiver::Descriptor() const {
    return m_core->Descriptor();
}

uint16_t CUdpReceiver::LocalPort() const {
    return m_core->LocalPort();
}

void CUdpReceiver::SetLocalSendersOnly(bool on) {
    m_core->SetLocalSendersOnly(on);
}

void CUdpReceiver::SetForeignSenderCallback(TextCallback cb) {
    m_core->SetForeignSenderCallback(std::move(cb));
}

uint64_t CUdpReceiver::KernelDrops() const {
    return m_core->KernelDrops();
}

uint64_t CUdpReceiver::KernelDropsRead() const {
    return m_core->KernelDropsRead();
}

int CUdpReceiver::ReceiveBufferBytes() const {
    return m_core->ReceiveBufferBytes();
}
