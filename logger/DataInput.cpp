#include "logger/DataInput.h"

#include "ipc/UdpReceiver.h"
#include "logger/IoService.h"

#include <climits>

CDataInput::CDataInput(TextCallback trace) : m_trace(std::move(trace)) {}

CDataInput::~CDataInput() {
    StopReceiving();
    StopIo();
    Release();
}

CUdpReceiver& CDataInput::MakeCommand() {
    m_io = std::make_unique<CIoService>();
    m_command = std::make_unique<CUdpReceiver>(m_io->Context());
    return *m_command;
}

void CDataInput::MakeData(CDatagramPool& pool, BatchCallback batch, TakenCallback taken) {
    m_pool = &pool;
    m_batch = std::move(batch);
    m_taken = std::move(taken);
    // A termination signal may already stop it (StopTaking, another thread).
    auto receiver = NewData();
    std::lock_guard<std::mutex> guard(m_lock);
    m_data = std::move(receiver);
}

std::unique_ptr<CUdpReceiver> CDataInput::NewData() {
    auto receiver = std::make_unique<CUdpReceiver>(m_io->Context());
    receiver->SetTextCallback(m_trace);
    // A start or stop command goes in among the datagrams where the kernel received it.
    receiver->ServeInOrder(*m_command);
    receiver->SetBatchCallback(m_pool, m_batch, m_taken);
    return receiver;
}

void CDataInput::StartIo(TextCallback trace) {
    m_io->Start(std::move(trace));
}

// The old port keeps receiving until the new one is bound: a move that fails never leaves the
// logger deaf.
CDataInput::EMove CDataInput::Move(uint16_t port, const std::function<int(uint16_t)>& passed,
                                   std::string& error) {
    std::unique_ptr<CUdpReceiver> moved; // the receiver left, freed once the lock is given back
    // The whole move under the lock: a termination signal (StopTaking) comes before it, and then
    // no port takes datagrams any more, or after it, and stops the receiver it left.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopped)
        return EMove::Stopped;
    moved = NewData();
    const int fd = passed(port);
    if (fd >= 0)
        moved->AdoptSocket(fd);
    m_drops.Moves().Join(*moved, *m_data);
    if (!moved->StartOnPort(port, &error)) {
        m_drops.Moves().Abandon();
        return EMove::Failed;
    }
    m_data->Stop(true); // what reached the old port is the recording's too
    m_drops.Moves().Retire(m_data->KernelDrops());
    m_retiredBeats += m_data->ReaderBeats();
    m_data.swap(moved);
    return EMove::Moved;
}

bool CDataInput::StartData(uint16_t port, std::string& error, bool& stopped) {
    std::lock_guard<std::mutex> guard(m_lock);
    stopped = m_stopped;
    return m_stopped || m_data->StartOnPort(port, &error);
}

bool CDataInput::StartCommand(const std::function<bool()>& start, bool& stopped) {
    std::lock_guard<std::mutex> guard(m_lock);
    stopped = m_stopped;
    if (m_stopped)
        return false;
    m_commandStarted = start();
    return m_commandStarted;
}

void CDataInput::StopTaking() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true; // a port move queued before the end starts no receiver
    if (m_data)
        m_data->Stop(); // its reader hands on what it took before it ends
    // Without the data reader the command socket would be read on the I/O thread, and what
    // it took would come behind the end and be lost.
    if (m_commandStarted && m_command)
        m_command->Stop();
}

void CDataInput::StopReceiving() {
    if (m_command)
        m_command->Stop();
    if (m_data)
        m_data->Stop();
}

void CDataInput::StopIo() {
    // The I/O thread is stopped and joined before anything it uses goes away.
    if (m_io)
        m_io->Stop();
}

void CDataInput::Release() {
    m_command.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    m_data.reset();
}

uint16_t CDataInput::DataPort() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_data ? m_data->LocalPort() : 0;
}

uint16_t CDataInput::CommandPort() const {
    return m_command ? m_command->LocalPort() : 0;
}

uint64_t CDataInput::ReaderBeats() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_data ? m_data->ReaderBeats() + m_retiredBeats : 0;
}

int CDataInput::DataDescriptor() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_data ? m_data->Descriptor() : -1;
}

int64_t CDataInput::HandedOnMs() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Without a receiver nothing more can come.
    return m_data ? m_data->HandedOnBefore() / 1000000 : INT64_MAX;
}

uint64_t CDataInput::AllDropsLocked() const {
    return m_drops.All(m_data ? m_data->KernelDrops() : 0);
}

void CDataInput::Handled(bool marked, uint32_t mark, bool kept, bool changed, bool logging) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t now = AllDropsLocked();
    const uint64_t at = marked ? m_drops.CommandHandled(mark, kept, now) : now;
    if (changed)
        m_drops.Follow(logging, at);
}

uint64_t CDataInput::RecordingDrops() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_drops.Counted(AllDropsLocked());
}

CKernelDropAccount::SResumed CDataInput::Resume(SRecordingParameters& p, uint32_t keptDrops,
                                                uint64_t keptInode) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_drops.Resume(p, keptDrops, keptInode);
}

void CDataInput::EndResume() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drops.EndResume();
}
