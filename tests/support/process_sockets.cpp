/*
 * Answers what a process holds open by reading its directory under /proc. Descriptors come from
 * the links in fd, sockets from the net tables; the inode text is what joins a row of tcpSockets()
 * to an entry of socketInodes(). What cannot be opened yields an empty or zero result.
 */
#include "support/process_sockets.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string procPath(pid_t pid, const char* rest) {
  return "/proc/" + std::to_string(pid) + rest;
}

}  // namespace

int openDescriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(procPath(pid, "/fd"), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(procPath(pid, "/fd"), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string target = std::filesystem::read_symlink(it->path(), ec).string();
    // A link reads "socket:[12345]": 14 characters, 8 before the number and one after, so
    // substr(8, 5) gives "12345".
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

std::vector<TcpSocket> tcpSockets(pid_t pid) {
  std::vector<TcpSocket> sockets;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(procPath(pid, table));
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, queues, timer, retransmits, uid, timeout;
      TcpSocket s;
      f >> slot >> local >> remote >> s.state >> queues >> timer >> retransmits >> uid >> timeout >>
          s.inode;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The address is hexadecimal, as in "0100007F:1F90", whose port part 1F90 is 8080.
      s.localPort = std::stoi(local.substr(colon + 1), nullptr, 16);
      sockets.push_back(std::move(s));
    }
  }
  return sockets;
}
