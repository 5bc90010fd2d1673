// A TCP relay on loopback between a client under test and a server, which
// records what went each way in the order it was read: the tests count the
// round trips a client waits for.
//
// Test code only: one thread moves the bytes; the record is read once the
// relay has stopped or between exchanges, under its lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RecordingRelay {
 public:
  struct Chunk {
    bool fromClient;
    std::string bytes;
  };

  // holdServer: how long each of the server's chunks is held before it is
  // passed on (and recorded), so that what a client sends without waiting
  // for an answer is recorded before that answer however fast the server
  // is; zero passes chunks on at once.
  explicit RecordingRelay(uint16_t serverPort,
                          std::chrono::milliseconds holdServer = std::chrono::milliseconds(0));
  ~RecordingRelay();
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  uint16_t port() const { return port_; }
  // What was read so far, and forgets it.
  std::vector<Chunk> take();

 private:
  void run();

  uint16_t serverPort_;
  std::chrono::milliseconds holdServer_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<Chunk> chunks_;
  std::thread thread_;
};

// The number of times the server answered between two of the client's
// sends, in a record: the round trips the client waited for.
int serverTurns(const std::vector<RecordingRelay::Chunk>& chunks);

}  // namespace testsupport
