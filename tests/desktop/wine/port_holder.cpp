// A stand-in for the last copy's port for the Windows tests: binds 0.0.0.0:PORT with
// SO_EXCLUSIVEADDRUSE but does not listen (a start's probe finds nobody serving, as
// after a copy that closed with connections still active), prints "held", keeps the
// port for SECONDS and ends.
//   port_holder PORT SECONDS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  WSADATA d;
  if (WSAStartup(MAKEWORD(2, 2), &d) != 0) return 3;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 4;
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
  closesocket(s);
  return 0;
}
