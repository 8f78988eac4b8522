// An OpenSSH sshd for the node end-to-end tests: starts the same server the C++ tests use (test
// user, host and client keys, optional fake bin folder first on the sessions' PATH), prints one JSON
// line with what a test needs, and keeps it running until its standard input closes. The test ends
// it by closing that pipe; a test runner that dies closes it too, so no sshd outlives its test.
//
//   brackmoor-sshd-peer [--no-sftp] [--fake-bin DIR]
#include <cstdio>
#include <iostream>
#include <string>

#include "ssh_peers.hpp"

int main(int argc, char** argv) {
  using brackmoor::test::SshServer;
  SshServer::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-sftp") {
      options.sftp = false;
    } else if (arg == "--fake-bin" && i + 1 < argc) {
      options.fake_bin = argv[++i];
    } else {
      std::cerr << "usage: " << argv[0] << " [--no-sftp] [--fake-bin DIR]\n";
      return 2;
    }
  }
  try {
    SshServer server(options);
    const auto& user = brackmoor::test::test_user();
    brackmoor::json ready = {{"port", server.port()},
                             {"dir", server.dir().string()},
                             {"log", (server.dir() / "sshd.log").string()},
                             {"user", user.name},
                             {"password", user.password}};
    std::cout << ready.dump() << std::endl;
    for (char c; std::cin.get(c);) {
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
