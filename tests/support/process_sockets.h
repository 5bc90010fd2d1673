// What a process holds open, read from /proc: its descriptors, and the TCP
// sockets of the kernel's tables (what ss shows). Linux only; test code.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

// How many descriptors the process has open; 0 when it cannot be read.
int openDescriptors(pid_t pid);

// The inodes of the sockets among the process's descriptors.
std::set<std::string> socketInodes(pid_t pid);

struct TcpSocket {
  int localPort = 0;
  std::string state;  // the kernel's hex code: "0A" listening, "08" CLOSE-WAIT
  std::string inode;
};

// Every TCP socket, IPv4 and IPv6, of the network namespace the process is in.
std::vector<TcpSocket> tcpSockets(pid_t pid);
