// The worker's side of a link: connecting, reading frames into the inbox,
// sending the outbox, and the loop that runs those steps on the worker thread.
// Everything here belongs to the worker thread; what it shares with the
// console lives in CSonarLink under that record's rules.
#pragma once

#include <cstdint>
#include <span>

#include "link/sonar_link.h"
#include "protocol/frame_reader.h"

namespace tidewell {

class LinkWorker {
  public:
    explicit LinkWorker(CSonarLink& link);
    // Lets go of the worker's socket, if it still holds one.
    ~LinkWorker();
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // The worker's whole life: connect, read, send, pause; reconnect after any
    // loss; ends once the link's running flag is clear.
    void Run();

    // 0 connected; -1 failed, refused or given up (Close, a reconnection
    // request or the socket taken out while the attempt was under way).
    int Connect();
    // The accepted frame's size; 0 when nothing complete is waiting (or an
    // empty frame was accepted); -1 when the connection is over.
    int ReceiveMessage();
    // Copies an accepted frame, header and payload, into the link's inbox.
    void StoreIncoming(std::span<const std::uint8_t> frame);
    // 0 sent; 1 size refused; 3 link not Good; 4 not writable or send failed.
    int SendPending();

    static constexpr int kPassPauseMs = 10;
    static constexpr int kReconnectPauseMs = 1000;
    // Reads per pass stop after this, so that every pass reaches its send.
    static constexpr int kReadBurstMs = 10;
    // A started frame that gets no new byte for longer than this counts as a
    // broken connection.
    static constexpr int kFrameStallLimitMs = 2000;

  private:
    bool Running() const;
    // Closes the socket of the current connection, if any.
    void CloseSocket();
    // Sleeps in short steps, returning early once running is clear.
    void PauseWhileRunning(int milliseconds) const;
    // Waits for a non-blocking connect; 0 connected, 1 refused, -1 interrupted.
    int AwaitConnect(int fd);
    // The console took the socket out (watchdog or Close).
    bool TakenOut() const;
    // Gives up the frame in progress (marking the link Bad when the peer or
    // the stream is at fault); returns ReceiveMessage's -1.
    int DropFrame(bool markBad);
    // Reads and forgets the pending urgent byte.
    void DiscardUrgentByte();

    CSonarLink& link_;
    int socket_ = -1;
    FrameReader reader_;
    // The link clock's reading when the last byte of the current frame arrived.
    std::int64_t frameProgressMs_ = 0;
};

// The worker thread's body, run on one link for the link's whole life.
void LinkWorkerMain(CSonarLink* link);

}  // namespace tidewell
