// The data sockets' kernel drops that are the recording's: counted from a recording's start
// command to its stop, each command at its own place among the datagrams however late the job
// thread handles it, across port moves and across a restart that resumes the recording. The
// owner serialises the calls after MarkCommand and CommandNotPut (its data receiver lock).
#pragma once

#include "ipc/Sentences.h"
#include "logger/CommandDropBase.h"
#include "logger/RecordingParameters.h"
#include "logger/SpanCount.h"

#include <atomic>
#include <cstdint>

class CKernelDropAccount {
  public:
    // What a resumed recording's kept data socket adds to its losses.
    struct SResumed {
        uint64_t lostWhileDown = 0; // dropped while no process read the socket
        bool uncounted = false;     // dropped with no base in the note to count from
        bool rebased = false;       // the next run counts that socket's drops from a new base
    };

    // Port moves: the drops of the receivers replaced, and a move under way.
    CCommandDropBase& Moves() { return m_moves; }
    // Every kernel drop of the data sockets so far, given the data receiver's own.
    uint64_t All(uint64_t receiverDrops) const { return m_moves.Retired() + receiverDrops; }

    // In the command receiver's callback (a reader's thread): the command's place among the
    // drops into drops; false when unknown.
    bool MarkCommand(SDropBracket& drops);
    // The command marked was not put after all.
    void CommandNotPut() { m_commandsOnTheirWay.fetch_sub(1); }

    // A command with mark was handled (kept: saved to be handled again); its drops given every
    // drop now.
    uint64_t CommandHandled(uint32_t mark, bool kept, uint64_t now);
    // The state changed at drops at: a recording is on (logging) or off from there.
    void Follow(bool logging, uint64_t at);
    // The recording's kernel drops given every drop now; never fewer than given before.
    uint64_t Counted(uint64_t now) const;
    // A recording to resume: on from the adoption of its kept socket (drops keptDrops, inode
    // keptInode; 0: none), whose drops since the note's base p are its own; p takes the new base.
    SResumed Resume(SRecordingParameters& p, uint32_t keptDrops, uint64_t keptInode);
    // The recording to resume was not: the span since the adoption ends at its start's state.
    void EndResume() { m_resumeSpan = false; }

  private:
    CCommandDropBase m_moves;                      // see Moves
    CSpanCount m_recording;                        // of all drops, those while recording
    bool m_resumeSpan = false;                     // a resumed recording's span runs to its start
    std::atomic<uint64_t> m_commandsOnTheirWay{0}; // commands with a drop mark put so far
    uint64_t m_commandsHandled = 0;                // of those, handled by the job thread
    uint64_t m_handledCommandDrops = 0;            // the mark of the last one handled
    mutable uint64_t m_counted = 0;                // the most Counted gave
};
